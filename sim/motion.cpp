#include "sim/motion.h"

#include <cmath>

#include "emitter/object_instance.h"
#include "sim/collision_response.h"
#include "sim/vortex.h"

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

void moveParticle(Particle& p, const Particle& source, const FrameNode& previous,
                  Vector3& prevPosition, ObjectInstance& instance) {
    if (p.killed) return;
    prevPosition = p.position;

    Vector3 swirl = fieldAt(previous.vortices.get(), p.position) +
                    fieldAt(controllerVortices.get(), p.position);
    swirl = limitLength(swirl, instance.vortexSpeedLimit);

    // Distances are taken from the source position: where the particle stood before this
    // frame's collisions moved it.
    const double d = distanceFactor(source.position, instance.meshCentre, instance.objectSize);
    const double sRoot = distanceRoot(d, instance.objectSize);

    // The one draw of this particle: the generator's sequence depends only on how many
    // particles are alive, so a scene computes the same particles on every run.
    const double jitter = instance.particleRandom->uniform() + 0.5;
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

void moveParticles(FrameNode& next, FrameNode& previous, ObjectInstance& instance) {
    const ParticleBlock* from = findBlock(previous.blocks.get(), instance.itemId);
    if (!from) return;
    ParticleBlock* to = findBlock(next.blocks.get(), instance.itemId);
    if (!to) return;

    instance.vortexSpeedLimit = vortexSpeedLimitFor(instance.heatPower, instance.maxSpeed);

    // The new block holds the previous particles at the same indices, followed by the room
    // for this frame's births.
    const std::int32_t count = from->count < to->count ? from->count : to->count;
    for (std::int32_t i = 0; i < count; ++i) {
        const Particle& s = from->particles[i];
        Particle& p = to->particles[i];

        Vector3 prev;
        p.position = s.position;
        p.velocity = {};
        if (collideInPlace(p, prev) == collisionResponseBounced) collideAlongPath(p, prev);
        moveParticle(p, s, previous, prev, instance);
        collideAlongPath(p, prev);
    }
}

}  // namespace veltra
