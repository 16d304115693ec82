#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/services/states.h"
#include "tests/support/test_helpers.h"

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

// The text encoding of texts and integers, against a plain character-by-character form: every
// byte value from 1 to 255 in one text, escapes at the start, the end and side by side, the
// empty text, and the integers at the ends of their range.
TEST(TextState, WritesEveryCharacterAndIntegerInItsPlainForm) {
    auto plain = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            out += c;
        }
        return out + "\"";
    };
    std::string everyByte;
    for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
    const std::vector<std::string> texts = {everyByte, "", "plain words", "\"quoted\"", "\\\\",
                                            "\n", "a\nb\"c\\d", "\"\"\n\n\\\\x", "end\\"};
    MemorySaveState save(LWIO_ASCII);
    std::string want;
    for (const std::string& t : texts) {
        save.writeStr(t.c_str());
        if (!want.empty()) want += '\n';
        want += plain(t);
    }
    const std::int32_t ints[5] = {0, -1, 7, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max()};
    save.writeI4(ints, 5);
    want += "\n0 -1 7 -2147483648 2147483647";
    EXPECT_EQ(save.text(), want);

    // And each text reads back as written.
    MemoryLoadState load(save);
    for (const std::string& t : texts) {
        char buf[300];
        ASSERT_EQ(load.readStr(buf, sizeof buf), static_cast<int>(t.size()));
        EXPECT_EQ(std::string(buf), t);
    }
}

