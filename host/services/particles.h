#pragma once
// Host particle systems of the stand-in host: a particle count and one buffer per flag the
// system was created with, each holding one fixed-size element per particle (LWPSB_ forms:
// position and velocity float[3], age and temperature float, id int32, enable one byte, colour
// four bytes). Systems are attached to any number of items.
//
// Removing a particle moves the later ones down by one index, as the host does. The buffers
// are gap buffers: the removed elements form one gap, moved to where the next removal falls,
// so a module walking its host particles in order and removing the dead ones (every frame
// handed over) moves each element at most once per walk rather than once per removal.

#include <cstdint>
#include <vector>

#include "module/host_interface.h"

namespace veltra::host {

class ParticleSystem;

struct ParticleBuffer {
    ParticleSystem* system = nullptr;
    int flag = 0;
    int elementSize = 0;  // bytes per particle
    // The particles' elements, with the system's gap of removed elements in it (see
    // ParticleSystem); read and written through ParticleSystem only.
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
    ParticleBuffer* bufferAt(std::size_t i) { return &buffers_[i]; }  // i below buffers().size()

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
    // Storage index of particle `index` in every buffer.
    std::size_t slot(int index) const {
        return static_cast<std::size_t>(index) + (index < gapAt_ ? 0 : static_cast<std::size_t>(gapSize_));
    }
    // Moves the gap to lie before particle `index` (0 ≤ index ≤ count).
    void moveGap(int index);

    int count_ = 0;
    int gapAt_ = 0;    // particles before the gap
    int gapSize_ = 0;  // removed elements still held
    // Made whole in the constructor and never resized after: a buffer's address is its handle.
    std::vector<ParticleBuffer> buffers_;
};

}  // namespace veltra::host
