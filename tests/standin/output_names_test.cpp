#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/scene/output_names.h"

// File names made from scene text stay inside the output folder: an item called "../../x" or
// "/etc/passwd" must not become a path out of it, and two items must not share a file.
namespace veltra::host {
namespace {

namespace fs = std::filesystem;

// The file stays a direct child of the folder, whatever the name held.
void expectInside(const fs::path& file, const fs::path& folder) {
    EXPECT_EQ(file.parent_path(), folder) << file;
    EXPECT_NE(file.filename(), "..");
    EXPECT_NE(file.filename(), ".");
    EXPECT_EQ(file.filename().string().find('/'), std::string::npos) << file;
}

TEST(OutputNames, ItemNamesBecomePlainFileNamesInTheFolder) {
    const struct {
        const char* item;
        const char* file;
    } cases[] = {
        {"Burner", "Burner.vlp"},
        {"Fire Burner 2", "Fire Burner 2.vlp"},  // spaces are fine
        {"../../evil", "_._.._evil.vlp"},        // the leading dot and both separators go
        {"/etc/passwd", "_etc_passwd.vlp"},
        {"a\\b", "a_b.vlp"},
        {"..", "_..vlp"},
        {".", "_.vlp"},
        {"", "_.vlp"},
        {".hidden", "_hidden.vlp"},
        {"tab\there", "tab_here.vlp"},
        {"C:*?\"<>|", "C_______.vlp"},
        {"Flamme été", "Flamme été.vlp"},  // UTF-8 kept
    };
    // Each case in a fresh run, so that uniqueness does not enter.
    for (const auto& c : cases) {
        OutputNames names("/tmp/out");
        const fs::path file = names.forItem(c.item, ".vlp");
        expectInside(file, "/tmp/out");
        EXPECT_EQ(file.filename().string(), c.file) << c.item;
    }
}

TEST(OutputNames, TwoItemsNeverShareAFileAndOneItemKeepsItsOwn) {
    OutputNames names("out");
    EXPECT_EQ(names.forItem("a/b", ".vlp"), fs::path("out/a_b.vlp"));
    EXPECT_EQ(names.forItem("a\\b", ".vlp"), fs::path("out/a_b-2.vlp"));
    EXPECT_EQ(names.forItem("a_b", ".vlp"), fs::path("out/a_b-3.vlp"));
    EXPECT_EQ(names.forItem("a/b", ".vlp"), fs::path("out/a_b.vlp")) << "the same item asked again";
    EXPECT_EQ(names.forItem("a/b", ".pfx"), fs::path("out/a_b.pfx")) << "another kind of file";
    // A name the scene asked for is the scene's: no item is given it afterwards.
    std::string fault;
    ASSERT_TRUE(names.asked("Torch.vlp", &fault)) << fault;
    EXPECT_EQ(names.forItem("Torch", ".vlp"), fs::path("out/Torch-2.vlp"));
}

TEST(OutputNames, ALongNameIsCutOnACharacterBoundary) {
    std::string item;
    for (int i = 0; i < 150; ++i) item += "é";  // two bytes each: 300 bytes
    const std::string stem = OutputNames::safeStem(item);
    EXPECT_EQ(stem.size(), 200u);
    EXPECT_EQ(stem, item.substr(0, 200));
    const std::string odd = "x" + item;  // the 200th byte is now the first half of an "é"
    EXPECT_EQ(OutputNames::safeStem(odd), odd.substr(0, 199));
}

TEST(OutputNames, AskedNamesArePlainFileNamesOrRefusedWithTheReason) {
    const struct {
        const char* name;
        const char* fault;  // empty: accepted
    } cases[] = {
        {"fire.vlp", ""},
        {"my fire.vlp", ""},
        {"../fire.vlp", "names a folder"},
        {"/tmp/fire.vlp", "names a folder"},
        {"bakes/fire.vlp", "names a folder"},
        {"a\\fire.vlp", "names a folder"},
        {"..", "is not a file name"},
        {".fire.vlp", "hidden file"},
        {"", "expected a file name"},
        {"fi\nre.vlp", "control character"},
    };
    for (const auto& c : cases) {
        OutputNames names("/data/out");
        std::string fault;
        const auto file = names.asked(c.name, &fault);
        if (std::string(c.fault).empty()) {
            ASSERT_TRUE(file) << c.name << ": " << fault;
            EXPECT_EQ(*file, fs::path("/data/out") / c.name);
        } else {
            EXPECT_FALSE(file) << c.name;
            EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": " << fault;
        }
    }
}

}  // namespace
}  // namespace veltra::host
