// Fuzzes the particle-movement (.vlp) reader: the input is written to a file and read through
// the host's binary "File IO", for a player on the plane.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_host.h"
#include "playback/particle_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const veltra::fuzz::InputHost input;
    veltra::fuzz::FuzzHost& fuzz = *input;
    static const std::string file = (veltra::fuzz::scratch() / "input.vlp").string();
    // One player for the whole run: the reader keeps no state of its own in it between files.
    static veltra::host::AttachedServer& player = fuzz.attach(LWCUSTOMOBJ_HCLASS, "VeltraPlayer");
    (void)player;
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out) std::abort();
        if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
        std::fclose(out);
    }
    veltra::MovementsRead read =
        veltra::readParticleMovements(file.c_str(), 3);
    // What was read must be whole: walk every frame and particle.
    std::int32_t frames = 0;
    for (std::int32_t f = 0; read.frames && f < read.frames->size(); ++f) {
        const veltra::ReplayedFrame& frame = read.frames->at(f);
        for (std::int32_t k = 0; k < frame.count; ++k) (void)frame.particles[k].id;
        ++frames;
    }
    if (frames != read.framesRead) __builtin_trap();
    return 0;
}
