#include "tools/convert/bake_index.h"

#include <algorithm>
#include <cstring>

#include "host/services/states.h"

namespace veltra::tools {

BakeIndex indexBake(const std::filesystem::path& file) {
    BakeIndex index;
    std::unique_ptr<host::MemoryLoadState> in = host::openFileLoadState(file, LWIO_BINARY);
    if (!in) return index;
    index.opened = true;
    std::int32_t head[2] = {0, 0};  // version, gradientFlag
    if (in->readI4(head, 2) != 2) return index;
    if (head[1] == 1) {
        std::int32_t gradient[2] = {0, 0};  // colorMixing, keyCount
        if (in->readI4(gradient, 2) != 2 || gradient[1] < 0) return index;
        for (std::int32_t k = 0; k < gradient[1]; ++k) {
            char tag[30];
            float values[4];
            if (in->readStr(tag, sizeof tag) < 0 || in->readFP(values, 4) != 4) return index;
        }
    }
    if (in->readI4(&index.frameCount, 1) != 1 || index.frameCount < 0) return index;
    std::vector<std::int32_t> words;
    for (std::int32_t f = 0; f < index.frameCount; ++f) {
        BakeFrame frame;
        frame.offset = in->position();
        std::int32_t pair[2] = {0, 0};
        if (in->readI4(pair, 2) != 2 || pair[1] < 0) return index;
        frame.number = pair[0];
        frame.particles = pair[1];
        // Records in runs of a few thousand: one read each run.
        constexpr std::int32_t kRun = 4096;
        words.resize(static_cast<std::size_t>(kRun) * 7);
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

}  // namespace veltra::tools
