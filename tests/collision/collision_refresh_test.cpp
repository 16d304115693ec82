// Building collision meshes from the host: a test-local stand-in for the object-info service
// and its mesh information, just enough for refresh (counts, scans, sizes, vertices, final
// point positions, giving a mesh back).

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "collision/collision_mesh.h"
#include "tests/collision/mesh_builder.h"

namespace veltra {
namespace {

struct FakeMesh {
    std::vector<Vector3> points;             // final world positions (exact in single precision)
    std::vector<std::vector<int>> polygons;  // point indices per polygon
    int countedPolygons = -1;                // what numPolygons answers; −1: the true count
};

struct FakeObjects {
    std::map<LWItemID, FakeMesh> meshes;
    int fetches = 0;      // meshInfo calls
    int unfrozen = 0;     // of which with frozen = 0
    int live = 0;         // mesh informations handed out and not yet given back
};

FakeObjects* fake = nullptr;

LWPntID pointId(int index) { return reinterpret_cast<LWPntID>(static_cast<uintptr_t>(index) + 1); }
LWPolID polygonId(int index) { return reinterpret_cast<LWPolID>(static_cast<uintptr_t>(index) + 1); }
int indexOf(void* id) { return static_cast<int>(reinterpret_cast<uintptr_t>(id)) - 1; }
const FakeMesh& meshOf(LWMeshInfoID info) { return *static_cast<const FakeMesh*>(info->priv); }

LWMeshInfoID fetchMesh(LWItemID item, int frozen) {
    ++fake->fetches;
    if (frozen == 0) ++fake->unfrozen;
    auto found = fake->meshes.find(item);
    if (found == fake->meshes.end()) return nullptr;  // an item without geometry
    auto* info = new LWMeshInfo{};
    info->priv = &found->second;
    info->destroy = [](LWMeshInfoID self) {
        --fake->live;
        delete self;
    };
    info->numPoints = [](LWMeshInfoID self) { return static_cast<int>(meshOf(self).points.size()); };
    info->numPolygons = [](LWMeshInfoID self) {
        const FakeMesh& m = meshOf(self);
        return m.countedPolygons >= 0 ? m.countedPolygons : static_cast<int>(m.polygons.size());
    };
    info->scanPoints = [](LWMeshInfoID self, LWPntScanFunc* visit, void* data) {
        for (std::size_t i = 0; i < meshOf(self).points.size(); ++i) {
            if (int stop = visit(data, pointId(static_cast<int>(i)))) return stop;
        }
        return 0;
    };
    info->scanPolys = [](LWMeshInfoID self, LWPolScanFunc* visit, void* data) {
        for (std::size_t i = 0; i < meshOf(self).polygons.size(); ++i) {
            if (int stop = visit(data, polygonId(static_cast<int>(i)))) return stop;
        }
        return 0;
    };
    info->pntOtherPos = [](LWMeshInfoID self, LWPntID point, float position[3]) {
        const Vector3& p = meshOf(self).points.at(static_cast<std::size_t>(indexOf(point)));
        position[0] = static_cast<float>(p.x);
        position[1] = static_cast<float>(p.y);
        position[2] = static_cast<float>(p.z);
    };
    info->polType = [](LWMeshInfoID, LWPolID) -> LWID { return LWPOLTYPE_FACE; };
    info->polSize = [](LWMeshInfoID self, LWPolID polygon) {
        return static_cast<int>(meshOf(self).polygons.at(static_cast<std::size_t>(indexOf(polygon))).size());
    };
    info->polVertex = [](LWMeshInfoID self, LWPolID polygon, int i) {
        const auto& indices = meshOf(self).polygons.at(static_cast<std::size_t>(indexOf(polygon)));
        return pointId(indices.at(static_cast<std::size_t>(i)));
    };
    ++fake->live;
    return info;
}

const LWObjectFuncs objectFuncs{fetchMesh};

class CollisionRefresh : public ::testing::Test {
protected:
    void SetUp() override {
        resetCollisionMeshState();
        fake = &objects;
    }
    void TearDown() override {
        resetCollisionMeshState();
        EXPECT_EQ(objects.live, 0) << "every fetched mesh information is given back";
        fake = nullptr;
    }

    static LWItemID item(uintptr_t n) { return reinterpret_cast<LWItemID>(n); }

