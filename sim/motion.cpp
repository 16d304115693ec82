#include "sim/motion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <new>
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

// What one worker of the spread pass counts, on a cache line of its own.
struct alignas(64) WorkerTally {
    std::int64_t pairs = 0;      // particle–vortex pairs evaluated
    std::int64_t dropped = 0;    // live particles whose values stopped being numbers
    std::int32_t firstDead = 0;  // the lowest index such a particle was written to
};

// What the spread pass keeps between its phases and from one frame to the next (so that a
// frame allocates nothing per particle once the arrays have grown): the previous position of
// every particle, its drawn jitter, where each range's survivors go, the two vortex indices,
// and per worker the vortices it reached and what it counted.
struct SpreadScratch {
    std::vector<Particle> moving;  // the frame step's particles in motion, with a collision object
    std::vector<Vector3> prev;
    std::vector<double> jitter;
    std::vector<std::int32_t> survivorsBefore;
    VortexIndex frameVortices;
    VortexIndex controllers;
    // Worker w's marks start at w × reachedStride: whole cache lines apart, so that two
    // workers never write one line.
    std::vector<std::uint8_t> reached;
    std::size_t reachedStride = 0;
    std::vector<WorkerTally> tallies;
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
            if (!scratch.reached[static_cast<std::size_t>(w) * scratch.reachedStride + offset + i]) continue;
            Vortex& v = index.vortex(i);
            v.spin = clampedSpin(v);
            break;
        }
    }
}

std::int64_t lastPairs = 0;

// Whether a particle copied from `source` is still alive after this frame's motion when no
// collision object takes part: its age goes up by one, unless it came killed (then it keeps
// its age). Only a value that stops being a number can still end it.
bool outlives(const Particle& source) {
    const std::int64_t age = static_cast<std::int64_t>(source.age) + (source.killed ? 0 : 1);
    return age < source.lifeSpan;
}

bool isFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A live particle whose motion left the numbers dies now, as the frame step's rule for such
// values has it: so that no stored frame holds one. Answers whether it did.
bool diesOfNonFiniteValues(Particle& p) {
    if (p.age >= p.lifeSpan) return false;  // dead already
    if (isFinite(p.position) && isFinite(p.velocity) && isFinite(p.inheritedVelocity)) return false;
    p.age = p.lifeSpan;
    return true;
}

// Default particles in the slots first .. last − 1 of storage whose particles are left to the
// frame step (over whatever may stand there: a particle holds nothing to release).
void constructDefaults(Particle* slots, std::int32_t first, std::int32_t last) {
    for (std::int32_t i = first; i < last; ++i) ::new (static_cast<void*>(slots + i)) Particle();
}

// Counts of survivors per range (the first entry 0, then range after range) made into the
// places where each range's survivors start, and the total at the end.
void survivorsToPlaces(std::vector<std::int32_t>& counts) {
    for (std::size_t r = 1; r < counts.size(); ++r) counts[r] += counts[r - 1];
}

// The frame step's births and what comes with them (null: the pass moves particles only).
using Births = std::function<void(std::int32_t)>;

