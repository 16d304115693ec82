#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "collision/collision_mesh.h"
#include "core/random_generator.h"
#include "records/object_instance.h"
#include "sim/motion.h"
#include "sim/particle_store.h"
#include "sim/vortex.h"
#include "tests/collision/mesh_builder.h"
#include "tests/support/test_helpers.h"

namespace veltra {
namespace {

using testing::particleAt;

// A particle carried from an earlier frame: age 4 of a 50-frame life, at rest.
const testing::ParticleSpec carried{.age = 4};

int emitterItem = 0;
const LWItemID item = &emitterItem;

// One emitter carried from frame 10 to frame 11, with every force switched off so that each
// case turns on only the one it checks. The new block already holds copies of the previous
// particles, as the frame step leaves them.
class ParticleMotion : public ::testing::Test {
protected:
    void SetUp() override {
        resetCollisionMeshState();
        resetVortexState();
        instance.itemId = item;
        instance.heatPower = 0.0;
        instance.inertia = 0.0;
        instance.emitterVelocity = 0.0;
        instance.vectNormInfluence = 0.0;
        instance.expand = 0.0;
        instance.objectSize = 1.0;
        instance.meshCentre = {};
    }
    void TearDown() override {
        resetCollisionMeshState();
        resetVortexState();
    }

    // Puts `particles` into the previous frame and copies them into the new one.
    void carry(const std::vector<Particle>& particles) {
        const auto n = static_cast<std::int32_t>(particles.size());
        ParticleBlock* from = previous.appendBlock(item, n);
        ParticleBlock* to = next.appendBlock(item, n + 2);  // room for two births
        for (std::int32_t i = 0; i < n; ++i) {
            from->particles[i] = particles[i];
            to->particles[i] = particles[i];
        }
    }

    const Particle& moved(std::int32_t i) const { return next.blocks->particles[i]; }
    // This frame's displacement v of particle i. Without a collision in place the velocity
    // holds exactly v; the position difference would add the rounding of the addition.
    Vector3 step(std::int32_t i) const { return moved(i).velocity; }

