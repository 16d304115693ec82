// The polygon index only chooses which polygons the collision tests look at. Whatever the mesh
// and the query, the indexed tests must answer what the plain scans in build order answer, to
// the last bit: the same result, the same hit point, the same response, the same choice
// between equally near hits. Random meshes of every shape the tests can meet (slivers, folds,
// steep planes, duplicates, degenerate and non-finite polygons), random queries and the border
// cases (points exactly on polygons, on shared edges and vertices, far outside, empty builds).

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "collision/collision_mesh.h"
#include "collision/polygon_index.h"
#include "tests/collision/mesh_builder.h"

namespace veltra {
namespace {

using testing::buildOf;
using testing::polygonOf;
using testing::pushBuild;

bool sameBits(const Vector3& a, const Vector3& b) {
    return std::bit_cast<uint64_t>(a.x) == std::bit_cast<uint64_t>(b.x) &&
           std::bit_cast<uint64_t>(a.y) == std::bit_cast<uint64_t>(b.y) &&
           std::bit_cast<uint64_t>(a.z) == std::bit_cast<uint64_t>(b.z);
}

struct Answer {
    int32_t result = 0;
    Vector3 hitPoint;
    Vector3 response;
};

// One test on `mesh` from a known state of what it leaves behind.
Answer ask(CollisionMesh& mesh, const std::function<int32_t(CollisionMesh&)>& test) {
    mesh.hitPoint = Vector3(-7.0, -7.0, -7.0);
    mesh.response = Vector3(-9.0, -9.0, -9.0);
    Answer a;
    a.result = test(mesh);
    a.hitPoint = mesh.hitPoint;
    a.response = mesh.response;
    return a;
}

// The indexed test against the plain one; a miss leaves nothing to read but its result.
// Answers whether it was a hit.
bool expectSameAnswer(CollisionMesh& mesh, const std::function<int32_t(CollisionMesh&)>& indexed,
                      const std::function<int32_t(CollisionMesh&)>& plain, const std::string& what) {
    const Answer expected = ask(mesh, plain);
    const Answer got = ask(mesh, indexed);
    EXPECT_EQ(got.result, expected.result) << what;
    const bool hit = expected.result == kCollisionDeflect || expected.result == kCollisionKill;
    if (hit) {
        EXPECT_TRUE(sameBits(got.hitPoint, expected.hitPoint)) << what;
        EXPECT_TRUE(sameBits(got.response, expected.response)) << what;
    }
    return hit;
}

// Shapes of random polygons.
enum class Shape { triangles, quads, bentQuads, slivers, steep, mixed };

Vector3 randomIn(std::mt19937& random, double half) {
    std::uniform_real_distribution<double> u(-half, half);
    return {u(random), u(random), u(random)};
}

// A random polygon near `centre` of size about `size`.
MeshPolygon randomPolygon(std::mt19937& random, Shape shape, const Vector3& centre, double size) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    auto near = [&](double s) { return centre + Vector3(unit(random), unit(random), unit(random)) * s; };
    switch (shape) {
        case Shape::triangles:
            return polygonOf({near(size), near(size), near(size)});
        case Shape::quads: {
            // A planar quad: a parallelogram.
            const Vector3 a = near(size), b = near(size), c = near(size);
            return polygonOf({a, b, c, a + (c - b)});
        }
        case Shape::bentQuads:
            return polygonOf({near(size), near(size), near(size), near(size)});
        case Shape::slivers: {
            const Vector3 a = near(size), b = near(size);
            const Vector3 c = a + (b - a) * 0.5 + Vector3(unit(random), unit(random), unit(random)) * (size * 1e-9);
            return polygonOf({a, b, c});
        }
        case Shape::steep: {
            // Nearly parallel to the axis the triangle test drops first: a normal with a tiny x.
            const Vector3 a = near(size);
            const Vector3 b = a + Vector3(size, 1e-7 * unit(random) * size, 0);
            const Vector3 c = a + Vector3(unit(random) * size, 0, size);
            return polygonOf({a, b, c});
        }
        case Shape::mixed:
            break;
    }
    const Shape kinds[] = {Shape::triangles, Shape::quads, Shape::bentQuads, Shape::slivers, Shape::steep};
    return randomPolygon(random, kinds[std::uniform_int_distribution<int>(0, 4)(random)], centre, size);
}

// Polygons scattered through a cube of side 2, some of them copies of others (equal hits).
std::vector<MeshPolygon> scatteredMesh(std::mt19937& random, Shape shape, int count, double size) {
    std::vector<MeshPolygon> polygons;
    for (int i = 0; i < count; ++i) {
        if (i > 4 && i % 7 == 0) {
            // A copy of an earlier polygon: the same crossings at the same distances.
            const MeshPolygon& earlier = polygons[std::uniform_int_distribution<int>(0, i - 1)(random)];
            MeshPolygon copy;
            copy.allocateVertices(earlier.vertexCount);
            for (int32_t k = 0; k < earlier.vertexCount; ++k) copy.vertices[k] = earlier.vertices[k];
            copy.normal = earlier.normal;
            polygons.push_back(std::move(copy));
            continue;
        }
        polygons.push_back(randomPolygon(random, shape, randomIn(random, 1.0), size));
    }
    return polygons;
}

// A grid of unit quads (some split into triangles) on y = 0 with shared edges and vertices at
// whole coordinates: every segment through a whole coordinate meets edges and vertices exactly.
std::vector<MeshPolygon> gridMesh(int n, bool facingUp) {
    std::vector<MeshPolygon> polygons;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < n; ++k) {
            const double x = i - n / 2, z = k - n / 2;
            const Vector3 a(x, 0, z), b(x, 0, z + 1), c(x + 1, 0, z + 1), d(x + 1, 0, z);
            if ((i + k) % 3 == 0) {
                polygons.push_back(facingUp ? polygonOf({a, b, c}) : polygonOf({c, b, a}));
                polygons.push_back(facingUp ? polygonOf({a, c, d}) : polygonOf({d, c, a}));
            } else {
                polygons.push_back(facingUp ? polygonOf({a, b, c, d}) : polygonOf({d, c, b, a}));
            }
        }
    }
    return polygons;
}

