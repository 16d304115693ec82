#pragma once
// The collision object's panel: one view panel over a CollisionInstance. Every value but
// "Draw Geometry in Viewports" is the instance mirror of a setting of the item's mesh; the panel
// reads the mirror after refreshing it from the mesh, and a change goes into both.

#include "collision/collision_object.h"
#include "module/host_interface.h"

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

// The records given to the host's panel service. The host copies the records; the texts and id
// lists they point to live as long as the module.
extern const LWXPanelControl collisionPanelControls[];   // ends with cid 0
extern const LWXPanelDataDesc collisionPanelData[];      // ends with vid 0
extern const LWXPanelHint collisionPanelHints[];         // ends with LWXPH_END

// Value access for the panel, on the instance the panel views. get answers int* for the
// switches, double* for bounce and slide, null for an unknown id; set answers LWXPRC_FULL for
// every value it took, LWXPRC_NONE for an unknown id or a null value.
void* collisionPanelGet(void* instance, unsigned int vid);
int collisionPanelSet(void* instance, unsigned int vid, void* value);

}  // namespace veltra
