#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string>
#include <vector>

#include "collision/geometry.h"
#include "collision/mesh_polygon.h"
#include "tests/support/test_helpers.h"

namespace veltra {
namespace {

using testing::expectNear;

MeshPolygon makePolygon(std::initializer_list<Vector3> points) {
    MeshPolygon polygon;
    polygon.allocateVertices(static_cast<int32_t>(points.size()));
    int32_t i = 0;
    for (const Vector3& p : points) polygon.vertices[i++] = p;
    polygon.computeNormal();
    polygon.normal = polygon.normal.normalized();
    return polygon;
}

// ---------------------------------------------------------------------------------------------
// MeshPolygon

TEST(MeshPolygon, NormalFollowsTheWindingAndNeedsThreeVertices) {
    // Ground triangle wound so that (C − B) × (A − B) points up: its front faces +Y.
    const Vector3 ground[] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}};
    EXPECT_EQ(polygonNormal(ground, 3), Vector3(0, 1, 0));
    // The same three points in the opposite order face down.
    const Vector3 reversed[] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    EXPECT_EQ(polygonNormal(reversed, 3), Vector3(0, -1, 0));
    // Not normalised: a 2×3 right triangle gives a normal of length 2·3 = 6.
    const Vector3 large[] = {{0, 0, 0}, {0, 0, 3}, {2, 0, 0}};
    EXPECT_EQ(polygonNormal(large, 3), Vector3(0, 6, 0));
    // Only the first three vertices count.
    const Vector3 quad[] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {5, 7, 9}};
    EXPECT_EQ(polygonNormal(quad, 4), Vector3(0, 1, 0));
    EXPECT_EQ(polygonNormal(ground, 2), Vector3());
    EXPECT_EQ(polygonNormal(nullptr, 3), Vector3());
}

