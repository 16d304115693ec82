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
    for (auto& b : buffers_) b.data.resize(b.data.size() + static_cast<std::size_t>(b.elementSize), 0);
    return count_++;
}

void ParticleSystem::remove(int index) {
    if (index < 0 || index >= count_) return;
    for (auto& b : buffers_) {
        const auto at = b.data.begin() + static_cast<std::ptrdiff_t>(index) * b.elementSize;
        b.data.erase(at, at + b.elementSize);
    }
    --count_;
}

void ParticleSystem::clear() {
    for (auto& b : buffers_) b.data.clear();
    count_ = 0;
}

void ParticleSystem::read(const ParticleBuffer& buffer, int index, void* data) {
    if (!data || index < 0 || index >= buffer.system->count_) return;
    std::memcpy(data, buffer.data.data() + static_cast<std::size_t>(index) * buffer.elementSize, buffer.elementSize);
}

void ParticleSystem::write(ParticleBuffer& buffer, int index, const void* data) {
    if (!data || index < 0 || index >= buffer.system->count_) return;
    std::memcpy(buffer.data.data() + static_cast<std::size_t>(index) * buffer.elementSize, data, buffer.elementSize);
}

}  // namespace veltra::host