// Segments: random ones through the cube, short steps, long ones, ones that start or end
// exactly on a vertex, on an edge midpoint or inside a polygon, and some far outside.
std::vector<std::pair<Vector3, Vector3>> randomSegments(std::mt19937& random, const std::vector<MeshPolygon>& polygons,
                                                        int count) {
    std::vector<std::pair<Vector3, Vector3>> segments;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<std::size_t> pick(0, polygons.empty() ? 0 : polygons.size() - 1);
    auto onPolygon = [&]() -> Vector3 {
        if (polygons.empty()) return randomIn(random, 1.0);
        const MeshPolygon& p = polygons[pick(random)];
        if (p.vertexCount < 3) return randomIn(random, 1.0);
        switch (std::uniform_int_distribution<int>(0, 2)(random)) {
            case 0: return p.vertices[std::uniform_int_distribution<int>(0, p.vertexCount - 1)(random)];
            case 1: return (p.vertices[0] + p.vertices[1]) * 0.5;
            default: {
                const double s = unit(random), t = unit(random) * (1.0 - s);
                return p.vertices[0] + (p.vertices[1] - p.vertices[0]) * s + (p.vertices[2] - p.vertices[0]) * t;
            }
        }
    };
    for (int i = 0; i < count; ++i) {
        Vector3 a, b;
        switch (i % 6) {
            case 0: a = randomIn(random, 1.5), b = randomIn(random, 1.5); break;
            case 1: a = randomIn(random, 1.2), b = a + randomIn(random, 0.1); break;
            case 2: a = onPolygon(), b = a + randomIn(random, 0.3); break;
            case 3: b = onPolygon(), a = b + randomIn(random, 0.3); break;
            case 4: a = onPolygon(), b = a + (onPolygon() - a) * 2.0; break;
            default: a = randomIn(random, 1.0) * 1e3, b = randomIn(random, 1.0) * (i % 12 == 5 ? 1e3 : 1.0); break;
        }
        segments.emplace_back(a, b);
    }
    return segments;
}