TEST(MeshPolygon, TranslateMovesEveryVertexButNotTheNormal) {
    MeshPolygon polygon = makePolygon({{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}});
    polygon.translate({-0.75, 2, 0});
    EXPECT_EQ(polygon.vertices[0], Vector3(-0.75, 2, 0));
    EXPECT_EQ(polygon.vertices[3], Vector3(0.25, 2, 0));
    EXPECT_EQ(polygon.normal, Vector3(0, 1, 0));

    MeshPolygon empty;
    empty.translate({1, 1, 1});  // no vertices: nothing to move, nothing read
    EXPECT_EQ(empty.vertexCount, 0);
    empty.allocateVertices(-4);  // a bad count from the host leaves no vertices
    EXPECT_EQ(empty.vertexCount, 0);
    EXPECT_EQ(empty.vertices, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Plane tests

TEST(PlaneDistance, IsSignedAlongTheNormal) {
    CollisionGeometry g;
    // Plane y = 2 facing up: 3 units above it is +3, 1 below is −1.
    EXPECT_DOUBLE_EQ(g.planeDistance({5, 5, -7}, {0, 1, 0}, {1, 2, 3}), 3.0);
    EXPECT_DOUBLE_EQ(g.planeDistance({0, 1, 0}, {0, 1, 0}, {1, 2, 3}), -1.0);
}

TEST(SegmentPlaneHit, ReportsHitMissAndParallel) {
    const Vector3 up(0, 1, 0), origin(0, 0, 0), sentinel(9, 9, 9);
    struct Case {
        std::string name;
        Vector3 p1, p2;
        int result;
        Vector3 hit;  // expected hitPoint (the sentinel when it must not change)
    };
    const std::vector<Case> cases = {
        {"crossing at a quarter", {0, 1, 0}, {4, -3, 0}, 1, {1, 0, 0}},
        {"start on the plane counts", {2, 0, 2}, {2, 5, 2}, 1, {2, 0, 2}},
        {"end on the plane counts", {2, 5, 2}, {2, 0, 2}, 1, {2, 0, 2}},
        {"plane beyond the end", {0, 3, 0}, {0, 1, 0}, 0, sentinel},
        {"plane behind the start", {0, -1, 0}, {0, -3, 0}, 0, sentinel},
        {"parallel above", {0, 1, 0}, {5, 1, 5}, -1, sentinel},
        {"parallel in the plane", {0, 0, 0}, {5, 0, 5}, -1, sentinel},
        {"zero-length step", {1, 1, 1}, {1, 1, 1}, -1, sentinel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollisionGeometry g;
        g.hitPoint = sentinel;
        EXPECT_EQ(g.segmentPlaneHit(up, origin, c.p1, c.p2), c.result);
        expectNear(g.hitPoint, c.hit);
    }
}

// ---------------------------------------------------------------------------------------------
// Point in triangle

TEST(PointInTriangle, DropsTheFirstAxisWhereTheNormalIsNotZero) {
    // A skew triangle whose three projections differ:
    //   on (y, z): (0,0), (1,0), (0,1)      on (x, z): (0,0), (10,0), (−10,1)
    //   on (x, y): (0,0), (10,1), (−10,0)
    // Each point below is inside exactly one projection, so the answer shows which axes were used.
    const Vector3 a(0, 0, 0), b(10, 1, 0), c(-10, 0, 1);
    const Vector3 insideYZ(20, 0.2, 0.2), insideXZ(-2, 5, 0.5), insideXY(0, 0.2, 5);
    struct Case {
        std::string name;
        Vector3 normal;
        bool yz, xz, xy;  // expected result for the three points
    };
    const std::vector<Case> cases = {
        {"x set: uses y, z", {1, 0, 0}, true, false, false},
        {"x set but small: still drops x", {1e-9, 5, 5}, true, false, false},
        {"x zero, y set: uses x, z", {0, -2, 3}, false, true, false},
        {"only z set: uses x, y", {0, 0, 1}, false, false, true},
        {"zero normal: uses x, z", {0, 0, 0}, false, true, false},
    };
    CollisionGeometry g;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(g.pointInTriangle(insideYZ, a, b, c, k.normal), k.yz);
        EXPECT_EQ(g.pointInTriangle(insideXZ, a, b, c, k.normal), k.xz);
        EXPECT_EQ(g.pointInTriangle(insideXY, a, b, c, k.normal), k.xy);
    }
}

TEST(PointInTriangle, EdgesVerticesAndFlatTrianglesAreOutside) {
    CollisionGeometry g;
    const Vector3 up(0, 1, 0), a(0, 0, 0), b(0, 0, 1), c(1, 0, 0);
    // Either winding: the test asks only that all three edge values share a sign.
    EXPECT_TRUE(g.pointInTriangle({0.25, 0, 0.25}, a, b, c, up));
    EXPECT_TRUE(g.pointInTriangle({0.25, 0, 0.25}, a, c, b, up));
    for (const Vector3& p : {Vector3(0, 0, 0.5), Vector3(0.5, 0, 0), Vector3(0.5, 0, 0.5),
                             Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 1),
                             Vector3(2, 0, 2), Vector3(-0.1, 0, 0.5)}) {
        SCOPED_TRACE(::testing::Message() << "P = (" << p.x << ", " << p.z << ")");
        EXPECT_FALSE(g.pointInTriangle(p, a, b, c, up));
    }
    // Collinear vertices: zero area, nothing is inside, not even a point on the segment.
    EXPECT_FALSE(g.pointInTriangle({0.5, 0, 0.5}, {0, 0, 0}, {1, 0, 1}, {2, 0, 2}, up));
}

// ---------------------------------------------------------------------------------------------
// One-sided segment crossings

// Front-to-back rules shared by triangles and quadrilaterals: a unit ground triangle
// (0,0,0), (0,0,1), (1,0,0) facing +Y.
struct CrossingCase {
    std::string name;
    Vector3 p1, p2;
    bool crosses;
};

const std::vector<CrossingCase>& triangleCrossings() {
    static const std::vector<CrossingCase> cases = {
        {"straight down through the inside", {0.25, 1, 0.25}, {0.25, -1, 0.25}, true},
        {"slanted down through the inside", {0, 1, 0}, {0.5, -1, 0.5}, true},
        {"back to front through the inside", {0.25, -1, 0.25}, {0.25, 1, 0.25}, false},
        {"start exactly on the plane", {0.25, 0, 0.25}, {0.25, -1, 0.25}, false},
        {"end exactly on the plane", {0.25, 1, 0.25}, {0.25, 0, 0.25}, false},
        {"stays in front", {0.25, 2, 0.25}, {0.25, 1, 0.25}, false},
        {"down beside the triangle", {2, 1, 2}, {2, -1, 2}, false},
        {"through an edge on the x axis", {0.5, 1, 0}, {0.5, -1, 0}, false},
        {"through the slanted edge", {0.5, 1, 0.5}, {0.5, -1, 0.5}, false},
        {"through a vertex", {1, 1, 0}, {1, -1, 0}, false},
        {"through the corner vertex", {0, 1, 0}, {0, -1, 0}, false},
    };
    return cases;
}

TEST(SegmentCrossesTriangle, OnlyFrontToBackThroughTheInside) {
    const Vector3 v0(0, 0, 0), v1(0, 0, 1), v2(1, 0, 0), up(0, 1, 0);
    for (const CrossingCase& c : triangleCrossings()) {
        SCOPED_TRACE(c.name);
        CollisionGeometry g;
        EXPECT_EQ(g.segmentCrossesTriangle(c.p1, c.p2, v0, v1, v2, up), c.crosses);
    }
    CollisionGeometry g;
    ASSERT_TRUE(g.segmentCrossesTriangle({0, 1, 0}, {0.5, -1, 0.5}, v0, v1, v2, up));
    expectNear(g.hitPoint, {0.25, 0, 0.25});  // halfway down the slanted step
}

// Rounding can make a step look parallel to a plane (N·(P2 − P1) exactly 0) although its ends
// lie on opposite sides of it (N·P1 > N·Q > N·P2, one rounding step apart each). The plane test
// then sets no hit point, and an intersection left over from an earlier test must not be taken
// for this step's: the triangle here lies ten units away from the step.
TEST(SegmentCrossesTriangle, AStepThatLooksParallelNeverReusesAnOldHitPoint) {
    const Vector3 n(1, 1, 0);
    const Vector3 p1(0x1.5dee6df73ec6fp-6, 0x1.753ddaabe7398p-3, 0);
    const Vector3 p2(0x1.362d4d6281059p-1, -0x1.9bdcc68f9a82p-2, 0);
    const double q = 0x1.a0fba86acf125p-3;  // N·V0, strictly between N·P2 and N·P1
    const Vector3 v0(q, 0, 10), v1(q, 0, 11), v2(q - 1, 1, 10), v3(q - 1, 1, 11);
    CollisionGeometry g;
    ASSERT_GT(g.planeDistance(p1, n, v0), 0.0);
    ASSERT_LT(g.planeDistance(p2, n, v0), 0.0);
    ASSERT_EQ(g.segmentPlaneHit(n, v0, p1, p2), -1);
    const Vector3 stale = (v0 + v1 + v2) / 3.0;  // inside the triangle, from an earlier test
    ASSERT_TRUE(g.pointInTriangle(stale, v0, v1, v2, n));
    g.hitPoint = stale;
    EXPECT_FALSE(g.segmentCrossesTriangle(p1, p2, v0, v1, v2, n));
    EXPECT_EQ(g.hitPoint, stale);

    // The same for the quadrilateral v0, v1, v3, v2 (a unit square in y and z).
    const Vector3 staleInQuad(q - 0.25, 0.25, 10.75);
    ASSERT_TRUE(g.pointInTriangle(staleInQuad, v0, v1, v3, n));
    g.hitPoint = staleInQuad;
    EXPECT_FALSE(g.segmentCrossesQuad(p1, p2, v0, v1, v3, v2, n));
    EXPECT_EQ(g.hitPoint, staleInQuad);
}

TEST(SegmentCrossesQuad, SplitsAlongTheFirstDiagonal) {
    // Unit ground square facing +Y, V0–V2 diagonal from (0,0,0) to (1,0,1).
    const Vector3 v0(0, 0, 0), v1(0, 0, 1), v2(1, 0, 1), v3(1, 0, 0), up(0, 1, 0);
    const std::vector<CrossingCase> cases = {
        {"inside the V0 V1 V2 half", {0.25, 1, 0.75}, {0.25, -1, 0.75}, true},
        {"inside the V0 V2 V3 half", {0.75, 1, 0.25}, {0.75, -1, 0.25}, true},
        {"exactly on the V0-V2 diagonal", {0.5, 1, 0.5}, {0.5, -1, 0.5}, false},
        {"on the outer edge V1-V2", {0.5, 1, 1}, {0.5, -1, 1}, false},
        {"at vertex V3", {1, 1, 0}, {1, -1, 0}, false},
        {"back to front", {0.75, -1, 0.25}, {0.75, 1, 0.25}, false},
        {"start on the plane", {0.75, 0, 0.25}, {0.75, -1, 0.25}, false},
        {"end on the plane", {0.75, 1, 0.25}, {0.75, 0, 0.25}, false},
        {"beside the square", {1.5, 1, 0.5}, {1.5, -1, 0.5}, false},
    };
    for (const CrossingCase& c : cases) {
        SCOPED_TRACE(c.name);
        CollisionGeometry g;
        EXPECT_EQ(g.segmentCrossesQuad(c.p1, c.p2, v0, v1, v2, v3, up), c.crosses);
    }
}

TEST(SegmentCrossesPolygon, UsesTheFirstFourVerticesAndNeedsThree) {
    CollisionGeometry g;
    // Triangle: the same rules as segmentCrossesTriangle with the polygon's own normal.
    const MeshPolygon triangle = makePolygon({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}});
    for (const CrossingCase& c : triangleCrossings()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(g.segmentCrossesPolygon(c.p1, c.p2, triangle), c.crosses);
    }

    // Pentagon: the unit square plus a fifth vertex below it at (0.5, 0, −1). A step through the
    // square crosses; a step through the part only the fifth vertex adds passes.
    const MeshPolygon pentagon =
        makePolygon({{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0.5, 0, -1}});
    ASSERT_EQ(pentagon.normal, Vector3(0, 1, 0));
    EXPECT_TRUE(g.segmentCrossesPolygon({0.5, 1, 0.25}, {0.5, -1, 0.25}, pentagon));
    EXPECT_FALSE(g.segmentCrossesPolygon({0.5, 1, -0.5}, {0.5, -1, -0.5}, pentagon));

    // Two vertices never collide, whatever normal the record carries.
    MeshPolygon line = makePolygon({{-5, 0, -5}, {5, 0, 5}});
    line.normal = {0, 1, 0};
    EXPECT_FALSE(g.segmentCrossesPolygon({0, 1, 0}, {0, -1, 0}, line));
    EXPECT_FALSE(g.segmentCrossesPolygon({0, 1, 0}, {0, -1, 0}, MeshPolygon()));
}

