// The rule for item names and the escaping of outside text in messages.

#include <gtest/gtest.h>

#include <string>

#include "host/services/item_names.h"

namespace veltra::host {
namespace {

struct NameCase {
    const char* name;
    std::string itemName;
    const char* fault;  // a part of the refusal; empty: the name is taken
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ItemName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ItemName, IsTakenOrRefusedSayingWhy) {
    const std::string fault = itemNameFault(GetParam().itemName);
    if (std::string(GetParam().fault).empty()) {
        EXPECT_EQ(fault, "");
    } else {
        EXPECT_NE(fault.find(GetParam().fault), std::string::npos) << fault;
        // The reason shows what it found, escaped: never the raw character.
        for (const char c : fault) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << fault;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ItemName,
    ::testing::Values(
        NameCase{"Plain", "Burner", ""}, NameCase{"InnerSpaces", "Smoke Box 2", ""},
        NameCase{"Parentheses", "Lid (steel)", ""}, NameCase{"Accents", "Br\xc3\xbbleur", ""},
        NameCase{"NoneInsideALongerName", "(none) box", ""}, NameCase{"Longest", std::string(255, 'a'), ""},
        NameCase{"Empty", "", "must not be empty"}, NameCase{"TooLong", std::string(256, 'a'), "longer than 255 bytes"},
        NameCase{"TrailingSpace", "Burner ", "begins or ends with a space"},
        NameCase{"LeadingSpace", " Burner", "begins or ends with a space"},
        NameCase{"OnlySpaces", "   ", "begins or ends with a space"},
        NameCase{"Nul", std::string("Bur\0ner", 7), "control character (\\x00)"},
        NameCase{"Newline", "Burner\nError: done", "control character (\\n)"},
        NameCase{"Tab", "Burner\t", "control character (\\t)"},
        NameCase{"Escape", "\x1b[31mBurner", "control character (\\x1b)"},
        NameCase{"C1Control", "Burner\xc2\x85", "control character (\\u0085)"},
        NameCase{"RightToLeftOverride", "Burner\xe2\x80\xaegpj.exe", "turns the direction of the text (\\u202e)"},
        NameCase{"RightToLeftIsolate", "\xe2\x81\xa7" "Burner", "turns the direction of the text (\\u2067)"},
        NameCase{"NotUtf8", "Burner\xff", "not UTF-8 text"},
        NameCase{"OverlongUtf8", "\xc0\xaf", "not UTF-8 text"},
        NameCase{"ThePanelsNoneChoice", "(none)", "the panels' own choice \"(none)\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Printable, EscapesWhatWouldDriveOrTurnTheTerminalAndKeepsTheRest) {
    EXPECT_EQ(printable("Burner_0012.ply"), "Burner_0012.ply");
    EXPECT_EQ(printable("Br\xc3\xbbleur \xe2\x82\xac"), "Br\xc3\xbbleur \xe2\x82\xac");  // UTF-8 stays
    EXPECT_EQ(printable("a\nb\r\tc"), "a\\nb\\r\\tc");
    EXPECT_EQ(printable(std::string("a\0b", 3)), "a\\x00b");
    EXPECT_EQ(printable("\x1b]0;title\x07"), "\\x1b]0;title\\x07");
    EXPECT_EQ(printable("x\x7f"), "x\\x7f");
    EXPECT_EQ(printable("abc\xe2\x80\xaetxt.exe"), "abc\\u202etxt.exe");
    EXPECT_EQ(printable("\xc2\x9b" "2J"), "\\u009b2J");  // C1 control sequence introducer
    EXPECT_EQ(printable("cut\xe2\x80"), "cut\\xe2\\x80");  // a character cut short
    EXPECT_EQ(printable("\xff\xfe"), "\\xff\\xfe");
    EXPECT_EQ(printable(""), "");
}

TEST(Printable, LinesKeepTheirBreaksOnly) {
    EXPECT_EQ(printableLines("Wrote to out/:\n  Burner\x1b[2J.vlp\n"), "Wrote to out/:\n  Burner\\x1b[2J.vlp\n");
    EXPECT_EQ(printableLines("one\r\ntwo"), "one\\r\ntwo");
    EXPECT_EQ(printableLines("\n\n"), "\n\n");
}

}  // namespace
}  // namespace veltra::host
