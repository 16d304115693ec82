// The vortex index against the plain sum over the whole list: the same field to the last bit,
// the same spins stored, at random points, on the borders of the vortices' reach and of the
// grid's cells, and for vortices and points the boxes cannot place.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/math.h"
#include "sim/vortex.h"
#include "sim/vortex_index.h"
#include "tests/support/test_helpers.h"

namespace veltra {
namespace {

struct Ring {
    Vector3 position;
    double area = 0.2;
    double spin = 1.0;
    double radius = 0.1;
    std::uint32_t age = 20;
};

// A list of the rings, in order.
std::unique_ptr<Vortex> listOf(const std::vector<Ring>& rings) {
    std::unique_ptr<Vortex> head;
    std::unique_ptr<Vortex>* link = &head;
    for (const Ring& r : rings) {
        *link = std::make_unique<Vortex>();
        Vortex& v = **link;
        v.position = r.position;
        v.area = r.area;
        v.spin = r.spin;
        v.radius = r.radius;
        v.age = r.age;
        v.lifeSpan = 100;
        link = &v.next;
    }
    return head;
}

// The same bits, or both not a number: which NaN a sum reaches (its sign) depends on the order
// in which the compiler adds its terms, which differs between the two paths in an optimised
// build; the frame step never stores a NaN (the particle or vortex dies in that frame), so no
// result depends on it.
bool sameBits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
bool sameBits(const Vector3& a, const Vector3& b) {
    return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z);
}

// For every point: the index's field (its spins stored afterwards, as the frame step does)
// against fieldAt over a second copy of the list. Answers the vortices the index evaluated.
std::int64_t expectPlainAnswersInThisLaneSet(const std::vector<Ring>& rings, const std::vector<Vector3>& points) {
    const std::unique_ptr<Vortex> indexed = listOf(rings);
    const std::unique_ptr<Vortex> plain = listOf(rings);
    VortexIndex index;
    index.build(indexed.get());
    EXPECT_EQ(index.size(), rings.size());
    std::vector<std::uint8_t> reached(rings.size(), 0);
    std::int64_t visited = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Vector3& p = points[k];
        const Vector3 fast = index.fieldAt(p, reached.data(), visited);
        const Vector3 slow = fieldAt(plain.get(), p);
        EXPECT_TRUE(sameBits(fast, slow)) << "point " << k << " (" << p.x << ", " << p.y << ", " << p.z
                                          << "): index (" << fast.x << ", " << fast.y << ", " << fast.z
                                          << "), plain (" << slow.x << ", " << slow.y << ", " << slow.z << ")";
        if (::testing::Test::HasFailure()) return visited;
    }
    std::size_t i = 0;
    for (Vortex* v = indexed.get(); v; v = v->next.get(), ++i) {
        if (reached[i]) v->spin = clampedSpin(*v);
    }
    i = 0;
    for (const Vortex *a = indexed.get(), *b = plain.get(); a && b; a = a->next.get(), b = b->next.get(), ++i) {
        EXPECT_TRUE(sameBits(a->spin, b->spin)) << "vortex " << i << ": " << a->spin << " against " << b->spin;
    }
    return visited;
}

// The same in every lane set this CPU runs, each evaluating the same vortices.
std::int64_t expectPlainAnswers(const std::vector<Ring>& rings, const std::vector<Vector3>& points) {
    std::vector<std::int64_t> visited;
    testing::forEachLaneSet([&](math::LaneSet) { visited.push_back(expectPlainAnswersInThisLaneSet(rings, points)); });
    for (std::int64_t v : visited) EXPECT_EQ(v, visited.front());
    return visited.front();
}

