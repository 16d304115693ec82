#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/services/states.h"

namespace veltra::host {
namespace {

TEST(BinaryState, EncodesBigEndianAndPadsTextsToEvenLength) {
    MemorySaveState save(LWIO_BINARY);
    const std::int32_t i[2] = {0x01020304, -2};
    const float f = 1.0f;  // 0x3F800000
    save.writeI4(i, 2);
    save.writeFP(&f, 1);
    save.writeStr("ab");   // 2 bytes + terminator = 3: one pad byte
    save.writeStr("abc");  // 3 + terminator = 4: no pad
    save.writeStr(nullptr);  // empty text: terminator + pad
    const std::vector<std::uint8_t> want = {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0x80, 0, 0,
                                            'a', 'b', 0, 0, 'a', 'b', 'c', 0, 0, 0};
    EXPECT_EQ(save.bytes(), want);
}

// Reads the same data in both encodings.
class BothEncodings : public ::testing::TestWithParam<int> {};

TEST_P(BothEncodings, ReadsBackWhatWasWritten) {
    MemorySaveState save(GetParam());
    const std::int32_t ints[3] = {7, -123456, 2147483647};
    const float floats[2] = {0.3f, -1.0e-20f};
    save.writeStr("version \"1\" \\ x");
    save.writeI4(ints, 3);
    save.writeFP(floats, 2);
    save.writeStr("");
    save.writeStr("after");

    MemoryLoadState load(save);
    char buf[64];
    EXPECT_EQ(load.readStr(buf, sizeof buf), 15);
    EXPECT_STREQ(buf, "version \"1\" \\ x");
    std::int32_t ri[3] = {};
    EXPECT_EQ(load.readI4(ri, 3), 3);
    EXPECT_EQ(ri[2], 2147483647);
    EXPECT_EQ(ri[1], -123456);
    float rf[2] = {};
    EXPECT_EQ(load.readFP(rf, 2), 2);
    EXPECT_EQ(rf[0], 0.3f);  // bit-exact in text too: shortest round-trip form
    EXPECT_EQ(rf[1], -1.0e-20f);
    EXPECT_EQ(load.readStr(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(load.readStr(buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "after");
    // Past the end: no text, no values, and the buffers are left alone.
    EXPECT_EQ(load.readStr(buf, sizeof buf), -1);
    std::int32_t untouched = 99;
    EXPECT_EQ(load.readI4(&untouched, 1), 0);
    EXPECT_EQ(untouched, 99);
    EXPECT_TRUE(load.atEnd());
}

TEST_P(BothEncodings, TextReadWithALimitKeepsLimitMinusOneAndStaysInStep) {
    MemorySaveState save(GetParam());
    save.writeStr("0123456789012345678901234567890123456789");  // 40 characters
    const std::int32_t marker = 4242;
    save.writeI4(&marker, 1);
    save.writeStr("abcdef");  // 6 characters + terminator: one pad byte in binary
    save.writeI4(&marker, 1);

    MemoryLoadState load(save);
    char buf[30];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(load.readStr(buf, 30), 29);  // a 30-byte buffer keeps 29 characters
    EXPECT_EQ(std::string(buf), "01234567890123456789012345678");
    std::int32_t v = 0;
    ASSERT_EQ(load.readI4(&v, 1), 1);
    EXPECT_EQ(v, 4242);  // in step after the cut text
    char small[4];
    EXPECT_EQ(load.readStr(small, 4), 3);
    EXPECT_STREQ(small, "abc");
    v = 0;
    ASSERT_EQ(load.readI4(&v, 1), 1);
    EXPECT_EQ(v, 4242);  // in step after the cut text and its pad byte
}

INSTANTIATE_TEST_SUITE_P(Modes, BothEncodings, ::testing::Values(LWIO_BINARY, LWIO_ASCII),
                         [](const auto& info) { return info.param == LWIO_BINARY ? "Binary" : "Text"; });

TEST(TextState, IsReadableTokens) {
    MemorySaveState save(LWIO_ASCII);
    const std::int32_t i[2] = {1, 2};
    const float f[3] = {0.5f, 1.0f, 2.25f};
    save.writeStr("1, 1, 20, 1469");
    save.writeI4(i, 2);
    save.writeFP(f, 3);
    EXPECT_EQ(save.text(), "\"1, 1, 20, 1469\"\n1 2\n0.5 1 2.25");
    // Values may be read in other counts than written: the text is a token stream.
    MemoryLoadState load(save);
    char buf[32];
    load.readStr(buf, sizeof buf);
    std::int32_t one[1];
    EXPECT_EQ(load.readI4(one, 1), 1);
    EXPECT_EQ(load.readI4(one, 1), 1);
    EXPECT_EQ(one[0], 2);
}

TEST(FileState, ReplacesTheFileOnlyWhenClosed) {
    const auto file = std::filesystem::temp_directory_path() / ("veltra_state_" + std::to_string(::getpid()) + ".bin");
    std::ofstream(file) << "old";
    {
        FileSaveState s(file, LWIO_BINARY);
        const std::int32_t v = 5;
        s.state()->writeI4(s.state()->writeData, &v, 1);
        // Not closed yet: the previous file is untouched.
        std::ifstream in(file);
        std::string old;
        in >> old;
        EXPECT_EQ(old, "old");
        EXPECT_TRUE(s.close());
    }
    auto load = openFileLoadState(file, LWIO_BINARY);
    ASSERT_TRUE(load);
    std::int32_t v = 0;
    EXPECT_EQ(load->readI4(&v, 1), 1);
    EXPECT_EQ(v, 5);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
    std::filesystem::remove(file);
    EXPECT_FALSE(openFileLoadState(file, LWIO_BINARY));
}

TEST(FileState, AFailedWriteOrRenameLeavesTheOldFileAndNoTemporaryOne) {
    // A disk that fills after 1,000 bytes (the stand-in host's hook), and a target the file
    // cannot be renamed onto (a folder stands under its name): both closes answer false, and
    // the name keeps what it held.
    const auto folder = std::filesystem::temp_directory_path() / ("veltra_full_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "taken");
    const auto file = folder / "bake.bin";
    std::ofstream(file) << "old";
    struct Case {
        const char* name;
        std::filesystem::path target;
        long long budget;
    };
    for (const Case& c : {Case{"disk full", file, 1000}, Case{"rename refused", folder / "taken", -1}}) {
        SCOPED_TRACE(c.name);
        FileSaveState::failWritesAfterForTests(c.budget);
        FileSaveState s(c.target, LWIO_BINARY);
        FileSaveState::failWritesAfterForTests(-1);
        ASSERT_TRUE(s.opened());
        const std::vector<std::int32_t> values(200000, 7);  // 800 kB: more than one buffer
        s.state()->writeI4(s.state()->writeData, values.data(), static_cast<int>(values.size()));
        EXPECT_EQ(s.failed(), c.budget >= 0) << "a write beyond the budget fails at once";
        s.state()->writeI4(s.state()->writeData, values.data(), 10);
        EXPECT_FALSE(s.close());
        EXPECT_TRUE(s.failed());
        EXPECT_FALSE(std::filesystem::exists(c.target.string() + ".tmp"));
    }
    std::ifstream in(file);
    std::string old;
    in >> old;
    EXPECT_EQ(old, "old");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "taken"));
    std::filesystem::remove_all(folder);
}

// Only regular files open: a folder opens as a stream here and then fails its first read with
// an exception, and a device such as /dev/zero never ends. Either would bring down the module
// that asked (the service is called across the C boundary).
TEST(FileState, OnlyARegularFileOpens) {
    EXPECT_FALSE(openFileLoadState(std::filesystem::temp_directory_path(), LWIO_BINARY));
    EXPECT_FALSE(openFileLoadState(".", LWIO_ASCII));
    EXPECT_FALSE(openFileLoadState("/dev/zero", LWIO_BINARY));
    EXPECT_FALSE(openFileLoadState("", LWIO_BINARY));
}

}  // namespace
}  // namespace veltra::host