    ObjectInstance instance;
    FrameNode previous{10};
    FrameNode next{11};
};

TEST_F(ParticleMotion, HeatRisesByTheJitteredDriftAtTheMeshCentre) {
    // At the mesh centre (d = 0) the rise is 0.3 / 12 × u / 2 with u = draw + 0.5.
    instance.heatPower = 0.3;
    instance.meshCentre = {1, 2, 3};
    carry({particleAt({1, 2, 3}, carried)});
    RandomGenerator reference = *instance.particleRandom;
    const double u = reference.uniform() + 0.5;

    moveParticles(next, previous, instance);
    const Vector3 v = step(0);
    EXPECT_DOUBLE_EQ(v.y, 0.3 / 12.0 * u / 2.0);
    EXPECT_GE(v.y, 0.00625);
    EXPECT_LE(v.y, 0.01875);
    EXPECT_EQ(v.x, 0.0);
    EXPECT_EQ(v.z, 0.0);
    EXPECT_DOUBLE_EQ(moved(0).position.y, 2.0 + v.y);
}

TEST_F(ParticleMotion, HeatWeakensAndWindStrengthensWithDistance) {
    // Distance 4 in units of object size 1: d = 4, √d = 2. Wind (1, 0, 0) gives
    // 2 × 0.05 / 2 = 0.05 along x; the heat is divided by 1 + d = 5.
    instance.heatPower = 0.3;
    instance.wind = {1, 0, 0};
    carry({particleAt({4, 0, 0}, carried)});
    RandomGenerator reference = *instance.particleRandom;
    const double u = reference.uniform() + 0.5;

    moveParticles(next, previous, instance);
    EXPECT_DOUBLE_EQ(step(0).x, 0.05);
    EXPECT_DOUBLE_EQ(step(0).y, 0.3 / 12.0 / 5.0 * u / 2.0);
    EXPECT_EQ(step(0).z, 0.0);

    // Object size 2 halves the distance factor: √2 × 0.05 / 2 along x.
    instance.objectSize = 2.0;
    next.blocks->particles[0] = previous.blocks->particles[0];
    moveParticles(next, previous, instance);
    EXPECT_DOUBLE_EQ(step(0).x, std::sqrt(2.0) * 0.05 / 2.0);
}

// "Object Size" 0 switches the weighting by distance off: wherever a particle is, the heat
// acts at full strength (as at the mesh centre) and the wind and the expansion at the strength
// they were given (as at one object size from it), rather than the wind and the expansion
// vanishing while the heat stays.
TEST_F(ParticleMotion, AnObjectSizeOfZeroSwitchesTheDistanceWeightingOff) {
    instance.heatPower = 0.3;
    instance.wind = {1, 0, 0};
    instance.expand = 1.0;
    instance.objectSize = 0.0;
    Particle near = particleAt({0.5, 0, 0});
    Particle far = particleAt({0, 0, 40});
    near.normal = far.normal = {0, 0, 1};
    carry({near, far});
    RandomGenerator reference = *instance.particleRandom;
    const double u[2] = {reference.uniform() + 0.5, reference.uniform() + 0.5};

    moveParticles(next, previous, instance);
    for (std::int32_t i = 0; i < 2; ++i) {
        // Wind 1 × 0.05 halved; expansion (0 + 1 × 1 × 0.05) / 2, halved; heat 0.3 / 12 × u, halved.
        EXPECT_DOUBLE_EQ(step(i).x, 0.025) << "particle " << i;
        EXPECT_DOUBLE_EQ(step(i).y, 0.3 / 12.0 * u[i] / 2.0) << "particle " << i;
        EXPECT_DOUBLE_EQ(step(i).z, 0.0125) << "particle " << i;
    }
}

TEST(NormalTerm, InfluenceFadesOverTheFirstHalfOfTheLifeSpan) {
    struct Case {
        std::int32_t age;
        double f;  // share of the push left: 1 − 2 × age / lifeSpan, never below 0
    };
    const Case cases[] = {{0, 1.0}, {2, 0.6}, {5, 0.0}, {6, 0.0}, {10, 0.0}};
    const Vector3 normal{0, 0, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        const Vector3 r = normalTerm(0.1, 0.0, c.age, 10, normal, 3.0);
        EXPECT_DOUBLE_EQ(r.z, 0.1 * c.f * 0.05 / 1.1 / 2.0);
        EXPECT_EQ(r.x, 0.0);
        EXPECT_EQ(r.y, 0.0);
    }
    // A life span of 0 pushes nothing rather than producing infinities.
    EXPECT_EQ(normalTerm(0.1, 0.0, 0, 0, normal, 1.0), Vector3());
    EXPECT_EQ(normalTerm(0.1, 0.0, 3, 0, normal, 1.0), Vector3());
}

TEST(NormalTerm, ExpansionGrowsWithTheRootDistanceAndMixesWithInfluence) {
    const Vector3 normal{1, 0, 0};
    EXPECT_DOUBLE_EQ(normalTerm(0.0, 0.04, 7, 10, normal, 2.0).x, 0.04 * 2.0 * 0.05 / 1.04 / 2.0);
    EXPECT_EQ(normalTerm(0.0, 0.04, 7, 10, normal, 0.0), Vector3());
    // Both: the influence part is divided again by 1 + expand.
    const double influence = 0.1 * 1.0 * 0.05 / 1.1;
    EXPECT_DOUBLE_EQ(normalTerm(0.1, 0.04, 0, 10, normal, 2.0).x,
                     (influence + 0.04 * 2.0 * 0.05) / 1.04 / 2.0);
}

TEST_F(ParticleMotion, InertiaMixesTheLastDisplacementIn) {
    // Wind part 0.05 along x (distance 4); last displacement (1, 0, 0):
    // (0.05 + 0.9 × 1) / 1.9.
    instance.wind = {1, 0, 0};
    instance.inertia = 0.9;
    Particle p = particleAt({4, 0, 0}, carried);
    p.velocity = {1, 0, 0};
    carry({p});
    moveParticles(next, previous, instance);
    EXPECT_DOUBLE_EQ(step(0).x, (0.05 + 0.9) / 1.9);
    EXPECT_DOUBLE_EQ(moved(0).velocity.x, (0.05 + 0.9) / 1.9);
}

TEST_F(ParticleMotion, EmitterMotionShareDecaysByTheFactorEveryFrame) {
    // Born with 0.15 of an emitter step of 1: one frame later 0.15 × 0.15 = 0.0225.
    instance.emitterVelocity = 0.15;
    Particle p = particleAt({0, 0, 0}, carried);
    p.inheritedVelocity = {0.15, 0, 0};
    carry({p});
    moveParticles(next, previous, instance);
    EXPECT_DOUBLE_EQ(moved(0).inheritedVelocity.x, 0.0225);
    EXPECT_DOUBLE_EQ(step(0).x, 0.0225);
}

TEST_F(ParticleMotion, AgeLifeIdAndNormalComeFromTheSource) {
    Particle p = particleAt({0, 0, 0}, carried);
    p.id = 77;
    p.normal = {0, 1, 0};
    p.age = 12;
    p.lifeSpan = 30;
    carry({p});
    // Scramble the copy: the motion must take these from the previous frame.
    next.blocks->particles[0].age = 0;
    next.blocks->particles[0].id = 0;
    moveParticles(next, previous, instance);
    EXPECT_EQ(moved(0).age, 13);
    EXPECT_EQ(moved(0).lifeSpan, 30);
    EXPECT_EQ(moved(0).id, 77);
    EXPECT_EQ(moved(0).normal, Vector3(0, 1, 0));
}

TEST_F(ParticleMotion, OneDrawPerLiveParticleAndKilledParticlesStayPut) {
    // A kill floor that rose from −1 to 0 sweeps over the middle particle only: the other two
    // stand outside its box.
    auto mesh = std::make_unique<CollisionMesh>();
    testing::pushBuild(*mesh, testing::buildOf([] {
        std::vector<MeshPolygon> v;
        v.push_back(testing::groundSquare(-1));
        return v;
    }()));
    testing::pushBuild(*mesh, testing::buildOf([] {
        std::vector<MeshPolygon> v;
        v.push_back(testing::groundSquare(0));
        return v;
    }()));
    mesh->staticObject = 0;
    mesh->killParticles = 1;
    insertCollisionMesh(std::move(mesh));

    instance.heatPower = 0.3;
    carry({particleAt({5, 0, 5}, carried), particleAt({0.25, -0.5, -0.25}, carried), particleAt({-5, 0, -5}, carried)});
    RandomGenerator reference = *instance.particleRandom;
    moveParticles(next, previous, instance);

    const Particle& killed = moved(1);
    EXPECT_EQ(killed.killed, 1);
    EXPECT_EQ(killed.position, Vector3(0.25, -0.5, -0.25));  // not moved after the kill
    EXPECT_EQ(killed.velocity, Vector3());
    EXPECT_EQ(killed.age, 51);  // life span + 1
    EXPECT_EQ(moved(0).age, 5);
    EXPECT_EQ(moved(2).age, 5);

    // Two live particles, two draws: both generators continue identically.
    reference.uniform();
    reference.uniform();
    EXPECT_EQ(instance.particleRandom->index(), reference.index());
    EXPECT_EQ(instance.particleRandom->nextWord(), reference.nextWord());
}

TEST_F(ParticleMotion, AKilledParticleIsNotMovedAndDrawsNothing) {
    Particle p = particleAt({1, 1, 1}, carried);
    p.killed = 1;
    p.age = 51;
    carry({p});
    instance.heatPower = 0.3;
    instance.wind = {1, 2, 3};
    RandomGenerator reference = *instance.particleRandom;
    Vector3 prev{9, 9, 9};
    Particle& q = next.blocks->particles[0];
    moveParticle(q, previous.blocks->particles[0], previous, prev, instance);
    EXPECT_EQ(q.position, Vector3(1, 1, 1));
    EXPECT_EQ(q.age, 51);
    EXPECT_EQ(prev, Vector3(9, 9, 9));
    EXPECT_EQ(instance.particleRandom->nextWord(), reference.nextWord());
}

TEST_F(ParticleMotion, ABounceInPlaceBecomesTheVelocityTheForcesAddTo) {
    // A floor that rose from −1 to 0 over the particle at −0.5 throws it to 0.5 with a
    // response of 0.5 up; then the wind part of its distance is added.
    auto mesh = std::make_unique<CollisionMesh>();
    std::vector<MeshPolygon> before, now;
    before.push_back(testing::groundSquare(-1, 10));
    now.push_back(testing::groundSquare(0, 10));
    testing::pushBuild(*mesh, testing::buildOf(std::move(before)));
    testing::pushBuild(*mesh, testing::buildOf(std::move(now)));
    mesh->staticObject = 0;
    insertCollisionMesh(std::move(mesh));

    instance.wind = {1, 0, 0};
    carry({particleAt({4, -0.5, 0.5}, carried)});
    moveParticles(next, previous, instance);
    // Distances use the source position: |(4, −0.5, 0.5)|, not the bounced one.
    const double windPart = std::sqrt(std::sqrt(16.0 + 0.25 + 0.25)) * 0.05 / 2.0;
    EXPECT_DOUBLE_EQ(moved(0).velocity.x, windPart);
    EXPECT_DOUBLE_EQ(moved(0).velocity.y, 0.5);
    EXPECT_DOUBLE_EQ(moved(0).position.x, 4.0 + windPart);
    EXPECT_DOUBLE_EQ(moved(0).position.y, 0.5);
}

TEST_F(ParticleMotion, SpeedLimitCapsTheSwirlAndMaxSpeedZeroSwitchesVorticesOff) {
    // A vortex whose swirl at the particle is far above the limit: the swirl part of the step
    // is the swirl's direction at the limit's length, plus the heat drift (d = 0).
    auto vortex = std::make_unique<Vortex>();
    vortex->position = {0, 0, 0};
    vortex->area = 1.0;
    vortex->radius = 0.5;
    vortex->spin = 10.0;  // clamped to the core's limit on first use
    vortex->age = 20;
    previous.vortices = std::move(vortex);
    const Vector3 at{0.8, 0, 0};  // inside the ring, 0.2 from the core
    const Vector3 swirl = fieldAt(previous.vortices.get(), at);
    ASSERT_GT(swirl.length(), 0.1);

    struct Case {
        double maxSpeed;
        double limit;  // heatPower × maxSpeed / 20
    };
    const Case cases[] = {{1.0, 0.3 / 20.0}, {0.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxSpeed);
        instance.heatPower = 0.3;
        instance.maxSpeed = c.maxSpeed;
        previous.blocks.reset();
        next.blocks.reset();
        carry({particleAt(at, carried)});
        instance.meshCentre = at;  // d = 0
        RandomGenerator reference = *instance.particleRandom;
        const double rise = 0.3 / 12.0 * (reference.uniform() + 0.5) / 2.0;
        moveParticles(next, previous, instance);
        EXPECT_DOUBLE_EQ(instance.vortexSpeedLimit, c.limit);
        const Vector3 expected = swirl.normalized() * c.limit + Vector3(0, rise, 0);
        EXPECT_NEAR(step(0).x, expected.x, 1e-15);
        EXPECT_NEAR(step(0).y, expected.y, 1e-15);
        EXPECT_NEAR(step(0).z, expected.z, 1e-15);
    }
}

TEST(SpeedLimit, FollowsHeatAndMaxSpeed) {
    EXPECT_DOUBLE_EQ(vortexSpeedLimitFor(0.3, 1.0), 0.015);
    EXPECT_DOUBLE_EQ(vortexSpeedLimitFor(0.3, 2.0), 0.03);
    EXPECT_EQ(vortexSpeedLimitFor(0.3, 0.0), 0.0);
    EXPECT_EQ(vortexSpeedLimitFor(0.0, 0.0), 0.0);  // no 0 × ∞
    // Sinking gas is limited by the size of its heat power, not turned around.
    EXPECT_DOUBLE_EQ(vortexSpeedLimitFor(-0.3, 1.0), 0.015);
    const Vector3 limited = limitLength({3, 4, 0}, 1.0);
    EXPECT_DOUBLE_EQ(limited.x, 0.6);
    EXPECT_DOUBLE_EQ(limited.y, 0.8);
    EXPECT_EQ(limitLength({0.3, 0.4, 0}, 1.0), Vector3(0.3, 0.4, 0));
    EXPECT_EQ(limitLength({3, 4, 0}, 0.0), Vector3());
}

TEST_F(ParticleMotion, ControllerVorticesMoveParticlesToo) {
    instance.maxSpeed = 1000.0;
    instance.heatPower = 1.0;  // limit 50: never reached
    auto vortex = std::make_unique<Vortex>();
    vortex->area = 1.0;
    vortex->radius = 0.5;
    vortex->spin = 1.0;
    vortex->age = 10;
    Vortex* controller = appendControllerVortex(std::move(vortex));
    const Vector3 at{0.8, 0, 0};
    const Vector3 swirl = vortexDisplacement(*controller, at);
    ASSERT_GT(swirl.y, 0.0);  // inside the ring: rises

    carry({particleAt(at, carried)});
    instance.meshCentre = at;
    RandomGenerator reference = *instance.particleRandom;
    const double rise = 1.0 / 12.0 * (reference.uniform() + 0.5) / 2.0;
    moveParticles(next, previous, instance);
    EXPECT_DOUBLE_EQ(step(0).x, swirl.x);
    EXPECT_DOUBLE_EQ(step(0).y, swirl.y + rise);
}

TEST_F(ParticleMotion, NothingHappensWithoutAPreviousBlock) {
    next.appendBlock(item, 1);
    next.blocks->particles[0] = particleAt({1, 2, 3}, carried);
    RandomGenerator reference = *instance.particleRandom;
    moveParticles(next, previous, instance);
    EXPECT_EQ(moved(0).position, Vector3(1, 2, 3));
    EXPECT_EQ(instance.particleRandom->nextWord(), reference.nextWord());
}

}  // namespace
}  // namespace veltra
