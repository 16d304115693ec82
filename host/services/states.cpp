#include "host/services/states.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <system_error>

namespace veltra::host {

MemorySaveState::MemorySaveState(int ioMode) {
    state_.ioMode = ioMode;
    state_.writeData = this;
    state_.writeStr = &cWriteStr;
    state_.writeI4 = &cWriteI4;
    state_.writeFP = &cWriteFP;
}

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
        bytes_.insert(bytes_.end(), text, text + n);
        bytes_.push_back(0);
        if ((n + 1) % 2 != 0) bytes_.push_back(0);  // pad to an even length
        return;
    }
    newLine();
    bytes_.push_back('"');
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '"' || c == '\\') bytes_.push_back('\\');
        if (c == '\n') {
            bytes_.push_back('\\');
            bytes_.push_back('n');
            continue;
        }
        bytes_.push_back(static_cast<std::uint8_t>(c));
    }
    bytes_.push_back('"');
}

void MemorySaveState::writeI4(const std::int32_t* values, int count) {
    if (!values || count <= 0) return;
    if (state_.ioMode == LWIO_BINARY) {
        for (int i = 0; i < count; ++i) {
            const auto u = static_cast<std::uint32_t>(values[i]);
            for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(u >> shift));
        }
        return;
    }
    newLine();
    for (int i = 0; i < count; ++i) {
        const std::string s = (i ? " " : "") + std::to_string(values[i]);
        bytes_.insert(bytes_.end(), s.begin(), s.end());
    }
}

void MemorySaveState::writeFP(const float* values, int count) {
    if (!values || count <= 0) return;
    if (state_.ioMode == LWIO_BINARY) {
        for (int i = 0; i < count; ++i) {
            std::uint32_t u;
            std::memcpy(&u, &values[i], 4);
            for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(u >> shift));
        }
        return;
    }
    newLine();
    for (int i = 0; i < count; ++i) {
        char buf[40];
        auto r = std::to_chars(buf, buf + sizeof buf, values[i]);  // shortest round-trip form
        if (i) bytes_.push_back(' ');
        bytes_.insert(bytes_.end(), buf, r.ptr);
    }
}

MemoryLoadState::MemoryLoadState(std::vector<std::uint8_t> bytes, int ioMode) : bytes_(std::move(bytes)) {
    state_.ioMode = ioMode;
    state_.readData = this;
    state_.readStr = &cReadStr;
    state_.readI4 = &cReadI4;
    state_.readFP = &cReadFP;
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

bool MemoryLoadState::atEnd() const {
    if (state_.ioMode == LWIO_BINARY) return pos_ >= bytes_.size();
    for (std::size_t i = pos_; i < bytes_.size(); ++i)
        if (!std::strchr(" \t\r\n", static_cast<char>(bytes_[i]))) return false;
    return true;
}

void MemoryLoadState::skipBlanks() {
    while (pos_ < bytes_.size() && std::strchr(" \t\r\n", static_cast<char>(bytes_[pos_])) && bytes_[pos_] != 0) ++pos_;
}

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

int MemoryLoadState::readStr(char* buffer, int bufferSize) {
    std::string text;
    if (state_.ioMode == LWIO_BINARY) {
        if (pos_ >= bytes_.size()) return -1;
        const std::size_t start = pos_;
        while (pos_ < bytes_.size() && bytes_[pos_] != 0) ++pos_;
        text.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(start), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
        if (pos_ < bytes_.size()) ++pos_;                                          // terminator
        if ((pos_ - start) % 2 != 0 && pos_ < bytes_.size() && bytes_[pos_] == 0) ++pos_;  // padding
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
            if (bytes_.size() - pos_ < 4 || pos_ > bytes_.size()) break;
            std::uint32_t u = 0;
            for (int k = 0; k < 4; ++k) u = (u << 8) | bytes_[pos_++];
            values[read] = static_cast<std::int32_t>(u);
        } else {
            const std::size_t before = pos_;
            std::string token;
            bool quoted = false;
            if (!nextToken(token, quoted)) break;
            std::int32_t v = 0;
            auto r = std::from_chars(token.data(), token.data() + token.size(), v);
            if (quoted || r.ec != std::errc() || r.ptr != token.data() + token.size()) {
                pos_ = before;  // not an integer: leave it for the next read
                break;
            }
            values[read] = v;
        }
    }
    return read;
}

int MemoryLoadState::readFP(float* values, int count) {
    if (!values || count <= 0) return 0;
    int read = 0;
    for (; read < count; ++read) {
        if (state_.ioMode == LWIO_BINARY) {
            if (bytes_.size() - pos_ < 4 || pos_ > bytes_.size()) break;
            std::uint32_t u = 0;
            for (int k = 0; k < 4; ++k) u = (u << 8) | bytes_[pos_++];
            std::memcpy(&values[read], &u, 4);
        } else {
            const std::size_t before = pos_;
            std::string token;
            bool quoted = false;
            if (!nextToken(token, quoted)) break;
            float v = 0;
            auto r = std::from_chars(token.data(), token.data() + token.size(), v);
            if (quoted || r.ec != std::errc() || r.ptr != token.data() + token.size()) {
                pos_ = before;
                break;
            }
            values[read] = v;
        }
    }
    return read;
}

bool FileSaveState::close() {
    const std::filesystem::path temp = file_.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        const auto& b = memory_.bytes();
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        if (!out.flush()) {
            out.close();
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, file_, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

std::unique_ptr<MemoryLoadState> openFileLoadState(const std::filesystem::path& file, int ioMode) {
    // Regular files only: a folder opens as a stream and throws at its first read, a device
    // may never end. The module calls this through "File IO", where nothing may throw.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) return nullptr;
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return std::make_unique<MemoryLoadState>(std::move(bytes), ioMode);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace veltra::host
