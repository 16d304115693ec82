#include "sim/motion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "collision/collision_mesh.h"
#include "core/check.h"
#include "core/random_generator.h"
#include "core/worker_pool.h"
#include "records/object_instance.h"
#include "sim/collision_response.h"
#include "sim/frame_step.h"
#include "sim/vortex.h"
#include "sim/vortex_index.h"

namespace veltra {

double vortexSpeedLimitFor(double heatPower, double maxSpeed) {
    // heatPower / (20 / maxSpeed): with "Max Speed" 0 the divisor is infinite and the limit 0
    // (vortices move nothing); answering 0 directly keeps that for every heat power and never
    // divides by zero. A negative heat power (sinking gas) limits the swirl by its size, as
    // the rising one does: a negative length would turn the swirl around instead.
    if (!(maxSpeed > 0.0)) return 0.0;
    return std::fabs(heatPower / (20.0 / maxSpeed));
}

Vector3 limitLength(const Vector3& v, double limit) {
    if (!(limit > 0.0)) return {};
    const double length = v.length();
    if (length > limit) return v * (limit / length);
    return v;
}

double distanceFactor(const Vector3& position, const Vector3& centre, double objectSize) {
    if (objectSize == 0.0) return 0.0;
    return std::fabs((position - centre).length() / objectSize);
}

double distanceRoot(double d, double objectSize) { return objectSize == 0.0 ? 1.0 : std::sqrt(d); }

Vector3 heatTerm(double heatPower, double d, double u) {
    // Evaluated left to right as written: the simulation is defined to the last bit.
    return {0.0, heatPower / 12.0 * 1.0 / (1.0 + d) * u, 0.0};
}

Vector3 normalTerm(double influence, double expand, std::int32_t age, std::int32_t lifeSpan,
                   const Vector3& normal, double s) {
    Vector3 r;
    if (influence != 0.0) {
        // Full push at birth, none from half the life span on. A life span of 0 gives a NaN or
        // a negative infinity here, both meaning no push.
        double f = 1.0 - 2.0 * static_cast<double>(age) / static_cast<double>(lifeSpan);
        if (!(f >= 0.0)) f = 0.0;
        r = (r + normal * influence * f * 0.05) / (1.0 + influence);
    }
    if (expand != 0.0) {
        r = (r + normal * expand * s * 0.05) / (1.0 + expand);
    }
    return r / 2.0;
}

namespace {

// Everything of one particle's displacement after the swirl and the draw: the part the plain
// and the spread passes share, so that both compute it with the same operations.
void displace(Particle& p, const Particle& source, Vector3 swirl, double jitter,
              const ObjectInstance& instance) {
    swirl = limitLength(swirl, instance.vortexSpeedLimit);

    // Distances are taken from the source position: where the particle stood before this
    // frame's collisions moved it.
    const double d = distanceFactor(source.position, instance.meshCentre, instance.objectSize);
    const double sRoot = distanceRoot(d, instance.objectSize);

    const Vector3 heat = heatTerm(instance.heatPower, d, jitter);
    const Vector3 windPart = instance.wind * sRoot * 0.05;

    Vector3 v = swirl + (heat + windPart) / 2.0;
    v = v + normalTerm(instance.vectNormInfluence, instance.expand, source.age, source.lifeSpan,
                       source.normal, sRoot);
    if (instance.inertia > 0.0) {
        v = (v + source.velocity * instance.inertia) / (1.0 + instance.inertia);
    }
    p.inheritedVelocity = source.inheritedVelocity * instance.emitterVelocity;
    v = v + p.inheritedVelocity;

    p.age = source.age + 1;
    p.lifeSpan = source.lifeSpan;
    p.normal = source.normal;
    p.id = source.id;

    p.position = p.position + v;
    p.velocity = p.velocity + v;  // v plus any response of the collisions in place
}

// The collisions in place that open a particle's motion: where it stood, at rest, hit by
// whatever moved over it.
void collideAtRest(Particle& p, const Particle& s, Vector3& prev) {
    prev = {};
    p.position = s.position;
    p.velocity = {};
    if (collideInPlace(p, prev) == kCollisionResponseBounced) collideAlongPath(p, prev);
}

// What the spread pass keeps between its phases and from one frame to the next (so that a
// frame allocates nothing per particle once the arrays have grown): the previous position of
// every particle, its drawn jitter, the two vortex indices, and per worker the vortices it
// reached and the pairs it evaluated.
struct SpreadScratch {
    std::vector<Vector3> prev;
    std::vector<double> jitter;
    VortexIndex frameVortices;
    VortexIndex controllers;
    std::vector<std::vector<std::uint8_t>> reached;
    std::vector<std::int64_t> pairs;
};

SpreadScratch& spreadScratch() {
    static SpreadScratch scratch;
    return scratch;
}


// The spin stores of the pass: every vortex a particle reached gets its clamped spin, as the
// plain pass stores it at the first displacement (the clamp of a clamped spin changes nothing).
void storeSpins(const VortexIndex& index, std::size_t offset, const SpreadScratch& scratch, std::int32_t workers) {
    for (std::size_t i = 0; i < index.size(); ++i) {
        for (std::int32_t w = 0; w < workers; ++w) {
            if (!scratch.reached[static_cast<std::size_t>(w)][offset + i]) continue;
            Vortex& v = index.vortex(i);
            v.spin = clampedSpin(v);
            break;
        }
    }
}

std::int64_t lastPairs = 0;

// The motion pass spread over the worker pool, with the same results as the plain pass:
// 1. the copy of every particle from its source with its opacity recomputed (when `copy` is
//    set: the frame step's copy, done here so that it is spread too), then its collisions in
//    place (each particle depends on its source alone); meanwhile this thread builds the
//    vortex indices;
// 2. on one thread, in particle order, the one draw of every particle still alive: exactly
//    the draws of the plain pass, in its order. Without a collision object nothing is killed
//    in place: who draws is then known from the sources, and one worker makes the draws
//    during 1;
// 3. the swirl (through the vortex indices), the move and the collisions along the path,
//    while this thread runs `alongside` (the caller's work that shares nothing with the pass).
// No worker writes a vortex: each notes the vortices it reached and their spins are stored
// after the pass.
void moveSpread(const ParticleBlock& from, ParticleBlock& to, std::int32_t count, const FrameNode& previous,
                ObjectInstance& instance, bool copy, const std::function<void()>& alongside) {
    SpreadScratch& scratch = spreadScratch();
    WorkerPool& pool = workerPool();
    const std::int32_t workers = pool.size();
    const auto n = static_cast<std::size_t>(count);
    scratch.prev.resize(n);
    scratch.jitter.resize(n);

    const std::int64_t grain = pool.grainFor(count);
    const Particle* sources = from.particles.get();
    Particle* particles = to.particles.get();

    const std::int32_t appear = instance.appear;
    const double dissolve = instance.dissolve;
    auto atRest = [&](std::int32_t, std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i) {
            if (copy) {
                particles[i] = sources[i];
                updateOpacity(particles[i], appear, dissolve);
            }
            collideAtRest(particles[i], sources[i], scratch.prev[i]);
        }
    };
    RandomGenerator& random = *instance.particleRandom;
    // Without a collision object a particle leaves the collisions in place as killed as it
    // came: as its source when it is a fresh copy.
    const bool colliding = anyCollisionMeshEnabled();
    const bool drawAhead = copy && !colliding;
    auto build = [&] {
        scratch.frameVortices.build(previous.vortices.get());
        scratch.controllers.build(controllerVortices.get());
    };
    if (colliding) prepareAllSweepFrames();
    if (drawAhead) {
        // The job's first range stands for the draws, which whichever worker takes it makes
        // (in particle order, into memory this thread sized) while the others copy and this
        // thread builds the indices; the particles' ranges follow it.
        pool.forEachRange(
            count + grain, grain,
            [&](std::int32_t worker, std::int64_t first, std::int64_t last) {
                if (first > 0) {
                    atRest(worker, first - grain, last - grain);
                    return;
                }
                for (std::size_t i = 0; i < n; ++i) {
                    if (!sources[i].killed) scratch.jitter[i] = random.uniform() + 0.5;
                }
            },
            build);
    } else if (colliding || copy) {
        pool.forEachRange(count, grain, atRest, build);
    } else {
        // Nothing to copy or collide with: only the reset, not worth the threads.
        build();
        atRest(0, 0, count);
    }
    if (!drawAhead) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!particles[i].killed) scratch.jitter[i] = random.uniform() + 0.5;
        }
    }

    const std::size_t frameCount = scratch.frameVortices.size();
    const std::size_t vortexCount = frameCount + scratch.controllers.size();
    scratch.reached.resize(static_cast<std::size_t>(workers));
    for (auto& r : scratch.reached) r.assign(vortexCount, 0);
    scratch.pairs.assign(static_cast<std::size_t>(workers) * 8, 0);  // 8 apart: no shared cache line

    const ObjectInstance& settings = instance;
    pool.forEachRange(count, grain, [&](std::int32_t worker, std::int64_t first, std::int64_t last) {
        std::uint8_t* reached = scratch.reached[static_cast<std::size_t>(worker)].data();
        std::int64_t visited = 0;
        for (std::int64_t i = first; i < last; ++i) {
            Particle& p = particles[i];
            Vector3& prev = scratch.prev[i];
            if (!p.killed) {
                prev = p.position;
                const Vector3 swirl = scratch.frameVortices.fieldAt(p.position, reached, visited) +
                                      scratch.controllers.fieldAt(p.position, reached + frameCount, visited);
                displace(p, sources[i], swirl, scratch.jitter[i], settings);
            }
            collideAlongPath(p, prev);
        }
        scratch.pairs[static_cast<std::size_t>(worker) * 8] += visited;
    }, [&] {
        if (alongside) alongside();
    });

    storeSpins(scratch.frameVortices, 0, scratch, workers);
    storeSpins(scratch.controllers, frameCount, scratch, workers);
    lastPairs = 0;
    for (std::int32_t w = 0; w < workers; ++w) lastPairs += scratch.pairs[static_cast<std::size_t>(w) * 8];
}

}  // namespace

