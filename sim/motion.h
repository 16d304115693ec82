#pragma once
// Motion of the particles an emitter carries over from one frame to the next. A particle's
// displacement in one frame is the sum of the vortices' swirl (capped), an upward heat drift
// that weakens with the distance from the emitter, wind that strengthens with it, a push along
// the normal of its birth polygon, inertia from its last displacement and the decaying share
// of the emitter's own motion. Collisions are resolved before and after the move.
//
// Distances from the emitter are measured from its mesh centre in units of "Object Size";
// displacements are in scene units per frame.

#include <cstdint>
#include <functional>

#include "core/vector3.h"
#include "sim/particle_store.h"

namespace veltra {

class ObjectInstance;

// Moves and collides every particle of `instance` carried from `previous` into `next` (the
// frame step has already copied them to the same indices of next's block). Sets
// instance.vortexSpeedLimit first. Nothing happens when `previous` has no block of the emitter.
// Draws exactly one number from instance.particleRandom per particle that is not killed, in
// particle order.
// The work is spread over the module's worker pool unless usePlainFrameStep is set; both give
// the same bits.
void moveParticles(FrameNode& next, FrameNode& previous, ObjectInstance& instance);

// The plain frame step's copy and motion of the carried particles: each of the first count
// particles of the emitter's block in `previous` is copied field by field into the same index
// of its block in `next`, its opacity recomputed from the copied age (updateOpacity with the
// instance's "Appear" and "Dissolve"), and then moved and collided as the plain moveParticles
// does.
void copyAndMoveParticles(FrameNode& next, FrameNode& previous, ObjectInstance& instance);

// The spread frame step's particles, over the module's worker pool, with the results of the
// plain sequence to the last bit: copyAndMoveParticles, the births, then every live particle
// with a position or velocity (inherited share included) that is no longer finite dying, and
// the emitter's block of `next` compacted. The block has room for the carried particles and
// the births, and its particles are left to this pass (ParticleSlots::forCaller): each is
// constructed here, also when the pass fails. `births(first)` runs once on this thread, after
// the particles' draws and while the workers move them: it must make the frame's births at
// indices first.. of the block (the slots are default particles by then) and share nothing
// else with the pass. Answers the particles that died of values no longer finite.
std::int64_t stepParticlesSpread(FrameNode& next, FrameNode& previous, ObjectInstance& instance,
                                 const std::function<void(std::int32_t first)>& births);

// Gives back the memory the spread motion pass keeps from one frame to the next (its arrays
// grow to the largest block seen); the simulation reset calls it.
void releaseMotionScratch();

// Particle–vortex pairs the vortex field of the last motion pass evaluated (the frame's and
// the controllers' vortices): particles × vortices for the plain pass, those the vortex
// indices let through for the spread one. A figure for the benchmarks.
std::int64_t vortexPairsOfLastPass();

// The displacement of one particle `p` (a copy of `source`, already collided in place) under
// the vortices of `previous` and the controllers' vortices and the emitter's forces. Sets
// prevPosition to p's position before the move. A killed particle is left untouched and draws
// nothing.
void moveParticle(Particle& p, const Particle& source, const FrameNode& previous,
                  Vector3& prevPosition, ObjectInstance& instance);

// Push along a birth normal: the "Vect. norm. influence" part fades out linearly over the first
// half of the life span, the "Expand" part grows with s (the square root of the distance
// factor). `age` and `lifeSpan` in frames.
Vector3 normalTerm(double influence, double expand, std::int32_t age, std::int32_t lifeSpan,
                   const Vector3& normal, double s);

// Upward heat drift: (0, heatPower / 12 × 1 / (1 + d) × u, 0), with d the distance factor and
// u the jitter factor (0.5 .. 1.5 for a drawn jitter).
Vector3 heatTerm(double heatPower, double d, double u);

// The largest length the vortex part of one displacement may have: heatPower × maxSpeed / 20.
// A "Max Speed" of 0 (or below) gives 0: vortices then move nothing.
double vortexSpeedLimitFor(double heatPower, double maxSpeed);

// `v` scaled down to length `limit` when it is longer; a limit of 0 or below gives (0, 0, 0).
Vector3 limitLength(const Vector3& v, double limit);

// |position − centre| / objectSize, never negative: d, which weakens the heat by 1 / (1 + d).
// 0 for an "Object Size" of 0, which switches the weighting by distance off: the heat acts
// at full strength everywhere.
double distanceFactor(const Vector3& position, const Vector3& centre, double objectSize);

// √d, which strengthens the wind and the expansion with the distance. 1 for an "Object Size"
// of 0: they act at the strength they were given, as at one object size from the centre.
double distanceRoot(double d, double objectSize);

}  // namespace veltra
