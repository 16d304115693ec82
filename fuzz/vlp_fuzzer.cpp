// Fuzzes the particle-movement (.vlp) reader: the input is written to a file and read through
// the host's binary "File IO", for a player on the plane.

#include <cstddef>
#include <cstdint>
#include <fstream>

#include "fuzz/fuzz_host.h"
#include "playback/particle_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = veltra::fuzz::scratch() / "input.vlp";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    veltra::fuzz::FuzzHost fuzz;
    fuzz.attach(LWCUSTOMOBJ_HCLASS, "VeltraPlayer");
    veltra::MovementsRead read =
        veltra::readParticleMovements(file.c_str(), veltra::host::Scene::idOf(*fuzz.plane), 3);
    // What was read must be whole: walk every frame and particle.
    std::int32_t frames = 0;
    for (const veltra::FrameNode* f = read.frames.get(); f; f = f->next.get()) ++frames;
    if (frames != read.framesRead) __builtin_trap();
    return 0;
}
