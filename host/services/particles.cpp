#include "host/services/particles.h"

#include <cstring>

namespace veltra::host {

int particleElementSize(int bufferFlag) {
    switch (bufferFlag) {
    case LWPSB_POS:
    case LWPSB_VEL: return 3 * static_cast<int>(sizeof(float));
    case LWPSB_AGE:
    case LWPSB_TEMP: return static_cast<int>(sizeof(float));
    case LWPSB_ID: return static_cast<int>(sizeof(std::int32_t));
    case LWPSB_ENABLE: return 1;
    case LWPSB_RGBA: return 4;
    default: return 0;
    }
}

ParticleSystem::ParticleSystem(int bufferFlags, int type) : flags_(bufferFlags), type_(type) {
    auto isBuffer = [&](int bit) { return (bufferFlags & (1 << bit)) && particleElementSize(1 << bit) != 0; };
    std::size_t n = 0;
    for (int bit = 0; bit < 31; ++bit) n += isBuffer(bit) ? 1 : 0;
    buffers_.reserve(n);
    for (int bit = 0; bit < 31; ++bit) {
        if (!isBuffer(bit)) continue;
        ParticleBuffer& b = buffers_.emplace_back();
        b.system = this;
        b.flag = 1 << bit;
        b.elementSize = particleElementSize(b.flag);
    }
}

ParticleBuffer* ParticleSystem::buffer(int flag) {
    for (auto& b : buffers_)
        if (b.flag == flag) return &b;
    return nullptr;
}

int ParticleSystem::add() {
    // Appended behind everything held: the gap stays where it is.
    for (auto& b : buffers_) b.data.resize(b.data.size() + static_cast<std::size_t>(b.elementSize), 0);
    return count_++;
}

void ParticleSystem::moveGap(int index) {
    if (gapSize_ == 0) {
        gapAt_ = index;
        return;
    }
    for (auto& b : buffers_) {
        const std::size_t e = static_cast<std::size_t>(b.elementSize);
        std::uint8_t* d = b.data.data();
        const std::size_t gap = static_cast<std::size_t>(gapSize_) * e;
        if (index < gapAt_) {
            // Particles index .. gapAt_ - 1 move up behind the gap.
            const std::size_t from = static_cast<std::size_t>(index) * e;
            std::memmove(d + from + gap, d + from, static_cast<std::size_t>(gapAt_ - index) * e);
        } else if (index > gapAt_) {
            // Particles gapAt_ .. index - 1 move down in front of it.
            const std::size_t to = static_cast<std::size_t>(gapAt_) * e;
            std::memmove(d + to, d + to + gap, static_cast<std::size_t>(index - gapAt_) * e);
        }
    }
    gapAt_ = index;
}

void ParticleSystem::remove(int index) {
    if (index < 0 || index >= count_) return;
    moveGap(index);
    ++gapSize_;  // the particle at `index` joins the gap
    --count_;
    // A gap larger than what is held is closed: each closing moves fewer elements than were
    // removed since the last, so removals stay of constant cost on average.
    if (gapSize_ > count_ + 64) {
        moveGap(count_);
        for (auto& b : buffers_) b.data.resize(static_cast<std::size_t>(count_) * static_cast<std::size_t>(b.elementSize));
        gapSize_ = 0;
    }
}

void ParticleSystem::clear() {
    for (auto& b : buffers_) b.data.clear();
    count_ = 0;
    gapAt_ = 0;
    gapSize_ = 0;
}

void ParticleSystem::read(const ParticleBuffer& buffer, int index, void* data) {
    const ParticleSystem& s = *buffer.system;
    if (!data || index < 0 || index >= s.count_) return;
    std::memcpy(data, buffer.data.data() + s.slot(index) * static_cast<std::size_t>(buffer.elementSize),
                static_cast<std::size_t>(buffer.elementSize));
}

void ParticleSystem::write(ParticleBuffer& buffer, int index, const void* data) {
    const ParticleSystem& s = *buffer.system;
    if (!data || index < 0 || index >= s.count_) return;
    std::memcpy(buffer.data.data() + s.slot(index) * static_cast<std::size_t>(buffer.elementSize), data,
                static_cast<std::size_t>(buffer.elementSize));
}

}  // namespace veltra::host
