/*
 * Pins down the edge cases of the module's small text functions: copying, joining, number to text,
 * bounded copy, character search and reading the version number out of a version text. Functions
 * that make a text return an OwnedText, while the bounded copy writes into the caller's buffer and
 * returns a count. Null input is tried on most of them, and each answers it in its own way.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "module/text_helpers.h"

namespace veltra {
namespace {

TEST(TextHelpers, DuplicateAndJoin) {
    EXPECT_EQ(duplicateText(nullptr), nullptr);
    const char original[] = "*.vlp";
    OwnedText copy = duplicateText(original);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), original);
    EXPECT_STREQ(copy.get(), "*.vlp");

    OwnedText frameText = decimalText(12);
    // The joined text is a temporary that lives until the end of the full expression, so the
    // pointer from get() is good for this comparison but must not be stored.
    EXPECT_STREQ(joinTexts("Reading Frame: ", frameText.get()).get(), "Reading Frame: 12");
    EXPECT_STREQ(joinTexts(nullptr, "a").get(), "a");
    EXPECT_STREQ(joinTexts("a", nullptr).get(), "a");
    OwnedText none = joinTexts(nullptr, nullptr);
    ASSERT_NE(none, nullptr);  // a new, empty text
    EXPECT_STREQ(none.get(), "");
}

TEST(TextHelpers, DecimalText) {
    EXPECT_STREQ(decimalText(0).get(), "0");
    EXPECT_STREQ(decimalText(-12).get(), "-12");
    EXPECT_STREQ(decimalText(1469).get(), "1469");
    // The smallest int32 has no positive counterpart, so a conversion that negates first would
    // overflow.
    EXPECT_STREQ(decimalText(INT32_MIN).get(), "-2147483648");
}

TEST(TextHelpers, CopyTextBoundedCountsTheTerminator) {
    char buffer[250];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(copyTextBounded("*.vlp", buffer, 250), 6);  // five characters and the terminator
    EXPECT_STREQ(buffer, "*.vlp");
    EXPECT_EQ(buffer[6], 'x');  // nothing written past the terminator
}

TEST(TextHelpers, CopyTextBoundedCutsAndStillTerminates) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // A return of 4 does not tell a cut from a full copy: "abc" below fits exactly and gives 4 as
    // well.
    EXPECT_EQ(copyTextBounded("a long file name", buffer, 4), 4);  // three bytes and terminator
    EXPECT_STREQ(buffer, "a l");
    EXPECT_EQ(buffer[4], 'x');
    EXPECT_EQ(copyTextBounded("abc", buffer, 4), 4);  // exactly fits
    EXPECT_STREQ(buffer, "abc");
}

TEST(TextHelpers, CopyTextBoundedRefusesBadArguments) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(copyTextBounded("abc", buffer, 0), 0);
    EXPECT_EQ(copyTextBounded("abc", buffer, -3), 0);
    EXPECT_EQ(copyTextBounded(nullptr, buffer, 4), 0);
    EXPECT_EQ(copyTextBounded("abc", nullptr, 4), 0);
    // Refused calls return 0 and write nothing, not even a terminator.
    EXPECT_EQ(buffer[0], 'x');
}

TEST(TextHelpers, IndexOfChar) {
    EXPECT_EQ(indexOfChar("1, 1, 20, 1469", ','), 1);
    EXPECT_EQ(indexOfChar("1, 1, 20, 1469", '4'), 11);
    EXPECT_EQ(indexOfChar("1, 1, 20, 1469", ';'), -1);
    // The terminator does not count as part of the text, unlike in strchr, which would find it.
    EXPECT_EQ(indexOfChar("abc", '\0'), -1);
    EXPECT_EQ(indexOfChar(nullptr, ','), -1);
}

struct VersionCase {
    const char* name;
    const char* text;
    int expected;
};
// gtest finds this function by argument-dependent lookup and prints the case by name instead of as
// raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionNumber : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionNumber, IsTheThirdField) {
    EXPECT_EQ(versionNumber(GetParam().text), GetParam().expected)
        << (GetParam().text ? GetParam().text : "(null)");
}

// The number is taken from between the second and third comma: "1, 1, 20, 1469" gives 20. "1, 1,
// 20" has that field but no third comma, so it gives -1, and "-20" gives -1 as well, not -20. A
// value too large for int32 gives INT32_MAX, so it still ranks as newer and not as unreadable.
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionNumber,
    ::testing::Values(VersionCase{"Current", "1, 1, 20, 1469", 20},  // the current version text
                      VersionCase{"Older13", "1, 1, 13, 1469", 13},  // older: refused by the loaders
                      VersionCase{"Older19", "1, 1, 19, 1469", 19},
                      VersionCase{"ThreeDigits", "1, 1, 123, 0", 123},
                      VersionCase{"NoBlanks", "1,1,17,0", 17},  // without the blanks as well
                      // Fewer than three commas: older than every version.
                      VersionCase{"NoThirdComma", "1, 1, 20", -1}, VersionCase{"TwoFields", "1, 1", -1},
                      VersionCase{"Empty", "", -1}, VersionCase{"KeyTag", "color_data", -1},
                      VersionCase{"Null", nullptr, -1},
                      // A third field that is not a plain number.
                      VersionCase{"EmptyThirdField", "1, 1, , 1469", -1},
                      VersionCase{"LetterInThirdField", "1, 1, x20, 1469", -1},
                      VersionCase{"NegativeThirdField", "1, 1, -20, 1469", -1},
                      VersionCase{"BeyondInt32", "1, 1, 99999999999, 1", INT32_MAX}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltra
