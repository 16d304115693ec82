#pragma once
// Handing one emitter's particles of one computed frame to the host: as coloured points in the
// viewports while the host draws the item, and as the particles of the host particle system
// attached to the item (so the host can render them). The player uses both for replayed
// particles, with an instance record of its own.

#include <cstdint>
#include <vector>

#include "core/vector3.h"
#include "module/host_interface.h"

namespace veltra {

class ColorKey;
class FrameNode;
class ObjectInstance;
class Particle;
struct ReplayedFrame;

// Module-wide: the host particle systems the module created and fills (one per emitter and
// per player, registered at create and forgotten at destroy). Clearing touches only these,
// never a system another tool attached to an item.
struct HostOutputState {
    std::vector<LWPSysID> filledSystems;

    // Unit tests only: no system registered.
    void resetForTests() { *this = HostOutputState{}; }
};

inline HostOutputState hostOutputState;

// Takes the six buffers the module fills from `system` into `holder` (an emitter's or a
// player's record: any type with the six buffer fields).
template <class Holder>
void takeParticleBuffers(const LWPSysFuncs& ps, LWPSysID system, Holder& holder) {
    holder.positionBuffer = ps.getBufferID(system, LWPSB_POS);
    holder.colorBuffer = ps.getBufferID(system, LWPSB_RGBA);
    holder.idBuffer = ps.getBufferID(system, LWPSB_ID);
    holder.ageBuffer = ps.getBufferID(system, LWPSB_AGE);
    holder.velocityBuffer = ps.getBufferID(system, LWPSB_VEL);
    holder.enableBuffer = ps.getBufferID(system, LWPSB_ENABLE);
}

// Registers a system the module fills (may throw on allocation) / forgets it.
void registerFilledSystem(LWPSysID system);
void forgetFilledSystem(LWPSysID system) noexcept;
bool isFilledSystem(LWPSysID system) noexcept;

// Draws the block of `itemId` of `node` as points in world coordinates. A block marked dirty
// is first recoloured from `gradient` at each particle's age (when useGradient is 1 and there
// is a gradient), which clears the mark. Each point is scale × position + offset per component,
// or the position itself when scale is (0, 0, 0). With showColor and useGradient both 1 the
// drawing colour is set to the particle's colour before its point; otherwise the host's
// current colour is used. Nothing is drawn without an access or a block of the item.
void drawParticles(FrameNode& node, const LWCustomObjAccess* access, std::int32_t showColor,
                   std::int32_t useGradient, const ColorKey* gradient, std::int32_t colorMixing,
                   LWItemID itemId, const Vector3& offset, const Vector3& scale);
// A player's replayed frame, drawn as the player draws it: each particle in its own colour (never
// recoloured) at scale × position + offset, as above. Nothing without an access or particles.
void drawParticles(const ReplayedFrame& frame, const LWCustomObjAccess* access, const Vector3& offset,
                   const Vector3& scale);

// Makes the host particle system of `instance` hold exactly the particles of node's block of
// instance.itemId, matched by particle id: host particles whose id is gone are removed, the
// others rewritten in place, the rest added at the end. With `previousNode` (the frame before,
// for motion blur at sub-frame times) only the positions of particles that existed in both
// frames are written, interpolated to instance.time. Runs only while "Show LW Particles" is on
// or the host renders, and only when the node holds a block of the item.
void mirrorToHost(FrameNode& node, const ObjectInstance& instance, const FrameNode* previousNode);
// The same for a player's replayed frame (and the frame before it, or null), by the same
// algorithm: the host receives what it would from Particles filled from the same records. A
// frame stored without particles (which has no block) changes nothing.
void mirrorToHost(ReplayedFrame& frame, const ObjectInstance& instance, const ReplayedFrame* previous);

// Fills host particle `index` of the instance's system from `particle`. With `previous` (the
// same particle one frame earlier) only the position is written, interpolated between the two
// frames at instance.time; without it: position, id, age as a fraction of the life span,
// velocity in scene units per second, colour bytes and the enable state 1. Positions are
// mapped with the instance's worldScale and worldPosition.
void writeHostParticle(const Particle& particle, const ObjectInstance& instance, int index,
                       const Particle* previous);

// Whether a render-time new time falls exactly on its frame, so that the frame is handed over
// whole rather than interpolated from the frame before (motion blur). The host's own frame time
// frame / fps counts, whatever rounding frame / time has: at 30 fps, frame / (frame / 30.0) is
// not exactly 30 for frames such as 11 or 21. Without a rate no sub-frame time can be placed.
bool isWholeFrameTime(std::int32_t frame, double time, double fps);

// Appends a host particle to the instance's system and fills it; answers its index, or -1
// when the host could not add one (nothing is written then).
int addHostParticle(const Particle& particle, const ObjectInstance& instance);

// The position the host receives for a particle at `position`: position + worldPosition when
// worldScale is (0, 0, 0), otherwise position × worldScale + worldPosition per component.
Vector3 hostPosition(const Vector3& position, const ObjectInstance& instance);
Vector3 hostPosition(const Vector3& position, const Vector3& worldPosition, const Vector3& worldScale);

}  // namespace veltra