// ---------------------------------------------------------------------------------------------
// Bounding-box quick rejections

TEST(SegmentMayHitBox, RejectsOnlyWhenBothEndsLieBeyondOneFace) {
    const Vector3 lo(0, 0, 0), hi(1, 1, 1);
    const std::vector<CrossingCase> cases = {
        {"inside", {0.5, 0.5, 0.5}, {0.6, 0.6, 0.6}, true},
        {"through the box", {-1, 0.5, 0.5}, {2, 0.5, 0.5}, true},
        {"both beyond max x, long", {1.5, -100, -100}, {1.1, 100, 100}, false},
        {"both beyond min x", {-0.1, 0.5, 0.5}, {-3, 0.5, 0.5}, false},
        {"both beyond max z", {0.5, 0.5, 2}, {0.5, 0.5, 3}, false},
        {"both beyond min z", {0.5, 0.5, -2}, {0.5, 0.5, -3}, false},
        {"both beyond max y", {0.5, 1.01, 0.5}, {0.5, 7, 0.5}, false},
        {"both beyond min y", {0.5, -1, 0.5}, {0.5, -2, 0.5}, false},
        {"one end exactly on the max x face", {1, 0.5, 0.5}, {2, 0.5, 0.5}, true},
        {"both ends exactly on the min y face", {5, 0, 5}, {-5, 0, -5}, true},
        // Opposite sides on x and on z, yet the step passes the corner of the box without
        // touching it (it runs along x + z = −0.5): a quick test lets it through.
        {"opposite sides, missing the box", {-1, 0.5, 0.5}, {0.5, 0.5, -1}, true},
    };
    CollisionGeometry g;
    for (const CrossingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(g.segmentMayHitBox(lo, hi, c.p1, c.p2), c.crosses);
    }
}

