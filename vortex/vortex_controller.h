#pragma once
// The vortex controller (server "VeltraVortex"): a custom object that places one permanent,
// animatable vortex at its item. Each controller owns one Vortex record in the module-wide
// list `controllerVortices` (sim/vortex.h); at every new time the record takes the item's
// world position and the controller's "Area", "Spin" and "Radius" envelopes, scaled by the
// item's mean scale. The particle motion adds the field of every record of that list to the
// frame's own vortices, and the first emitter draws them with its own (the controller itself
// draws nothing).
//
// The simulation never moves, ages or expires a controller's record: it lives exactly as long
// as its controller.

#include <cstdint>

#include "module/host_interface.h"
#include "module/text_helpers.h"

namespace veltra {

class Vortex;

class VortexController {
public:
    explicit VortexController(LWItemID item) : itemId(item) {}
    VortexController(const VortexController&) = delete;
    VortexController& operator=(const VortexController&) = delete;
    // Releases the description only: the envelopes and the record go in destroy, through the
    // host and the controllers' list.
    ~VortexController() = default;

    LWItemID itemId = nullptr;             // the item whose position and scale the vortex follows
    LWVParmID areaEnvelope = nullptr;      // "Area", channel "VortexArea", distance
    double area = 0.5;                     // ring radius before scaling, scene units
    LWVParmID spinEnvelope = nullptr;      // "Spin", channel "VortexSpin", percent
    double spin = 0.1;                     // swirl strength, not scaled
    LWVParmID radiusEnvelope = nullptr;    // "Radius", channel "VortexRadius", distance
    double radius = 0.1;                   // core radius before scaling, scene units
    Vortex* vortex = nullptr;              // this controller's record, owned by controllerVortices
    OwnedText description;                 // the text last answered to the host's descln

    // Creates the three envelopes through "LWVParmFuncs 2" in the order spin, area, radius,
    // each in the item's channel group, owned by "VeltraVortex", with the instance as user data
    // and the field's value as its constant. False when the host service is missing or a
    // parameter cannot be made (the ones made so far stay, for destroyEnvelopes).
    bool createEnvelopes();
    // Destroys every envelope that exists (spin, area, radius) and forgets them.
    void destroyEnvelopes();
    // radius, area and spin, in this order, take their envelopes' values at `time` (the first
    // component of each). A missing envelope leaves its value alone.
    void evaluateEnvelopes(double time);
    // The record follows the item and the values: position = the item's world position at
    // `time`; with s the mean of the item's three scale factors at `time`, area = s × area,
    // radius = s × radius, spin as it is; age 10 (full strength at once) and life span 50.
    void updateVortex(double time);

    // The host's copy of a cloned item and the control centre's paste: the envelopes through
    // the host's envelope copy (spin, area, radius, so the animation keys come along), the three
    // values and a copy of the description. The record follows at the next new time.
    void copyFrom(const VortexController& from);

    // The scene block: the three envelopes by the host's own envelope save and load, in the
    // order radius, area, spin. The block has no version text of its own.
    void saveBlock(const LWSaveState& state) const;
    void loadBlock(const LWLoadState& state);

    // descln: a fresh copy of "Veltra Vortex", kept in description until the next call.
    const char* describe();
};

inline constexpr const char* kVortexDescription = "Veltra Vortex";
inline constexpr const char* kVortexAreaChannel = "VortexArea";
inline constexpr const char* kVortexSpinChannel = "VortexSpin";
inline constexpr const char* kVortexRadiusChannel = "VortexRadius";
// Age and life span written into a controller's record at every update: an age of 10 frames
// means the vortex acts at full strength from the start.
inline constexpr std::uint32_t kControllerVortexAge = 10;
inline constexpr std::uint32_t kControllerVortexLifeSpan = 50;

// Module-wide state of the vortex controllers (their vortex list is `controllerVortices` in
// sim/vortex.h; the live-instance count is moduleSettings.liveInstanceCount).
struct VortexControllerState {
    // The instance whose settings the control centre's paste copies; null when none. Cleared
    // when that instance is destroyed.
    VortexController* vortexCopySource = nullptr;
    // The answer of useItems: the asking instance's item and the end marker, refilled at each
    // call.
    LWItemID usedItems[2] = {nullptr, nullptr};

    // Unit tests only.
    void resetForTests() { *this = VortexControllerState{}; }
};

inline VortexControllerState vortexControllerState;

// create(item): a new controller with its envelopes and its record appended at the end of
// controllerVortices, updated at time 0; the live-instance count goes up by one. Null (and
// nothing left behind, the count untouched) when it cannot be made.
VortexController* createVortexController(LWItemID item) noexcept;

// destroy: the count goes down by one, the copy source is forgotten if it is this one, the
// envelopes go back to the host, the record leaves the list (the others keep their order) and
// the instance is released. When no emitter, player or controller is left, the shared stores
// go too: the progress monitor and the whole frame chain.
void destroyVortexController(VortexController* controller) noexcept;

// The control centre's copy and paste requests, served at the start of a new time: a request
// to copy from this controller's item makes it the copy source (and is cleared); a request to
// paste into its item copies the copy source's settings into it, when there is a source other
// than itself, and is cleared whether there was one or not.
void serveCopyRequests(VortexController& controller, LWItemID& copyFromItem,
                       LWItemID& pasteToItem) noexcept;

// newTime: the control centre's requests left for vortex controllers, the envelopes at
// `time`, then the record. Every notice counts, the first one too;
// the frame number is not used.
void vortexControllerNewTime(VortexController& controller, double time) noexcept;

}  // namespace veltra
