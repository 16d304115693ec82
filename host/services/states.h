#pragma once
// Save and load states of the stand-in host, memory-backed, in both encodings the module
// writes through:
//
// - binary (LWIO_BINARY): I4 and F4 big-endian; a text is its bytes, a zero terminator, and one
//   more zero when that makes the length odd, so every text takes an even number of bytes;
// - text (LWIO_ASCII): a stream of tokens separated by blanks and line breaks: integers in
//   decimal, floats in the shortest decimal that reads back to the same float, texts in double
//   quotes with \" and \\ escaped. Each write call starts a new line.
//
// A text read with a buffer of n bytes keeps at most n - 1 bytes and a terminator and moves
// past the whole stored text, so the values after it stay in step.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "module/host_interface.h"

namespace veltra::host {

class MemorySaveState {
public:
    explicit MemorySaveState(int ioMode = LWIO_BINARY);
    MemorySaveState(const MemorySaveState&) = delete;
    MemorySaveState& operator=(const MemorySaveState&) = delete;

    // The record to hand to the module; valid while this object lives.
    const LWSaveState* state() const { return &state_; }
    LWSaveState* state() { return &state_; }
    int ioMode() const { return state_.ioMode; }
    // What was written: raw bytes (binary) or the text (text mode).
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::string text() const { return std::string(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()); }

    void writeStr(const char* text);
    void writeI4(const std::int32_t* values, int count);
    void writeFP(const float* values, int count);

    // Once what was written reaches `threshold` bytes, `sink` is handed the bytes (it takes
    // them and leaves the vector empty) after each write call.
    void spillTo(std::size_t threshold, void (*sink)(void* context, std::vector<std::uint8_t>& bytes), void* context) {
        spillAt_ = threshold;
        sink_ = sink;
        sinkContext_ = context;
    }
    // Hands whatever is collected to the sink now.
    void spill() {
        if (sink_ && !bytes_.empty()) sink_(sinkContext_, bytes_);
    }

private:
    // Characters in as bytes of the same type, so that they are copied in one block rather
    // than converted one by one.
    void appendChars(const char* from, const char* to) {
        bytes_.insert(bytes_.end(), reinterpret_cast<const std::uint8_t*>(from), reinterpret_cast<const std::uint8_t*>(to));
    }
    void spillWhenFull() {
        if (sink_ && bytes_.size() >= spillAt_) sink_(sinkContext_, bytes_);
    }
    // Appends the 4-byte big-endian forms of `count` 32-bit words.
    void appendWords(const std::uint32_t* words, int count);

    static void cWriteStr(void* data, const char* text);
    static void cWriteI4(void* data, const std::int32_t* values, int count);
    static void cWriteFP(void* data, const float* values, int count);
    void newLine();

    LWSaveState state_{};
    std::vector<std::uint8_t> bytes_;
    std::size_t spillAt_ = 0;
    void (*sink_)(void*, std::vector<std::uint8_t>&) = nullptr;
    void* sinkContext_ = nullptr;
};

class MemoryLoadState {
public:
    MemoryLoadState(std::vector<std::uint8_t> bytes, int ioMode);
    MemoryLoadState(const std::string& text, int ioMode)
        : MemoryLoadState(std::vector<std::uint8_t>(text.begin(), text.end()), ioMode) {}
    // Reads back what `saved` holds, in its encoding.
    explicit MemoryLoadState(const MemorySaveState& saved) : MemoryLoadState(saved.bytes(), saved.ioMode()) {}
    // A binary state reading `file` (owned, closed with the state) as its values are read,
    // through a window of a few hundred kilobytes: the bytes are copied once, into memory
    // that stays in the caches, however large the file. `expectedSize` (the file's size when it
    // was opened, if known) only bounds the window: a small file costs no full window of fresh
    // memory; the data still ends where the file does, shorter or longer than expected.
    static constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);
    static std::unique_ptr<MemoryLoadState> streaming(std::FILE* file, std::size_t expectedSize = kUnknownSize);
    ~MemoryLoadState();
    MemoryLoadState(const MemoryLoadState&) = delete;
    MemoryLoadState& operator=(const MemoryLoadState&) = delete;

    const LWLoadState* state() const { return &state_; }
    LWLoadState* state() { return &state_; }
    bool atEnd();
    std::size_t position() const { return consumed_ + pos_; }

    int readStr(char* buffer, int bufferSize);
    int readI4(std::int32_t* values, int count);
    int readFP(float* values, int count);

private:
    MemoryLoadState(std::FILE* file, int ioMode);
    static int cReadStr(void* data, char* buffer, int bufferSize);
    static int cReadI4(void* data, std::int32_t* values, int count);
    static int cReadFP(void* data, float* values, int count);
    // Text mode: the next blank-separated token (a quoted text whole); false at the end.
    bool nextToken(std::string& token, bool& quoted);
    // Text mode: the next token read whole as a T; false when there is none, or when it is quoted
    // or not such a number (it is then left for the next read).
    template <typename T>
    bool nextNumber(T& value);
    void skipBlanks();
    // True when at least n bytes are unread in bytes_, reading more of the file into it when
    // the state has one (dropping the bytes already read); false when the data ends first.
    bool more(std::size_t n);
    bool refill(std::size_t n);

    LWLoadState state_{};
    std::vector<std::uint8_t> bytes_;  // the whole data, or the window onto the file
    std::size_t pos_ = 0;              // the next unread byte of bytes_
    std::size_t consumed_ = 0;         // bytes of the file dropped before bytes_[0]
    std::FILE* source_ = nullptr;      // the rest of the file, null once it is all in bytes_
    std::size_t expected_ = kUnknownSize;  // bytes source_ is still expected to hold (a hint)
};

// "File IO": states on files. A save state writes its values through a buffer (values of a
// few bytes never reach the system one by one) to a temporary file next to the target and,
// when closed, renames it over the target, so an interrupted or failed write never destroys
// the previous file. A failed write (a full disk) is kept: every later value is dropped without
// reaching the system, the temporary file is removed, and close() answers false.
class OutputFile;

class FileSaveState {
public:
    FileSaveState(std::filesystem::path file, int ioMode);
    // A state never closed (its caller lost it) leaves no temporary file behind.
    ~FileSaveState();
    FileSaveState(const FileSaveState&) = delete;
    FileSaveState& operator=(const FileSaveState&) = delete;

    LWSaveState* state() { return memory_.state(); }
    // False when the temporary file could not be created (close() then answers false too).
    bool opened() const;
    // True once a write failed.
    bool failed() const;
    // Why the file could not be written, in the system's words ("No space left on device");
    // empty while nothing failed.
    std::string failure() const;
    // Writes what is left and puts the file under its name; false (the old file untouched)
    // when any write, the close or the rename failed.
    bool close();

    // Test hook of the stand-in host: every file save state opened from now on fails its
    // writes, as a full disk does, once `bytes` bytes of it have been written (negative: never).
    static void failWritesAfterForTests(long long bytes);

private:
    static void spill(void* self, std::vector<std::uint8_t>& bytes);
    void write(const std::uint8_t* data, std::size_t size);

    std::unique_ptr<OutputFile> out_;  // the temporary file, renamed over the name on close
    long long budget_ = -1;  // bytes this state may still write (the test hook), negative: any
    MemorySaveState memory_;  // collects values up to a buffer's worth, then hands them over
};

// A load state on a file: a binary one streams it, a text one reads it whole first; null when
// the file cannot be opened (or, as text, read).
std::unique_ptr<MemoryLoadState> openFileLoadState(const std::filesystem::path& file, int ioMode);

}  // namespace veltra::host