TEST(PointMayHitBoxes, TestsTheSpanOfBothBoxes) {
    // Box 1 at x 0..1, box 2 moved to x 2..3; both span y and z 0..1.
    const Vector3 min1(0, 0, 0), max1(1, 1, 1), min2(2, 0, 0), max2(3, 1, 1);
    struct Case {
        std::string name;
        Vector3 p;
        bool may;
    };
    const std::vector<Case> cases = {
        {"inside box 1", {0.5, 0.5, 0.5}, true},
        {"inside box 2", {2.5, 0.5, 0.5}, true},
        {"between the boxes", {1.5, 0.5, 0.5}, true},
        {"exactly on box 2's max x", {3, 0.5, 0.5}, true},
        {"beyond both in +x", {3.5, 0.5, 0.5}, false},
        {"beyond both in -x", {-0.5, 0.5, 0.5}, false},
        {"beyond both in +z", {1.5, 0.5, 1.5}, false},
        {"beyond both in -y", {1.5, -0.5, 0.5}, false},
        {"beyond both in +y", {0.5, 2, 0.5}, false},
    };
    CollisionGeometry g;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(g.pointMayHitBoxes(min1, max1, min2, max2, c.p), c.may);
    }
}

// ---------------------------------------------------------------------------------------------
// DirectionFrame

