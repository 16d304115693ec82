#include "sim/vortex.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "collision/collision_mesh.h"
#include "core/math.h"
#include "core/worker_pool.h"
#include "records/object_instance.h"
#include "sim/collision_response.h"
#include "sim/emission.h"
#include "sim/emission_index.h"
#include "sim/frame_step.h"
#include "sim/motion.h"
#include "sim/particle_store.h"
#include "sim/vortex_lanes.h"

namespace veltra {

namespace {

// A vortex caught between two surfaces could be bounced back and forth for ever; the repeated
// path tests of one vortex motion stop after this many passes so the host never hangs.
constexpr int kMaxPathPasses = 8;

// A vortex ignores kill objects: a kill leaves the probe where it stood before that test, and
// clearing the mark lets the following tests still deflect it.
void forgiveKill(Particle& probe) {
    if (!probe.killed) return;
    probe.killed = 0;
    probe.age = 0;
}

// The vortex's own displacement for one frame (rise, wind, swirl of the others, normal push);
// sets prev to its position before the move and ages it by one frame. A vortex without an
// owner has no settings to move by: it stays where it is and only ages, so that it still
// expires.
void stepVortex(Vortex& vortex, Vortex* list, Vector3& prev) {
    if (!vortex.owner) {
        vortex.velocity = {};
        prev = vortex.position;
        vortex.age += 1;
        return;
    }
    ObjectInstance& owner = *vortex.owner;
    const bool likeParticles = owner.moveVortexesLikeParticles == 1;

    Vector3 swirl;
    if (likeParticles) {
        // The vortex's own term is zero: its centre is never displaced by itself.
        swirl = limitLength(fieldAt(list, vortex.position),
                            vortexSpeedLimitFor(owner.heatPower, owner.maxSpeed));
    }

    const double d = distanceFactor(vortex.position, owner.meshCentre, owner.objectSize);
    const double s = distanceRoot(d, owner.objectSize);

    Vector3 rise;
    if (likeParticles) {
        rise = heatTerm(owner.heatPower, d, owner.vortexRandom->uniform() + 0.5) * vortex.speed;
    } else {
        rise = {0.0, owner.heatPower / 10.0 * vortex.speed, 0.0};
    }

    Vector3 m = (rise + owner.wind * s * 0.05) / 2.0;
    if (likeParticles) m = (m + swirl * 0.8) / 1.8;
    m = m + normalTerm(owner.vectNormInfluence, owner.expand, static_cast<std::int32_t>(vortex.age),
                       static_cast<std::int32_t>(vortex.lifeSpan), vortex.axis, s);

    vortex.velocity = m;
    prev = vortex.position;
    vortex.position = vortex.position + m;
    vortex.age += 1;
}

// Grows a young vortex and shrinks an old one's core: full growth until 70 % of its life,
// then the core fades with a quarter cosine towards its end.
void growOrFade(Vortex& vortex) {
    // A life span of 0 would give an infinite or undefined ratio and a NaN radius; such a
    // vortex is at the end of its life.
    const double ratio = vortex.lifeSpan == 0
                             ? 1.0
                             : static_cast<double>(vortex.age) / static_cast<double>(vortex.lifeSpan);
    if (ratio < 0.7) {
        vortex.radius *= 1.01;
        vortex.area *= 1.0001;
    } else {
        vortex.radius *= math::cos((ratio - 0.7) / (1.0 - 0.7));
    }
}

}  // namespace

Vortex::~Vortex() {
    // Detach the rest of the list and release it front to back: each vortex destroyed here has
    // already lost its successor, so no destructor ever recurses.
    std::unique_ptr<Vortex> rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

Vortex* addVortex(Vortex& head, Vector3 position, double area, double spin, double radius,
                  std::uint32_t lifeSpan, Vector3 velocity, double speed, Vector3 axis) {
    auto vortex = std::make_unique<Vortex>();
    vortex->axis = axis.normalized();
    vortex->lifeSpan = lifeSpan;
    vortex->position = position;
    vortex->area = area;
    vortex->spin = spin;
    vortex->radius = radius;
    vortex->velocity = velocity;
    vortex->speed = speed;
    vortex->next = std::move(head.next);
    head.next = std::move(vortex);
    return head.next.get();
}

std::unique_ptr<Vortex> copyOfVortex(const Vortex& from) {
    auto copy = std::make_unique<Vortex>();
    copy->axis = from.axis;
    copy->owner = from.owner;
    copy->lifeSpan = from.lifeSpan;
    copy->age = from.age;
    copy->position = from.position;
    copy->area = from.area;
    copy->spin = from.spin;
    copy->radius = from.radius;
    copy->velocity = from.velocity;
    copy->speed = from.speed;
    return copy;
}

void copyVortices(const Vortex* from, FrameNode& to) {
    if (!from || to.vortices) return;
    std::unique_ptr<Vortex> head = copyOfVortex(*from);
    // Every further vortex goes right after the head: the order of all but the head reverses
    // from one frame to the next, and everything computed from the list follows that order.
    for (const Vortex* v = from->next.get(); v; v = v->next.get()) {
        Vortex* copy = addVortex(*head, v->position, v->area, v->spin, v->radius, v->lifeSpan,
                                 v->velocity, v->speed, v->axis);
        copy->age = v->age;
        copy->owner = v->owner;
    }
    to.vortices = std::move(head);
}

void birthVortices(FrameNode& next, FrameNode& previous, ObjectInstance& instance) {
    if (!next.vortices) copyVortices(previous.vortices.get(), next);

    // At most kLargestVortexProbability births per frame, however large the setting: one
    // birth test per unit would otherwise loop for ever on a huge value.
    const double probability = std::min(instance.vortexProbability, kLargestVortexProbability);
    if (!(probability > 0.0)) return;  // no vortices, and no draws
    // One birth test per whole unit of the probability plus one for its fraction: 2.3 gives
    // two vortices every frame and a third with chance 0.3.
    const std::int64_t tests = static_cast<std::int64_t>(std::trunc(probability)) + 1;

    RandomGenerator& random = *instance.vortexRandom;
    // Vortex births spread by the frame number itself (particle births count from the
    // start frame), in single precision.
    const float phase = instance.propagation > 0
                            ? static_cast<float>(instance.frame) / static_cast<float>(instance.propagation)
                            : 0.0f;
    // The mesh read once for the call's births, at the first of them; each birth's polygon is
    // then found without scanning it, exactly as pickPolygon would find it (the plain step
    // keeps pickPolygon, the reference).
    std::optional<EmissionIndex> mesh;
    auto pick = [&]() -> std::unique_ptr<MeshPolygon> {
        if (usePlainFrameStep) {
            return pickPolygon(instance.meshInfo, random, instance.weightMapName.get(), instance.weightCutOff, phase);
        }
        if (!mesh) mesh.emplace(instance.meshInfo, instance.weightMapName.get(), instance.weightCutOff, phase);
        return mesh->pick(random);
    };
    for (std::int64_t j = 0; j < tests; ++j) {
        // The draws of one birth come in a fixed order, birth after birth: the birth test,
        // the polygon choice, the point, area, spin, the spin's sign, speed.
        if (!(random.uniform() < probability - static_cast<double>(j))) continue;

        const std::unique_ptr<MeshPolygon> polygon = pick();
        // No mesh, or a mesh without polygons: nowhere to be born.
        if (!polygon) continue;

        Vector3 position = randomPoint(random, *polygon);
        const double area = instance.vortexArea / 2.0 *
                            random.uniformRange(1.0 - instance.areaVariation,
                                                1.0 + instance.areaVariation);
        position.y += area / 3.0;
        double spin = instance.vortexSpin / 5.0 *
                      random.uniformRange(1.0 - instance.spinVariation, 1.0 + instance.spinVariation);
        if (random.uniform() > 0.85) spin = -spin;
        const double speed = instance.heatPropagation * 0.4 * random.uniformRange(1.0, 1.8);
        const auto lifeSpan =
            static_cast<std::uint32_t>(instance.vortexLifeSpan > 0 ? instance.vortexLifeSpan : 0);
        const Vector3 velocity{0.0, 0.01, 0.0};

        Vortex* born = nullptr;
        if (!next.vortices) {
            next.vortices = std::make_unique<Vortex>();
            born = next.vortices.get();
            born->axis = polygon->normal.normalized();
            born->lifeSpan = lifeSpan;
            born->position = position;
            born->area = area;
            born->spin = spin;
            born->radius = instance.vortexRadius;
            born->velocity = velocity;
            born->speed = speed;
        } else {
            born = addVortex(*next.vortices, position, area, spin, instance.vortexRadius, lifeSpan,
                             velocity, speed, polygon->normal);
        }
        born->owner = &instance;
        born->age = 0;
    }
}

namespace {

// Collisions, the step and growth of one vortex of `list`.
void moveVortex(Vortex& vortex, Vortex* list) {
    // A fresh probe particle stands in for the vortex in the collision tests.
    Particle probe;
    Vector3 prev;

    probe.position = vortex.position;
    int result = collideInPlace(probe, prev);
    forgiveKill(probe);
    for (int pass = 0; result == kCollisionResponseBounced && pass < kMaxPathPasses; ++pass) {
        result = collideAlongPath(probe, prev);
        forgiveKill(probe);
    }
    vortex.position = probe.position;

    stepVortex(vortex, list, prev);

    probe.position = vortex.position;
    for (int pass = 0; pass < kMaxPathPasses; ++pass) {
        result = collideAlongPath(probe, prev);
        forgiveKill(probe);
        if (result != kCollisionResponseBounced) break;
    }
    vortex.position = probe.position;

    growOrFade(vortex);
}

// A vortex moved like a particle reads the field of the whole list (the vortices before it
// already moved, their spins clamped) and draws from its owner: the list must then be moved
// one vortex after another. Any other vortex reads and writes only itself; without collision
// tests its motion costs too little to wake the workers for.
bool movesOnItsOwn(const Vortex& vortex) {
    return !vortex.owner || vortex.owner->moveVortexesLikeParticles != 1;
}

}  // namespace

void moveVortices(FrameNode& node) {
    Vortex* list = node.vortices.get();
    bool independent = true;
    std::vector<Vortex*> vortices;
    for (Vortex* vortex = list; vortex; vortex = vortex->next.get()) {
        independent = independent && movesOnItsOwn(*vortex);
        vortices.push_back(vortex);
    }
    if (!usePlainFrameStep && independent && anyCollisionMeshEnabled() && vortices.size() > 1) {
        prepareAllSweepFrames();
        const auto count = static_cast<std::int64_t>(vortices.size());
        workerPool().forEachRange(count, workerPool().grainFor(count),
                                  [&](std::int32_t, std::int64_t first, std::int64_t last) {
                                      for (std::int64_t i = first; i < last; ++i) moveVortex(*vortices[i], list);
                                  });
        return;
    }
    for (Vortex* vortex : vortices) moveVortex(*vortex, list);
}

void expireVortices(FrameNode& node) {
    std::unique_ptr<Vortex>* link = &node.vortices;
    while (*link) {
        if ((*link)->age >= (*link)->lifeSpan) {
            // Unlink before destroying: the dead vortex must not take its successors along.
            std::unique_ptr<Vortex> dead = std::move(*link);
            *link = std::move(dead->next);
        } else {
            link = &(*link)->next;
        }
    }
}

double clampedSpin(const Vortex& vortex) {
    // The spin a vortex can have is bounded by the size of its core. Applying the clamp again
    // to its own answer changes nothing, so it matters only whether it was stored, not how often.
    const double limit = 6.283185307 * vortex.radius;
    double spin = vortex.spin;
    if (spin > limit) spin = limit;
    if (spin < -limit) spin = -limit;
    return spin;
}

Vector3 vortexDisplacementAt(const Vortex& vortex, const Vector3& point, bool& reached) {
    // The nearest point c of the ring's core circle, in the horizontal plane of the centre.
    const Vector3 r = Vector3(point.x - vortex.position.x, 0.0, point.z - vortex.position.z)
                          .normalized() *
                      vortex.area;
    const Vector3 c = vortex.position + r;
    const double dist = (point - c).length();
    if (dist > 2.0 * vortex.radius) return {};
    reached = true;

    const double limit = 6.283185307 * vortex.radius;
    const double spin = clampedSpin(vortex);

    // A quarter turn at full spin on the core, falling to none at twice the core radius, and
    // growing in over the vortex's first 10 frames.
    double angle = (spin / limit) * 1.570796327;
    if (dist > vortex.radius) angle *= 1.0 - (dist - vortex.radius) / vortex.radius;
    if (vortex.age < 10) angle = angle * static_cast<double>(vortex.age) / 10.0;
    if (angle == 0.0 || std::isnan(angle)) return {};

    // Into the frame of the ring's cross-section at c: outward is −x, the tangent is z.
    const double theta = math::atan2(-r.z, -r.x);
    double sinT, cosT;
    math::sincos(theta, sinT, cosT);
    const Vector3 q = point - c;
    const double x1 = q.z * sinT + q.x * cosT;
    const double z1 = q.z * cosT - q.x * sinT;

    // Turn about the core (the local z axis) by the angle.
    double sinA, cosA;
    math::sincos(angle, sinA, cosA);
    const double x2 = x1 * cosA - q.y * sinA;
    const double y2 = x1 * sinA + q.y * cosA;

    // And back to the world.
    const double x3 = x2 * cosT - z1 * sinT;
    const double z3 = z1 * cosT + x2 * sinT;
    return Vector3(x3, y2, z3) + c - point;
}

void vortexDisplacementsAt(const Vortex* const* vortices, int count, const Vector3& point, Vector3* out,
                           std::uint8_t* reached) {
    RingLanes rings;
    for (int l = 0; l < math::kLanes; ++l) {
        const bool real = l < count;
        const Vortex* v = real ? vortices[l] : nullptr;
        rings.x[l] = real ? v->position.x : 0.0;
        rings.y[l] = real ? v->position.y : 0.0;
        rings.z[l] = real ? v->position.z : 0.0;
        rings.area[l] = real ? v->area : 0.0;
        rings.radius[l] = real ? v->radius : -1.0;
        rings.angle[l] = real ? ringAngle(v->radius, v->spin) : 0.0;
        rings.age[l] = real ? static_cast<double>(v->age) : 20.0;
    }
    const double p[3] = {point.x, point.y, point.z};
    double ox[math::kLanes], oy[math::kLanes], oz[math::kLanes];
    std::uint8_t near[math::kLanes], alone[math::kLanes];
#if VELTRA_LANES_AVX512
    if (math::laneSet() == math::LaneSet::avx512) {
        avx512::ringDisplacements(rings, p, ox, oy, oz, near, alone);
    } else
#endif
    {
        baseline::ringDisplacements(rings, p, ox, oy, oz, near, alone);
    }
    for (int l = 0; l < count; ++l) {
        reached[l] = near[l];
        if (alone[l]) {
            bool ignored = false;
            out[l] = vortexDisplacementAt(*vortices[l], point, ignored);  // a lane the lanes leave out
        } else {
            out[l] = {ox[l], oy[l], oz[l]};
        }
    }
}

Vector3 vortexDisplacement(Vortex& vortex, const Vector3& point) {
    bool reached = false;
    const Vector3 displacement = vortexDisplacementAt(vortex, point, reached);
    if (reached) vortex.spin = clampedSpin(vortex);  // stored back
    return displacement;
}

Vector3 fieldAt(Vortex* list, const Vector3& point) {
    Vector3 sum;
    for (Vortex* v = list; v; v = v->next.get()) sum = sum + vortexDisplacement(*v, point);
    return sum;
}

std::int64_t countVortices(const Vortex* list) {
    std::int64_t n = 0;
    for (; list; list = list->next.get()) ++n;
    return n;
}

Vortex* appendControllerVortex(std::unique_ptr<Vortex> vortex) {
    if (!vortex) return nullptr;
    std::unique_ptr<Vortex>* link = &controllerVortices;
    while (*link) link = &(*link)->next;
    *link = std::move(vortex);
    return link->get();
}

bool removeControllerVortex(Vortex* vortex) {
    for (std::unique_ptr<Vortex>* link = &controllerVortices; *link; link = &(*link)->next) {
        if (link->get() != vortex) continue;
        std::unique_ptr<Vortex> removed = std::move(*link);
        *link = std::move(removed->next);
        return true;
    }
    return false;
}

void resetVortexState() { controllerVortices.reset(); }

}  // namespace veltra
