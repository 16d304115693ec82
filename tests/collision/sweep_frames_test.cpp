// The sweep test keeps each polygon's frame from one particle to the next and from one build to
// the next. Its answers must stay those of frames derived afresh through DirectionFrame for every
// particle, to the last bit, however the builds change: pushed, edited in place, discarded.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "collision/collision_mesh.h"
#include "tests/collision/mesh_builder.h"

namespace veltra {
namespace {

using testing::buildOf;
using testing::polygonOf;
using testing::pushBuild;

struct SweepAnswer {
    int32_t result = kCollisionNone;
    Vector3 hitPoint;
    Vector3 response;
};

// The sweep as it reads with a frame derived for every polygon and every particle.
SweepAnswer freshSweep(const CollisionMesh& mesh, Vector3 x) {
    CollisionMesh scratch;  // its tests and response, with the mesh's settings
    scratch.killParticles = mesh.killParticles;
    scratch.collisionBounce = mesh.collisionBounce;
    scratch.collisionSlide = mesh.collisionSlide;
    scratch.hitPoint = mesh.hitPoint;
    scratch.response = mesh.response;
    SweepAnswer answer;
    if (!mesh.polygons || !mesh.previousPolygons ||
        !scratch.pointMayHitBoxes(mesh.boxMin, mesh.boxMax, mesh.previousBoxMin, mesh.previousBoxMax, x)) {
        return answer;
    }
    const auto frameOf = [](const MeshPolygon& p) {
        DirectionFrame frame;
        frame.direction = (p.vertices[1] - p.vertices[0]).normalized();
        frame.up = p.normal;
        frame.side = cross(frame.direction, frame.up);
        frame.computeAngles();
        return frame;
    };
    for (int32_t i = 0; i < std::min(mesh.polygonCount, mesh.previousPolygonCount); ++i) {
        const MeshPolygon& before = mesh.previousPolygons[i];
        const MeshPolygon& now = mesh.polygons[i];
        if (now.vertexCount < 3 || before.vertexCount != now.vertexCount) continue;
        Vector3 y = x;
        frameOf(before).toLocal(&y, before.vertices[0], 1);
        frameOf(now).toWorld(&y, now.vertices[0], 1);
        if (scratch.segmentCrossesPolygon(y, x, now)) {
            answer.result = mesh.killParticles == 1 ? kCollisionKill : kCollisionDeflect;
            answer.hitPoint = scratch.hitPoint;
            answer.response = answer.result == kCollisionDeflect ? scratch.computeResponse(x, now) : mesh.response;
            return answer;
        }
    }
    return answer;
}

bool sameBits(const Vector3& a, const Vector3& b) {
    return std::bit_cast<uint64_t>(a.x) == std::bit_cast<uint64_t>(b.x) &&
           std::bit_cast<uint64_t>(a.y) == std::bit_cast<uint64_t>(b.y) &&
           std::bit_cast<uint64_t>(a.z) == std::bit_cast<uint64_t>(b.z);
}

// Sweeps every particle through `mesh` and checks each answer against freshSweep; answers the
// number of hits, so that a caller can make sure the comparison was not only of misses. The
// read-only form the threads of a frame step use is checked first, while the frames it finds
// may still be those of builds since edited, then the form that keeps its frames.
int expectFreshAnswers(CollisionMesh& mesh, const std::vector<Vector3>& particles) {
    int hits = 0;
    for (const Vector3& x : particles) {
        const SweepAnswer expected = freshSweep(mesh, x);
        CollisionHit hit;
        const int32_t shared = std::as_const(mesh).testSweep(x, hit);
        EXPECT_EQ(shared, expected.result);
        if (shared != kCollisionNone) {
            EXPECT_TRUE(sameBits(hit.point, expected.hitPoint));
        }
        if (shared == kCollisionDeflect) {
            EXPECT_TRUE(sameBits(hit.response, expected.response));
        }

        const int32_t result = mesh.testSweep(x);
        EXPECT_EQ(result, expected.result);
        if (result != kCollisionNone) {
            ++hits;
            EXPECT_TRUE(sameBits(mesh.hitPoint, expected.hitPoint));
            EXPECT_TRUE(sameBits(mesh.response, expected.response));
        }
        if (::testing::Test::HasFailure()) return hits;  // one particle's report is enough
    }
    return hits;
}

// A rigid motion: a turn of `angle` radians about the unit `axis` through the origin, then a
// shift.
struct Motion {
    Vector3 axis{0, 1, 0};
    double angle = 0.0;
    Vector3 shift;

