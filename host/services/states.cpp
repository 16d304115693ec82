#include "host/services/states.h"

#include "host/services/file_faults.h"
#include "host/services/output_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

namespace veltra::host {

namespace {

// The 32-bit word stored big-endian at `p`.
std::uint32_t wordAt(const std::uint8_t* p) {
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int. Bytes 00 00 01 02 give 258. The caller makes sure that four bytes are
    // there.
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// What a file save state collects before it hands the bytes to the system, and what a binary
// file load state reads of its file at a time.
constexpr std::size_t kFileBuffer = 1 << 18;

// Room a save state takes at once: an emitter's scene block with its 17 envelopes is about
// 4 kB of text, which a vector grown from nothing reaches only after a dozen moves.
constexpr std::size_t kFirstCapacity = 8192;

// The test hook: bytes each new file save state may write before failing (negative: any).
long long gWriteBudgetForTests = -1;

}  // namespace

MemorySaveState::MemorySaveState(int ioMode) {
    bytes_.reserve(kFirstCapacity);
    state_.ioMode = ioMode;
    state_.writeData = this;
    state_.writeStr = &cWriteStr;
    state_.writeI4 = &cWriteI4;
    state_.writeFP = &cWriteFP;
}

// The record holds plain function pointers, so these static functions get the object back from the
// data pointer and pass the call on to the member of the same purpose.
void MemorySaveState::cWriteStr(void* data, const char* text) { static_cast<MemorySaveState*>(data)->writeStr(text); }
void MemorySaveState::cWriteI4(void* data, const std::int32_t* values, int count) {
    static_cast<MemorySaveState*>(data)->writeI4(values, count);
}
void MemorySaveState::cWriteFP(void* data, const float* values, int count) {
    static_cast<MemorySaveState*>(data)->writeFP(values, count);
}

void MemorySaveState::newLine() {
    if (!bytes_.empty()) bytes_.push_back('\n');
}

void MemorySaveState::writeStr(const char* text) {
    if (!text) text = "";
    const std::size_t n = std::strlen(text);
    if (state_.ioMode == LWIO_BINARY) {
        appendChars(text, text + n);
        bytes_.push_back(0);
        if ((n + 1) % 2 != 0) bytes_.push_back(0);  // pad to an even length
        spillWhenFull();
        return;
    }
    newLine();
    bytes_.push_back('"');
    // Runs without a character to escape go in whole; '"' and '\\' take a backslash before
    // them, a line break is written as \n.
    const char* run = text;
    const char* const end = text + n;
    for (const char* p = text; p != end; ++p) {
        const char c = *p;
        if (c != '"' && c != '\\' && c != '\n') continue;
        appendChars(run, p);
        bytes_.push_back('\\');
        bytes_.push_back(c == '\n' ? 'n' : static_cast<std::uint8_t>(c));
        run = p + 1;
    }
    appendChars(run, end);
    bytes_.push_back('"');
    spillWhenFull();
}

// Stores the words high byte first by shifting, so the result does not depend on the machine's
// byte order. The buffer grows once for the whole run, and out is taken after the resize because
// growing may move the bytes.
void MemorySaveState::appendWords(const std::uint32_t* words, int count) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 4 * static_cast<std::size_t>(count));
    std::uint8_t* out = bytes_.data() + at;
    for (int i = 0; i < count; ++i, out += 4) {
        const std::uint32_t u = words[i];
        out[0] = static_cast<std::uint8_t>(u >> 24);
        out[1] = static_cast<std::uint8_t>(u >> 16);
        out[2] = static_cast<std::uint8_t>(u >> 8);
        out[3] = static_cast<std::uint8_t>(u);
    }
    spillWhenFull();
}