void moveParticle(Particle& p, const Particle& source, const FrameNode& previous,
                  Vector3& prevPosition, ObjectInstance& instance) {
    if (p.killed) return;
    prevPosition = p.position;

    const Vector3 swirl = fieldAt(previous.vortices.get(), p.position) +
                          fieldAt(controllerVortices.get(), p.position);
    // The one draw of this particle: the generator's sequence depends only on how many
    // particles are alive, so a scene computes the same particles on every run.
    const double jitter = instance.particleRandom->uniform() + 0.5;
    displace(p, source, swirl, jitter, instance);
}

namespace {

// moveParticles, with the copy of the particles first when `copy` is set; runs `alongside`
// once, after the particles' draws.
void move(FrameNode& next, FrameNode& previous, ObjectInstance& instance, bool copy,
          const std::function<void()>& alongside) {
    const ParticleBlock* from = findBlock(previous.blocks.get(), instance.itemId);
    ParticleBlock* to = findBlock(next.blocks.get(), instance.itemId);
    // The frame step makes the new block, room for every carried particle, before moving them.
    VELTRA_CHECK(!from || to, "moving particles into a frame without the emitter's block");
    // The new block holds the previous particles at the same indices, followed by the room
    // for this frame's births.
    const std::int32_t count = from && to ? std::min(from->count, to->count) : 0;
    if (from && to) instance.vortexSpeedLimit = vortexSpeedLimitFor(instance.heatPower, instance.maxSpeed);
    if (count > 0 && !usePlainFrameStep) {
        moveSpread(*from, *to, count, previous, instance, copy, alongside);
        return;
    }
    if (count > 0) {
        if (copy) {
            for (std::int32_t i = 0; i < count; ++i) {
                to->particles[i] = from->particles[i];
                updateOpacity(to->particles[i], instance.appear, instance.dissolve);
            }
        }
        lastPairs = 0;
        for (std::int32_t i = 0; i < count; ++i) {
            const Particle& s = from->particles[i];
            Particle& p = to->particles[i];

            Vector3 prev;
            collideAtRest(p, s, prev);
            moveParticle(p, s, previous, prev, instance);
            collideAlongPath(p, prev);
        }
        lastPairs = static_cast<std::int64_t>(count) *
                    (countVortices(previous.vortices.get()) + countVortices(controllerVortices.get()));
    }
    if (alongside) alongside();
}

}  // namespace

void moveParticles(FrameNode& next, FrameNode& previous, ObjectInstance& instance) {
    move(next, previous, instance, false, {});
}

void copyAndMoveParticles(FrameNode& next, FrameNode& previous, ObjectInstance& instance,
                          const std::function<void()>& alongside) {
    move(next, previous, instance, true, alongside);
}

std::int64_t vortexPairsOfLastPass() { return lastPairs; }

void releaseMotionScratch() { spreadScratch() = SpreadScratch(); }

}  // namespace veltra
