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
    // A player's: a bake stores no velocities, so the host was handed none (every velocity is
    // 0) and the exports derive them from the frames before and after.
    bool replayed = false;
    // How the velocities were found, for the files' metadata: empty for the emitter's own.
    std::string velocitySource = {};
};

// The axes of the files written. The host's world is left-handed with +Y up (x to the right, z
// away from the viewer); Z-up tools (Blender, 3ds Max) are right-handed with +Z up and +Y away
// from the viewer, that is the host's (x, z, y): swapping y and z of every position and
// velocity turns the one into the other, the gas upright and not mirrored.
enum class UpAxis { Y, Z };

// The particles in `up`'s axes: as they are for Y, with y and z swapped for Z.
std::vector<HostParticle> inUpAxis(std::vector<HostParticle> particles, UpAxis up);

// Every enabled particle of the system, in the host's order; a buffer the system was created
// without reads as zeros (opacity then 255).
std::vector<HostParticle> readHostParticles(ParticleSystem& system);

}  // namespace veltra::host