// The motion pass spread over the worker pool, with the same results as the plain pass. Two
// jobs, each with work for this thread alongside it:
// 1. the collisions in place, each particle from its source alone, while this thread builds
//    the vortex indices; then the one draw of every particle still alive, in particle order:
//    exactly the draws of the plain pass. Without a collision object nothing is killed in
//    place: who draws is then known from the sources, so one worker makes the draws during 1
//    while the others count, range by range, the particles that will live on.
// 2. the swirl (through the vortex indices), the move and the collisions along the path;
//    meanwhile this thread runs the births.
// No worker writes a vortex: each notes the vortices it reached and their spins are stored
// after the pass.
//
// With `births` (the frame step's pass) the particles are copied from their sources into
// slots of `to` that nobody has constructed yet (stepParticlesSpread sees that every slot holds
// a particle, whatever happens). Without a collision object, job 2 writes each particle that lives on straight to
// its place after compaction (its range's count of earlier survivors tells where): the births
// follow them, and what is left to compact is only what died of values that are no longer
// numbers and the births that bore nothing. With one, the particles move in an array of the
// pass's own, the births go behind the carried particles' room, and a third job copies the
// survivors, range by range, to their places before the births, which are compacted after them.
// Answers the live particles that died of values that are no longer numbers (every one of them
// for the frame step's pass, none otherwise).
std::int64_t moveSpread(const ParticleBlock& from, ParticleBlock& to, std::int32_t count, FrameNode& next,
                        const FrameNode& previous, ObjectInstance& instance, const Births* births) {
    SpreadScratch& scratch = spreadScratch();
    WorkerPool& pool = workerPool();
    const std::int32_t workers = pool.size();
    const auto n = static_cast<std::size_t>(count);
    const bool step = births != nullptr;
    const std::int32_t slots = to.count;  // the carried particles' room and the births'
    const Particle* sources = from.particles.get();
    Particle* particles = to.particles.get();

    // Some two dozen ranges per worker: small enough that the last ones end together, large
    // enough that taking one costs nothing next to it.
    const std::int64_t grain = std::max<std::int64_t>(1, std::min<std::int64_t>(256, count / (static_cast<std::int64_t>(workers) * 24)));
    const std::int64_t ranges = (count + grain - 1) / grain;

    const std::int32_t appear = instance.appear;
    const double dissolve = instance.dissolve;
    RandomGenerator& random = *instance.particleRandom;
    const bool colliding = anyCollisionMeshEnabled();
    // Without a collision object a particle leaves the collisions in place as killed as it
    // came: as its source, when it is a fresh copy.
    const bool ahead = step && !colliding;
    auto build = [&] {
        scratch.frameVortices.build(previous.vortices.get());
        scratch.controllers.build(controllerVortices.get());
    };
    // Where the particles move when they cannot go straight to their places: in the block for
    // moveParticles, in the pass's own array for the frame step.
    Particle* moving = particles;
    auto atRest = [&](std::int32_t, std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i) {
            if (step) {
                moving[i] = sources[i];
                updateOpacity(moving[i], appear, dissolve);
            }
            collideAtRest(moving[i], sources[i], scratch.prev[i]);
        }
    };

    std::int64_t dropped = 0;
    std::int32_t firstDead = slots;
    {
        scratch.jitter.resize(n);
        if (!ahead) scratch.prev.resize(n);
        if (step && !ahead) {
            scratch.moving.resize(n);
            moving = scratch.moving.data();
        }
        if (step) scratch.survivorsBefore.assign(static_cast<std::size_t>(ranges) + 1, 0);
        if (colliding) prepareAllSweepFrames();
        if (ahead) {
            // The job's first range stands for the draws, which whichever worker takes it
            // makes (in particle order, into memory this thread sized); the ranges after it
            // count the survivors of the motion's ranges, each its own.
            pool.forEachRange(
                count + grain, grain,
                [&](std::int32_t, std::int64_t first, std::int64_t last) {
                    if (first == 0) {
                        for (std::size_t i = 0; i < n; ++i) {
                            if (!sources[i].killed) scratch.jitter[i] = random.uniform() + 0.5;
                        }
                        return;
                    }
                    std::int32_t alive = 0;
                    for (std::int64_t i = first - grain; i < last - grain; ++i) alive += outlives(sources[i]) ? 1 : 0;
                    scratch.survivorsBefore[static_cast<std::size_t>(first / grain)] = alive;
                },
                build);
            survivorsToPlaces(scratch.survivorsBefore);
        } else {
            if (colliding || step) {
                pool.forEachRange(count, grain, atRest, build);
            } else {
                // Nothing to copy or collide with: only the reset, not worth the threads.
                build();
                atRest(0, 0, count);
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (!moving[i].killed) scratch.jitter[i] = random.uniform() + 0.5;
            }
        }

        const std::size_t frameCount = scratch.frameVortices.size();
        const std::size_t vortexCount = frameCount + scratch.controllers.size();
        scratch.reachedStride = (vortexCount + 63) / 64 * 64 + 64;
        scratch.reached.assign(static_cast<std::size_t>(workers) * scratch.reachedStride, 0);
        scratch.tallies.assign(static_cast<std::size_t>(workers), WorkerTally{0, 0, slots});

        // Where the births go: behind the survivors, or behind the copies.
        const std::int32_t firstBirth = ahead ? scratch.survivorsBefore[static_cast<std::size_t>(ranges)] : count;
        std::int64_t droppedBirths = 0;

        const ObjectInstance& settings = instance;
        auto swirlAt = [&](const Vector3& at, std::uint8_t* reached, std::int64_t& visited) {
            return scratch.frameVortices.fieldAt(at, reached, visited) +
                   scratch.controllers.fieldAt(at, reached + frameCount, visited);
        };
        pool.forEachRange(
            count, grain,
            [&](std::int32_t worker, std::int64_t first, std::int64_t last) {
                std::uint8_t* reached = scratch.reached.data() + static_cast<std::size_t>(worker) * scratch.reachedStride;
                WorkerTally& tally = scratch.tallies[static_cast<std::size_t>(worker)];
                std::int64_t visited = 0;
                if (ahead) {
                    std::int32_t write = scratch.survivorsBefore[static_cast<std::size_t>(first / grain)];
                    for (std::int64_t i = first; i < last; ++i) {
                        const Particle& source = sources[i];
                        Particle p(source);
                        updateOpacity(p, appear, dissolve);
                        Vector3 prev;
                        collideAtRest(p, source, prev);
                        if (!p.killed) {
                            prev = p.position;
                            displace(p, source, swirlAt(p.position, reached, visited), scratch.jitter[i], settings);
                        }
                        collideAlongPath(p, prev);
                        // One that dies of age here only reached its vortices.
                        if (!outlives(source)) continue;
                        if (diesOfNonFiniteValues(p)) {
                            ++tally.dropped;
                            tally.firstDead = std::min(tally.firstDead, write);
                        }
                        ::new (static_cast<void*>(particles + write)) Particle(p);
                        ++write;
                    }
                } else {
                    std::int32_t alive = 0;
                    for (std::int64_t i = first; i < last; ++i) {
                        Particle& p = moving[i];
                        Vector3& prev = scratch.prev[i];
                        if (!p.killed) {
                            prev = p.position;
                            displace(p, sources[i], swirlAt(p.position, reached, visited), scratch.jitter[i], settings);
                        }
                        collideAlongPath(p, prev);
                        if (step && diesOfNonFiniteValues(p)) ++tally.dropped;
                        alive += p.age < p.lifeSpan ? 1 : 0;
                    }
                    if (step) scratch.survivorsBefore[static_cast<std::size_t>(first / grain) + 1] = alive;
                }
                tally.pairs += visited;
            },
            [&] {
                if (!step) return;
                constructDefaults(particles, firstBirth, slots);
                (*births)(firstBirth);
                for (std::int32_t i = firstBirth; i < slots; ++i) droppedBirths += diesOfNonFiniteValues(particles[i]) ? 1 : 0;
            });

        std::int32_t survivors = firstBirth;
        if (step && !ahead) {
            // The survivors from the pass's array to their places, each range's after those of
            // the ranges before it; the room between them and the births is left dead.
            survivorsToPlaces(scratch.survivorsBefore);
            survivors = scratch.survivorsBefore[static_cast<std::size_t>(ranges)];
            pool.forEachRange(
                count, grain,
                [&](std::int32_t, std::int64_t first, std::int64_t last) {
                    std::int32_t write = scratch.survivorsBefore[static_cast<std::size_t>(first / grain)];
                    for (std::int64_t i = first; i < last; ++i) {
                        if (moving[i].age < moving[i].lifeSpan) ::new (static_cast<void*>(particles + write++)) Particle(moving[i]);
                    }
                },
                [&] { constructDefaults(particles, survivors, count); });
        }

        storeSpins(scratch.frameVortices, 0, scratch, workers);
        storeSpins(scratch.controllers, frameCount, scratch, workers);
        lastPairs = 0;
        for (const WorkerTally& t : scratch.tallies) {
            lastPairs += t.pairs;
            dropped += t.dropped;
            firstDead = std::min(firstDead, t.firstDead);
        }
        dropped += droppedBirths;
        if (step) firstDead = ahead ? std::min(firstDead, firstBirth) : survivors;
    }
    if (step) next.compact(instance.itemId, firstDead);
    return dropped;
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

