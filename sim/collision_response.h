#pragma once
// What the simulation does with the answers of every collision mesh together: the nearest hit
// (measured from the caller's previous position) decides whether a particle is deflected to
// the hit point plus the mesh's response, or killed. The particle motion calls it for every
// particle, the vortex motion through a probe particle standing in for the vortex.

#include "core/vector3.h"
#include "sim/particle_store.h"

namespace veltra {

// Results of the two operations below.
inline constexpr int kCollisionResponseNone = 0;     // untouched, or killed
inline constexpr int kCollisionResponseBounced = 1;  // moved to hit point + response

// Tests the particle's resting `position` against every enabled, moving (non-static) mesh:
// did a mesh sweep over it during the frame? Static meshes cannot sweep and take no part.
// On a deflecting hit: velocity = response, position = hit point + response, prev = hit point;
// answers 1. On a kill: velocity 0, age past the life span (removed by compaction), killed 1;
// answers 0. A particle already killed is left as it is.
int collideInPlace(Particle& particle, Vector3& prev);

// Whether any collision mesh takes part in the tests at all ("Enable Collisions" on).
bool anyCollisionMeshEnabled();

// Tests the segment prev → `position` against every enabled mesh, static ones included, with
// the same resolution as collideInPlace.
int collideAlongPath(Particle& particle, Vector3& prev);

}  // namespace veltra
