#pragma once
// How much memory a run's frames will keep, checked before the frames are computed, so that a
// run too large for the machine is refused with the figures rather than ended by the system.

#include <cstdint>
#include <string>
#include <vector>

#include "host/scene/scene_servers.h"
#include "tools/run/plan.h"

namespace veltra::host {
class Driver;
class StandinHost;
class Scene;
}  // namespace veltra::host

namespace veltra::tools {

// What the computed frames will hold. The module keeps every frame of the run, each with a
// record of every particle alive in it; a particle lives its life span (plus its variation) from
// the frame it is born in.
struct MemoryEstimate {
    std::uint64_t bytes = 0;
    std::string why;  // "Burner: 100000 a frame living up to 84 frames, over 201 frames"
};

// The estimate for the emitters among `servers` over the plan's frames, read from each one's
// panel ("Birth Rate", "Particle/Life Span", "Life Span variations").
MemoryEstimate estimateMemory(const std::vector<host::SceneServer>& servers, host::Driver& driver,
                              host::StandinHost& standin, const host::Scene& scene, const Plan& plan);
// The memory the system can give now (MemAvailable), in bytes; 0 when unknown.
std::uint64_t availableMemory();
// "1.5 GB".
std::string byteText(std::uint64_t bytes);

}  // namespace veltra::tools
