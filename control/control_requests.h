#pragma once
// Module-wide request state of the control centre: the copy and paste requests its buttons
// leave for the custom-object instances, which serve them in their new-time callbacks, the copy
// sources those instances record, and the "Last Computed Frame" value its panel shows.
// Everything that survives between callbacks here; the panel itself registers in `panel`.

#include <cstdint>

#include "core/string.h"
#include "module/host_interface.h"

namespace veltra {

class ObjectInstance;
class PlayerInstance;
class VortexController;

// Controls of the control centre's panel that are pushed from outside the panel.
inline constexpr unsigned int controlLastComputedFrame = 0x801b;  // "Last Computed Frame"
inline constexpr unsigned int controlShowHostParticles = 0x8016;  // "Show LW Particles"

struct ControlRequests {
    // "Include Gradient": an emitter paste also copies the gradient group.
    std::int32_t includeGradient = 1;
    // Item whose instance records itself as the copy source of its kind at its next new time.
    LWItemID copyFromItem = nullptr;
    // Item whose instance copies its kind's copy source into itself at its next new time.
    LWItemID pasteToItem = nullptr;
    // Copy sources, one per kind, recorded by the new-time callbacks and cleared by the
    // destroy of the instance they name (a paste never reads a destroyed instance). Not owned.
    ObjectInstance* emitterCopySource = nullptr;
    ObjectInstance* collisionCopySource = nullptr;
    VortexController* vortexCopySource = nullptr;
    PlayerInstance* playerCopySource = nullptr;
    // Frame of the last emitter new time: where copy and paste send the host back to.
    std::int32_t lastEmitterFrame = 0;
    // 1 only while a new-time callback copies settings as a control-centre paste.
    std::int32_t pasteInProgress = 0;

    // The open control-centre panel, null while none is open (nothing to refresh then).
    LWXPanelID panel = nullptr;
    // What "Last Computed Frame" shows, in decimal.
    String lastFrameText;

    // Unit tests only: back to the values the module starts with.
    void resetForTests() { *this = ControlRequests{}; }
};

inline ControlRequests controlRequests;

// The last frame computed by any emitter: the frame of the node lastComputedFor(item 0) finds
// from the head of the frame chain; without a chain, the first frame of the host's preview
// range (fetched afresh), or 0 when the host tells none.
std::int32_t lastComputedFrame() noexcept;

// Brings "Last Computed Frame" up to date, and when a panel is open pushes it and "Show LW
// Particles" into their controls and refreshes the panel's view. Called while emitters compute
// and whenever a shown switch changes from outside the panel.
void refreshControlCentre() noexcept;

}  // namespace veltra
