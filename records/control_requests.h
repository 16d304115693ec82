#pragma once
// Module-wide state of the control centre: the panel's own values, the copy and paste requests
// its buttons leave for the custom-object instances, which serve them in their new-time
// callbacks, the copy sources of the emitter and the collision object (the vortex controller and
// the player keep theirs with their own state), the host's command function of the generic, and
// the "Last Computed Frame" value its panel shows. Everything that survives between callbacks
// is here, in `controlRequests`; the record is also the panel's view instance. It sits below
// every server's room, since each custom-object server serves the requests in its new time.

#include <cstdint>

#include "core/string.h"
#include "module/host_interface.h"

namespace veltra {

class ObjectInstance;

// The kinds of the "Selection" popup; a kind's number is its popup index (the panel's value),
// and each of kinds 1..4 is one custom-object server.
enum class ControlKind : std::int32_t {
    unused = 0,     // "Unused Objects": none of the four servers
    emitter = 1,    // "Emitters": VeltraGenerator
    collision = 2,  // "Colision Objects": VeltraCollision
    vortex = 3,     // "Vortex Controllers": VeltraVortex
    player = 4,     // "Players": VeltraPlayer
};
inline constexpr std::int32_t kControlKindCount = 5;
// A request any kind's instance serves (requests not made by the panel's buttons).
inline constexpr std::int32_t kAnyControlKind = -1;

// The popup index of `kind`, as the panel's "Selection" value holds it.
constexpr std::int32_t kindNumber(ControlKind kind) noexcept { return static_cast<std::int32_t>(kind); }

// Controls of the control centre's panel that are pushed from outside the panel.
inline constexpr unsigned int kControlLastComputedFrame = 0x801b;  // "Last Computed Frame"
inline constexpr unsigned int kControlShowHostParticles = 0x8016;  // "Show LW Particles"

struct ControlRequests {
    // The panel's choices: index into the kinds, index of the entry of "Object", index into the
    // "Plugin Type" servers.
    std::int32_t selection = kindNumber(ControlKind::emitter);
    std::int32_t objectIndex = 0;
    std::int32_t pluginType = 0;
    // The item of the "Object" entry whose name was produced last; the item buttons act on it.
    LWItemID selectedItem = nullptr;
    // 1 after "START/STOP Simulation" started playback, 0 after it (or copy, paste, reset)
    // paused it. The host's own play and stop buttons do not change it.
    std::int32_t playing = 0;

    // "Include Gradient": an emitter paste also copies the gradient group.
    std::int32_t includeGradient = 1;
    // Item whose instance records itself as the copy source of its kind at its next new time.
    LWItemID copyFromItem = nullptr;
    // Item whose instance copies its kind's copy source into itself at its next new time.
    LWItemID pasteToItem = nullptr;
    // The kind whose instances serve copyFromItem and pasteToItem: the kind shown when the
    // button was pressed. An item carrying both an emitter and a collision object then gives
    // the request to the kind the artist chose, not to whichever instance the host asks first.
    std::int32_t requestKind = kAnyControlKind;
    // Copy sources of the emitter and the collision object, recorded by the new-time callbacks
    // and cleared by the destroy of the instance they name (a paste never reads a destroyed
    // instance). Not owned. The vortex controller's and the player's sources are
    // vortexControllerState.vortexCopySource and playbackState.playerCopySource.
    ObjectInstance* emitterCopySource = nullptr;
    ObjectInstance* collisionCopySource = nullptr;
    // Frame of the last emitter new time: where copy and paste send the host back to.
    std::int32_t lastEmitterFrame = 0;
    // 1 only while a new-time callback copies settings as a control-centre paste.
    std::int32_t pasteInProgress = 0;

    // The open control-centre panel, null while none is open (nothing to refresh then).
    LWXPanelID panel = nullptr;
    // What "Last Computed Frame" shows, in decimal.
    String lastFrameText;
    // Values of the two auxiliary controls, read by the enable rules: 1 while an item is
    // selected, 1 while the current kind has a copy source.
    std::int32_t itemSelectedValue = 0;
    std::int32_t pasteAvailableValue = 0;

    // The generic's command evaluation and its data, kept from the activation; every host
    // command of the control centre goes through them.
    int (*evaluate)(void* data, const char* command) = nullptr;
    void* commandData = nullptr;

    // Whether an instance of `kind` serves the pending copy and paste requests.
    bool servedBy(ControlKind kind) const {
        return requestKind == kAnyControlKind || requestKind == kindNumber(kind);
    }

    // Unit tests only: back to the values the module starts with.
    void resetForTests() { *this = ControlRequests{}; }
};

inline ControlRequests controlRequests;

// The two functions below are the control room's own (control/control_refresh.cpp), declared
// here so that the emitters, which compute the frames the panel reports, ask for the refresh
// without reaching into the room above them.

// The last frame computed by any emitter: the frame of the node lastComputedFor(item 0) finds
// from the head of the frame chain; without a chain, the first frame of the host's preview
// range (fetched afresh), or 0 when the host tells none.
std::int32_t lastComputedFrame() noexcept;

// Brings "Last Computed Frame" up to date, and when a panel is open pushes it and "Show LW
// Particles" into their controls and refreshes the panel's view. Called while emitters compute
// and whenever a shown switch changes from outside the panel.
void refreshControlCentre() noexcept;

// Serves the pending requests for one instance of `kind` on `item`, in this order: a copy
// request for the item makes `self` the kind's `source` (and is cleared); a paste request into
// the item copies `source` into `self` through `paste(self, source)` when there is a source
// other than `self`, and is cleared either way. Requests left for another kind are not touched.
template <class Instance, class Paste>
void serveCopyPaste(ControlKind kind, LWItemID item, Instance& self, Instance*& source,
                    Paste&& paste) {
    ControlRequests& r = controlRequests;
    if (!item || !r.servedBy(kind)) return;
    if (r.copyFromItem == item) {
        source = &self;
        r.copyFromItem = nullptr;
    }
    if (r.pasteToItem == item) {
        if (source && source != &self) paste(self, *source);
        r.pasteToItem = nullptr;
    }
}

}  // namespace veltra
