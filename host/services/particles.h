#pragma once
// Host particle systems of the stand-in host: a particle count and one buffer per flag the
// system was created with, each holding one fixed-size element per particle (LWPSB_ forms:
// position and velocity float[3], age and temperature float, id int32, enable one byte, colour
// four bytes). Systems are attached to any number of items.

#include <cstdint>
#include <vector>

#include "module/host_interface.h"

namespace veltra::host {

class ParticleSystem;

struct ParticleBuffer {
    ParticleSystem* system = nullptr;
    int flag = 0;
    int elementSize = 0;  // bytes per particle
    std::vector<std::uint8_t> data;
};

// The element size of a buffer flag; 0 for a flag that is not one buffer.
int particleElementSize(int bufferFlag);

class ParticleSystem {
public:
    ParticleSystem(int bufferFlags, int type);

    int bufferFlags() const { return flags_; }
    int type() const { return type_; }
    int count() const { return count_; }
    // The buffer of `flag`, or null when the system was created without it.
    ParticleBuffer* buffer(int flag);
    const std::vector<ParticleBuffer>& buffers() const { return buffers_; }

    // Appends one particle (every element zero) and answers its index.
    int add();
    // Removes one particle; the later ones move down by one index. Out of range: nothing.
    void remove(int index);
    void clear();
    // Copy one element in or out; out-of-range indices are ignored (a read leaves data as is).
    static void read(const ParticleBuffer& buffer, int index, void* data);
    static void write(ParticleBuffer& buffer, int index, const void* data);

    std::vector<LWItemID> attachedTo;  // items, in attachment order

private:
    int flags_;
    int type_;
    int count_ = 0;
    // Made whole in the constructor and never resized after: a buffer's address is its handle.
    std::vector<ParticleBuffer> buffers_;
};

}  // namespace veltra::host