    CollisionMesh* addMesh(uintptr_t n) {
        auto mesh = std::make_unique<CollisionMesh>();
        mesh->itemId = item(n);
        return insertCollisionMesh(std::move(mesh));
    }

    // A 2 × 2 floor quad at height y (front up), a triangle standing above it facing +Z, a
    // two-point line, and one point that belongs to no polygon.
    static FakeMesh scene(double y) {
        FakeMesh m;
        m.points = {{-1, y, -1}, {-1, y, 1}, {1, y, 1}, {1, y, -1},  // floor
                    {0, y + 1, 0}, {0, y + 2, 0}, {1, y + 1, 0},     // triangle in z = 0
                    {5, y - 2, 0.5}};                                // stray point
        m.polygons = {{0, 1, 2, 3}, {4, 6, 5}, {0, 2}};
        return m;
    }

    static void moveBy(FakeMesh& m, Vector3 offset) {
        for (Vector3& p : m.points) p = p + offset;
    }

    FakeObjects objects;
};

TEST_F(CollisionRefresh, CopiesThePolygonsInWorldSpaceWithUnitNormals) {
    objects.meshes[item(1)] = scene(1);
    CollisionMesh* mesh = addMesh(1);
    refresh(item(1), &objectFuncs);

    EXPECT_EQ(objects.fetches, 1);
    EXPECT_EQ(objects.unfrozen, 0);  // final world positions need the frozen mesh
    EXPECT_NE(mesh->meshInfo, nullptr);
    ASSERT_NE(mesh->polygons, nullptr);
    ASSERT_EQ(mesh->polygonCount, 3);
    EXPECT_EQ(mesh->scanIndex, 3);
    EXPECT_EQ(mesh->previousPolygons, nullptr);  // the first build keeps no previous one

    const MeshPolygon& floor = mesh->polygons[0];
    EXPECT_EQ(floor.polygonId, polygonId(0));
    ASSERT_EQ(floor.vertexCount, 4);
    EXPECT_EQ(floor.vertices[2], Vector3(1, 1, 1));
    EXPECT_EQ(floor.normal, Vector3(0, 1, 0));
    // The triangle A (0,2,0), B (1,2,0), C (0,3,0): (C − B) × (A − B) = (0, 0, 1).
    EXPECT_EQ(mesh->polygons[1].normal, Vector3(0, 0, 1));
    // The line stays in the build with no normal.
    EXPECT_EQ(mesh->polygons[2].vertexCount, 2);
    EXPECT_EQ(mesh->polygons[2].normal, Vector3());

    // The stray point widens the box beyond the polygons: x up to 5, y down to −1.
    EXPECT_EQ(mesh->boxMin, Vector3(-1, -1, -1));
    EXPECT_EQ(mesh->boxMax, Vector3(5, 3, 1));
    EXPECT_EQ(scannedPointCount, 8);

    EXPECT_EQ(mesh->testPath({0.5, 2, 0.25}, {0.5, 0, 0.25}), kCollisionDeflect);
}

TEST_F(CollisionRefresh, BuildsNothingWhenNotDue) {
    objects.meshes[item(1)] = scene(0);
    CollisionMesh* mesh = addMesh(1);

    collisionMeshesCurrent = 1;  // already refreshed for this scene time
    refresh(item(1), &objectFuncs);
    EXPECT_EQ(objects.fetches, 0);
    collisionMeshesCurrent = 0;

    refresh(item(7), &objectFuncs);  // an item without a collision mesh
    EXPECT_EQ(objects.fetches, 0);

    mesh->collisionEnabled = 0;
    refresh(item(1), &objectFuncs);
    EXPECT_EQ(mesh->polygons, nullptr);
    mesh->collisionEnabled = 1;

    mesh->staticObject = 2;  // neither static nor moving
    refresh(item(1), &objectFuncs);
    EXPECT_EQ(mesh->polygons, nullptr);
}

TEST_F(CollisionRefresh, ItemWithoutGeometryStaysUnbuilt) {
    CollisionMesh* mesh = addMesh(2);  // the fake answers no mesh for item 2
    refresh(item(2), &objectFuncs);
    EXPECT_EQ(objects.fetches, 1);
    EXPECT_EQ(mesh->meshInfo, nullptr);
    EXPECT_EQ(mesh->polygons, nullptr);
    EXPECT_EQ(mesh->testPath({0, 1, 0}, {0, -1, 0}), kCollisionNotBuilt);
    EXPECT_EQ(mesh->testSweep({0, 0, 0}), kCollisionNone);
}

TEST_F(CollisionRefresh, StaticMeshKeepsItsFirstBuildWhileItsItemMoves) {
    objects.meshes[item(1)] = scene(0);
    CollisionMesh* mesh = addMesh(1);
    refresh(item(1), &objectFuncs);
    moveBy(objects.meshes[item(1)], {0, 5, 0});
    collisionMeshesCurrent = 0;  // a new scene time
    refresh(item(1), &objectFuncs);

    EXPECT_EQ(objects.fetches, 2);  // a fresh mesh information every refresh...
    EXPECT_EQ(objects.live, 1);     // ...the previous one given back
    EXPECT_EQ(mesh->polygons[0].vertices[0], Vector3(-1, 0, -1));
    EXPECT_EQ(mesh->previousPolygons, nullptr);
    EXPECT_EQ(mesh->testPath({0.5, 1, 0.25}, {0.5, -1, 0.25}), kCollisionDeflect);  // where it was
    EXPECT_EQ(mesh->testPath({0.5, 6, 0.25}, {0.5, 4, 0.25}), kCollisionNone);      // not where it is
}

TEST_F(CollisionRefresh, MovingMeshSweepsOverAStillParticle) {
    objects.meshes[item(1)] = scene(-0.5);
    CollisionMesh* mesh = addMesh(1);
    mesh->staticObject = 0;
    refresh(item(1), &objectFuncs);
    EXPECT_EQ(mesh->testSweep({0.25, 0, -0.5}), kCollisionNone);  // one build only

    moveBy(objects.meshes[item(1)], {0, 1, 0});  // the floor rises from y = −0.5 to 0.5
    collisionMeshesCurrent = 0;
    refresh(item(1), &objectFuncs);
    ASSERT_NE(mesh->previousPolygons, nullptr);
    EXPECT_EQ(mesh->previousPolygons[0].vertices[0], Vector3(-1, -0.5, -1));
    EXPECT_EQ(mesh->polygons[0].vertices[0], Vector3(-1, 0.5, -1));
    EXPECT_EQ(mesh->previousBoxMin, Vector3(-1, -2.5, -1));
    EXPECT_EQ(mesh->boxMin, Vector3(-1, -1.5, -1));

    // The particle at y = 0 was passed by the rising floor: pushed onto it (y = 0.5) and on by
    // the overshoot straight up.
    ASSERT_EQ(mesh->testSweep({0.25, 0, -0.5}), kCollisionDeflect);
    EXPECT_EQ(mesh->hitPoint, Vector3(0.25, 0.5, -0.5));
    EXPECT_EQ(mesh->response, Vector3(0, 0.5, 0));
}

TEST_F(CollisionRefresh, EachSweepCarriesAlongTheTwoLatestBuilds) {
    // A unit floor square with its first edge along +X at y = −2, then turned a quarter turn
    // (first edge along +Z) at y = −1, then turned back at y = 0. The sweeps after the second
    // build keep frames of both builds; after the third the particle must be carried from the
    // second placement to the third, not with frames kept from the first two.
    const auto square = [](double y, bool alongX) {
        FakeMesh m;
        m.points = alongX ? std::vector<Vector3>{{0, y, 0}, {1, y, 0}, {1, y, -1}, {0, y, -1}}
                          : std::vector<Vector3>{{0, y, 0}, {0, y, 1}, {1, y, 1}, {1, y, 0}};
        m.polygons = {{0, 1, 2, 3}};
        return m;
    };
    const auto build = [&](double y, bool alongX) {
        objects.meshes[item(1)] = square(y, alongX);
        collisionMeshesCurrent = 0;
        refresh(item(1), &objectFuncs);
    };
    const auto expectHit = [](const Vector3& got, const Vector3& want) {
        EXPECT_NEAR(got.x, want.x, 1e-12);
        EXPECT_NEAR(got.y, want.y, 1e-12);
        EXPECT_NEAR(got.z, want.z, 1e-12);
    };
    CollisionMesh* mesh = addMesh(1);
    mesh->staticObject = 0;
    build(-2, true);
    build(-1, false);
    // (0.75, −1.5, 0.5) sat at local (0.75, 0.5, 0.5) of the first square; carried with the turn
    // to (−0.5, −0.5, 0.75), the step back to it meets the second square at (0.125, −1, 0.625).
    ASSERT_EQ(mesh->testSweep({0.75, -1.5, 0.5}), kCollisionDeflect);
    expectHit(mesh->hitPoint, {0.125, -1, 0.625});

    build(0, true);
    // X = (0.5, −0.5, −0.25) sits at local (−0.25, 0.5, −0.5) of the second square; carried to the
    // third it is at (−0.25, 0.5, −0.5), and the step to X meets the floor at (0.125, 0, −0.375).
    ASSERT_EQ(mesh->testSweep({0.5, -0.5, -0.25}), kCollisionDeflect);
    expectHit(mesh->hitPoint, {0.125, 0, -0.375});
}

TEST_F(CollisionRefresh, RefreshAllBuildsOncePerSceneTime) {
    objects.meshes[item(1)] = scene(0);
    objects.meshes[item(2)] = scene(3);
    CollisionMesh* moving = addMesh(1);
    moving->staticObject = 0;
    CollisionMesh* still = addMesh(2);

    refreshAll(&objectFuncs);
    EXPECT_EQ(collisionMeshesCurrent, 1);
    EXPECT_EQ(objects.fetches, 2);
    refreshAll(&objectFuncs);  // another emitter drawn at the same scene time
    EXPECT_EQ(objects.fetches, 2);
    EXPECT_EQ(moving->previousPolygons, nullptr);

    collisionMeshesCurrent = 0;  // a collision object's new time
    refreshAll(&objectFuncs);
    EXPECT_EQ(objects.fetches, 4);
    EXPECT_NE(moving->previousPolygons, nullptr);
    EXPECT_EQ(still->previousPolygons, nullptr);
}

TEST_F(CollisionRefresh, DiscardedBuildIsRebuiltAndTheSweepWaitsForASecondBuild) {
    objects.meshes[item(1)] = scene(-0.5);
    CollisionMesh* mesh = addMesh(1);
    mesh->staticObject = 0;
    refresh(item(1), &objectFuncs);
    collisionMeshesCurrent = 0;
    refresh(item(1), &objectFuncs);
    ASSERT_NE(mesh->previousPolygons, nullptr);

    mesh->discardBuild();  // "Enable Collisions" turned off and on again
    moveBy(objects.meshes[item(1)], {0, 1, 0});
    collisionMeshesCurrent = 0;
    refresh(item(1), &objectFuncs);
    ASSERT_NE(mesh->polygons, nullptr);
    EXPECT_EQ(mesh->previousPolygons, nullptr);
    EXPECT_EQ(mesh->testSweep({0.25, 0, -0.5}), kCollisionNone);

    // A static mesh is rebuilt too after a discard.
    mesh->staticObject = 1;
    mesh->discardBuild();
    collisionMeshesCurrent = 0;
    refresh(item(1), &objectFuncs);
    EXPECT_NE(mesh->polygons, nullptr);
}

TEST_F(CollisionRefresh, PolygonCountThatDisagreesWithTheScanIsSafe) {
    // The host counts one polygon but scans three: the build keeps the one it has room for.
    FakeMesh undercounted = scene(0);
    undercounted.countedPolygons = 1;
    objects.meshes[item(1)] = undercounted;
    // The host counts five but scans three: the last two records stay empty.
    FakeMesh overcounted = scene(0);
    overcounted.countedPolygons = 5;
    objects.meshes[item(2)] = overcounted;

    CollisionMesh* under = addMesh(1);
    CollisionMesh* over = addMesh(2);
    refresh(item(1), &objectFuncs);
    refresh(item(2), &objectFuncs);

    EXPECT_EQ(under->polygonCount, 1);
    EXPECT_EQ(under->scanIndex, 1);
    EXPECT_EQ(under->polygons[0].vertexCount, 4);
    EXPECT_EQ(over->polygonCount, 5);
    EXPECT_EQ(over->scanIndex, 3);
    EXPECT_EQ(over->polygons[4].vertexCount, 0);
    EXPECT_EQ(over->testPath({0.5, 1, 0.25}, {0.5, -1, 0.25}), kCollisionDeflect);
}

}  // namespace
}  // namespace veltra