void MemorySaveState::writeI4(const std::int32_t* values, int count) {
    if (!values || count <= 0) return;
    if (state_.ioMode == LWIO_BINARY) {
        static_assert(sizeof(std::int32_t) == sizeof(std::uint32_t));
        for (int i = 0; i < count;) {  // in runs of a few words, converted through a small array
            std::uint32_t words[16];
            const int n = std::min(count - i, 16);
            for (int k = 0; k < n; ++k) words[k] = static_cast<std::uint32_t>(values[i + k]);
            appendWords(words, n);
            i += n;
        }
        return;
    }
    newLine();
    for (int i = 0; i < count; ++i) {
        char buf[16];  // "-2147483648" at most
        const auto r = std::to_chars(buf, buf + sizeof buf, values[i]);
        if (i) bytes_.push_back(' ');
        appendChars(buf, r.ptr);
    }
    spillWhenFull();
}

void MemorySaveState::writeFP(const float* values, int count) {
    if (!values || count <= 0) return;
    if (state_.ioMode == LWIO_BINARY) {
        for (int i = 0; i < count;) {
            std::uint32_t words[16];
            const int n = std::min(count - i, 16);
            std::memcpy(words, values + i, 4 * static_cast<std::size_t>(n));
            appendWords(words, n);
            i += n;
        }
        return;
    }
    newLine();
    for (int i = 0; i < count; ++i) {
        char buf[40];
        auto r = std::to_chars(buf, buf + sizeof buf, values[i]);  // shortest round-trip form
        if (i) bytes_.push_back(' ');
        appendChars(buf, r.ptr);
    }
    spillWhenFull();
}

// Takes over the bytes, so reading needs no file afterwards. As with saving, the record points
// back at this object, which must not move while the record is in use.
MemoryLoadState::MemoryLoadState(std::vector<std::uint8_t> bytes, int ioMode) : bytes_(std::move(bytes)) {
    state_.ioMode = ioMode;
    state_.readData = this;
    state_.readStr = &cReadStr;
    state_.readI4 = &cReadI4;
    state_.readFP = &cReadFP;
}

MemoryLoadState::MemoryLoadState(std::FILE* file, int ioMode) : MemoryLoadState(std::vector<std::uint8_t>(), ioMode) {
    source_ = file;
}

std::unique_ptr<MemoryLoadState> MemoryLoadState::streaming(std::FILE* file, std::size_t expectedSize) {
    std::unique_ptr<MemoryLoadState> state(new MemoryLoadState(file, LWIO_BINARY));
    state->expected_ = expectedSize;
    return state;
}

MemoryLoadState::~MemoryLoadState() {
    if (source_) std::fclose(source_);
}

bool MemoryLoadState::more(std::size_t n) {
    return bytes_.size() - pos_ >= n || refill(n);
}

bool MemoryLoadState::refill(std::size_t n) {
    while (bytes_.size() - pos_ < n) {
        if (!source_) return false;
        try {
            // What is left unread (a few bytes, or a long text) moves to the front, the next
            // block of the file behind it.
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
            consumed_ += pos_;
            pos_ = 0;
            const std::size_t kept = bytes_.size();
            // A block no longer than what the file is expected to hold, plus one byte: the read
            // that takes its last byte then also meets its end.
            const std::size_t block = expected_ < kFileBuffer ? expected_ + 1 : kFileBuffer;
            const std::size_t wanted = std::max(block, n - kept);
            bytes_.resize(kept + wanted);
            const std::size_t got = std::fread(bytes_.data() + kept, 1, wanted, source_);
            bytes_.resize(kept + got);
            // A file longer than expected (it grew since it was opened): its size is unknown now.
            expected_ = got <= expected_ ? expected_ - got : kUnknownSize;
            // The end of the file, or a failing read: the data ends here either way.
            if (got < wanted) {
                std::fclose(source_);
                source_ = nullptr;
            }
        } catch (const std::exception&) {
            // No memory for the window: the data ends here (the module's reads must not throw).
            std::fclose(source_);
            source_ = nullptr;
            return false;
        }
    }
    return true;
}

