#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "collision/collision_mesh.h"
#include "sim/collision_response.h"
#include "sim/particle_store.h"
#include "tests/collision/mesh_builder.h"
#include "tests/support/test_helpers.h"

namespace veltra {
namespace {

using testing::buildOf;
using testing::groundSquare;
using testing::particleAt;
using testing::pushBuild;

// A particle on its way: age 3 of a 40-frame life, moving by (0.5, 0.25, 0.125) a frame.
const testing::ParticleSpec moving{.velocity = {0.5, 0.25, 0.125}, .age = 3, .lifeSpan = 40};

// Points off the squares' V0–V2 diagonal (x = z), which belongs to neither triangle half.
constexpr double px = 0.25;
constexpr double pz = -0.25;

// Owns the module-wide mesh list: every case starts and ends with no collision object.
class CollisionResponse : public ::testing::Test {
protected:
    void SetUp() override { resetCollisionMeshState(); }
    void TearDown() override { resetCollisionMeshState(); }

    // A static ground square at height y facing up, inserted at the front of the list.
    static CollisionMesh* staticGround(double y, int32_t kill = 0) {
        auto mesh = std::make_unique<CollisionMesh>();
        pushBuild(*mesh, buildOf(vec(groundSquare(y))));
        mesh->killParticles = kill;
        return insertCollisionMesh(std::move(mesh));
    }

    // A moving ground square that rose from `from` to `to` during the frame, its centre moved
    // sideways by `offset`.
    static CollisionMesh* risingGround(double from, double to, int32_t kill = 0,
                                       Vector3 offset = {}) {
        auto mesh = std::make_unique<CollisionMesh>();
        MeshPolygon before = groundSquare(from);
        MeshPolygon now = groundSquare(to);
        before.translate(offset);
        now.translate(offset);
        pushBuild(*mesh, buildOf(vec(std::move(before))));
        pushBuild(*mesh, buildOf(vec(std::move(now))));
        mesh->staticObject = 0;
        mesh->killParticles = kill;
        return insertCollisionMesh(std::move(mesh));
    }

    static std::vector<MeshPolygon> vec(MeshPolygon polygon) {
        std::vector<MeshPolygon> list;
        list.push_back(std::move(polygon));
        return list;
    }

    static void expectUnchanged(const Particle& p, const Particle& before) {
        EXPECT_EQ(p.position, before.position);
        EXPECT_EQ(p.velocity, before.velocity);
        EXPECT_EQ(p.age, before.age);
        EXPECT_EQ(p.killed, before.killed);
    }
};

TEST_F(CollisionResponse, NothingHappensWithoutEnabledObjects) {
    // A downward step through y = 0, and a point a rising floor sweeps over.
    const Particle start = particleAt({px, -1, pz}, moving);
    for (bool withDisabledObjects : {false, true}) {
        SCOPED_TRACE(withDisabledObjects ? "all objects disabled" : "no objects");
        resetCollisionMeshState();
        if (withDisabledObjects) {
            staticGround(0)->collisionEnabled = 0;
            risingGround(-2, 0)->collisionEnabled = 0;
        }
        Particle p = start;
        Vector3 prev{px, 1, pz};
        EXPECT_EQ(collideAlongPath(p, prev), 0);
        expectUnchanged(p, start);
        EXPECT_EQ(prev, Vector3(px, 1, pz));

        p = particleAt({px, -0.5, pz}, moving);
        const Particle inPlace = p;
        prev = {};
        EXPECT_EQ(collideInPlace(p, prev), 0);
        expectUnchanged(p, inPlace);
        EXPECT_EQ(prev, Vector3());
    }
}

TEST_F(CollisionResponse, PathBounceMovesToHitPlusResponse) {
    staticGround(0);
    Particle p = particleAt({px, -1, pz}, moving);
    Vector3 prev{px, 1, pz};
    ASSERT_EQ(collideAlongPath(p, prev), 1);
    // Overshoot 1 below the floor: with bounce and slide 1 the response is 1 straight up (a
    // vertical step has no slide part).
    EXPECT_EQ(prev, Vector3(px, 0, pz));
    EXPECT_EQ(p.velocity, Vector3(0, 1, 0));
    EXPECT_EQ(p.position, Vector3(px, 1, pz));
    EXPECT_EQ(p.killed, 0);
    EXPECT_EQ(p.age, 3);
}

TEST_F(CollisionResponse, StaticObjectsAreSkippedInPlaceButStopPaths) {
    // A floor that rose from −1 to 0 passed over a particle resting at −0.5.
    CollisionMesh* floor = risingGround(-1, 0);
    for (int32_t isStatic : {1, 0}) {
        SCOPED_TRACE(isStatic ? "static" : "moving");
        floor->staticObject = isStatic;
        Particle p = particleAt({px, -0.5, pz}, moving);
        Vector3 prev;
        const int result = collideInPlace(p, prev);
        if (isStatic) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(p.position, Vector3(px, -0.5, pz));
        } else {
            // Hit at the floor's crossing (0), overshoot 0.5, pushed 0.5 out of it.
            EXPECT_EQ(result, 1);
            EXPECT_EQ(prev, Vector3(px, 0, pz));
            EXPECT_EQ(p.position, Vector3(px, 0.5, pz));
        }
        // The path test ignores the flag: a step down through the floor is stopped either way.
        Particle q = particleAt({px, -1, pz}, moving);
        Vector3 from{px, 1, pz};
        EXPECT_EQ(collideAlongPath(q, from), 1);
    }
}

TEST_F(CollisionResponse, NearestHitOfTwoObjectsDecidesInEitherListOrder) {
    // A step from y = 1 down to −1 crosses floors at 0 (distance 1) and at −0.5 (distance 1.5).
    for (bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst ? "near object first in the list" : "near object last");
        resetCollisionMeshState();
        // The list is newest first.
        if (nearFirst) {
            staticGround(-0.5);
            staticGround(0);
        } else {
            staticGround(0);
            staticGround(-0.5);
        }
        Particle p = particleAt({px, -1, pz}, moving);
        Vector3 prev{px, 1, pz};
        ASSERT_EQ(collideAlongPath(p, prev), 1);
        EXPECT_EQ(prev, Vector3(px, 0, pz));            // the floor at 0
        EXPECT_EQ(p.position, Vector3(px, 1, pz));      // its overshoot 1 (the other's is 0.5)
    }
}

