#pragma once
// The collision object's panel: one view panel over a CollisionInstance. Every value but
// "Draw Geometry in Viewports" is the instance mirror of a setting of the item's mesh; the panel
// reads the mirror after refreshing it from the mesh, and a change goes into both.

#include <cstdint>
#include <span>

#include "collision/collision_object.h"
#include "module/host_interface.h"
#include "module/panel_rows.h"

namespace veltra {

// Control and value ids of the panel.
enum CollisionPanelId : unsigned int {
    cpEnableCollisions = 0x8002,
    cpStaticObject = 0x8003,
    cpKillParticles = 0x8004,
    cpDrawGeometry = 0x8005,
    cpSimpleCollisions = 0x8006,
    cpCollisionBounce = 0x8007,
    cpCollisionSlide = 0x8008,
};

inline constexpr const char* kCollisionPanelTitle = "Quarv's Veltra Generator";

// Where a row's value lives: a setting of the item's mesh, shown through the instance mirror
// and changed in the mesh and the mirror together, or a module-wide switch.
struct CollisionAccess {
    std::int32_t CollisionInstance::*mirror = nullptr;     // form integer: the instance mirror
    double CollisionInstance::*realMirror = nullptr;       // form real: the instance mirror
    std::int32_t CollisionSettings::*setting = nullptr;    // the same setting, as set changes it
    double CollisionSettings::*realSetting = nullptr;
    std::int32_t* moduleWide = nullptr;  // one value for every instance, read without one
    bool restartsMesh = false;           // any new value discards the mesh's build
};

// One row per control of the panel, in their order: the host's control and value tables are
// made from these, and get and set follow them.
using CollisionPanelRow = PanelRow<CollisionAccess>;
std::span<const CollisionPanelRow> collisionPanelRows() noexcept;

// The hints given to the host's panel service; the texts and id lists they point to live as
// long as the module.
extern const LWXPanelHint collisionPanelHints[];  // ends with LWXPH_END

// Value access for the panel, on the instance the panel views. get answers int* for the
// switches, double* for bounce and slide, null for an unknown id; set answers LWXPRC_FULL for
// every value it took, LWXPRC_NONE for an unknown id or a null value.
void* collisionPanelGet(void* instance, unsigned int vid);
int collisionPanelSet(void* instance, unsigned int vid, void* value);

}  // namespace veltra