CollisionMesh& indexed(CollisionMesh& mesh) {
    mesh.indexBuilds();
    EXPECT_TRUE(mesh.index.describes(mesh.polygons.get(), mesh.polygonCount, mesh.previousPolygons.get(),
                                     mesh.previousPolygonCount));
    return mesh;
}

int expectSamePaths(CollisionMesh& mesh, const std::vector<std::pair<Vector3, Vector3>>& segments) {
    int hits = 0;
    for (const auto& [a, b] : segments) {
        hits += expectSameAnswer(
            mesh, [&](CollisionMesh& m) { return m.testPath(a, b); },
            [&](CollisionMesh& m) { return m.testPathPlain(a, b); }, "path");
        if (::testing::Test::HasFailure()) break;
    }
    return hits;
}

TEST(PolygonIndexPath, AnswersWhatThePlainScanAnswersOnRandomMeshes) {
    struct Case {
        std::string name;
        Shape shape;
        int polygons;
        double size;
    };
    const std::vector<Case> cases = {
        {"small triangles", Shape::triangles, 400, 0.15},
        {"large triangles (many crossings per step)", Shape::triangles, 200, 1.0},
        {"planar quads", Shape::quads, 300, 0.2},
        {"bent quads", Shape::bentQuads, 300, 0.2},
        {"slivers", Shape::slivers, 200, 0.3},
        {"steep planes", Shape::steep, 200, 0.2},
        {"everything mixed", Shape::mixed, 600, 0.25},
    };
    std::mt19937 random(20261218);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollisionMesh mesh;
        std::vector<MeshPolygon> polygons = scatteredMesh(random, c.shape, c.polygons, c.size);
        const auto segments = randomSegments(random, polygons, 3000);
        pushBuild(mesh, buildOf(std::move(polygons)));
        int hits = expectSamePaths(indexed(mesh), segments);
        mesh.killParticles = 1;
        hits += expectSamePaths(mesh, segments);
        EXPECT_GT(hits, 100) << "the comparison must also cover hits";
        if (HasFailure()) return;
    }
}

TEST(PolygonIndexPath, AnswersWhatThePlainScanAnswersOnSharedEdgesAndVertices) {
    // Steps straight down through whole coordinates (vertices, shared edges, diagonals) and
    // through the middles of the cells, on a grid facing up and on one facing down.
    for (const bool up : {true, false}) {
        SCOPED_TRACE(up ? "facing up" : "facing down");
        CollisionMesh mesh;
        pushBuild(mesh, buildOf(gridMesh(12, up)));
        indexed(mesh);
        std::vector<std::pair<Vector3, Vector3>> segments;
        for (double x = -6.5; x <= 6.5; x += 0.25) {
            for (double z = -6.5; z <= 6.5; z += 0.25) {
                segments.emplace_back(Vector3(x, 1, z), Vector3(x, -1, z));
                segments.emplace_back(Vector3(x, -1, z), Vector3(x, 1, z));
                segments.emplace_back(Vector3(x, 0.5, z), Vector3(x + 0.25, 0, z + 0.25));  // ends on the grid
                segments.emplace_back(Vector3(x, 0, z), Vector3(x - 0.5, -0.5, z));           // starts on it
            }
        }
        const int hits = expectSamePaths(mesh, segments);
        EXPECT_GT(hits, 500);
    }
}