// Rings scattered over a few units, as an emitter gives birth to them, with spins above and
// below their clamp, some young (their swirl still growing in), some with a core of 0.
std::vector<Ring> scatteredRings(int count, std::mt19937& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Ring> rings;
    for (int i = 0; i < count; ++i) {
        Ring r;
        r.position = {4.0 * unit(random) - 2.0, 3.0 * unit(random), 4.0 * unit(random) - 2.0};
        r.area = 0.1 + 0.3 * unit(random);
        r.radius = i % 17 == 0 ? 0.0 : 0.05 + 0.15 * unit(random);
        r.spin = (unit(random) < 0.15 ? -1.0 : 1.0) * 2.0 * unit(random);
        r.age = static_cast<std::uint32_t>(30.0 * unit(random));
        rings.push_back(r);
    }
    return rings;
}

TEST(VortexIndex, RandomPointsGetThePlainFieldAndSpins) {
    std::mt19937 random(14);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const int count : {1, 2, 7, 60, 400}) {
        SCOPED_TRACE(std::to_string(count) + " vortices");
        const std::vector<Ring> rings = scatteredRings(count, random);
        std::vector<Vector3> points;
        for (int k = 0; k < 4000; ++k) {
            points.emplace_back(5.0 * unit(random) - 2.5, 4.0 * unit(random) - 0.5, 5.0 * unit(random) - 2.5);
        }
        const std::int64_t visited = expectPlainAnswers(rings, points);
        if (HasFailure()) return;
        if (count >= 60) {
            // The point of the index: most pairs are never evaluated.
            EXPECT_LT(visited, static_cast<std::int64_t>(points.size()) * count / 4);
        }
    }
}

TEST(VortexIndex, PointsOnTheBordersOfTheReach) {
    // Points on the vertical through a centre, on the core circle, at exactly twice the core
    // radius from it (inside, on and outside by one unit in the last place), and on the corners
    // of the box the reach fits in: there the grid's cell borders lie too.
    std::mt19937 random(1469);
    std::vector<Ring> rings = scatteredRings(50, random);
    rings.push_back({{0.5, 1.0, 0.5}, 0.25, 3.0, 0.125, 20});  // values exact in binary
    rings.push_back({{0.5, 1.0, 0.5}, 0.25, -3.0, 0.125, 5});  // the same ring, young, turning back
    rings.push_back({{0.0, 1.0, 0.0}, 0.3, 3.0, 0.125, 20});   // centred on the y axis
    std::vector<Vector3> points;
    // A hair off that ring's axis, where the squares of the ring's own normalisation underflow
    // into subnormals: the core point it finds is then not on the circle, and can lie within
    // reach although the circle does not.
    for (const double hair : {1e-170, 1.6e-162, 2.0e-162, 3.0e-162, 1e-160, 1e-150, 1e-12}) {
        points.emplace_back(hair, 1.0, 0.0);
        points.emplace_back(0.0, 1.1, -hair);
        points.emplace_back(hair, 0.8, hair);
    }
    for (const Ring& r : rings) {
        const Vector3& c = r.position;
        const double rim = r.area + 2.0 * r.radius;
        for (const double dy : {0.0, r.radius, 2.0 * r.radius, -2.0 * r.radius}) {
            points.emplace_back(c.x, c.y + dy, c.z);                   // on the vertical
            points.emplace_back(c.x + r.area, c.y + dy, c.z);          // above the core circle
            points.emplace_back(c.x, c.y + dy, c.z - r.area);
        }
        const double hole = r.area - 2.0 * r.radius;  // the inner edge of the reach, when positive
        for (const double d : {rim, std::nextafter(rim, 0.0), std::nextafter(rim, 10.0), hole,
                               std::nextafter(hole, 0.0), std::nextafter(hole, 10.0)}) {
            points.emplace_back(c.x + d, c.y, c.z);
            points.emplace_back(c.x - d, c.y, c.z);
            points.emplace_back(c.x, c.y, c.z + d);
            points.emplace_back(c.x + d * std::sqrt(0.5), c.y, c.z + d * std::sqrt(0.5));
        }
        for (const double sx : {-1.0, 1.0}) {
            for (const double sy : {-1.0, 1.0}) {
                for (const double sz : {-1.0, 1.0}) {
                    points.emplace_back(c.x + sx * rim, c.y + sy * 2.0 * r.radius, c.z + sz * rim);
                }
            }
        }
    }
    expectPlainAnswers(rings, points);
}