// moveParticles, with the copy of the particles first when `copy` is set; `spread` as
// usePlainFrameStep unset.
void move(FrameNode& next, FrameNode& previous, ObjectInstance& instance, bool copy, bool spread) {
    const ParticleBlock* from = findBlock(previous.blocks.get(), instance.itemId);
    ParticleBlock* to = findBlock(next.blocks.get(), instance.itemId);
    // The frame step makes the new block, room for every carried particle, before moving them.
    VELTRA_CHECK(!from || to, "moving particles into a frame without the emitter's block");
    // The new block holds the previous particles at the same indices, followed by the room
    // for this frame's births.
    const std::int32_t count = from && to ? std::min(from->count, to->count) : 0;
    if (from && to) instance.vortexSpeedLimit = vortexSpeedLimitFor(instance.heatPower, instance.maxSpeed);
    if (count > 0 && spread) {
        moveSpread(*from, *to, count, next, previous, instance, nullptr);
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
}

}  // namespace

void moveParticles(FrameNode& next, FrameNode& previous, ObjectInstance& instance) {
    move(next, previous, instance, false, !usePlainFrameStep);
}

void copyAndMoveParticles(FrameNode& next, FrameNode& previous, ObjectInstance& instance) {
    move(next, previous, instance, true, false);
}

