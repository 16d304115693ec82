#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "collision/collision_mesh.h"
#include "core/random_generator.h"
#include "records/object_instance.h"
#include "sim/collision_response.h"
#include "sim/emission.h"
#include "sim/motion.h"
#include "sim/particle_store.h"
#include "sim/vortex.h"
#include "sim_scene.h"
#include "tests/collision/mesh_builder.h"

namespace veltra {
namespace {

constexpr double quarterTurn = 1.570796327;  // the full-spin turn on the core
constexpr double spinPerRadius = 6.283185307;

// A ring of radius 1 around the origin whose core of radius 0.5 turns at full spin, old enough
// to act at full strength.
std::unique_ptr<Vortex> fullRing() {
    auto v = std::make_unique<Vortex>();
    v->area = 1.0;
    v->radius = 0.5;
    v->spin = spinPerRadius * 0.5;
    v->age = 20;
    return v;
}

// The angle by which the vortex turns `point` around the core point c, in the vertical plane
// through the centre: measured from the inward direction towards up.
double turnAngle(Vortex& v, const Vector3& point, const Vector3& c) {
    const Vector3 before = point - c;
    const Vector3 after = point + vortexDisplacement(v, point) - c;
    const Vector3 inward = (v.position - c).normalized();
    const auto angleOf = [&](const Vector3& q) { return std::atan2(q.y, dot(q, inward)); };
    return angleOf(after) - angleOf(before);
}

// ---------------------------------------------------------------------------------------------
// The field of one ring

TEST(VortexField, TheCentreIsNeverDisplaced) {
    auto v = fullRing();
    v->position = {2, 3, 4};
    EXPECT_EQ(vortexDisplacement(*v, {2, 3, 4}), Vector3());
    v->area = 0.2;  // however near the core circle comes
    EXPECT_EQ(vortexDisplacement(*v, {2, 3, 4}), Vector3());
}

TEST(VortexField, ARingWithoutCoreOrAgeDisplacesNothing) {
    auto v = fullRing();
    v->radius = 0.0;
    EXPECT_EQ(vortexDisplacement(*v, {0.9, 0, 0}), Vector3());
    EXPECT_EQ(vortexDisplacement(*v, {1.0, 0, 0}), Vector3());  // on the core circle itself

    v = fullRing();
    v->age = 0;
    EXPECT_EQ(vortexDisplacement(*v, {0.9, 0, 0}), Vector3());
}

TEST(VortexField, TheTurnGrowsOverTheFirstTenFramesAndFadesBeyondTheCore) {
    struct Case {
        const char* name;
        std::uint32_t age;
        double inward;  // distance of the point from the core, towards the centre
        double share;   // of the quarter turn
    };
    const Case cases[] = {
        {"age 5: half", 5, 0.1, 0.5},
        {"age 9", 9, 0.1, 0.9},
        {"age 10: full", 10, 0.1, 1.0},
        {"on the core's edge", 20, 0.5, 1.0},
        {"half a core radius beyond it", 20, 0.75, 0.5},
        {"age 5, beyond the core", 5, 0.75, 0.25},
        // The turn fades to nothing at twice the core radius (1 here), not before.
        {"just inside twice the core radius", 20, 0.9975, 0.005},
        {"at 0.99 of twice the core radius", 20, 0.99, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = fullRing();
        v->age = c.age;
        EXPECT_NEAR(turnAngle(*v, {1.0 - c.inward, 0, 0}, {1, 0, 0}), quarterTurn * c.share, 1e-12);
    }
    // Beyond twice the core radius nothing moves.
    auto v = fullRing();
    EXPECT_EQ(vortexDisplacement(*v, {2.05, 0, 0}), Vector3());  // 1.05 from the core
    EXPECT_EQ(vortexDisplacement(*v, {1, 1.01, 0}), Vector3());
}

TEST(VortexField, PositiveSpinRollsTheRingUpwards) {
    // Four points around the core at (0, 0, 1), 0.2 away: inside rises, above moves outwards,
    // outside sinks, below moves inwards. The ring is round: no sideways part.
    struct Case {
        const char* name;
        Vector3 point;
        Vector3 direction;
    };
    const Case cases[] = {
        {"inside", {0, 0, 0.8}, {0, 1, 0}},
        {"above", {0, 0.2, 1}, {0, 0, 1}},
        {"outside", {0, 0, 1.2}, {0, -1, 0}},
        {"below", {0, -0.2, 1}, {0, 0, -1}},
    };
    for (double sign : {1.0, -1.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sign > 0 ? ", positive" : ", negative"));
            auto v = fullRing();
            v->spin *= sign;
            const Vector3 d = vortexDisplacement(*v, c.point);
            ASSERT_GT(d.length(), 0.1);
            // The quarter turn moves the point by 0.2 × √2 at 45° to `direction`.
            EXPECT_NEAR(dot(d, c.direction) * sign, 0.2, 1e-9);
            EXPECT_NEAR(d.x, 0.0, 1e-12);
        }
    }
}

TEST(VortexField, TheSameTurnInEveryDirectionAroundTheCentre) {
    auto v = fullRing();
    v->position = {1, 1, 1};
    for (double heading : {0.3, 1.9, 3.1, -2.5}) {
        SCOPED_TRACE(heading);
        const Vector3 out{std::cos(heading), 0, std::sin(heading)};
        const Vector3 c = v->position + out;
        EXPECT_NEAR(turnAngle(*v, c - out * 0.3, c), quarterTurn, 1e-9);
        // Only up and radial: nothing along the ring.
        const Vector3 d = vortexDisplacement(*v, c - out * 0.3);
        EXPECT_NEAR(dot(d, cross(out, Vector3(0, 1, 0))), 0.0, 1e-12);
    }
}

TEST(VortexField, SpinIsClampedToTheCoreAndStoredBack) {
    auto v = fullRing();
    v->radius = 0.1;
    v->spin = 1.0;  // above 2π × 0.1
    EXPECT_EQ(vortexDisplacement(*v, {5, 0, 0}), Vector3());  // out of reach: nothing stored
    EXPECT_EQ(v->spin, 1.0);
    const Vector3 d = vortexDisplacement(*v, {0.95, 0, 0});
    EXPECT_EQ(v->spin, spinPerRadius * 0.1);
    EXPECT_GT(d.y, 0.0);
    v->spin = -1.0;
    vortexDisplacement(*v, {0.95, 0, 0});
    EXPECT_EQ(v->spin, -spinPerRadius * 0.1);
}

TEST(VortexField, FieldIsTheSumOverTheListInOrder) {
    EXPECT_EQ(fieldAt(nullptr, {1, 2, 3}), Vector3());
    auto list = fullRing();
    list->next = fullRing();
    list->next->position = {0.3, 0.1, 0};
    Vortex& second = *list->next;
    const Vector3 p{0.85, 0.05, 0};
    const Vector3 expected = vortexDisplacement(*list, p) + vortexDisplacement(second, p);
    EXPECT_EQ(fieldAt(list.get(), p), expected);
}

// ---------------------------------------------------------------------------------------------
// Lists from frame to frame

// A list of vortices told apart by their area 1, 2, 3, ...
std::unique_ptr<Vortex> listOf(int count, ObjectInstance* owner) {
    std::unique_ptr<Vortex> head;
    for (int i = count; i >= 1; --i) {
        auto v = std::make_unique<Vortex>();
        v->area = i;
        v->age = static_cast<std::uint32_t>(10 * i);
        v->owner = owner;
        v->axis = {0, 1, 0};
        v->next = std::move(head);
        head = std::move(v);
    }
    return head;
}

std::vector<double> areasOf(const Vortex* v) {
    std::vector<double> areas;
    for (; v; v = v->next.get()) areas.push_back(v->area);
    return areas;
}

TEST(VortexList, AddInsertsRightAfterTheHeadWithAUnitAxis) {
    Vortex head;
    head.area = 1;
    Vortex* a = addVortex(head, {1, 2, 3}, 2, 0.3, 0.1, 90, {0, 0.01, 0}, 0.5, {0, 0, 4});
    Vortex* b = addVortex(head, {}, 3, 0, 0, 0, {}, 0, {});
    EXPECT_EQ(areasOf(&head), (std::vector<double>{1, 3, 2}));
    EXPECT_EQ(head.next.get(), b);
    EXPECT_EQ(a->axis, Vector3(0, 0, 1));
    EXPECT_EQ(a->position, Vector3(1, 2, 3));
    EXPECT_EQ(a->lifeSpan, 90u);
    EXPECT_EQ(a->age, 0u);
    EXPECT_EQ(a->owner, nullptr);
    EXPECT_EQ(a->velocity, Vector3(0, 0.01, 0));
    EXPECT_EQ(b->axis, Vector3());  // a zero axis stays zero
}

TEST(VortexList, CopyKeepsTheHeadAndReversesTheRestFromFrameToFrame) {
    ObjectInstance owner;
    FrameNode n0(0), n1(1), n2(2);
    n0.vortices = listOf(4, &owner);
    copyVortices(n0.vortices.get(), n1);
    EXPECT_EQ(areasOf(n1.vortices.get()), (std::vector<double>{1, 4, 3, 2}));
    copyVortices(n1.vortices.get(), n2);
    EXPECT_EQ(areasOf(n2.vortices.get()), (std::vector<double>{1, 2, 3, 4}));
    for (const Vortex* v = n2.vortices.get(); v; v = v->next.get()) {
        EXPECT_EQ(v->owner, &owner);
        EXPECT_EQ(v->age, static_cast<std::uint32_t>(10 * v->area));
    }
    EXPECT_EQ(areasOf(n0.vortices.get()), (std::vector<double>{1, 2, 3, 4}));  // untouched

    // A node that already has vortices, and an empty source, are left alone.
    copyVortices(n0.vortices.get(), n1);
    EXPECT_EQ(areasOf(n1.vortices.get()), (std::vector<double>{1, 4, 3, 2}));
    FrameNode empty(3);
    copyVortices(nullptr, empty);
    EXPECT_EQ(empty.vortices, nullptr);
}

TEST(VortexList, ExpiryRemovesThoseAtTheEndOfLifeAndKeepsTheOrder) {
    FrameNode node(0);
    node.vortices = listOf(5, nullptr);
    // (age, life span) per vortex 1..5: at end, living, past end, living, newborn of life 0.
    const std::uint32_t ages[] = {7, 2, 9, 0, 0};
    const std::uint32_t lives[] = {7, 5, 8, 3, 0};
    int i = 0;
    for (Vortex* v = node.vortices.get(); v; v = v->next.get(), ++i) {
        v->age = ages[i];
        v->lifeSpan = lives[i];
    }
    expireVortices(node);
    EXPECT_EQ(areasOf(node.vortices.get()), (std::vector<double>{2, 4}));
    expireVortices(node);  // nothing more is due
    EXPECT_EQ(areasOf(node.vortices.get()), (std::vector<double>{2, 4}));
}

TEST(VortexList, ControllersListKeepsTheOrderOfCreation) {
    resetVortexState();
    Vortex* a = appendControllerVortex(std::make_unique<Vortex>());
    Vortex* b = appendControllerVortex(std::make_unique<Vortex>());
    EXPECT_EQ(controllerVortices.get(), a);
    EXPECT_EQ(a->next.get(), b);
    Vortex stranger;
    EXPECT_FALSE(removeControllerVortex(&stranger));
    EXPECT_TRUE(removeControllerVortex(a));
    EXPECT_EQ(controllerVortices.get(), b);
    resetVortexState();
    EXPECT_EQ(controllerVortices, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Motion of the vortices of a frame

class VortexMotion : public ::testing::Test {
protected:
    void SetUp() override {
        resetCollisionMeshState();
        owner.heatPower = 0.3;
        owner.wind = {};
        owner.vectNormInfluence = 0.0;
        owner.expand = 0.0;
        owner.objectSize = 1.0;
    }
    void TearDown() override { resetCollisionMeshState(); }

    Vortex& add(Vector3 position, double speed = 1.0) {
        auto v = std::make_unique<Vortex>();
        v->position = position;
        v->owner = &owner;
        v->speed = speed;
        v->lifeSpan = 100;
        v->age = 20;
        v->area = 0.2;
        v->radius = 0.1;
        v->spin = 0.1;
        v->axis = {0, 1, 0};
        Vortex* raw = v.get();
        std::unique_ptr<Vortex>* link = &node.vortices;
        while (*link) link = &(*link)->next;
        *link = std::move(v);
        return *raw;
    }

    static void addStaticSquare(MeshPolygon polygon, double bounce = 1.0, int32_t kill = 0) {
        auto mesh = std::make_unique<CollisionMesh>();
        std::vector<MeshPolygon> list;
        list.push_back(std::move(polygon));
        testing::pushBuild(*mesh, testing::buildOf(std::move(list)));
        mesh->collisionBounce = bounce;
        mesh->killParticles = kill;
        insertCollisionMesh(std::move(mesh));
    }

    // A square at height y facing down (the winding of groundSquare reversed).
    static MeshPolygon ceiling(double y, double h = 1.0) {
        return testing::polygonOf({{-h, y, -h}, {h, y, -h}, {h, y, h}, {-h, y, h}});
    }

    ObjectInstance owner;
    FrameNode node{5};
};

TEST_F(VortexMotion, RisesByHeatOverTwentyTimesSpeedWithoutDrawing) {
    owner.vectNormInfluence = 0.1;
    owner.expand = 0.04;
    owner.meshCentre = {0, -4, 0};  // distance 4: √d = 2 for the expansion
    Vortex& v = add({0, 0, 0}, 1.3);
    RandomGenerator reference = *owner.vortexRandom;
    moveVortices(node);
    // Rise 0.3 / 10 × 1.3 halved, plus the normal push of age 20, life 100, along the axis.
    const Vector3 push = normalTerm(0.1, 0.04, 20, 100, {0, 1, 0}, 2.0);
    EXPECT_DOUBLE_EQ(v.velocity.y, 0.3 / 20.0 * 1.3 + push.y);
    EXPECT_DOUBLE_EQ(v.position.y, 0.3 / 20.0 * 1.3 + push.y);
    EXPECT_EQ(v.position.x, 0.0);
    EXPECT_EQ(v.age, 21u);
    EXPECT_EQ(owner.vortexRandom->nextWord(), reference.nextWord());
}

// "Object Size" 0: no weighting by distance, the wind carries a vortex at its given strength.
TEST_F(VortexMotion, WithObjectSizeZeroTheWindCarriesAtItsGivenStrength) {
    owner.heatPower = 0.0;
    owner.wind = {1, 0, 0};
    owner.objectSize = 0.0;
    owner.meshCentre = {0, 0, -9};
    Vortex& v = add({0, 0, 0});
    moveVortices(node);
    EXPECT_DOUBLE_EQ(v.velocity.x, 0.05 / 2.0);
}

TEST_F(VortexMotion, WindCarriesTheVortexWithTheRootOfItsDistance) {
    owner.heatPower = 0.0;
    owner.wind = {1, 0, 0};
    owner.meshCentre = {0, 0, -9};  // d = 9, √d = 3
    Vortex& v = add({0, 0, 0});
    moveVortices(node);
    EXPECT_DOUBLE_EQ(v.velocity.x, 3.0 * 0.05 / 2.0);
}

TEST_F(VortexMotion, LikeParticlesDrawsOneJitterPerVortexInListOrder) {
    owner.moveVortexesLikeParticles = 1;
    Vortex& a = add({0, 0, 0}, 1.0);
    Vortex& b = add({50, 0, 0}, 2.0);  // far apart: no swirl between them
    RandomGenerator reference = *owner.vortexRandom;
    const double ua = reference.uniform() + 0.5;
    const double ub = reference.uniform() + 0.5;
    moveVortices(node);
    // Rise speed × 0.3 / 12 / (1 + d) × u, halved, then mixed with no swirl: / 1.8.
    EXPECT_DOUBLE_EQ(a.velocity.y, 1.0 * 0.3 / 12.0 * ua / 2.0 / 1.8);
    EXPECT_DOUBLE_EQ(b.velocity.y, 2.0 * 0.3 / 12.0 * (1.0 / 51.0) * ub / 2.0 / 1.8);
    EXPECT_EQ(owner.vortexRandom->nextWord(), reference.nextWord());
}

// The step of one vortex, branch by branch, against the rule written out here with its own
// numbers: swirl = the field of the list at the vortex, cut to |heatPower| × maxSpeed / 20, only
// when it moves like the particles; d = distance to the mesh centre over the object size,
// s = √d; rise = speed × (0, heatPower / 12 / (1 + d) × (jitter + 0.5), 0) like the particles,
// else (0, heatPower / 10 × speed, 0) without a draw; m = (rise + s × wind × 0.05) / 2; like the
// particles m = (m + 0.8 × swirl) / 1.8. The swirl comes from a second ring beside the vortex;
// no normal push. The tolerance (a millionth of a millionth) lets the sine and cosine behind
// the field differ in their last bits, never a constant of the rule.
TEST_F(VortexMotion, TheStepFollowsItsRuleInEveryBranch) {
    const struct {
        const char* rule;
        std::int32_t likeParticles;
        double maxSpeed;
        Vector3 wind;
        Vector3 meshCentre;
        double speed;
        bool swirling;  // a second ring turns the space at the vortex
    } rows[] = {
        {"rising without particles' jitter: heatPower / 10 x speed, halved", 0, 1.0, {}, {0, 0, 0}, 1.3, true},
        {"wind at distance 4 without jitter: + sqrt(4) x wind x 0.05, halved", 0, 1.0, {1, 0, -2}, {0, 0, -4}, 1.0, false},
        {"like particles, no swirl: heatPower / 12 / (1 + d) x jitter, halved, / 1.8", 1, 1.0, {}, {0, 3, 0}, 2.0, false},
        {"like particles, swirl within the limit: 0.8 of it, / 1.8", 1, 1000.0, {}, {0, 0, 0}, 1.0, true},
        {"like particles, swirl past the limit: cut to heatPower x maxSpeed / 20", 1, 0.001, {}, {0, 0, 0}, 1.0, true},
        {"like particles, maxSpeed 0: no swirl at all", 1, 0.0, {0.5, 0, 0}, {4, 0, 0}, 1.0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        node.vortices.reset();
        owner.moveVortexesLikeParticles = row.likeParticles;
        owner.maxSpeed = row.maxSpeed;
        owner.wind = row.wind;
        owner.meshCentre = row.meshCentre;
        Vortex& v = add({0.3, 0.1, 0.2}, row.speed);
        if (row.swirling) {
            // A strong young ring whose core passes next to the vortex.
            Vortex& ring = add({1.0, 0.0, 0.2}, 1.0);
            ring.area = 0.6;
            ring.radius = 0.3;
            ring.spin = 1.5;
            ring.age = 30;
        }
        const Vector3 field = fieldAt(node.vortices.get(), v.position);
        if (row.swirling) {
            ASSERT_GT(field.length(), 1e-3) << "the fixture must give the vortex a swirl";
        }
        RandomGenerator reference = *owner.vortexRandom;

        Vector3 swirl;
        if (row.likeParticles == 1) {
            const double limit = std::fabs(owner.heatPower / (20.0 / row.maxSpeed));
            swirl = field.length() > limit ? field * (limit / field.length()) : field;
        }
        const double d = (v.position - row.meshCentre).length() / owner.objectSize;
        const double s = std::sqrt(d);
        const Vector3 rise = row.likeParticles == 1
                                 ? Vector3(0, owner.heatPower / 12.0 * (1.0 / (1.0 + d)) * (reference.uniform() + 0.5), 0) * row.speed
                                 : Vector3(0, owner.heatPower / 10.0 * row.speed, 0);
        Vector3 m = (rise + row.wind * s * 0.05) / 2.0;
        if (row.likeParticles == 1) m = (m + swirl * 0.8) / 1.8;

        const Vector3 start = v.position;
        moveVortices(node);
        const double scale = std::max(1e-300, m.length()) * 1e-12;
        EXPECT_NEAR(v.velocity.x, m.x, scale);
        EXPECT_NEAR(v.velocity.y, m.y, scale);
        EXPECT_NEAR(v.velocity.z, m.z, scale);
        EXPECT_NEAR((v.position - start - m).length(), 0.0, scale + 1e-15);
        if (row.likeParticles == 1 && row.swirling && row.maxSpeed > 0.0) {
            EXPECT_GT(std::hypot(m.x, m.z), 1e-9) << "the row must show the swirl across the rise";
        }
        if (HasFailure()) return;
    }
}

// Growth and fading at the borders of their rule, as numbers: while age / lifeSpan (after the
// step) is below 0.7 the core radius grows by 1 % and the ring by 0.01 % a frame; from 0.7 on
// the radius is multiplied by cos((ratio − 0.7) / 0.3) and the ring keeps its size.
TEST_F(VortexMotion, GrowthAndFadingFollowTheirRuleAtTheBorders) {
    const struct {
        std::uint32_t age;  // before the step
        double radius, area;  // expected after it, from radius 0.1 and area 0.2
    } rows[] = {
        {0, 0.101, 0.20002},                                   // 1 / 100
        {68, 0.101, 0.20002},                                  // 0.69: still growing
        {69, 0.1, 0.2},                                        // 0.7 exactly: cos(0)
        {84, 0.1 * std::cos(0.15 / 0.3), 0.2},                 // 0.85
        {99, 0.1 * std::cos(0.3 / 0.3), 0.2},                  // the last frame: cos(1)
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("age " + std::to_string(row.age + 1) + " of 100 after the step");
        node.vortices.reset();
        Vortex& v = add({0, 0, 0});
        v.age = row.age;
        moveVortices(node);
        EXPECT_NEAR(v.radius, row.radius, 1e-15);
        EXPECT_NEAR(v.area, row.area, 1e-15);
    }
}

TEST_F(VortexMotion, GrowsWhileYoungAndFadesWhenOld) {
    Vortex& young = add({0, 0, 0});
    Vortex& old = add({10, 0, 0});
    young.age = 20;  // 21 / 100 after the step
    old.age = 79;    // 80 / 100 after the step
    moveVortices(node);
    EXPECT_DOUBLE_EQ(young.radius, 0.1 * 1.01);
    EXPECT_DOUBLE_EQ(young.area, 0.2 * 1.0001);
    EXPECT_DOUBLE_EQ(old.radius, 0.1 * std::cos((0.8 - 0.7) / 0.3));
    EXPECT_DOUBLE_EQ(old.area, 0.2);
}

TEST_F(VortexMotion, ALifeSpanOfZeroMovesOnceAndIsRemovedByTheNextExpiry) {
    Vortex& v = add({0, 0, 0});
    v.lifeSpan = 0;
    v.age = 0;
    add({5, 0, 0});
    moveVortices(node);
    EXPECT_EQ(v.age, 1u);
    EXPECT_TRUE(std::isfinite(v.radius));  // no ratio of 1 / 0
    expireVortices(node);
    ASSERT_NE(node.vortices, nullptr);
    EXPECT_EQ(node.vortices->position.x, 5.0);
    EXPECT_EQ(node.vortices->next, nullptr);
}

TEST_F(VortexMotion, ACeilingStopsTheRise) {
    // Rise 0.3 / 20 × 10 = 0.15 from 0.95: the ceiling at 1 turns the 0.1 overshoot back down.
    addStaticSquare(ceiling(1.0));
    Vortex& v = add({0.25, 0.95, -0.25}, 10.0);
    moveVortices(node);
    EXPECT_NEAR(v.position.y, 0.9, 1e-12);
    EXPECT_NEAR(v.velocity.y, 0.15, 1e-12);  // the velocity keeps the step itself
}

TEST_F(VortexMotion, AMovingFloorThrowsTheVortexUpBeforeItRises) {
    // The floor rose from −1 to 0 over the vortex at −0.5: thrown out to 0.5, then the rise
    // of 0.3 / 20 is added.
    auto mesh = std::make_unique<CollisionMesh>();
    std::vector<MeshPolygon> before, now;
    before.push_back(testing::groundSquare(-1.0));
    now.push_back(testing::groundSquare(0.0));
    testing::pushBuild(*mesh, testing::buildOf(std::move(before)));
    testing::pushBuild(*mesh, testing::buildOf(std::move(now)));
    mesh->staticObject = 0;
    insertCollisionMesh(std::move(mesh));

    Vortex& v = add({0.25, -0.5, -0.25});
    moveVortices(node);
    EXPECT_NEAR(v.position.y, 0.5 + 0.015, 1e-12);
    EXPECT_DOUBLE_EQ(v.velocity.y, 0.015);
}

TEST_F(VortexMotion, AVortexWithoutOwnerOnlyAges) {
    Vortex& v = add({1, 2, 3});
    v.owner = nullptr;
    v.age = 4;
    moveVortices(node);
    EXPECT_EQ(v.position, Vector3(1, 2, 3));
    EXPECT_EQ(v.age, 5u);
}

TEST_F(VortexMotion, KillObjectsAreIgnored) {
    addStaticSquare(ceiling(1.0), 1.0, 1);
    Vortex& v = add({0.25, 0.95, -0.25}, 10.0);
    moveVortices(node);
    EXPECT_NEAR(v.position.y, 1.1, 1e-12);  // straight through
    // A bounce object beyond the kill object still deflects it on the next frame's path.
    addStaticSquare(ceiling(1.2));
    moveVortices(node);
    EXPECT_NEAR(v.position.y, 1.2 - (1.1 + 0.15 - 1.2), 1e-12);
}

TEST_F(VortexMotion, AVortexTrappedBetweenTwoSurfacesStopsAfterEightPasses) {
    // A floor at 0 and a ceiling at 0.1 that each throw back twice the overshoot: every pass
    // bounces farther, for ever. The motion gives up after 8 passes of the path test.
    addStaticSquare(testing::groundSquare(0.0), 2.0);
    addStaticSquare(ceiling(0.1), 2.0);
    Vortex& v = add({0.25, 0.05, -0.25}, 10.0);  // steps 0.15 up, into the ceiling
    moveVortices(node);

    Particle probe;
    probe.position = {0.25, 0.2, -0.25};
    Vector3 prev{0.25, 0.05, -0.25};
    for (int pass = 0; pass < 8; ++pass) ASSERT_EQ(collideAlongPath(probe, prev), 1);
    EXPECT_EQ(v.position, probe.position);
    EXPECT_TRUE(std::isfinite(v.position.y));
}

// ---------------------------------------------------------------------------------------------
// Births on the emitter's polygons

class VortexBirth : public testing::SimScene {};

TEST_F(VortexBirth, ProbabilityZeroBearsNothingAndDrawsNothing) {
    ObjectInstance& e = emitterOn(addObject("emitter", testing::meshOf({testing::squareAt(0)})));
    e.vortexProbability = 0.0;
    FrameNode previous(0), next(1);
    RandomGenerator reference = *e.vortexRandom;
    birthVortices(next, previous, e);
    EXPECT_EQ(next.vortices, nullptr);
    EXPECT_EQ(e.vortexRandom->nextWord(), reference.nextWord());
}

TEST_F(VortexBirth, ABirthDrawsInItsFixedOrder) {
    // Probability 1: the first test always passes, the second (1 − 1 = 0) never does.
    host::Item& item = addObject("emitter", testing::meshOf({testing::squareAt(2, 0.5, 3)}));
    ObjectInstance& e = emitterOn(item);
    e.vortexProbability = 1.0;
    FrameNode previous(0), next(1);
    RandomGenerator reference = *e.vortexRandom;
    birthVortices(next, previous, e);

    ASSERT_NE(next.vortices, nullptr);
    ASSERT_EQ(next.vortices->next, nullptr);
    const Vortex& v = *next.vortices;

    ASSERT_LT(reference.uniform(), 1.0);  // the birth test
    const auto polygon = pickPolygon(e.meshInfo, reference, nullptr, e.weightCutOff, 0.0f);
    ASSERT_NE(polygon, nullptr);
    Vector3 position = randomPoint(reference, *polygon);
    const double area = 0.4 / 2.0 * reference.uniformRange(0.5, 1.5);
    position.y += area / 3.0;
    double spin = 0.1 / 5.0 * reference.uniformRange(0.5, 1.5);
    if (reference.uniform() > 0.85) spin = -spin;
    const double speed = 1.1 * 0.4 * reference.uniformRange(1.0, 1.8);
    reference.uniform();  // the second birth test, failed

    EXPECT_EQ(v.position, position);
    EXPECT_GE(v.position.x, 2.0);
    EXPECT_LE(v.position.x, 3.0);
    EXPECT_EQ(v.area, area);
    EXPECT_EQ(v.spin, spin);
    EXPECT_EQ(v.speed, speed);
    EXPECT_EQ(v.radius, 0.1);
    EXPECT_EQ(v.lifeSpan, 90u);
    EXPECT_EQ(v.age, 0u);
    EXPECT_EQ(v.velocity, Vector3(0, 0.01, 0));
    EXPECT_EQ(v.axis, Vector3(0, 1, 0));
    EXPECT_EQ(v.owner, &e);
    EXPECT_EQ(e.vortexRandom->nextWord(), reference.nextWord());
}

// A hundred births a frame, for five seeds, each replayed from the rule with its own numbers:
// area = "Turbulence Area" / 2 × a draw in 1 ± the variation, raised by a third of itself;
// spin = "Turbulence Spin" / 5 × a draw in 1 ± its variation, turned round when the next draw
// is above 0.85; speed = heat propagation × 0.4 × a draw in 1 .. 1.8. So many sign draws fall
// near 0.85 that a border moved by a hundredth turns some spin the wrong way.
TEST_F(VortexBirth, EveryBirthOfAFrameFollowsTheRule) {
    int turned = 0, births = 0;
    for (const std::int32_t seed : {1, 2, 3, 256, 9999}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        instances.clear();
        ObjectInstance& e = emitterOn(addObject("emitter " + std::to_string(seed), testing::meshOf({testing::squareAt(2, 0.5, 3)})), seed);
        e.vortexProbability = 100.0;
        e.vortexArea = 0.6;
        e.areaVariation = 0.3;
        e.vortexSpin = 0.25;
        e.spinVariation = 0.4;
        e.heatPropagation = 1.7;
        FrameNode previous(0), next(1);
        RandomGenerator reference = *e.vortexRandom;
        birthVortices(next, previous, e);

        struct Born {
            Vector3 position;
            double area, spin, speed;
        };
        std::vector<Born> expected;
        for (int j = 0; j < 100; ++j) {
            ASSERT_LT(reference.uniform(), 100.0 - j);  // the birth test passes for every j below 100
            const auto polygon = pickPolygon(e.meshInfo, reference, nullptr, e.weightCutOff, 0.0f);
            ASSERT_NE(polygon, nullptr);
            Born b;
            b.position = randomPoint(reference, *polygon);
            b.area = 0.6 / 2.0 * reference.uniformRange(0.7, 1.3);
            b.position.y += b.area / 3.0;
            b.spin = 0.25 / 5.0 * reference.uniformRange(0.6, 1.4);
            if (reference.uniform() > 0.85) b.spin = -b.spin;
            b.speed = 1.7 * 0.4 * reference.uniformRange(1.0, 1.8);
            expected.push_back(b);
        }
        reference.uniform();  // the 101st birth test (100 truncated, plus 1), which fails
        // The first born heads the list; each later one is inserted right after the head.
        std::vector<const Vortex*> list;
        for (const Vortex* v = next.vortices.get(); v; v = v->next.get()) list.push_back(v);
        ASSERT_EQ(list.size(), 100u);
        for (int j = 0; j < 100; ++j) {
            const Vortex& v = *list[j == 0 ? 0 : 100 - j];
            const Born& b = expected[static_cast<std::size_t>(j)];
            EXPECT_EQ(v.position, b.position) << "birth " << j << ": position, raised by a third of the area";
            EXPECT_EQ(v.area, b.area) << "birth " << j << ": area";
            EXPECT_EQ(v.spin, b.spin) << "birth " << j << ": spin, turned round above 0.85";
            EXPECT_EQ(v.speed, b.speed) << "birth " << j << ": speed";
            turned += b.spin < 0.0;
            ++births;
        }
        EXPECT_EQ(e.vortexRandom->nextWord(), reference.nextWord());
        if (HasFailure()) return;
    }
    // About 15 % turn round: the rule's border, not one the replay made up.
    EXPECT_GT(turned, births / 10);
    EXPECT_LT(turned, births / 5);
}

TEST_F(VortexBirth, NewVorticesFollowTheCopiedHead) {
    ObjectInstance& e = emitterOn(addObject("emitter", testing::meshOf({testing::squareAt(0)})));
    e.vortexProbability = 2.0;  // two births every frame (the third test needs u < 0)
    FrameNode previous(0), next(1);
    previous.vortices = listOf(3, nullptr);
    birthVortices(next, previous, e);
    // The copy 1, 3, 2, then each birth right after the head.
    std::vector<double> areas = areasOf(next.vortices.get());
    ASSERT_EQ(areas.size(), 5u);
    EXPECT_EQ(areas[0], 1.0);
    EXPECT_EQ(areas[3], 3.0);
    EXPECT_EQ(areas[4], 2.0);
    EXPECT_EQ(next.vortices->next->owner, &e);
    EXPECT_EQ(next.vortices->next->next->owner, &e);

    // A second emitter adds to the list already there; nothing is copied twice.
    ObjectInstance& f = emitterOn(addObject("other", testing::meshOf({testing::squareAt(5)})));
    f.vortexProbability = 1.0;
    birthVortices(next, previous, f);
    areas = areasOf(next.vortices.get());
    ASSERT_EQ(areas.size(), 6u);
    EXPECT_EQ(next.vortices->next->owner, &f);
}

TEST_F(VortexBirth, AboutOneBirthPerFiveFramesAtProbabilityPointTwo) {
    ObjectInstance& e = emitterOn(addObject("emitter", testing::meshOf({testing::squareAt(0)})));
    int births = 0;
    for (int frame = 0; frame < 1000; ++frame) {
        FrameNode previous(frame), next(frame + 1);
        birthVortices(next, previous, e);
        births += next.vortices ? 1 : 0;
    }
    // 200 expected; the binomial spread is about 13.
    EXPECT_GT(births, 150);
    EXPECT_LT(births, 250);
}

TEST_F(VortexBirth, NoPolygonNoBirth) {
    ObjectInstance& empty = emitterOn(addObject("empty", host::Mesh{}));
    ObjectInstance& none = emitterOn(scene.addItem("null"));
    for (ObjectInstance* e : {&empty, &none}) {
        e->vortexProbability = 3.0;
        FrameNode previous(0), next(1);
        birthVortices(next, previous, *e);
        EXPECT_EQ(next.vortices, nullptr);
    }
}

// A probability far beyond any scene's (set directly, or through an envelope the host passes
// unchecked) bears the limit's births in one frame step and returns: one birth test per unit
// would otherwise run for ever and grow the list to gigabytes. Infinity and NaN behave too.
TEST_F(VortexBirth, AHugeProbabilityBearsAtMostTheLimitPerFrame) {
    ObjectInstance& e = emitterOn(addObject("emitter", testing::meshOf({testing::squareAt(0)})));
    const struct {
        double probability;
        std::size_t births;
    } cases[] = {{1e9, 100}, {1e308, 100}, {INFINITY, 100}, {100.0, 100}, {NAN, 0}};
    for (const auto& c : cases) {
        e.vortexProbability = c.probability;
        FrameNode previous(0), next(1);
        birthVortices(next, previous, e);
        EXPECT_EQ(areasOf(next.vortices.get()).size(), c.births) << c.probability;
    }
}

}  // namespace
}  // namespace veltra
