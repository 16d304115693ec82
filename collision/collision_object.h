#pragma once
// The collision custom object (server "VeltraCollision"): one instance per item that makes
// particles collide with it. The instance is the module's ObjectInstance, of which only the item
// id, the time fields, skipFirstNewTime and the six collision mirrors are used; the settings that
// take effect live in the item's CollisionMesh, created with the instance and destroyed with it.
//
// The object never builds its mesh: the emitter's evaluation does that, lazily. The object only
// marks the meshes out of date at every new time and draws all of them in the viewports.

#include <cstdint>

#include "collision/collision_mesh.h"
#include "module/host_interface.h"
#include "records/object_instance.h"

namespace veltra {

// The instance of one collision item. It keeps a link to its own mesh, so that an instance
// always reaches the mesh made for it, whatever ids the host hands out later (two items whose
// ids are renumbered one after the other may pass through the same id).
class CollisionInstance : public ObjectInstance {
public:
    CollisionMesh* mesh = nullptr;  // owned by collisionMeshes; null when none was made
};

// The six collision settings, as the scene block and the panel carry them.
struct CollisionSettings {
    std::int32_t collisionEnabled = 1;  // "Enable Collisions"
    std::int32_t staticObject = 1;      // "Static Object"
    std::int32_t killParticles = 0;     // "Kill Particles"
    std::int32_t simpleCollisions = 1;  // "Simple Collisions"
    double collisionBounce = 1.0;       // "Collision bounce", share of the overshoot
    double collisionSlide = 1.0;        // "Collision slide", share of the overshoot
};

// The instance's mesh while it is still in collisionMeshes, or null.
CollisionMesh* collisionMeshOf(const CollisionInstance& instance);

// The settings in effect: the mesh's, or the instance mirrors when the mesh is gone.
CollisionSettings collisionSettingsOf(const CollisionInstance& instance);

// Gives the instance these settings: the mirrors always, the mesh when there is one. A change
// of "Enable Collisions" or "Static Object" discards the mesh's current build, so that the next
// refresh builds it afresh under the new settings.
void applyCollisionSettings(CollisionInstance& instance, const CollisionSettings& settings);

// The copy entry (a host clone of the item, and the control centre's paste): every one of the
// six settings of `from` goes to `to`, mesh and mirrors, so that a cloned item collides as its
// original does.
void copyCollisionSettings(CollisionInstance& to, const CollisionInstance& from);

// Version text opening the collision object's scene block; its third field gates bounce and
// slide (present from 20 on).
inline constexpr const char* kCollisionBlockVersion = "1, 1, 20, 1469";
inline constexpr int kCollisionBounceSlideVersion = 20;

// One-line description shown by the host.
inline constexpr const char* kCollisionDescription = "Colision Object";

}  // namespace veltra