std::int64_t stepParticlesSpread(FrameNode& next, FrameNode& previous, ObjectInstance& instance,
                                 const std::function<void(std::int32_t)>& births) {
    const ParticleBlock* from = findBlock(previous.blocks.get(), instance.itemId);
    ParticleBlock* to = findBlock(next.blocks.get(), instance.itemId);
    VELTRA_CHECK(from && to && from->count <= to->count, "a frame step's block without room for the carried particles");
    // Whatever fails before every slot is constructed (an allocation of the pass, the births,
    // the pool's threads), the block goes with the failed step: its release needs a particle in
    // every slot. Default ones go over whatever stands there once no worker is in the pass.
    struct Unfinished {
        Particle* slots;
        std::int32_t count;
        bool finished = false;
        ~Unfinished() {
            if (!finished) constructDefaults(slots, 0, count);
        }
    } unfinished{to->particles.get(), to->count};
    instance.vortexSpeedLimit = vortexSpeedLimitFor(instance.heatPower, instance.maxSpeed);
    std::int64_t dropped = 0;
    if (from->count > 0) {
        dropped = moveSpread(*from, *to, from->count, next, previous, instance, &births);
    } else {
        // Nothing carried: the births alone, into slots of their own.
        lastPairs = 0;
        constructDefaults(to->particles.get(), 0, to->count);
        births(0);
        for (std::int32_t i = 0; i < to->count; ++i) dropped += diesOfNonFiniteValues(to->particles[i]) ? 1 : 0;
        next.compact(instance.itemId);
    }
    unfinished.finished = true;
    return dropped;
}

std::int64_t vortexPairsOfLastPass() { return lastPairs; }

void releaseMotionScratch() { spreadScratch() = SpreadScratch(); }

}  // namespace veltra