TEST(VortexIndex, WhatTheBoxesCannotPlaceIsVisitedEverywhere) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937 random(20);
    struct Case {
        std::string name;
        Ring odd;
    };
    const std::vector<Case> cases = {
        {"a NaN radius", {{0, 1, 0}, 0.2, 1.0, nan, 20}},
        {"a NaN centre", {{nan, 1, 0}, 0.2, 1.0, 0.1, 20}},
        {"an infinite area", {{0, 1, 0}, inf, 1.0, 0.1, 20}},
        {"a huge core", {{0, 1, 0}, 0.2, 1.0, 1e301, 20}},
        {"a ring larger than the grid", {{0, 1, 0}, 40.0, 1.0, 3.0, 20}},
        {"a negative core radius", {{0, 1, 0}, 0.2, 1.0, -0.1, 20}},
        {"a negative area", {{0.3, 1, 0}, -0.2, 1.0, 0.1, 20}},
        {"a far centre", {{1e305, 1, 0}, 0.2, 1.0, 0.1, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Ring> rings = scatteredRings(30, random);
        rings.insert(rings.begin() + 11, c.odd);
        std::vector<Vector3> points = {{0, 1, 0},      {0.1, 1.05, 0}, {0.5, 1, 0},   {30, 1, 0},
                                       {nan, 0, 0},    {0, inf, 0},    {1e305, 1, 0}, {-1e301, 0, 0},
                                       {0.0, -0.0, 0}, {2, 2, 2}};
        std::uniform_real_distribution<double> unit(-3.0, 3.0);
        for (int k = 0; k < 500; ++k) points.emplace_back(unit(random), unit(random) + 1.0, unit(random));
        expectPlainAnswers(rings, points);
        if (HasFailure()) return;
    }
}

TEST(VortexIndex, ACrowdedCellKeepsListOrderAcrossItsCandidates) {
    // 150 rings stacked around one centre, so that the cells near it list far more candidates
    // than a point tests at once, with rings visited everywhere (larger than the grid may
    // hold, a NaN core) among them at the start, in the middle and at the end: the survivors
    // of every part of the cell and the rings visited everywhere must add up in list order.
    std::mt19937 random(150);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Ring> rings;
    for (int i = 0; i < 150; ++i) {
        Ring r;
        r.position = {0.01 * unit(random), 1.0 + 0.01 * unit(random), 0.01 * unit(random)};
        r.area = 0.2 + 0.05 * unit(random);
        r.radius = 0.08 + 0.04 * unit(random);
        r.spin = (i % 7 == 0 ? -1.0 : 1.0) * (0.5 + unit(random));
        r.age = static_cast<std::uint32_t>(5 + i % 20);
        rings.push_back(r);
    }
    const Ring huge{{0.0, 1.0, 0.0}, 40.0, 1.0, 3.0, 20};
    const Ring nanCore{{0.0, 1.0, 0.0}, 0.2, 1.0, std::numeric_limits<double>::quiet_NaN(), 20};
    rings.insert(rings.begin() + 140, huge);
    rings.insert(rings.begin() + 64, nanCore);
    rings.insert(rings.begin() + 63, huge);
    rings.insert(rings.begin(), huge);
    std::vector<Vector3> points;
    for (int k = 0; k < 3000; ++k) {
        const double angle = 6.283185307179586 * unit(random);
        const double distance = 0.5 * unit(random);
        points.emplace_back(distance * std::cos(angle), 0.7 + 0.6 * unit(random), distance * std::sin(angle));
    }
    expectPlainAnswers(rings, points);
}

// The vortices of a batch evaluated side by side give each vortex's own displacement and reach
// to the last bit, for every batch size: on random rings and points, and on the cases the
// lanes leave to the plain evaluation (a point on the centre's vertical, where the ring's
// direction is zero, huge coordinates) or that end early (no core, age 0, NaN spin); in every
// lane set this CPU runs.
TEST(VortexIndex, LanesGiveEachVortexItsOwnDisplacementBitForBit) {
    std::mt19937_64 engine(35);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Ring> rings;
    for (int i = 0; i < 400; ++i) {
        Ring r;
        r.position = {unit(engine), unit(engine), unit(engine)};
        r.area = 0.3 * unit(engine);
        r.spin = 2.0 * unit(engine);
        r.radius = 0.2 + 0.3 * unit(engine);
        r.age = static_cast<std::uint32_t>(engine() % 14);
        rings.push_back(r);
    }
    rings.push_back({{0.25, 0.0, -0.5}, 0.2, 1.0, 0.1, 20});       // the first probe stands on its axis
    rings.push_back({{0.1, 0.2, 0.3}, 0.2, 1.0, 0.0, 20});         // no core
    rings.push_back({{0.1, 0.2, 0.3}, 0.2, nan, 0.3, 20});         // spin not a number
    rings.push_back({{1e300, 0.0, 1e300}, 1e300, 1.0, 1e300, 20});  // huge
    rings.push_back({{0.0, 0.0, 0.0}, 0.0, 1e9, 0.5, 20});         // area 0: every direction zero
    const std::unique_ptr<Vortex> list = listOf(rings);
    std::vector<const Vortex*> vortices;
    for (const Vortex* v = list.get(); v; v = v->next.get()) vortices.push_back(v);

    std::vector<Vector3> points = {{0.25, 0.1, -0.5}, {0.0, 0.0, 0.0}, {1e300, 1.0, 1e300}};
    for (int i = 0; i < 300; ++i) points.push_back({unit(engine), unit(engine), unit(engine)});
    std::int64_t moved = 0;
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    testing::forEachLaneSet([&](math::LaneSet) {
        for (const Vector3& p : points) {
            for (std::size_t first = 0; first < vortices.size();) {
                const std::size_t n = std::min<std::size_t>(1 + engine() % math::kLanes, vortices.size() - first);
                Vector3 out[math::kLanes];
                std::uint8_t reached[math::kLanes];
                vortexDisplacementsAt(vortices.data() + first, static_cast<int>(n), p, out, reached);
                for (std::size_t l = 0; l < n; ++l) {
                    bool near = false;
                    const Vector3 want = vortexDisplacementAt(*vortices[first + l], p, near);
                    ASSERT_EQ(bits(out[l].x), bits(want.x)) << "vortex " << first + l;
                    ASSERT_EQ(bits(out[l].y), bits(want.y)) << "vortex " << first + l;
                    ASSERT_EQ(bits(out[l].z), bits(want.z)) << "vortex " << first + l;
                    ASSERT_EQ(reached[l] != 0, near) << "vortex " << first + l;
                    moved += !(want == Vector3());
                }
                first += n;
            }
        }
    });
    // Many pairs turned the point: the lanes were really used.
    EXPECT_GT(moved, 5000 * static_cast<std::int64_t>(testing::laneSetsHere().size()));
}

TEST(VortexIndex, AnEmptyListGivesNoField) {
    VortexIndex index;
    index.build(nullptr);
    EXPECT_EQ(index.size(), 0u);
    std::int64_t visited = 0;
    const Vector3 field = index.fieldAt({1, 2, 3}, nullptr, visited);
    EXPECT_TRUE(sameBits(field, Vector3()));
    EXPECT_EQ(visited, 0);

    // Rebuilt after a list: the old vortices are gone.
    const std::unique_ptr<Vortex> list = listOf({Ring{}});
    index.build(list.get());
    index.build(nullptr);
    EXPECT_TRUE(sameBits(index.fieldAt({0.2, 0, 0}, nullptr, visited), Vector3()));
    EXPECT_EQ(visited, 0);
}

}  // namespace
}  // namespace veltra