DirectionFrame frameFrom(Vector3 direction, Vector3 up) {
    DirectionFrame f;
    f.direction = direction.normalized();
    f.up = up;
    f.side = cross(f.direction, up);
    f.computeAngles();
    return f;
}

TEST(DirectionFrame, StartsAtZero) {
    const DirectionFrame f;
    EXPECT_EQ(f.direction, Vector3());
    EXPECT_EQ(f.up, Vector3());
    EXPECT_EQ(f.side, Vector3());
    EXPECT_EQ(f.heading, 0.0);
    EXPECT_EQ(f.pitch, 0.0);
    EXPECT_EQ(f.bank, 0.0);
}

TEST(DirectionFrame, WorldAlignedFrameOnlyAddsTheOffset) {
    const DirectionFrame f = frameFrom({1, 0, 0}, {0, 1, 0});
    EXPECT_EQ(f.heading, 0.0);
    EXPECT_EQ(f.pitch, 0.0);
    EXPECT_EQ(f.bank, 0.0);
    Vector3 points[] = {{1, 2, 3}, {-0.5, 0.25, 8}};
    f.toWorld(points, {10, 20, 30}, 2);
    EXPECT_EQ(points[0], Vector3(11, 22, 33));
    EXPECT_EQ(points[1], Vector3(9.5, 20.25, 38));
}

TEST(DirectionFrame, DirectionAlongZHasAQuarterTurnHeading) {
    const DirectionFrame f = frameFrom({0, 0, 1}, {0, 1, 0});
    EXPECT_DOUBLE_EQ(f.heading, std::numbers::pi / 2);
    Vector3 p[] = {{1, 0, 0}, {0, 1, 0}};
    f.toWorld(p, {}, 2);
    expectNear(p[0], {0, 0, 1}, 1e-15);
    expectNear(p[1], {0, 1, 0}, 1e-15);
}

