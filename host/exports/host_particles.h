#pragma once
// The particles a host particle system holds, read back out of its buffers: what the module
// handed the host for the shown frame, and nothing of the module's own.
//
// Units, as the module hands them over: position in world scene units; age a fraction of the
// particle's life (0 at birth, 1 at its end); velocity in scene units per second (the module
// hands over its per-frame motion times the frame rate); colour and opacity bytes 0..255.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace veltra::host {

class ParticleSystem;

struct HostParticle {
    std::array<float, 3> position{};
    std::array<float, 3> velocity{};  // scene units per second
    float age = 0.0f;                 // fraction of the life
    std::int32_t id = 0;
    std::array<std::uint8_t, 4> rgba{};  // alpha is the opacity
};

// One item's particles at one frame.
struct ItemParticles {
    std::string item;
    std::vector<HostParticle> particles;
};

// Every enabled particle of the system, in the host's order; a buffer the system was created
// without reads as zeros (opacity then 255).
std::vector<HostParticle> readHostParticles(ParticleSystem& system);

}  // namespace veltra::host