// The random neighbourhoods of the vertices of triangles whose first edge rises by a
// hundred-millionth of its run: the triangle test drops x and works in a nearly flat projection,
// so steps through points next to a vertex find crossings a unit of rounding outside the box of
// the vertices. The indexed test answers as the plain scan does for every one of them.
TEST(PolygonIndexPath, AnswersWhatThePlainScanAnswersNextToTheVerticesOfSteepTriangles) {
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int outside = 0;
    int hits = 0;
    for (int t = 0; t < 40; ++t) {
        const Vector3 a(unit(random), unit(random), unit(random));
        const Vector3 b = a + Vector3(unit(random), 1e-8 * unit(random), 1e-3 * unit(random));
        const Vector3 c(unit(random), unit(random), unit(random));
        const Vector3 centre = (a + b + c) / 3.0;
        std::vector<std::pair<Vector3, Vector3>> segments;
        for (int k = 0; k < 600; ++k) {
            const Vector3& v = k % 3 == 0 ? a : k % 3 == 1 ? b : c;
            const Vector3 target = v + (centre - v) * std::ldexp(1.0, -(k / 3 % 50) - 3);
            const Vector3 direction(unit(random), unit(random), unit(random));
            segments.emplace_back(target + direction, target - direction);
            segments.emplace_back(target - direction, target + direction);
        }
        CollisionMesh mesh;
        std::vector<MeshPolygon> one;
        one.push_back(polygonOf({a, b, c}));
        pushBuild(mesh, buildOf(std::move(one)));
        indexed(mesh);
        for (const auto& [p1, p2] : segments) {
            if (mesh.testPathPlain(p1, p2) != kCollisionDeflect) continue;
            const Vector3 h = mesh.hitPoint;
            outside += h.x < mesh.boxMin.x || h.y < mesh.boxMin.y || h.z < mesh.boxMin.z || h.x > mesh.boxMax.x ||
                       h.y > mesh.boxMax.y || h.z > mesh.boxMax.z;
        }
        hits += expectSamePaths(mesh, segments);
        if (HasFailure()) return;
    }
    EXPECT_GT(hits, 100);
    EXPECT_GT(outside, 0) << "the fixture must show crossings outside the vertices' box";
}

// A steep sliver: a = (−s, 0, 0), b = (0, s·ε, 0), c = (−s/2, 1/4, 1) (s = ±1). Its normal has
// a tiny x, so the triangle test drops x and works in the nearly flat projection on y, z; a
// point on the plane a little beyond b in x then passes that test by the rounding of its own y.
// b lies at x = 0, where rounding a box outwards to floats adds nothing but the smallest float.
// Seven small far triangles share the build: three beyond a (in the sliver's leaf of the index,
// on the far side of its box) and four beyond b, so that the mesh's box reaches past b in x
// while the sliver's leaf does not, unless the sliver's box holds the rounding.
std::vector<MeshPolygon> sliverAmongFarTriangles(double side, double epsilon) {
    std::vector<MeshPolygon> polygons;
    polygons.push_back(polygonOf({{-side, 0, 0}, {0, side * epsilon, 0}, {-side / 2, 0.25, 1}}));
    for (int k = 0; k < 7; ++k) {
        const double x = k < 3 ? -side * (3.0 + 0.1 * k) : side * (1.0 + 0.1 * k);
        polygons.push_back(polygonOf({{x, 10, 5}, {x + 0.05, 10, 5}, {x, 10.05, 5}}));
    }
    return polygons;
}

