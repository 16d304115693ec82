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
#include <filesystem>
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
    std::string text() const { return std::string(bytes_.begin(), bytes_.end()); }

    void writeStr(const char* text);
    void writeI4(const std::int32_t* values, int count);
    void writeFP(const float* values, int count);

private:
    static void cWriteStr(void* data, const char* text);
    static void cWriteI4(void* data, const std::int32_t* values, int count);
    static void cWriteFP(void* data, const float* values, int count);
    void newLine();

    LWSaveState state_{};
    std::vector<std::uint8_t> bytes_;
};

class MemoryLoadState {
public:
    MemoryLoadState(std::vector<std::uint8_t> bytes, int ioMode);
    MemoryLoadState(const std::string& text, int ioMode)
        : MemoryLoadState(std::vector<std::uint8_t>(text.begin(), text.end()), ioMode) {}
    // Reads back what `saved` holds, in its encoding.
    explicit MemoryLoadState(const MemorySaveState& saved) : MemoryLoadState(saved.bytes(), saved.ioMode()) {}
    MemoryLoadState(const MemoryLoadState&) = delete;
    MemoryLoadState& operator=(const MemoryLoadState&) = delete;

    const LWLoadState* state() const { return &state_; }
    LWLoadState* state() { return &state_; }
    bool atEnd() const;
    std::size_t position() const { return pos_; }

    int readStr(char* buffer, int bufferSize);
    int readI4(std::int32_t* values, int count);
    int readFP(float* values, int count);

private:
    static int cReadStr(void* data, char* buffer, int bufferSize);
    static int cReadI4(void* data, std::int32_t* values, int count);
    static int cReadFP(void* data, float* values, int count);
    // Text mode: the next blank-separated token (a quoted text whole); false at the end.
    bool nextToken(std::string& token, bool& quoted);
    void skipBlanks();

    LWLoadState state_{};
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// "File IO": states on files. A save state collects in memory and, when closed, writes a
// temporary file next to the target and renames it over the target, so an interrupted write
// never destroys the previous file.
class FileSaveState {
public:
    FileSaveState(std::filesystem::path file, int ioMode) : file_(std::move(file)), memory_(ioMode) {}
    LWSaveState* state() { return memory_.state(); }
    // Writes the file; false (the old file untouched) when it cannot.
    bool close();

private:
    std::filesystem::path file_;
    MemorySaveState memory_;
};

// Reads a whole file into a load state; null when the file cannot be read.
std::unique_ptr<MemoryLoadState> openFileLoadState(const std::filesystem::path& file, int ioMode);

}  // namespace veltra::host
