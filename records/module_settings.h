#pragma once
// Module-wide settings of the emitter subsystem: one copy shared by every emitter, edited in
// the panels and the control centre. Everything that survives between callbacks here.

#include <cstdint>

#include "module/host_interface.h"

namespace veltra {

struct ModuleSettings {
    // "Enable Veltra": while 0 nothing is computed, synchronised or drawn. Loading an
    // emitter's scene data switches it off again.
    std::int32_t simulationEnabled = 0;
    std::int32_t showHostParticles = 0;  // "Show LW Particles": mirror shown frames to the host
    std::int32_t showVortexes = 1;       // "Show Vortexes"
    std::int32_t showWindVectors = 1;    // "Show Wind Vectors"
    // 0 "fast (based on previous frame only)", 1 "full (recompute all previous frames)",
    // 2 "Manual". Stored in scenes; computing does not depend on it.
    std::int32_t computeMode = 2;
    LWItemID firstEmitterItem = nullptr;  // the emitter that moves and expires the vortices
    std::int32_t liveInstanceCount = 0;   // emitters, players and vortex controllers alive
    std::int32_t renderingActive = 0;     // 1 between render initialisation and cleanup
    std::int32_t computeAborted = 0;      // 1 after a cancel, until the frame changes or a reset
    double sceneFps = 0.0;                // frames per second, taken at every emitter new time

    // Unit tests only: back to the values the module starts with.
    void resetForTests() { *this = ModuleSettings{}; }
};

inline ModuleSettings moduleSettings;

}  // namespace veltra