int MemoryLoadState::cReadStr(void* data, char* buffer, int bufferSize) {
    return static_cast<MemoryLoadState*>(data)->readStr(buffer, bufferSize);
}
int MemoryLoadState::cReadI4(void* data, std::int32_t* values, int count) {
    return static_cast<MemoryLoadState*>(data)->readI4(values, count);
}
int MemoryLoadState::cReadFP(void* data, float* values, int count) {
    return static_cast<MemoryLoadState*>(data)->readFP(values, count);
}

bool MemoryLoadState::atEnd() {
    if (state_.ioMode == LWIO_BINARY) return !more(1);
    for (std::size_t i = pos_; i < bytes_.size(); ++i)
        if (!std::strchr(" \t\r\n", static_cast<char>(bytes_[i]))) return false;
    return true;
}

// strchr also finds the terminating zero of its search string, hence the separate test that keeps
// a zero byte from passing as a blank.
void MemoryLoadState::skipBlanks() {
    while (pos_ < bytes_.size() && std::strchr(" \t\r\n", static_cast<char>(bytes_[pos_])) && bytes_[pos_] != 0) ++pos_;
}

// Answers false only when no token is left. The quoted flag lets callers tell "12" in quotes from
// the number 12, and an empty quoted string is still a token. A string whose closing quote is
// absent runs to the end of the data.
bool MemoryLoadState::nextToken(std::string& token, bool& quoted) {
    skipBlanks();
    token.clear();
    quoted = false;
    if (pos_ >= bytes_.size()) return false;
    if (bytes_[pos_] == '"') {
        quoted = true;
        ++pos_;
        while (pos_ < bytes_.size() && bytes_[pos_] != '"') {
            char c = static_cast<char>(bytes_[pos_++]);
            // A backslash that is the very last byte has nothing to escape and is kept as it
            // stands.
            if (c == '\\' && pos_ < bytes_.size()) {
                c = static_cast<char>(bytes_[pos_++]);
                if (c == 'n') c = '\n';
            }
            token += c;
        }
        if (pos_ < bytes_.size()) ++pos_;  // closing quote
        return true;
    }
    while (pos_ < bytes_.size() && !std::strchr(" \t\r\n", static_cast<char>(bytes_[pos_]))) token += static_cast<char>(bytes_[pos_++]);
    return true;
}

template <typename T>
bool MemoryLoadState::nextNumber(T& value) {
    const std::size_t before = pos_;
    std::string token;
    bool quoted = false;
    if (!nextToken(token, quoted)) return false;
    T v{};
    const auto r = std::from_chars(token.data(), token.data() + token.size(), v);
    if (quoted || r.ec != std::errc() || r.ptr != token.data() + token.size()) {
        pos_ = before;  // not such a number: left for the next read
        return false;
    }
    value = v;
    return true;
}

int MemoryLoadState::readStr(char* buffer, int bufferSize) {
    std::string text;
    if (state_.ioMode == LWIO_BINARY) {
        if (!more(1)) return -1;
        // The text runs to its terminator, or to the end of the data.
        std::size_t length = 0;
        for (;;) {
            const std::uint8_t* from = bytes_.data() + pos_;
            const void* zero = std::memchr(from + length, 0, bytes_.size() - pos_ - length);
            if (zero) {
                length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - from);
                break;
            }
            length = bytes_.size() - pos_;
            if (!more(length + 1)) break;
        }
        text.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                    bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + length));
        pos_ += length;
        std::size_t taken = length;
        if (more(1)) {  // the terminator
            ++pos_;
            ++taken;
        }
        if (taken % 2 != 0 && more(1) && bytes_[pos_] == 0) ++pos_;  // padding
    } else {
        bool quoted = false;
        if (!nextToken(text, quoted)) return -1;
    }
    if (!buffer || bufferSize <= 0) return 0;
    const std::size_t keep = std::min(text.size(), static_cast<std::size_t>(bufferSize - 1));
    std::memcpy(buffer, text.data(), keep);
    buffer[keep] = '\0';
    return static_cast<int>(keep);
}

