#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "collision/collision_mesh.h"
#include "tests/collision/mesh_builder.h"
#include "tests/support/test_helpers.h"

namespace veltra {
namespace {

using testing::Build;
using testing::buildOf;
using testing::groundSquare;
using testing::polygonOf;
using testing::pushBuild;

using testing::expectNear;

const double rootHalf = std::sqrt(0.5);

// ---------------------------------------------------------------------------------------------
// Path test

TEST(CollisionMeshPath, WithoutABuildAnswersMinusOne) {
    CollisionMesh mesh;
    EXPECT_EQ(mesh.testPath({0, 1, 0}, {0, -1, 0}), kCollisionNotBuilt);
}

TEST(CollisionMeshPath, TakesTheCrossingNearestToTheStart) {
    // Two floors, the lower one first in the build: the step from y = 1 to y = −2 crosses both,
    // the upper floor at distance 1 from the start, the lower at distance 2.
    CollisionMesh mesh;
    std::vector<MeshPolygon> floors;
    floors.push_back(groundSquare(-1));
    floors.push_back(groundSquare(0));
    pushBuild(mesh, buildOf(std::move(floors)));
    ASSERT_EQ(mesh.testPath({0.25, 1, 0.5}, {0.25, -2, 0.5}), kCollisionDeflect);
    expectNear(mesh.hitPoint, {0.25, 0, 0.5});
    // Response from the upper floor, straight down: the overshoot of 2 turned straight up.
    expectNear(mesh.response, {0, 2, 0});
}

TEST(CollisionMeshPath, OfEquallyNearHitsTheEarlierPolygonWins) {
    // A floor (normal +Y) and a ramp y = x (normal (−1, 1, 0)/√2) meet the step straight down at
    // x = 0 in the same point (0, 0, 0.25), at the same distance 1 from the start. Their
    // responses differ, so the response shows which polygon won.
    auto ramp = [] { return polygonOf({{-1, -1, -1}, {-1, -1, 1}, {1, 1, 1}, {1, 1, -1}}); };
    const Vector3 p1(0, 1, 0.25), p2(0, -1, 0.25);
    struct Case {
        std::string name;
        bool floorFirst;
        Vector3 response;
    };
    // Floor: the overshoot of 1 along its normal, nothing to slide along. Ramp: bounce (−½√2,
    // ½√2, 0) plus a slide of 1 down the ramp (−½√2, −½√2, 0).
    const std::vector<Case> cases = {{"floor first", true, {0, 1, 0}},
                                     {"ramp first", false, {-2 * rootHalf, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MeshPolygon> polygons;
        polygons.push_back(c.floorFirst ? groundSquare(0) : ramp());
        polygons.push_back(c.floorFirst ? ramp() : groundSquare(0));
        CollisionMesh mesh;
        pushBuild(mesh, buildOf(std::move(polygons)));
        ASSERT_EQ(mesh.testPath(p1, p2), kCollisionDeflect);
        EXPECT_EQ(mesh.hitPoint, Vector3(0, 0, 0.25));
        expectNear(mesh.response, c.response);
    }
}

TEST(CollisionMeshPath, PassesFromBehindAndOutsideTheBox) {
    CollisionMesh mesh;
    std::vector<MeshPolygon> floor;
    floor.push_back(groundSquare(0));
    pushBuild(mesh, buildOf(std::move(floor)));
    mesh.response = {7, 7, 7};
    EXPECT_EQ(mesh.testPath({0.5, -1, 0.25}, {0.5, 1, 0.25}), kCollisionNone);  // from below
    EXPECT_EQ(mesh.testPath({3, 1, 0}, {3, -1, 0}), kCollisionNone);          // beside it
    EXPECT_EQ(mesh.response, Vector3(7, 7, 7));

    // The box is checked before any polygon: with a box that (wrongly) misses the floor, a step
    // through the floor is not even looked at.
    ASSERT_EQ(mesh.testPath({0.5, 1, 0.25}, {0.5, -1, 0.25}), kCollisionDeflect);
    mesh.boxMin = {5, 5, 5};
    mesh.boxMax = {6, 6, 6};
    EXPECT_EQ(mesh.testPath({0.5, 1, 0.25}, {0.5, -1, 0.25}), kCollisionNone);
}

TEST(CollisionMeshPath, KillMeshAnswersTwoAndKeepsTheResponse) {
    CollisionMesh mesh;
    mesh.killParticles = 1;
    mesh.response = {7, 7, 7};
    std::vector<MeshPolygon> floor;
    floor.push_back(groundSquare(0));
    pushBuild(mesh, buildOf(std::move(floor)));
    EXPECT_EQ(mesh.testPath({0.5, 1, 0.25}, {0.5, -1, 0.25}), kCollisionKill);
    expectNear(mesh.hitPoint, {0.5, 0, 0.25});
    EXPECT_EQ(mesh.response, Vector3(7, 7, 7));
}

// ---------------------------------------------------------------------------------------------
// Response

TEST(CollisionMeshResponse, BounceOutOfTheFaceAndSlideAlongIt) {
    // Floor facing +Y, hit at (0.5, 0, 0).
    struct Case {
        std::string name;
        Vector3 end;  // where the step ended, behind the floor
        double bounce, slide;
        Vector3 response;
    };
    const double l = std::sqrt(1.25);  // overshoot of the slanted step: |(0.5, −1, 0)|
    const std::vector<Case> cases = {
        // Straight into the surface: the overshoot of 0.5 goes straight back out, no slide.
        {"straight in", {0.5, -0.5, 0}, 1.0, 1.0, {0, 0.5, 0}},
        // Slanted: the overshoot's length both out of the face and on along +X.
        {"slanted", {1, -1, 0}, 1.0, 1.0, {l, l, 0}},
        {"slanted, half bounce, quarter slide", {1, -1, 0}, 0.5, 0.25, {0.25 * l, 0.5 * l, 0}},
        {"slanted, no bounce", {1, -1, 0}, 0.0, 1.0, {l, 0, 0}},
        {"slanted along -Z", {0.5, -2, -2}, 1.0, 0.5, {0, std::sqrt(8.0), -0.5 * std::sqrt(8.0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollisionMesh mesh;
        mesh.collisionBounce = c.bounce;
        mesh.collisionSlide = c.slide;
        mesh.hitPoint = {0.5, 0, 0};
        expectNear(mesh.computeResponse(c.end, groundSquare(0)), c.response);
    }
}

TEST(CollisionMeshResponse, BounceUsesTheUnitNormal) {
    CollisionMesh mesh;
    mesh.hitPoint = {0, 0, 0};
    MeshPolygon floor = groundSquare(0);
    floor.normal = {0, 5, 0};  // a record with a long normal bounces by the overshoot all the same
    expectNear(mesh.computeResponse({0, -2, 0}, floor), {0, 2, 0});
}

// ---------------------------------------------------------------------------------------------
// Sweep test

// A floor square that moved from `before` to `now` (heights) between two builds.
void moveFloor(CollisionMesh& mesh, double before, double now) {
    std::vector<MeshPolygon> a, b;
    a.push_back(groundSquare(before));
    b.push_back(groundSquare(now));
    pushBuild(mesh, buildOf(std::move(a)));
    pushBuild(mesh, buildOf(std::move(b)));
}

TEST(CollisionMeshSweep, RisingFloorSweepsOverAStillParticle) {
    // The floor rose from y = −0.5 to y = 0.5 past the particle at y = 0: carried with the floor
    // the particle would be at y = 1, so it is pushed to the floor (hit at y = 0.5) and on by the
    // overshoot 0.5 straight up.
    CollisionMesh mesh;
    moveFloor(mesh, -0.5, 0.5);
    ASSERT_EQ(mesh.testSweep({0.25, 0, -0.25}), kCollisionDeflect);
    expectNear(mesh.hitPoint, {0.25, 0.5, -0.25});
    expectNear(mesh.response, {0, 0.5, 0});
}

TEST(CollisionMeshSweep, TurningFloorCarriesTheParticleAlong) {
    // A unit floor square at y = −1 rose to y = 0 and turned a quarter turn about Y: its first
    // edge ran along +Z and now runs along +X. The particle X = (0.5, −0.5, −0.25) sat, relative
    // to the old square's first vertex and frame, at local (−0.25, 0.5, −0.5); carried along,
    // it would be at Y = (−0.25, 0.5, −0.5). The step Y → X crosses the new floor halfway, at
    // (0.125, 0, −0.375). (Had the turn been ignored, the hit would be at (0.5, 0, −0.25).)
    CollisionMesh mesh;
    std::vector<MeshPolygon> a, b;
    a.push_back(polygonOf({{0, -1, 0}, {0, -1, 1}, {1, -1, 1}, {1, -1, 0}}));
    b.push_back(polygonOf({{0, 0, 0}, {1, 0, 0}, {1, 0, -1}, {0, 0, -1}}));
    pushBuild(mesh, buildOf(std::move(a)));
    pushBuild(mesh, buildOf(std::move(b)));
    ASSERT_EQ(mesh.previousPolygons[0].normal, Vector3(0, 1, 0));
    ASSERT_EQ(mesh.polygons[0].normal, Vector3(0, 1, 0));

    const Vector3 x(0.5, -0.5, -0.25);
    ASSERT_EQ(mesh.testSweep(x), kCollisionDeflect);
    expectNear(mesh.hitPoint, {0.125, 0, -0.375});
    // Overshoot L = |X − hit| = |(0.375, −0.5, 0.125)|: L straight up plus L along the floor in
    // the direction (0.375, 0, 0.125).
    const double l = std::sqrt(0.375 * 0.375 + 0.25 + 0.125 * 0.125);
    const Vector3 along = Vector3(0.375, 0, 0.125).normalized();
    expectNear(mesh.response, Vector3(0, l, 0) + along * l);
}

TEST(CollisionMeshSweep, SilentWithoutTwoBuildsOrWhenNothingPassed) {
    CollisionMesh mesh;
    EXPECT_EQ(mesh.testSweep({0, 0, 0}), kCollisionNone);  // not built
    std::vector<MeshPolygon> first;
    first.push_back(groundSquare(0.5));
    pushBuild(mesh, buildOf(std::move(first)));
    EXPECT_EQ(mesh.testSweep({0, 0, 0}), kCollisionNone);  // first build only

    CollisionMesh falling;
    // Falling past the particle: it was behind the floor and ends in front, back to front.
    moveFloor(falling, 0.5, -0.5);
    EXPECT_EQ(falling.testSweep({0.25, 0, -0.5}), kCollisionNone);

    CollisionMesh still;
    moveFloor(still, 0.5, 0.5);
    EXPECT_EQ(still.testSweep({0.25, 0, -0.5}), kCollisionNone);

    CollisionMesh rising;
    moveFloor(rising, -0.5, 0.5);
    EXPECT_EQ(rising.testSweep({0.25, 0.75, -0.5}), kCollisionNone);  // above both placements
    EXPECT_EQ(rising.testSweep({3, 0, 0.25}), kCollisionNone);        // beside both boxes
}

TEST(CollisionMeshSweep, KillMeshAnswersTwo) {
    CollisionMesh mesh;
    mesh.killParticles = 1;
    mesh.response = {7, 7, 7};
    moveFloor(mesh, -0.5, 0.5);
    EXPECT_EQ(mesh.testSweep({0.25, 0, -0.25}), kCollisionKill);
    expectNear(mesh.hitPoint, {0.25, 0.5, -0.25});
    EXPECT_EQ(mesh.response, Vector3(7, 7, 7));
}

// After the host mesh was edited between two builds, element i of one build need not be
// element i of the other, and one build may be longer. Only elements present in both builds,
// with the same vertex count (three or more), are paired; nothing past either array is read.
TEST(CollisionMeshSweep, EditedMeshPairsOnlyWhatBothBuildsHave) {
    const Vector3 x(0.25, 0, -0.5);
    MeshPolygon far = polygonOf({{10, 0, 10}, {10, 0, 11}, {11, 0, 10}});

    struct Case {
        std::string name;
        std::vector<MeshPolygon> (*before)();
        std::vector<MeshPolygon> (*now)();
        int32_t result;
    };
    const std::vector<Case> cases = {
        {"polygon added: the new one has no previous placement",
         [] {
             std::vector<MeshPolygon> v;
             v.push_back(polygonOf({{10, 0, 10}, {10, 0, 11}, {11, 0, 10}}));
             return v;
         },
         [] {
             std::vector<MeshPolygon> v;
             v.push_back(polygonOf({{10, 0, 10}, {10, 0, 11}, {11, 0, 10}}));
             v.push_back(groundSquare(0.5));
             return v;
         },
         kCollisionNone},
        {"polygon removed: the remaining pair still sweeps",
         [] {
             std::vector<MeshPolygon> v;
             v.push_back(groundSquare(-0.5));
             v.push_back(polygonOf({{10, 0, 10}, {10, 0, 11}, {11, 0, 10}}));
             v.push_back(groundSquare(-3));
             return v;
         },
         [] {
             std::vector<MeshPolygon> v;
             v.push_back(groundSquare(0.5));
             return v;
         },
         kCollisionDeflect},
        {"triangle became a quad: not the same polygon",
         [] {
             std::vector<MeshPolygon> v;
             v.push_back(polygonOf({{-1, -0.5, -1}, {-1, -0.5, 1}, {1, -0.5, 1}}));
             return v;
         },
         [] {
             std::vector<MeshPolygon> v;
             v.push_back(groundSquare(0.5));
             return v;
         },
         kCollisionNone},
        {"two-vertex polygon became a quad",
         [] {
             std::vector<MeshPolygon> v;
             v.push_back(polygonOf({{-1, -0.5, -1}, {1, -0.5, 1}}));
             return v;
         },
         [] {
             std::vector<MeshPolygon> v;
             v.push_back(groundSquare(0.5));
             return v;
         },
         kCollisionNone},
        {"previous build empty",
         [] { return std::vector<MeshPolygon>(); },
         [] {
             std::vector<MeshPolygon> v;
             v.push_back(groundSquare(0.5));
             return v;
         },
         kCollisionNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollisionMesh mesh;
        pushBuild(mesh, buildOf(c.before()));
        pushBuild(mesh, buildOf(c.now()));
        // Let the boxes pass the particle whatever the builds hold.
        mesh.previousBoxMin = {-20, -20, -20};
        mesh.previousBoxMax = {20, 20, 20};
        EXPECT_EQ(mesh.testSweep(x), c.result);
    }
}

// ---------------------------------------------------------------------------------------------
// Module-wide list and drawing

class CollisionMeshList : public ::testing::Test {
protected:
    void SetUp() override { resetCollisionMeshState(); }
    void TearDown() override { resetCollisionMeshState(); }

    static LWItemID item(uintptr_t n) { return reinterpret_cast<LWItemID>(n); }

    static CollisionMesh* add(uintptr_t n) {
        auto mesh = std::make_unique<CollisionMesh>();
        mesh->itemId = item(n);
        return insertCollisionMesh(std::move(mesh));
    }
};

TEST_F(CollisionMeshList, StartsEmptyWithDrawingOn) {
    EXPECT_EQ(collisionMeshes, nullptr);
    EXPECT_EQ(collisionMeshesCurrent, 0);
    EXPECT_EQ(showCollisionMesh, 1);
    const CollisionMesh mesh;  // the defaults of a new mesh
    EXPECT_EQ(mesh.collisionSlide, 1.0);
    EXPECT_EQ(mesh.collisionBounce, 1.0);
    EXPECT_EQ(mesh.killParticles, 0);
    EXPECT_EQ(mesh.staticObject, 1);
    EXPECT_EQ(mesh.collisionEnabled, 1);
    EXPECT_EQ(mesh.simpleCollisions, 1);
    EXPECT_EQ(mesh.polygons, nullptr);
    EXPECT_EQ(mesh.previousPolygons, nullptr);
}

TEST_F(CollisionMeshList, NewestFirstFindAndRemoveOne) {
    CollisionMesh* a = add(1);
    CollisionMesh* b = add(2);
    CollisionMesh* c = add(3);
    ASSERT_EQ(collisionMeshes.get(), c);
    EXPECT_EQ(collisionMeshes->findById(item(1)), a);
    EXPECT_EQ(collisionMeshes->findById(item(2)), b);
    EXPECT_EQ(collisionMeshes->findById(item(9)), nullptr);

    EXPECT_TRUE(destroyCollisionMesh(b));  // the middle one alone: a stays
    EXPECT_EQ(collisionMeshes.get(), c);
    EXPECT_EQ(c->next.get(), a);
    EXPECT_EQ(collisionMeshes->findById(item(2)), nullptr);
    EXPECT_TRUE(destroyCollisionMesh(c));  // the first one
    EXPECT_EQ(collisionMeshes.get(), a);
    CollisionMesh stranger;
    EXPECT_FALSE(destroyCollisionMesh(&stranger));
    EXPECT_EQ(collisionMeshes.get(), a);
}

TEST_F(CollisionMeshList, DestroyingALongListDoesNotRecurse) {
    for (uintptr_t i = 1; i <= 300000; ++i) add(i);
    resetCollisionMeshState();  // one destruction of the first mesh takes all after it
    EXPECT_EQ(collisionMeshes, nullptr);
}

// Records the drawing calls of a custom-object access.
struct DrawRecord {
    int colours = 0;
    float lastColour[4] = {0, 0, 0, 0};
    std::vector<std::pair<Vector3, Vector3>> lines;
    std::vector<int> systems;
};

LWCustomObjAccess recordingAccess(DrawRecord& record) {
    LWCustomObjAccess access{};
    access.view = LWVIEW_PERSP;
    access.dispData = &record;
    access.setColor = [](void* data, const float rgba[4]) {
        auto& r = *static_cast<DrawRecord*>(data);
        ++r.colours;
        for (int i = 0; i < 4; ++i) r.lastColour[i] = rgba[i];
    };
    access.line = [](void* data, const double a[3], const double b[3], int csys) {
        auto& r = *static_cast<DrawRecord*>(data);
        r.lines.push_back({{a[0], a[1], a[2]}, {b[0], b[1], b[2]}});
        r.systems.push_back(csys);
    };
    return access;
}

TEST_F(CollisionMeshList, DrawsTheOutlineOfEveryBuiltPolygonInRed) {
    CollisionMesh* unbuilt = add(1);
    CollisionMesh* built = add(2);
    std::vector<MeshPolygon> polygons;
    polygons.push_back(polygonOf({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}));                       // 3 lines
    polygons.push_back(groundSquare(2));                                                    // 4 lines
    polygons.push_back(polygonOf({{0, 5, 0}, {0, 5, 1}, {1, 5, 1}, {1, 5, 0}, {0.5, 5, -1}}));  // 4
    polygons.push_back(polygonOf({{0, 9, 0}, {1, 9, 1}}));                                  // none
    pushBuild(*built, buildOf(std::move(polygons)));
    ASSERT_EQ(unbuilt->polygons, nullptr);

    DrawRecord record;
    const LWCustomObjAccess access = recordingAccess(record);
    drawAll(&access);
    EXPECT_EQ(record.colours, 4);  // once per polygon of the build
    EXPECT_EQ(record.lastColour[0], 1.0f);
    EXPECT_EQ(record.lastColour[1], 0.0f);
    EXPECT_EQ(record.lastColour[2], 0.0f);
    EXPECT_EQ(record.lastColour[3], 1.0f);
    ASSERT_EQ(record.lines.size(), 11u);
    for (int csys : record.systems) EXPECT_EQ(csys, LWCSYS_WORLD);
    // The triangle closes on its first vertex; the pentagon draws its first four as a closed quad.
    EXPECT_EQ(record.lines[0], std::make_pair(Vector3(0, 0, 0), Vector3(0, 0, 1)));
    EXPECT_EQ(record.lines[2], std::make_pair(Vector3(1, 0, 0), Vector3(0, 0, 0)));
    EXPECT_EQ(record.lines[10], std::make_pair(Vector3(1, 5, 0), Vector3(0, 5, 0)));

    showCollisionMesh = 0;  // the panels' switch hides every mesh
    DrawRecord hidden;
    const LWCustomObjAccess hiddenAccess = recordingAccess(hidden);
    drawAll(&hiddenAccess);
    EXPECT_EQ(hidden.colours, 0);
    EXPECT_TRUE(hidden.lines.empty());
}

TEST_F(CollisionMeshList, DiscardingBuildsKeepsSettings) {
    CollisionMesh* a = add(1);
    CollisionMesh* b = add(2);
    a->collisionBounce = 0.25;
    for (CollisionMesh* m : {a, b}) {
        std::vector<MeshPolygon> floor;
        floor.push_back(groundSquare(0));
        pushBuild(*m, buildOf(std::move(floor)));
    }
    discardAllBuilds();
    EXPECT_EQ(a->polygons, nullptr);
    EXPECT_EQ(b->polygons, nullptr);
    EXPECT_EQ(a->testPath({0.5, 1, 0.25}, {0.5, -1, 0.25}), kCollisionNotBuilt);
    EXPECT_EQ(a->collisionBounce, 0.25);
}

}  // namespace
}  // namespace veltra