TEST_F(CollisionResponse, KillAndBounceNearestWins) {
    struct Case {
        const char* name;
        double killHeight;
        double bounceHeight;
        bool killed;
    };
    const Case cases[] = {
        {"kill nearer", 0.0, -0.5, true},
        {"bounce nearer", -0.5, 0.0, false},
    };
    for (const Case& c : cases) {
        for (bool killFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (killFirst ? ", kill first" : ", bounce first"));
            resetCollisionMeshState();
            if (killFirst) {
                staticGround(c.bounceHeight);
                staticGround(c.killHeight, 1);
            } else {
                staticGround(c.killHeight, 1);
                staticGround(c.bounceHeight);
            }
            Particle p = particleAt({px, -1, pz}, moving);
            Vector3 prev{px, 1, pz};
            const int result = collideAlongPath(p, prev);
            if (c.killed) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(p.killed, 1);
                EXPECT_EQ(p.velocity, Vector3());
                EXPECT_EQ(p.age, 41);  // life span + 1: compaction removes it
                EXPECT_EQ(p.position, Vector3(px, -1, pz));  // stays where it was
                EXPECT_EQ(prev, Vector3(px, 1, pz));
            } else {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(p.killed, 0);
                EXPECT_EQ(p.age, 3);
                EXPECT_EQ(prev, Vector3(px, 0, pz));
            }
        }
    }
}

TEST_F(CollisionResponse, AKilledParticleIsLeftAlone) {
    staticGround(0);
    risingGround(-1, 0);
    Particle p = particleAt({px, -0.5, pz}, moving);
    p.killed = 1;
    const Particle before = p;
    Vector3 prev{px, 1, pz};
    EXPECT_EQ(collideInPlace(p, prev), 0);
    EXPECT_EQ(collideAlongPath(p, prev), 0);
    expectUnchanged(p, before);
    EXPECT_EQ(prev, Vector3(px, 1, pz));
}

TEST_F(CollisionResponse, ACandidateAtDistanceZeroGivesWayToAnyLaterHit) {
    // In place, distances are measured from the origin. Floor A rose from −1 to 0 over a
    // particle at −0.5 and meets it at the origin itself (distance 0); floor B rose from −2 to
    // 0.5 and meets it at 0.5, farther away.
    struct Case {
        const char* name;
        bool aFirst;
        double expectedHitY;
    };
    const Case cases[] = {
        // A's zero distance counts as "no candidate yet": the later B replaces it.
        {"zero-distance hit first", true, 0.5},
        // B first: A is nearer than B and wins as usual.
        {"zero-distance hit last", false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetCollisionMeshState();
        // The particle stands on the vertical through the origin, which must be A's hit point
        // exactly; the squares are moved off it so that it misses their diagonal.
        const Vector3 offset{-px, 0, -pz};
        if (c.aFirst) {
            risingGround(-2, 0.5, 0, offset);
            risingGround(-1, 0, 0, offset);
        } else {
            risingGround(-1, 0, 0, offset);
            risingGround(-2, 0.5, 0, offset);
        }
        Particle p = particleAt({0, -0.5, 0}, moving);
        Vector3 prev;
        ASSERT_EQ(collideInPlace(p, prev), 1);
        EXPECT_EQ(prev, Vector3(0, c.expectedHitY, 0));
    }
}

}  // namespace
}  // namespace veltra
