#include "tools/convert/bake_index.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "host/services/states.h"

namespace veltra::tools {

namespace {

// A big-endian 4-byte word, as the host's binary states write an I4.
std::uint32_t wordAt(const unsigned char* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// Every frame record from `at` on whose particle records the file holds whole, each passed over
// without being read: its frame number and count, 8 bytes, then 28 bytes a particle.
void indexRecords(const std::filesystem::path& file, std::uint64_t at, BakeIndex& index) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(file, ec);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (ec || !in) return;
    for (std::int32_t f = 0; f < index.frameCount; ++f) {
        unsigned char pair[8];
        if (at + 8 > size || std::fseek(in.get(), static_cast<long>(at), SEEK_SET) != 0 ||
            std::fread(pair, 1, 8, in.get()) != 8)
            return;
        BakeFrame frame;
        frame.offset = at;
        frame.number = static_cast<std::int32_t>(wordAt(pair));
        frame.particles = static_cast<std::int32_t>(wordAt(pair + 4));
        if (frame.particles < 0) return;
        const std::uint64_t end = at + 8 + 28 * static_cast<std::uint64_t>(frame.particles);
        if (end > size) return;
        index.frames.push_back(frame);
        index.end = at = end;
    }
}

}  // namespace

BakeIndex indexBake(const std::filesystem::path& file, bool boxes) {
    BakeIndex index;
    std::unique_ptr<host::MemoryLoadState> in = host::openFileLoadState(file, LWIO_BINARY);
    if (!in) return index;
    index.opened = true;
    std::int32_t head[2] = {0, 0};  // version, gradientFlag
    if (in->readI4(head, 2) != 2) return index;
    if (head[1] == 1) {
        std::int32_t gradient[2] = {0, 0};  // colorMixing, keyCount
        if (in->readI4(gradient, 2) != 2 || gradient[1] < 0) {
            index.keysWhole = false;
            return index;
        }
        for (std::int32_t k = 0; k < gradient[1]; ++k) {
            char tag[30];
            float values[4];  // age, red, green, blue
            if (in->readStr(tag, sizeof tag) < 0 || in->readFP(values, 4) != 4 || !std::isfinite(values[0]) ||
                values[0] < 0.0f) {
                index.keysWhole = false;
                return index;
            }
        }
    }
    index.frameCountAt = in->position();
    if (in->readI4(&index.frameCount, 1) != 1 || index.frameCount < 0) return index;
    if (!boxes) {
        in.reset();
        indexRecords(file, index.frameCountAt + 4, index);
        return index;
    }
    std::vector<std::int32_t> words;
    constexpr std::int32_t kRun = 4096;  // records per read
    words.resize(static_cast<std::size_t>(kRun) * 7);
    for (std::int32_t f = 0; f < index.frameCount; ++f) {
        BakeFrame frame;
        frame.offset = in->position();
        std::int32_t pair[2] = {0, 0};
        if (in->readI4(pair, 2) != 2 || pair[1] < 0) return index;
        frame.number = pair[0];
        frame.particles = pair[1];
        for (std::int32_t done = 0; done < frame.particles;) {
            const std::int32_t n = std::min(kRun, frame.particles - done);
            if (in->readI4(words.data(), 7 * n) != 7 * n) return index;
            for (std::int32_t k = 0; k < n; ++k) {
                float p[3];
                std::memcpy(p, &words[static_cast<std::size_t>(k) * 7 + 1], sizeof p);
                for (int c = 0; c < 3; ++c) {
                    frame.min[c] = frame.any ? std::min(frame.min[c], p[c]) : p[c];
                    frame.max[c] = frame.any ? std::max(frame.max[c], p[c]) : p[c];
                }
                frame.any = true;
            }
            done += n;
        }
        index.frames.push_back(frame);
        index.end = in->position();
    }
    return index;
}

bool BakeIndex::readsWhole(int offset) const {
    if (!opened || !keysWhole || frames.empty() || frames.size() != static_cast<std::size_t>(frameCount)) return false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::int64_t shifted = static_cast<std::int64_t>(offset) + frames[i].number;
        if (shifted < std::numeric_limits<std::int32_t>::min() || shifted > std::numeric_limits<std::int32_t>::max())
            return false;
        if (i > 0 && frames[i].number != static_cast<std::int64_t>(frames[i - 1].number) + 1) return false;
    }
    return true;
}

bool readBakePositions(const std::filesystem::path& bake, const BakeFrame& frame, std::vector<host::HostParticle>& out) {
    out.clear();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(bake.c_str(), "rb"), &std::fclose);
    // Past the frame number and the count: the records, 28 bytes each, words big-endian.
    if (!in || std::fseek(in.get(), static_cast<long>(frame.offset + 8), SEEK_SET) != 0) return false;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(frame.particles) * 28);
    if (std::fread(bytes.data(), 1, bytes.size(), in.get()) != bytes.size()) return false;
    auto word = [&](std::size_t at) { return wordAt(&bytes[at]); };
    out.resize(static_cast<std::size_t>(frame.particles));
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k].id = static_cast<std::int32_t>(word(k * 28));
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t u = word(k * 28 + 4 + 4 * static_cast<std::size_t>(c));
            float p;
            std::memcpy(&p, &u, sizeof p);
            // As the module maps it for an item at the origin: double(p) × 1 + 0, narrowed.
            out[k].position[static_cast<std::size_t>(c)] = static_cast<float>(static_cast<double>(p) + 0.0);
        }
    }
    return true;
}

std::string writeBakePart(const std::filesystem::path& bake, const BakeIndex& index, std::size_t first,
                          std::size_t last, const std::filesystem::path& to) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(bake.c_str(), "rb"), &std::fclose);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(to.c_str(), "wb"), &std::fclose);
    if (!in || !out) return "cannot make a part of " + bake.string() + " in " + to.string();
    std::vector<char> buffer(1 << 20);
    auto copy = [&](std::uint64_t from, std::uint64_t until) {
        if (std::fseek(in.get(), static_cast<long>(from), SEEK_SET) != 0) return false;
        for (std::uint64_t left = until - from; left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            if (std::fread(buffer.data(), 1, n, in.get()) != n || std::fwrite(buffer.data(), 1, n, out.get()) != n)
                return false;
            left -= n;
        }
        return true;
    };
    // The frame count, big-endian as the host's binary states write an I4.
    const std::uint32_t count = static_cast<std::uint32_t>(last - first + 1);
    const unsigned char word[4] = {static_cast<unsigned char>(count >> 24), static_cast<unsigned char>(count >> 16),
                                   static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)};
    const bool ok = copy(0, index.frameCountAt) && std::fwrite(word, 1, 4, out.get()) == 4 &&
                    copy(index.frames[first].offset, index.endOf(last));
    if (!ok || std::fflush(out.get()) != 0) return "cannot make a part of " + bake.string() + " in " + to.string();
    return {};
}

}  // namespace veltra::tools
