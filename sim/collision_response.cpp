#include "sim/collision_response.h"

#include <cstdint>
#include <limits>

#include "collision/collision_mesh.h"

namespace veltra {

namespace {

enum class Pass { inPlace, alongPath };

// The resolution shared by both passes. The meshes are only read (their tests answer into a
// CollisionHit of this call), so particles may be resolved on several threads at once. Every taking-part mesh is tested in list order; the
// hit nearest to prev wins whichever kind it is. Among equally near hits the first in list
// order wins, except that a candidate at distance exactly 0 counts as "no candidate yet" and
// is replaced by any later hit.
int resolve(Particle& particle, Vector3& prev, Pass pass) {
    if (particle.killed) return kCollisionResponseNone;

    double best = 0.0;
    Vector3 candidateHit;
    Vector3 candidateResponse;
    bool bounced = false;

    for (CollisionMesh* mesh = collisionMeshes.get(); mesh; mesh = mesh->next.get()) {
        if (mesh->collisionEnabled != 1) continue;
        const CollisionMesh& tested = *mesh;
        CollisionHit hit;
        int32_t result = kCollisionNone;
        if (pass == Pass::inPlace) {
            // A static mesh does not move during the frame, so it cannot sweep over anything.
            if (mesh->staticObject != 0) continue;
            result = tested.testSweep(particle.position, hit);
        } else {
            result = tested.testPath(prev, particle.position, hit);
        }

        if (result == kCollisionDeflect) {
            const double dist = (prev - hit.point).length();
            if (best == 0.0 || dist < best) {
                candidateHit = hit.point;
                candidateResponse = hit.response;
                best = dist;
                particle.killed = 0;
            }
            bounced = true;
        } else if (result == kCollisionKill) {
            const double dist = (prev - hit.point).length();
            if (best == 0.0 || dist < best) {
                particle.killed = 1;
                best = dist;
                bounced = false;
            }
        }
    }

    if (particle.killed) {
        // Past its life span, so that the frame step's compaction removes it. A life span at
        // the top of the range cannot be exceeded; reaching it is enough for compaction.
        particle.velocity = {};
        particle.age = particle.lifeSpan < std::numeric_limits<std::int32_t>::max()
                           ? particle.lifeSpan + 1
                           : particle.lifeSpan;
        return kCollisionResponseNone;
    }
    if (bounced) {
        particle.velocity = candidateResponse;
        particle.position = candidateHit + candidateResponse;
        prev = candidateHit;  // the next path test checks the stretch from the hit point on
        return kCollisionResponseBounced;
    }
    return kCollisionResponseNone;
}

}  // namespace

bool anyCollisionMeshEnabled() {
    for (const CollisionMesh* m = collisionMeshes.get(); m; m = m->next.get()) {
        if (m->collisionEnabled == 1) return true;
    }
    return false;
}

int collideInPlace(Particle& particle, Vector3& prev) { return resolve(particle, prev, Pass::inPlace); }

int collideAlongPath(Particle& particle, Vector3& prev) {
    return resolve(particle, prev, Pass::alongPath);
}

}  // namespace veltra