// Segments straight along y through the sliver's plane a little beyond its vertex b in x (at
// x = s·δ, δ up to 1e-12, and z just above 0): their boxes lie wholly outside the box of the
// sliver's vertices, which ends at x = 0, even rounded outwards to floats. The plain scan finds
// some of them; an index of the vertices' own boxes (or of boxes rounded inwards) would not
// visit the sliver for them.
TEST(PolygonIndexPath, HitsARoundingOutsideThePolygonsOwnBoxAreStillFound) {
    const double epsilon = 1e-6;
    for (const double side : {1.0, -1.0}) {
        SCOPED_TRACE(side > 0 ? "beyond the largest x of the sliver's vertices" : "below their smallest x");
        CollisionMesh mesh;
        pushBuild(mesh, buildOf(sliverAmongFarTriangles(side, epsilon)));
        indexed(mesh);
        ASSERT_EQ(mesh.index.alwaysVisitedCount(), 0u) << "the sliver must be in a box of its own for the test to mean anything";
        std::mt19937 random(3);
        std::uniform_real_distribution<double> tiny(0.0, 1e-12);
        std::vector<std::pair<Vector3, Vector3>> segments;
        int beyond = 0;
        for (int k = 0; k < 4000; ++k) {
            const double x = side * (tiny(random) + 0x1p-100);
            const double z = tiny(random) + 1e-300;
            const double y = epsilon * (x + side) + 0.25 * z;  // on the plane, give or take the rounding
            const Vector3 p1(x, y - 1.0, z), p2(x, y + 1.0, z);
            for (const auto& [from, to] : {std::pair(p1, p2), std::pair(p2, p1)}) {
                if (mesh.testPathPlain(from, to) == kCollisionDeflect && side * mesh.hitPoint.x > 0.0) ++beyond;
                segments.emplace_back(from, to);
            }
        }
        EXPECT_GT(beyond, 20) << "the fixture must show hits beyond the sliver's vertices";
        EXPECT_GT(expectSamePaths(mesh, segments), 20);
        if (HasFailure()) return;
    }
}

// The float bounds of the index are rounded outwards from the double boxes: a square whose
// sides lie at 0.3 and 0.7 (neither a float: the nearest floats of 0.3 and 0.7 lie above 0.3
// and below 0.7) is hit by segments along its normal within a billionth of each side, which
// boxes rounded to the nearest float, or inwards, would leave out. For each of the two axes
// the square spans.
TEST(PolygonIndexPath, HitsNextToASideThatIsNoFloatAreStillFound) {
    for (const int axis : {0, 2}) {
        SCOPED_TRACE(axis == 0 ? "sides at x = 0.3 and 0.7" : "sides at z = 0.3 and 0.7");
        CollisionMesh mesh;
        std::vector<MeshPolygon> square;
        square.push_back(polygonOf({{0.3, 0.25, 0.3}, {0.3, 0.25, 0.7}, {0.7, 0.25, 0.7}, {0.7, 0.25, 0.3}}));
        pushBuild(mesh, buildOf(std::move(square)));
        indexed(mesh);
        ASSERT_EQ(mesh.index.alwaysVisitedCount(), 0u);
        std::vector<std::pair<Vector3, Vector3>> segments;
        for (const double side : {0.3 + 1e-9, 0.3 + 1e-12, 0.7 - 1e-9, 0.7 - 1e-12}) {
            for (const double across : {0.35, 0.5, 0.65}) {
                const double x = axis == 0 ? side : across, z = axis == 0 ? across : side;
                segments.emplace_back(Vector3(x, 0, z), Vector3(x, 0.5, z));
                segments.emplace_back(Vector3(x, 0.5, z), Vector3(x, 0, z));
            }
        }
        // Each segment in the direction that enters the square from the side it faces.
        EXPECT_EQ(expectSamePaths(mesh, segments), static_cast<int>(segments.size() / 2)) << "every segment crosses the square";
        if (HasFailure()) return;
    }
}

