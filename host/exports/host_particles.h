#pragma once
// The particles a host particle system holds, read back out of its buffers: what the module
// handed the host for the shown frame, and nothing of the module's own.
//
// Units, as the module hands them over: position in world scene units; age a fraction of the
// particle's life (0 at birth, 1 at its end); colour and opacity bytes 0..255. The velocity
// buffer holds the module's per-frame displacement divided by the frames per second;
// `velocityPerSecond` turns it into scene units per second.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace veltra::host {

class ParticleSystem;

struct HostParticle {
    std::array<float, 3> position{};
    std::array<float, 3> velocity{};  // as the host holds it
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

// Scene units per second from the host's velocity buffer: the buffer holds the per-frame
// displacement divided by `fps`, so it is multiplied by `fps` twice. 0 for an fps of 0.
std::array<float, 3> velocityPerSecond(const HostParticle& p, double fps);

}  // namespace veltra::host
