#pragma once
// What the Python interface hands out of a frame, as flat records NumPy reads in place: one
// record per particle the host holds (host/exports/host_particles.h, the same particles the PLY
// export writes), and one per vortex the viewport shows. Both are copied once out of the host
// (its buffers are rewritten at the next frame) into memory NumPy then owns without a further
// copy.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/exports/host_particles.h"
#include "host/pictures/viewport.h"

namespace veltra::tools {
class BakeReplay;
}  // namespace veltra::tools

namespace veltra::python {

// A particle: the host's numbers as they stand, and `life` = 1 - age as the PLY file holds it.
struct ParticleRecord {
    float position[3];  // world, scene units
    float velocity[3];  // scene units per second
    float age;          // fraction of the life span: 0 newborn, 1 at its end
    float life;         // the life left, as a fraction: 1 - age
    std::int32_t id;
    std::uint8_t colour[3];  // 0..255
    std::uint8_t opacity;    // 0..255
};
static_assert(sizeof(ParticleRecord) == 40, "the NumPy dtype spells this layout");

// One record per particle, in the host's order: a block of particles.size() records, every
// field written (the block is not cleared first).
struct ParticleRecords {
    std::unique_ptr<ParticleRecord[]> data;
    std::size_t size = 0;
};
ParticleRecords particleRecords(const std::vector<host::HostParticle>& particles);

// A vortex as the front view draws it: its centre, the reach of its swirl (the area) and the
// radius of its core.
struct VortexRecord {
    float position[3];
    float area;
    float radius;
};
static_assert(sizeof(VortexRecord) == 20, "the NumPy dtype spells this layout");

// Every vortex the front view holds: the module marks each with its centre point, then the two
// core circles at the ends of its diameter and the dashed diameter between them. Empty when the
// scene does not show vortices ("Show Vortexes" off).
std::vector<VortexRecord> drawnVortices(const host::ViewSet& views);

// A bake's frames as convert writes them: the player's particles with their velocities derived
// from the frames before and after (deriveVelocities), handed over in the order a conversion
// hands them. The frame after the last one read goes on from the frames already handed over, as
// convert goes from frame to frame; any other is handed over as a conversion starting there does.
class BakeFrames {
public:
    BakeFrames(tools::BakeReplay& replay, double fps) : replay_(replay), fps_(fps) {}
    // `frame` within the replay's start..end.
    std::vector<host::HostParticle> at(int frame, std::vector<std::string>& faults);

private:
    tools::BakeReplay& replay_;
    double fps_;
    std::optional<std::vector<host::ItemParticles>> before_, current_, after_;
    int at_ = 0;
};

}  // namespace veltra::python