TEST(DirectionFrame, CountLimitsThePointsTouched) {
    const DirectionFrame f = frameFrom({0, 0, 1}, {0, 1, 0});
    Vector3 p[] = {{1, 0, 0}, {1, 0, 0}};
    f.toWorld(p, {5, 5, 5}, 1);
    EXPECT_EQ(p[1], Vector3(1, 0, 0));
    f.toLocal(p + 1, {}, 0);
    EXPECT_EQ(p[1], Vector3(1, 0, 0));
}

// Directions and ups that are not special: tilted, leaning, some far from perpendicular.
const std::vector<std::pair<Vector3, Vector3>>& skewFrames() {
    static const std::vector<std::pair<Vector3, Vector3>> frames = {
        {{0.3, -0.8, 0.52}, {0.1, 0.9, 0.4}},  {{-1, 0.2, -0.1}, {0, 1, 0}},
        {{0.2, 0.1, -0.97}, {-0.6, 0.3, 0.7}}, {{0.01, 0.99, 0.1}, {1, 0, 0.2}},
        {{-0.4, -0.4, 0.8}, {0.5, -0.2, 0.9}},
    };
    return frames;
}

TEST(DirectionFrame, AxesLandOnDirectionPerpendicularUpAndTheirCross) {
    for (const auto& [direction, up] : skewFrames()) {
        SCOPED_TRACE(::testing::Message() << "direction (" << direction.x << ", " << direction.y
                                          << ", " << direction.z << ")");
        const DirectionFrame f = frameFrom(direction, up);
        Vector3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        f.toWorld(axes, {}, 3);
        const Vector3 x = direction.normalized();
        const Vector3 y = (up - x * dot(up, x)).normalized();
        expectNear(axes[0], x);
        expectNear(axes[1], y);
        expectNear(axes[2], cross(x, y));  // right-handed
    }
}

TEST(DirectionFrame, ToLocalUndoesToWorld) {
    const Vector3 offset(3.5, -2, 7.25);
    std::vector<DirectionFrame> frames;
    for (const auto& [direction, up] : skewFrames()) frames.push_back(frameFrom(direction, up));
    // Any angles at all, not only those computeAngles gives.
    DirectionFrame arbitrary;
    arbitrary.heading = 2.9;
    arbitrary.pitch = -1.3;
    arbitrary.bank = 4.1;
    frames.push_back(arbitrary);
    for (const DirectionFrame& f : frames) {
        SCOPED_TRACE(::testing::Message() << "heading " << f.heading << " pitch " << f.pitch
                                          << " bank " << f.bank);
        const Vector3 original[] = {{1, 2, 3}, {-4, 0.5, 0}, {0, 0, 0}};
        Vector3 p[] = {original[0], original[1], original[2]};
        f.toWorld(p, offset, 3);
        f.toLocal(p, offset, 3);
        for (int i = 0; i < 3; ++i) expectNear(p[i], original[i]);
    }
}

TEST(DirectionFrame, PolygonFrameFlattensItsPlaneOntoYZero) {
    // A tilted quad: its frame (first edge, unit normal) takes every vertex to y = 0 with the
    // first edge along +X.
    const MeshPolygon quad =
        makePolygon({{1, 2, 3}, {2.5, 2.8, 2.1}, {2.2, 4.1, 3.3}, {0.9, 3.4, 4.0}});
    // Make the fourth vertex lie in the plane of the first three.
    Vector3 v[4] = {quad.vertices[0], quad.vertices[1], quad.vertices[2], quad.vertices[3]};
    v[3] = v[3] - quad.normal * dot(v[3] - v[0], quad.normal);
    const Vector3 edge = v[1] - v[0];
    const DirectionFrame f = frameFrom(edge, quad.normal);
    f.toLocal(v, quad.vertices[0], 4);
    expectNear(v[0], {0, 0, 0});
    expectNear(v[1], {edge.length(), 0, 0});
    EXPECT_NEAR(v[2].y, 0, 1e-12);
    EXPECT_NEAR(v[3].y, 0, 1e-12);
}

}  // namespace
}  // namespace veltra