// The binary encoding of a text: its bytes as they are (every value from 1 to 255), a zero, and a
// second zero when that leaves an odd length.
TEST(BinaryState, WritesEveryByteOfATextAsItIs) {
    std::string everyByte;
    for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
    MemorySaveState save(LWIO_BINARY);
    save.writeStr(everyByte.c_str());  // 255 bytes and the zero: even
    save.writeStr("ab");               // 2 bytes and the zero: padded
    std::vector<std::uint8_t> want;
    for (int c = 1; c < 256; ++c) want.push_back(static_cast<std::uint8_t>(c));
    want.insert(want.end(), {0, 'a', 'b', 0, 0});
    EXPECT_EQ(save.bytes(), want);
    EXPECT_EQ(save.text(), std::string(want.begin(), want.end()));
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
    EXPECT_TRUE(veltra::testing::temporariesOf(file).empty());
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
        const char* failure;  // the reason the state gives, in the system's words
    };
    for (const Case& c : {Case{"disk full", file, 1000, "No space left on device"},
                          Case{"rename refused", folder / "taken", -1, "Is a directory"}}) {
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
        EXPECT_EQ(s.failure(), c.failure);
        EXPECT_TRUE(veltra::testing::temporariesOf(c.target).empty());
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


// A binary file state reads its file through a window a few hundred kilobytes long; it must
// read exactly what a state holding the whole data reads, wherever a value, a text or the end
// of a truncated file falls against the window's borders.
TEST(FileState, AStreamedBinaryFileReadsAsTheWholeDataDoes) {
    std::mt19937 random(99);
    MemorySaveState save(LWIO_BINARY);
    while (save.bytes().size() < 900000) {  // integers, floats and texts at random
        const int kind = static_cast<int>(random() % 3);
        if (kind == 2) {
            // Mostly short texts, now and then one longer than the window.
            const std::size_t length = random() % 50 == 0 ? 300000 + random() % 1000 : random() % 40;
            save.writeStr(std::string(length, static_cast<char>('a' + random() % 26)).c_str());
        } else {
            std::vector<std::int32_t> words(1 + random() % 30);
            for (std::int32_t& w : words) w = static_cast<std::int32_t>(random());
            if (kind == 0) save.writeI4(words.data(), static_cast<int>(words.size()));
            else save.writeFP(reinterpret_cast<const float*>(words.data()), static_cast<int>(words.size()));
        }
    }
    const std::vector<std::uint8_t>& whole = save.bytes();
    const auto file = std::filesystem::temp_directory_path() / ("veltra_stream_" + std::to_string(::getpid()) + ".bin");

    const std::size_t window = 1 << 18;
    std::vector<std::size_t> lengths = {0, 1, 3, 4, 5, whole.size() - 1, whole.size()};
    for (const std::size_t border : {window, 2 * window, 3 * window}) {
        for (std::size_t d = 0; d < 6; ++d) lengths.push_back(border - 3 + d);
    }
    for (int k = 0; k < 6; ++k) lengths.push_back(random() % whole.size());
    for (const std::size_t length : lengths) {
        SCOPED_TRACE("file cut to " + std::to_string(length) + " bytes");
        const std::vector<std::uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        auto streamed = openFileLoadState(file, LWIO_BINARY);
        ASSERT_TRUE(streamed);
        MemoryLoadState held(bytes, LWIO_BINARY);
        // Reads of other sizes than the writes, and texts into buffers of other sizes, so that
        // reads straddle every kind of border; past the end of the data too.
        std::mt19937 reads(static_cast<unsigned>(length));
        for (int step = 0; step < 200000 && !::testing::Test::HasFailure(); ++step) {
            const int kind = static_cast<int>(reads() % 3);
            if (kind == 2) {
                char a[64], b[64];
                std::memset(a, 1, sizeof a);
                std::memset(b, 1, sizeof b);
                const int size = 1 + static_cast<int>(reads() % 63);
                ASSERT_EQ(streamed->readStr(a, size), held.readStr(b, size)) << "step " << step;
                ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "step " << step;
            } else {
                const int count = 1 + static_cast<int>(reads() % 40);
                std::int32_t a[40] = {}, b[40] = {};
                if (kind == 0) {
                    ASSERT_EQ(streamed->readI4(a, count), held.readI4(b, count)) << "step " << step;
                } else {
                    ASSERT_EQ(streamed->readFP(reinterpret_cast<float*>(a), count),
                              held.readFP(reinterpret_cast<float*>(b), count)) << "step " << step;
                }
                ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "step " << step;
            }
            ASSERT_EQ(streamed->position(), held.position()) << "step " << step;
            if (held.atEnd()) {
                EXPECT_TRUE(streamed->atEnd());
                break;
            }
        }
    }
    std::filesystem::remove(file);
}

// The window is no longer than the file was when it was opened; a file that grows after that
// still reads to its new end, past where it then ended and past a window's length.
TEST(FileState, AStreamedFileThatGrowsAfterItOpenedReadsToItsNewEnd) {
    const auto file = std::filesystem::temp_directory_path() / ("veltra_grows_" + std::to_string(::getpid()) + ".bin");
    std::vector<std::int32_t> words(100000);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::int32_t>(i * 2654435761u);
    MemorySaveState save(LWIO_BINARY);
    save.writeI4(words.data(), static_cast<int>(words.size()));
    const std::vector<std::uint8_t>& whole = save.bytes();  // 400 000 bytes, more than a window
    const std::size_t first = 10;  // what the file holds when it is opened
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(whole.data()), first);
    auto streamed = openFileLoadState(file, LWIO_BINARY);
    ASSERT_TRUE(streamed);
    std::ofstream(file, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(whole.data() + first), static_cast<std::streamsize>(whole.size() - first));
    std::vector<std::int32_t> read(words.size() + 1, -1);
    for (std::size_t i = 0; i < words.size(); ++i) {
        ASSERT_EQ(streamed->readI4(&read[i], 1), 1) << "word " << i;
        ASSERT_EQ(read[i], words[i]) << "word " << i;
    }
    EXPECT_EQ(streamed->readI4(&read[words.size()], 1), 0);
    EXPECT_TRUE(streamed->atEnd());
    EXPECT_EQ(streamed->position(), whole.size());
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace veltra::host
