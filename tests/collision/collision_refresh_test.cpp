// Building collision meshes from the host: a test-local stand-in for the object-info service
// and its mesh information, just enough for refresh (counts, scans, sizes, vertices, final
// point positions, giving a mesh back).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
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
    // The points the point scan gives, in its order (repeats and gaps allowed); empty: every
    // point once, in order.
    std::vector<int> scanned;
};

// Where the host puts a point it does not have (a polygon naming a point index past the end).
constexpr Vector3 kNowhere{7.0, -7.0, 7.0};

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
        const FakeMesh& m = meshOf(self);
        if (!m.scanned.empty()) {
            for (const int i : m.scanned) {
                if (int stop = visit(data, pointId(i))) return stop;
            }
            return 0;
        }
        for (std::size_t i = 0; i < m.points.size(); ++i) {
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
        const std::vector<Vector3>& points = meshOf(self).points;
        const std::size_t i = static_cast<std::size_t>(indexOf(point));
        const Vector3& p = i < points.size() ? points[i] : kNowhere;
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


// The rebuild with the topology memo against the plain rebuild (every corner's position asked
// of the host), fed the same host mesh as it changes between refreshes: the builds must be the
// same to the bit, whatever changed.
class RememberedTopology : public CollisionRefresh {
protected:
    static bool sameBits(const Vector3& a, const Vector3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    // Both items get `shape`; item 1 is rebuilt with the memo, item 2 plainly.
    void rebuildBoth(const FakeMesh& shape, const std::string& step) {
        objects.meshes[item(1)] = shape;
        objects.meshes[item(2)] = shape;
        collisionMeshesCurrent = 0;
        refresh(item(1), &objectFuncs);
        const int32_t rememberedPoints = scannedPointCount;
        refreshPlain(item(2), &objectFuncs);
        SCOPED_TRACE(step);
        EXPECT_EQ(rememberedPoints, scannedPointCount);
        expectSameBuild(*remembered, *plain);
    }

    static void expectSameBuild(const CollisionMesh& a, const CollisionMesh& b) {
        ASSERT_EQ(a.polygonCount, b.polygonCount);
        EXPECT_EQ(a.scanIndex, b.scanIndex);
        EXPECT_EQ(a.previousPolygonCount, b.previousPolygonCount);
        EXPECT_TRUE(sameBits(a.boxMin, b.boxMin) && sameBits(a.boxMax, b.boxMax));
        EXPECT_TRUE(sameBits(a.previousBoxMin, b.previousBoxMin) && sameBits(a.previousBoxMax, b.previousBoxMax));
        for (int32_t i = 0; i < a.polygonCount; ++i) {
            const MeshPolygon& pa = a.polygons[i];
            const MeshPolygon& pb = b.polygons[i];
            ASSERT_EQ(pa.vertexCount, pb.vertexCount) << "polygon " << i;
            EXPECT_EQ(pa.polygonId, pb.polygonId) << "polygon " << i;
            EXPECT_TRUE(sameBits(pa.normal, pb.normal)) << "polygon " << i;
            for (int32_t k = 0; k < pa.vertexCount; ++k) {
                EXPECT_TRUE(sameBits(pa.vertices[k], pb.vertices[k])) << "polygon " << i << " corner " << k;
            }
        }
    }

    void SetUp() override {
        CollisionRefresh::SetUp();
        plain = addMesh(2);
        remembered = addMesh(1);
        plain->staticObject = 0;
        remembered->staticObject = 0;
    }

    CollisionMesh* plain = nullptr;
    CollisionMesh* remembered = nullptr;
};

TEST_F(RememberedTopology, BuildsWhatThePlainRebuildBuildsAsTheMeshChanges) {
    std::mt19937 random(2024);
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(std::max(1, n))); };
    // Coordinates on a grid of 1/8, so that the host's single precision keeps them.
    auto coordinate = [&below] { return (below(161) - 80) / 8.0; };
    auto point = [&] { return Vector3(coordinate(), coordinate(), coordinate()); };

    FakeMesh shape;
    for (int i = 0; i < 40; ++i) shape.points.push_back(point());
    for (int i = 0; i < 30; ++i) shape.polygons.push_back({below(40), below(40), below(40)});

    // What can change between two refreshes of a moving mesh, one kind per step.
    const std::vector<std::pair<const char*, std::function<void(FakeMesh&)>>> changes = {
        {"nothing", [](FakeMesh&) {}},
        {"every point moves", [&](FakeMesh& m) {
             const Vector3 by = point();
             for (Vector3& p : m.points) p = p + by;
         }},
        {"some points move", [&](FakeMesh& m) {
             for (int k = 0; k < 5; ++k) m.points[static_cast<std::size_t>(below(static_cast<int>(m.points.size())))] = point();
         }},
        {"a polygon is rewired", [&](FakeMesh& m) {
             if (m.polygons.empty()) return;
             for (int& v : m.polygons[static_cast<std::size_t>(below(static_cast<int>(m.polygons.size())))]) {
                 v = below(static_cast<int>(m.points.size()));
             }
         }},
        {"a polygon gains or loses corners", [&](FakeMesh& m) {
             if (m.polygons.empty()) return;
             std::vector<int>& p = m.polygons[static_cast<std::size_t>(below(static_cast<int>(m.polygons.size())))];
             p.resize(static_cast<std::size_t>(below(6)));  // 0 to 5 corners, degenerate ones too
             for (int& v : p) v = below(static_cast<int>(m.points.size()));
         }},
        {"a polygon repeats a corner", [&](FakeMesh& m) {
             if (m.polygons.empty()) return;
             std::vector<int>& p = m.polygons[static_cast<std::size_t>(below(static_cast<int>(m.polygons.size())))];
             if (p.size() >= 2) p[1] = p[0];
         }},
        {"a point is added", [&](FakeMesh& m) { m.points.push_back(point()); }},
        {"the last point goes (its corners name a point the host lacks)", [](FakeMesh& m) {
             if (m.points.size() > 3) m.points.pop_back();
         }},
        {"a polygon is added", [&](FakeMesh& m) {
             const int n = static_cast<int>(m.points.size());
             m.polygons.push_back({below(n), below(n), below(n), below(n)});
         }},
        {"a polygon goes", [&](FakeMesh& m) {
             if (!m.polygons.empty()) m.polygons.erase(m.polygons.begin() + below(static_cast<int>(m.polygons.size())));
         }},
        {"the point scan is reordered, repeats a point and leaves one out", [&](FakeMesh& m) {
             m.scanned.clear();
             for (int i = 0; i < static_cast<int>(m.points.size()); ++i) m.scanned.push_back(i);
             std::shuffle(m.scanned.begin(), m.scanned.end(), random);
             m.scanned.push_back(m.scanned.front());
             m.scanned.erase(m.scanned.begin() + 1);
         }},
        {"the point scan is whole again", [](FakeMesh& m) { m.scanned.clear(); }},
        {"the host miscounts its polygons", [&](FakeMesh& m) {
             m.countedPolygons = below(3) == 0 ? -1 : below(static_cast<int>(m.polygons.size()) + 3);
         }},
        {"everything is replaced by a mesh of the same counts", [&](FakeMesh& m) {
             for (Vector3& p : m.points) p = point();
             for (std::vector<int>& p : m.polygons) {
                 for (int& v : p) v = below(static_cast<int>(m.points.size()));
             }
         }},
        {"the mesh is emptied", [](FakeMesh& m) {
             m = FakeMesh{};
         }},
    };

    rebuildBoth(shape, "first build");
    for (int step = 0; step < 600; ++step) {
        const auto& [name, change] = changes[static_cast<std::size_t>(below(static_cast<int>(changes.size())))];
        change(shape);
        if (shape.points.size() < 3) {  // refill an emptied mesh, so that later steps have work
            for (int i = 0; i < 40; ++i) shape.points.push_back(point());
            for (int i = 0; i < 30; ++i) shape.polygons.push_back({below(40), below(40), below(40)});
        }
        rebuildBoth(shape, "step " + std::to_string(step) + ": " + name);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST_F(RememberedTopology, SameCountsButRewiredPolygonsAreReadAfresh) {
    // Two refreshes of one mesh, then the same counts with the polygons wired to other points:
    // the counts alone would let a stale topology through.
    FakeMesh shape = scene(0);
    rebuildBoth(shape, "first build");
    moveBy(shape, {0.5, 0.25, 0});
    rebuildBoth(shape, "moved");
    shape.polygons = {{3, 2, 1, 0}, {5, 6, 4}, {7, 2}};
    rebuildBoth(shape, "rewired");
    EXPECT_EQ(remembered->polygons[0].vertices[0], Vector3(1.5, 0.25, -1));
    EXPECT_EQ(remembered->polygons[2].vertices[0], Vector3(5.5, -1.75, 0.5));
    EXPECT_FALSE(remembered->topology.pointIds.empty());

    // A static mesh, rebuilt after a discard, keeps no memo once built.
    remembered->staticObject = 1;
    plain->staticObject = 1;
    remembered->discardBuild();
    plain->discardBuild();
    moveBy(shape, {-1, 0, 0.5});
    rebuildBoth(shape, "static after a discard");
    EXPECT_TRUE(remembered->topology.pointIds.empty());
    EXPECT_TRUE(remembered->topology.cornerIds.empty());
}

}  // namespace
}  // namespace veltra
