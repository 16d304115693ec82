#pragma once
// The frame step: advances one emitter by one frame in the shared chain. It is the only
// operation that adds frames, blocks and particles to the chain.
//
// Emitters are stepped one after another, each catching up on its own. The first emitter to
// compute a frame copies the vortices of the frame before into it; only the step of the
// module's first emitter (moduleSettings.firstEmitterItem) moves and expires the vortices,
// so vortices born by emitters that compute a frame after it are first moved a frame later.

#include <cstdint>

#include "sim/particle_store.h"

namespace veltra {

class ObjectInstance;

// The frame step's algorithm, module-wide. Normally (false) the per-particle and per-vortex
// work is spread over the module's worker pool and the vortex field visits only the vortices
// that can reach each particle. True runs the plain sequential algorithm over every vortex:
// the reference the tests hold the fast one to, bit for bit, at every number of workers.
inline bool usePlainFrameStep = false;

// Particles and vortices the frame steps removed because a value of theirs stopped being a
// number (a position, velocity or size that overflowed to infinity or NaN): such a record dies
// in the frame where it happens, so no stored frame holds one and nothing computed later depends
// on it. Counted from the last takeNonFiniteDrops(), with the frames where it happened, so
// that a computation of many frames reports them once.
struct NonFiniteDrops {
    std::int64_t particles = 0;
    std::int64_t vortices = 0;
    std::int32_t firstFrame = 0;  // meaningful only when something was removed
    std::int32_t lastFrame = 0;
    bool any() const { return particles > 0 || vortices > 0; }
};
inline NonFiniteDrops nonFiniteDrops;  // module-wide, one copy

// The drops counted so far; the count starts again from nothing.
NonFiniteDrops takeNonFiniteDrops();

// Continues the emitter `instance` from `node`: normally lastComputedFor(instance.itemId).
// When the emitter has no block in `node` yet, its first frame is made there (birthRate
// births at indices 0..) and `node` is answered. Otherwise the emitter's particles of frame
// node.frame + 1 are made in the following node (created when missing) and that node is
// answered: the previous particles copied with their opacity recomputed, moved and collided,
// the vortices carried over and born, the births added behind the copies, the dead removed.
// A particle whose position or velocity (inherited share included) is no longer finite dies in
// that step, and a vortex with any value no longer finite is removed (nonFiniteDrops counts
// them).
// All settings are those of the instance at the call, whatever frame is computed.
// A step is whole or undone: when it fails part-way (out of memory), the block and node it was
// making go, the vortices and spins it changed, the particle numbers and the emitter's two
// generators are put back as they were before it, and the exception is thrown again.
FrameNode* step(FrameNode& node, ObjectInstance& instance);

// The opacity of a particle carried into the next frame, from its copied age (before the
// motion adds 1): it fades in over `appear` frames and out, along half a cosine, over the
// last lifeSpan × dissolve frames (at most lifeSpan − appear). Sets the alpha of `color` and
// of `colorBytes` (alpha × 255, truncated); red, green and blue are left alone.
void updateOpacity(Particle& particle, std::int32_t appear, double dissolve);

}  // namespace veltra
