#pragma once
// The custom-object handler of the emitter (server "VeltraGenerator"): the callbacks through
// which the host creates and destroys emitter instances, asks which items an emitter depends
// on, announces new scene times, starts and ends rendering, and asks an emitter to draw itself.
//
// Drawing is where the simulation runs: the frames missing between the last frame computed for
// the emitter and the frame shown are computed on demand into the frame chain shared by every
// emitter, and stay there until the simulation is reset or the last instance goes. A setting
// changed later applies to the frames computed after the change only.
//
// setUpEmitterHandler (module/servers.h) fills the host's handler record with these callbacks.

#include <cstdint>
#include <vector>

#include "module/host_interface.h"

namespace veltra {

class ObjectInstance;

// Texts of the error box when the emitter is added to an item without geometry.
inline constexpr const char* kNoPolygonsLine1 = "Need some polygons to emit particles from.";
inline constexpr const char* kNoPolygonsLine2 = "Don't add this plugin to a NULL";
// Titles of the emitter in the host's item lists (descln).
inline constexpr const char* kEnabledDescription = "Veltra Generator";
inline constexpr const char* kDisabledDescription = "Veltra DISABLED!";
// Title of the progress window while frames are computed; each step shows "Frame: " and the
// frame just computed.
inline constexpr const char* kComputingTitle = "Computing Frames";
inline constexpr const char* kComputingStepText = "Frame: ";
// Error box when computing runs out of memory (a birth rate or life span past what fits): the
// frames computed before stay.
inline constexpr const char* kNotEnoughMemoryText = "Not enough memory to compute the particles";

// Module-wide state of the handler itself.
struct EmitterHandlerState {
    // The answer of the last useItems: the emitter item, the wind item or the end marker, the
    // end marker. The host reads it before it calls the handler again.
    LWItemID dependencies[3] = {nullptr, nullptr, nullptr};
    // The host tells every instance of one renumbering of items, but the frame chain is shared
    // and keyed by item id: it is renumbered once. The last renumbering applied (its pairs,
    // ended by a null old id) and the emitters told of it since; the same pairs told again to
    // an emitter that already heard them are a new renumbering.
    std::vector<LWItemID> renumbering;
    std::vector<const ObjectInstance*> renumberedEmitters;

    // Unit tests only.
    void resetForTests() { *this = EmitterHandlerState{}; }
};

inline EmitterHandlerState emitterHandlerState;

// Updates startFrame and endFrame from the host's preview range (fetched afresh) when Auto
// Range is on, then answers whether the instance's last accepted frame lies in its range
// (ends included).
bool isFrameInRange(ObjectInstance& instance) noexcept;

// The control centre's "Reset Simulation": the frame chain is discarded, every collision mesh
// forgets its build, and a cancelled computation may run again.
void resetSimulation() noexcept;

// Removes every particle from the particle systems the module fills (the emitters' and the
// players', hostOutputState) on the object items of the scene, in the host's order; systems
// other tools attached to the same items keep their particles. Runs at render cleanup while
// "Enable Veltra" or "Show LW Particles" is off, and when the panels switch either of them off.
void clearHostParticleSystems() noexcept;

}  // namespace veltra