    Vector3 operator()(const Vector3& p) const {
        const double c = std::cos(angle), s = std::sin(angle);
        const Vector3 turned = p * c + cross(axis, p) * s + axis * (dot(axis, p) * (1.0 - c));
        return turned + shift;
    }
};

// A scattered set of triangles and quadrilaterals in every orientation, among them squares lying
// flat with their first edge along +X or +Z (frames with angles of exactly 0 and −0), seen after
// `motion`.
std::vector<MeshPolygon> scatteredPolygons(const Motion& motion) {
    std::mt19937 random(20261218);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<MeshPolygon> list;
    for (int i = 0; i < 48; ++i) {
        const Vector3 centre(2 * unit(random), 2 * unit(random), 2 * unit(random));
        if (i % 4 == 0) {  // flat, the first edge along +X: facing +Y, or facing −Y
            const double h = 0.6;
            const std::vector<Vector3> square =
                i % 8 == 0 ? std::vector<Vector3>{{-h, 0, h}, {h, 0, h}, {h, 0, -h}, {-h, 0, -h}}
                           : std::vector<Vector3>{{-h, 0, -h}, {h, 0, -h}, {h, 0, h}, {-h, 0, h}};
            list.push_back(polygonOf({motion(centre + square[0]), motion(centre + square[1]),
                                      motion(centre + square[2]), motion(centre + square[3])}));
            continue;
        }
        Motion tilt;  // a random orientation of the polygon itself
        tilt.axis = Vector3(unit(random), unit(random), unit(random)).normalized();
        tilt.angle = 3.0 * unit(random);
        const double h = 0.4 + 0.4 * (unit(random) + 1.0);
        const auto at = [&](double u, double w) { return motion(centre + tilt(Vector3(u, 0, w))); };
        if (i % 2 == 1) {
            list.push_back(polygonOf({at(-h, -h), at(-h, h), at(h, 0)}));
        } else {
            list.push_back(polygonOf({at(-h, -h), at(-h, h), at(h, h), at(h, -h)}));
        }
    }
    return list;
}

std::vector<Vector3> particlesIn(Vector3 low, Vector3 high, int count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Vector3> particles;
    for (int i = 0; i < count; ++i) {
        particles.emplace_back(low.x + (high.x - low.x) * unit(random), low.y + (high.y - low.y) * unit(random),
                               low.z + (high.z - low.z) * unit(random));
    }
    return particles;
}

// The placements of the scattered polygons, one per build: turns about tilted axes, a pure
// shift (the flat squares keep frames of angle 0) and no motion at all.
std::vector<Motion> placements() {
    return {
        {{0, 1, 0}, 0.0, {0, 0, 0}},
        {Vector3(1, 2, 0.5).normalized(), 0.35, {0.1, 0.5, -0.2}},
        {{0, 1, 0}, 0.35, {0.1, 0.5, -0.2}},          // same turn about another axis
        {{0, 1, 0}, 0.35, {0.1, -0.25, -0.2}},        // only shifted down since the last build
        {{0, 1, 0}, 0.35, {0.1, -0.25, -0.2}},        // not moved
        {Vector3(-1, 0.2, 1).normalized(), -0.6, {-0.4, 0.3, 0.3}},
    };
}

const std::vector<Vector3>& sweptParticles() {
    static const std::vector<Vector3> particles = particlesIn({-3, -3, -3}, {3, 3, 3}, 3000);
    return particles;
}

TEST(SweepFrames, FramesKeptFromBuildToBuildAnswerAsFreshOnes) {
    // Sweeping after every build hands each build's frames on to the next sweep as the previous
    // build's; every answer must still be that of frames derived afresh.
    for (int kill = 0; kill <= 1; ++kill) {
        SCOPED_TRACE(kill == 1 ? "kill mesh" : "deflecting mesh");
        CollisionMesh mesh;
        mesh.killParticles = kill;
        mesh.collisionBounce = 0.75;
        mesh.collisionSlide = 0.5;
        int hits = 0;
        for (const Motion& motion : placements()) {
            pushBuild(mesh, buildOf(scatteredPolygons(motion)));
            hits += expectFreshAnswers(mesh, sweptParticles());
            if (HasFailure()) return;
        }
        EXPECT_GT(hits, 100);  // the builds moved through many of the particles
    }
}

TEST(SweepFrames, FramesFollowPolygonsEditedInPlace) {
    // Builds changed without a new array: the frames kept for a polygon must not outlive its
    // vertices or its normal.
    CollisionMesh mesh;
    const std::vector<Motion> motions = placements();
    // Turned about Y and shifted down: the flat squares keep normals with zero components.
    pushBuild(mesh, buildOf(scatteredPolygons(motions[2])));
    pushBuild(mesh, buildOf(scatteredPolygons(motions[3])));
    int hits = expectFreshAnswers(mesh, sweptParticles());

    struct Edit {
        std::string name;
        void (*apply)(CollisionMesh&);
    };
    const std::vector<Edit> edits = {
        {"current build shifted (vertex 0 moves, the normal stays)",
         [](CollisionMesh& m) {
             for (int32_t i = 0; i < m.polygonCount; ++i) m.polygons[i].translate({0.05, 0.4, 0});
         }},
        {"previous build shifted",
         [](CollisionMesh& m) {
             for (int32_t i = 0; i < m.previousPolygonCount; ++i) m.previousPolygons[i].translate({0, -0.3, 0.1});
         }},
        {"current normals turned over (same vertices)",
         [](CollisionMesh& m) {
             for (int32_t i = 0; i < m.polygonCount; ++i) m.polygons[i].normal = m.polygons[i].normal.negated();
         }},
        {"only vertex 1 moved along the first edge: the same direction after normalising",
         [](CollisionMesh& m) {
             for (int32_t i = 0; i < m.polygonCount; ++i) {
                 MeshPolygon& p = m.polygons[i];
                 p.vertices[1] = p.vertices[0] + (p.vertices[1] - p.vertices[0]) * 1.5;
             }
         }},
        {"a zero component of the normals changed sign (same value, another frame)",
         [](CollisionMesh& m) {
             for (int32_t i = 0; i < m.polygonCount; ++i) {
                 Vector3& n = m.polygons[i].normal;
                 if (n.x == 0.0) n.x = std::signbit(n.x) ? 0.0 : -0.0;
                 if (n.z == 0.0) n.z = std::signbit(n.z) ? 0.0 : -0.0;
             }
         }},
        {"the current build discarded and built again from another placement",
         [](CollisionMesh& m) {
             m.discardBuild();
             pushBuild(m, buildOf(scatteredPolygons(placements()[4])));
             pushBuild(m, buildOf(scatteredPolygons(placements()[5])));
         }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        edit.apply(mesh);
        hits += expectFreshAnswers(mesh, sweptParticles());
        if (HasFailure()) return;
    }
    EXPECT_GT(hits, 100);
}

}  // namespace
}  // namespace veltra