int MemoryLoadState::readI4(std::int32_t* values, int count) {
    if (!values || count <= 0) return 0;
    int read = 0;
    for (; read < count; ++read) {
        if (state_.ioMode == LWIO_BINARY) {
            if (!more(4)) break;
            values[read] = static_cast<std::int32_t>(wordAt(bytes_.data() + pos_));
            pos_ += 4;
        } else if (!nextNumber(values[read])) {
            break;
        }
    }
    return read;
}

int MemoryLoadState::readFP(float* values, int count) {
    if (!values || count <= 0) return 0;
    int read = 0;
    for (; read < count; ++read) {
        if (state_.ioMode == LWIO_BINARY) {
            if (!more(4)) break;
            const std::uint32_t u = wordAt(bytes_.data() + pos_);
            std::memcpy(&values[read], &u, 4);
            pos_ += 4;
        } else if (!nextNumber(values[read])) {
            break;
        }
    }
    return read;
}

FileSaveState::FileSaveState(std::filesystem::path file, int ioMode)
    : out_(std::make_unique<OutputFile>(std::move(file))), budget_(gWriteBudgetForTests), memory_(ioMode) {
    memory_.spillTo(kFileBuffer, &FileSaveState::spill, this);
}

FileSaveState::~FileSaveState() = default;  // a file never closed is discarded

void FileSaveState::failWritesAfterForTests(long long bytes) { gWriteBudgetForTests = bytes; }

// The buffer is emptied whether or not the write succeeded; failed_ remembers a loss until
// close().
void FileSaveState::spill(void* self, std::vector<std::uint8_t>& bytes) {
    static_cast<FileSaveState*>(self)->write(bytes.data(), bytes.size());
    bytes.clear();
}

void FileSaveState::write(const std::uint8_t* data, std::size_t size) {
    if (!out_ || !out_->ok() || size == 0) return;  // a failed state drops what follows
    std::size_t allowed = size;
    if (budget_ >= 0 && static_cast<unsigned long long>(budget_) < size) allowed = static_cast<std::size_t>(budget_);
    if (!out_->write(data, allowed)) return;
    if (budget_ >= 0) budget_ -= static_cast<long long>(allowed);
    if (allowed < size) out_->fail(ENOSPC);  // the budget stands for a full disk
}

bool FileSaveState::failed() const { return !out_ || out_->error() != 0; }

std::string FileSaveState::failure() const { return out_ ? out_->failure() : std::string(); }

bool FileSaveState::opened() const { return out_ && out_->ok(); }

bool FileSaveState::close() {
    if (!out_) return false;
    memory_.spill();
    const bool kept = out_->keep().empty();
    return kept;
}

std::unique_ptr<MemoryLoadState> openFileLoadState(const std::filesystem::path& file, int ioMode) {
    // Regular files only: a folder opens as a stream and throws at its first read, a device
    // may never end. The module calls this through "File IO", where nothing may throw.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
    try {
        std::FILE* in = std::fopen(file.c_str(), "rb");
        if (!in) return nullptr;
        if (ioMode == LWIO_BINARY) {
            // Read as the values are: the state buffers the file itself.
            std::setvbuf(in, nullptr, _IONBF, 0);
            try {
                const std::uintmax_t size = std::filesystem::file_size(file, ec);
                return MemoryLoadState::streaming(in, ec || size >= MemoryLoadState::kUnknownSize
                                                          ? MemoryLoadState::kUnknownSize
                                                          : static_cast<std::size_t>(size));
            } catch (const std::exception&) {
                std::fclose(in);
                return nullptr;
            }
        }
        // In large reads, not value by value: the size as the file system reports it, then
        // whatever more the file holds by the time it is read.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::filesystem::file_size(file, ec)));
        if (ec) bytes.clear();
        std::size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
        bytes.resize(got);
        std::uint8_t more[1 << 16];
        while ((got = std::fread(more, 1, sizeof more, in)) > 0) bytes.insert(bytes.end(), more, more + got);
        const bool failed = std::ferror(in) != 0;
        std::fclose(in);
        if (failed) return nullptr;
        return std::make_unique<MemoryLoadState>(std::move(bytes), ioMode);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace veltra::host