TEST(PolygonIndexPath, EmptyDegenerateAndNonFiniteBuilds) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937 random(7);
    struct Case {
        std::string name;
        std::function<std::vector<MeshPolygon>()> polygons;
    };
    const std::vector<Case> cases = {
        {"no polygon", [] { return std::vector<MeshPolygon>(); }},
        {"only points and lines",
         [] {
             std::vector<MeshPolygon> p;
             p.push_back(polygonOf({{0, 0, 0}}));
             p.push_back(polygonOf({{0, 0, 0}, {1, 0, 0}}));
             p.push_back(MeshPolygon());
             return p;
         }},
        {"zero-area triangles and a quad folded onto a line",
         [] {
             std::vector<MeshPolygon> p;
             p.push_back(polygonOf({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
             p.push_back(polygonOf({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
             p.push_back(polygonOf({{-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {0, 0, 0}}));  // second half a line
             p.push_back(polygonOf({{-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1}}));
             return p;
         }},
        {"non-finite vertices and normals",
         [&] {
             std::vector<MeshPolygon> p = scatteredMesh(random, Shape::triangles, 40, 0.5);
             p[3].vertices[1].x = inf;
             p[5].vertices[0].y = nan;
             p[7].normal = Vector3(nan, 0, 1);
             p[9].normal = Vector3(0, inf, 0);
             p[11].normal = Vector3(0, 0, 0);
             return p;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollisionMesh mesh;
        std::vector<MeshPolygon> polygons = c.polygons();
        const auto segments = randomSegments(random, polygons, 2000);
        pushBuild(mesh, buildOf(std::move(polygons)));
        mesh.boxMin = Vector3(-2.0);  // a box the segments pass, whatever the vertices hold
        mesh.boxMax = Vector3(2.0);
        mesh.indexBuilds();
        expectSamePaths(mesh, segments);
        expectSamePaths(mesh, {{{0.25, 1, 0.25}, {0.25, -1, 0.25}}, {{inf, 1, 0}, {0, -1, 0}}, {{nan, 1, 0}, {0, -1, 0}}});
        if (HasFailure()) return;
    }
}

TEST(PolygonIndexPath, AMeshBeyondTheRangeOfFloats) {
    // Coordinates about 1e39, more than a float holds: the float node bounds must still hold
    // them (the largest float below, infinity above), not round them off to infinity.
    std::mt19937 random(3);
    std::vector<MeshPolygon> polygons = scatteredMesh(random, Shape::triangles, 300, 0.3);
    auto segments = randomSegments(random, polygons, 3000);
    for (MeshPolygon& p : polygons) {
        for (int32_t k = 0; k < p.vertexCount; ++k) p.vertices[k] = p.vertices[k] * 1e39;
    }
    for (auto& [a, b] : segments) {
        a = a * 1e39;
        b = b * 1e39;
    }
    CollisionMesh mesh;
    pushBuild(mesh, buildOf(std::move(polygons)));
    indexed(mesh);
    EXPECT_TRUE(mesh.index.covers(5e39));
    EXPECT_GT(expectSamePaths(mesh, segments), 100);
}

// Where the previous build moves to the current one.
struct Motion {
    std::string name;
    std::function<Vector3(const Vector3&)> apply;
};

std::vector<Motion> motions() {
    auto turn = [](double angle) {
        return [angle](const Vector3& p) { return p.rotatedAboutY(angle).rotatedAboutX(angle * 0.5) + Vector3(0.01, 0.02, 0); };
    };
    return {
        {"rising", [](const Vector3& p) { return p + Vector3(0, 0.05, 0); }},
        {"sliding sideways", [](const Vector3& p) { return p + Vector3(0.3, -0.01, 0.2); }},
        {"turning a little", turn(0.05)},
        {"turning a lot", turn(1.2)},
        {"turned half round", turn(3.14159)},
        {"swelling", [](const Vector3& p) { return p * 1.1; }},
    };
}

int expectSameSweeps(CollisionMesh& mesh, const std::vector<Vector3>& particles) {
    int hits = 0;
    for (const Vector3& x : particles) {
        hits += expectSameAnswer(
            mesh, [&](CollisionMesh& m) { return m.testSweep(x); },
            [&](CollisionMesh& m) { return m.testSweepPlain(x); }, "sweep");
        if (::testing::Test::HasFailure()) break;
    }
    return hits;
}

TEST(PolygonIndexSweep, AnswersWhatThePlainScanAnswersForMovingMeshes) {
    std::mt19937 random(99);
    int hits = 0;
    for (const Shape shape : {Shape::triangles, Shape::quads, Shape::mixed}) {
        for (const Motion& motion : motions()) {
            SCOPED_TRACE(motion.name + ", shape " + std::to_string(static_cast<int>(shape)));
            std::vector<MeshPolygon> before = scatteredMesh(random, shape, 300, 0.3);
            std::vector<MeshPolygon> now;
            std::vector<Vector3> particles;
            for (const MeshPolygon& p : before) {
                MeshPolygon moved;
                moved.allocateVertices(p.vertexCount);
                for (int32_t k = 0; k < p.vertexCount; ++k) moved.vertices[k] = motion.apply(p.vertices[k]);
                moved.computeNormal();
                moved.normal = moved.normal.normalized();
                if (p.vertexCount >= 3) {
                    // Particles on the polygon in either placement and just behind or before it.
                    particles.push_back(moved.vertices[0]);
                    particles.push_back((p.vertices[0] + p.vertices[1] + p.vertices[2]) / 3.0);
                    particles.push_back((moved.vertices[0] + moved.vertices[1] + moved.vertices[2]) / 3.0 -
                                        moved.normal * 0.01);
                    particles.push_back((p.vertices[0] + moved.vertices[2]) * 0.5);
                }
                now.push_back(std::move(moved));
            }
            for (int i = 0; i < 1500; ++i) particles.push_back(randomIn(random, 1.5));
            particles.push_back(Vector3(1e4, 0, 0));
            CollisionMesh mesh;
            pushBuild(mesh, buildOf(std::move(before)));
            pushBuild(mesh, buildOf(std::move(now)));
            hits += expectSameSweeps(indexed(mesh), particles);
            // The path test reads the same index, built for both builds.
            expectSamePaths(mesh, randomSegments(random, {}, 1000));
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(hits, 500);
}

TEST(PolygonIndexSweep, ChangedPolygonCountsAndVertexCounts) {
    // Builds of different sizes pair only the elements both have, and only same-sized polygons.
    std::mt19937 random(5);
    std::vector<MeshPolygon> before = scatteredMesh(random, Shape::mixed, 200, 0.3);
    std::vector<MeshPolygon> now;
    for (std::size_t i = 0; i < 260; ++i) {
        const MeshPolygon* p = i < before.size() ? &before[i] : nullptr;
        if (p && i % 5 != 0 && p->vertexCount >= 3) {
            MeshPolygon moved;
            moved.allocateVertices(p->vertexCount);
            for (int32_t k = 0; k < p->vertexCount; ++k) moved.vertices[k] = p->vertices[k] + Vector3(0, 0.05, 0);
            moved.normal = p->normal;
            now.push_back(std::move(moved));
        } else {
            now.push_back(randomPolygon(random, Shape::mixed, randomIn(random, 1.0), 0.3));
        }
    }
    std::vector<Vector3> particles;
    for (int i = 0; i < 3000; ++i) particles.push_back(randomIn(random, 1.3));
    CollisionMesh mesh;
    pushBuild(mesh, buildOf(std::move(before)));
    pushBuild(mesh, buildOf(std::move(now)));
    EXPECT_GT(expectSameSweeps(indexed(mesh), particles), 10);
}

// A particle the polygon passed over lies between its two placements, outside the box of where
// the polygon is now: the box of a polygon present in both builds is grown by how far it moved
// and turned, or the index would not visit it for such a particle. A floor that rose by one
// and a plate that turned about one of its edges, each alone in the mesh, with particles
// between the placements.
TEST(PolygonIndexSweep, AParticleThePolygonPassedOverIsFoundOutsideItsBoxNow) {
    const double turn = 0.2;  // radians, about the z axis through x = −1
    const struct {
        const char* name;
        MeshPolygon before, now;
        std::vector<Vector3> particles;
    } cases[] = {
        {"a floor rising from y = -1 to y = 0", testing::groundSquare(-1.0), testing::groundSquare(0.0),
         {{0, -0.5, 0}, {0.9, -0.1, -0.9}, {-0.5, -0.99, 0.3}}},
        {"a plate turning by 0.2 about its edge at x = -1",
         testing::groundSquare(0.0),
         polygonOf({{-1, 0, -1}, {-1, 0, 1}, {-1 + 2 * std::cos(turn), 2 * std::sin(turn), 1}, {-1 + 2 * std::cos(turn), 2 * std::sin(turn), -1}}),
         {{0.99, 0.1, 0}, {0.97, 0.15, 0.5}, {0.99, 0.02, -0.8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MeshPolygon> before, now;
        before.push_back(polygonOf({c.before.vertices[0], c.before.vertices[1], c.before.vertices[2], c.before.vertices[3]}));
        now.push_back(polygonOf({c.now.vertices[0], c.now.vertices[1], c.now.vertices[2], c.now.vertices[3]}));
        CollisionMesh mesh;
        pushBuild(mesh, buildOf(std::move(before)));
        pushBuild(mesh, buildOf(std::move(now)));
        indexed(mesh);
        ASSERT_EQ(mesh.index.alwaysVisitedCount(), 0u) << "the polygon must be in a box for the case to mean anything";
        for (const Vector3& x : c.particles) {
            const bool outsideNow = x.x < mesh.boxMin.x || x.y < mesh.boxMin.y || x.z < mesh.boxMin.z ||
                                    x.x > mesh.boxMax.x || x.y > mesh.boxMax.y || x.z > mesh.boxMax.z;
            EXPECT_TRUE(outsideNow) << "the particle must lie outside the box of the polygon's vertices now";
        }
        EXPECT_EQ(expectSameSweeps(mesh, c.particles), static_cast<int>(c.particles.size())) << "the polygon passed over every particle";
        if (HasFailure()) return;
    }
}

TEST(PolygonIndex, LooksAtFewPolygonsForASmallQueryAndAllForAHugeOne) {
    // The point of the index: a short step near one polygon of a large grid visits a handful.
    CollisionMesh mesh;
    pushBuild(mesh, buildOf(gridMesh(40, true)));
    mesh.indexBuilds();
    EXPECT_EQ(mesh.index.alwaysVisitedCount(), 0u);
    int visited = 0;
    mesh.index.forEachCandidate({0.3, -0.1, 0.3}, {0.4, 0.1, 0.4}, [&](int32_t) { ++visited; });
    EXPECT_GE(visited, 1);
    EXPECT_LE(visited, 8);
    visited = 0;
    mesh.index.forEachCandidate(Vector3(-100), Vector3(100), [&](int32_t) { ++visited; });
    EXPECT_EQ(visited, mesh.polygonCount);
    // Queries far beyond the mesh's size are left to the plain scan.
    EXPECT_TRUE(mesh.index.covers(30.0));
    EXPECT_FALSE(mesh.index.covers(1e6));
}

TEST(PolygonIndex, AReplacedOrDiscardedBuildIsNotAnsweredFromTheOldIndex) {
    CollisionMesh mesh;
    pushBuild(mesh, buildOf(gridMesh(4, true)));
    mesh.indexBuilds();
    // Replaced by other means (no indexBuilds): the tests scan the build they see.
    pushBuild(mesh, buildOf(gridMesh(4, false)));
    EXPECT_EQ(mesh.testPath({0.25, 1, 0.5}, {0.25, -1, 0.5}), kCollisionNone);  // down through a floor facing down
    EXPECT_EQ(mesh.testPath({0.25, -1, 0.5}, {0.25, 1, 0.5}), kCollisionDeflect);
    mesh.discardBuild();
    EXPECT_EQ(mesh.index.nodeCount(), 0u);
    EXPECT_EQ(mesh.testPath({0.25, -1, 0.5}, {0.25, 1, 0.5}), kCollisionNotBuilt);
}

}  // namespace
}  // namespace veltra
