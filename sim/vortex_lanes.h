#pragma once
// The displacements of math::kLanes rings at one point, side by side: the steps of
// vortexDisplacementAt on lanes. Written once for every lane set (see math::LaneSet): each
// translation unit that includes this header is compiled for one set and keeps its own copy,
// in an unnamed namespace. It reads plain numbers only, so that the AVX-512 unit includes no
// other header of the module (whose inline functions it could otherwise compile for its own
// instruction set in place of the baseline's).

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/math_kernels.h"

namespace veltra {

// What the lanes read of each vortex: its centre, area, radius, full angle (ringAngle) and age
// (as a double). A lane without a vortex holds a ring without core (radius −1, angle 0, age
// 20), which moves nothing.
// Plain numbers, no member functions: shared by every lane set's unit.
struct RingLanes {
    double x[math::kLanes], y[math::kLanes], z[math::kLanes], area[math::kLanes], radius[math::kLanes],
        angle[math::kLanes], age[math::kLanes];
};

// What the displacement reads of one vortex: its centre, area, radius, full angle (ringAngle)
// and age (as a double).
struct RingRecord {
    double x, y, z, area, radius, angle, age;
};

// What the field at one point reads of a vortex index (sim/vortex_index.h): plain pointers into
// its arrays.
struct FieldView {
    // The candidates of the point's cell, entries [first, last): each one's list position and
    // what the quick rejection reads. The arrays run math::kLanes entries past the end of the
    // last cell, so that a whole pack of lanes can be read at any entry.
    const std::uint32_t* items;
    const double *x, *y, *z, *area, *reach, *reachSquared, *marginSquared;
    std::size_t first, last;
    // The positions visited whatever the rejection says, ascending.
    const std::uint32_t* always;
    std::size_t alwaysCount;
    // Per vortex, by list position: what its ring's displacement reads; with `everyVortex` set,
    // every one of them is visited, in list order, and the cell and `always` are not read.
    const RingRecord* rings;
    std::size_t ringCount;
    bool everyVortex;
    // The displacement (3 doubles) the vortex at `position` gives the point p, computed alone:
    // for a lane the math lanes leave out.
    void (*alone)(const void* context, std::uint32_t position, const double* p, double* out);
    const void* context;
};

namespace {

// A ring's full angle: a quarter turn at its spin clamped to ±2π × radius, as
// vortexDisplacementAt computes it before the fall-off with distance and the growth with age.
inline double ringAngle(double radius, double spin) {
    const double limit = 6.283185307 * radius;
    if (spin > limit) spin = limit;
    if (spin < -limit) spin = -limit;
    return (spin / limit) * 1.570796327;
}

// The displacement (out x, y, z) each ring gives the point p, bit for bit vortexDisplacementAt,
// with its reach (`near`: the point within twice the core radius of the core circle), except in
// the lanes flagged `alone`: there the angles fall outside the math lanes, and the caller
// computes the vortex alone. One copy per unit, everything inlined into it (the field calls it
// from several places, and a copy at each would multiply the unit's size and its compile time,
// several minutes with the sanitizers, for no speed).
[[gnu::noinline, gnu::flatten]] inline void ringDisplacementsOf(const RingLanes& rings, const double* p, double* ox, double* oy, double* oz,
                                std::uint8_t* near, std::uint8_t* alone) {
    using math::Lanes;
    using math::LaneMask;
    using math::select;
    namespace stdx = std::experimental;
    auto load = [](const double* a) { return Lanes(a, stdx::element_aligned); };
    const Lanes x = load(rings.x), y = load(rings.y), z = load(rings.z), area = load(rings.area),
                radius = load(rings.radius);
    const Lanes px(p[0]), py(p[1]), pz(p[2]), zero(0.0);
    // r: the horizontal direction from the centre to the point, normalised (zero for none),
    // times the area; c = centre + r; q = point − c.
    const Lanes dx = px - x, dz = pz - z;
    const Lanes length = stdx::sqrt((dx * dx + 0.0 * 0.0) + dz * dz);
    const LaneMask none = length == 0.0;
    const Lanes rx = select(none, zero, Lanes(dx / length)) * area;
    // 0 / length without the division: +0 for every length above 0, the length itself (the
    // quotient's NaN) when it is not a number.
    const Lanes ry = select(none || !stdx::isnan(length), zero, length) * area;
    const Lanes rz = select(none, zero, Lanes(dz / length)) * area;
    const Lanes cx = x + rx, cy = y + ry, cz = z + rz;
    const Lanes qx = px - cx, qy = py - cy, qz = pz - cz;
    const Lanes dist = stdx::sqrt((qx * qx + qy * qy) + qz * qz);
    const LaneMask reaches = !(dist > 2.0 * radius);
    Lanes a = load(rings.angle);
    a = select(dist > radius, Lanes(a * (1.0 - (dist - radius) / radius)), a);
    const Lanes age = load(rings.age);
    a = select(age < 10.0, Lanes(a * age / 10.0), a);
    const LaneMask moves = reaches && !(a == 0.0 || stdx::isnan(a));

    Lanes theta, sinT, cosT, sinA, cosA;
    LaneMask atanDone, thetaDone, angleDone;
    math::atan2OnLanes(select(moves, Lanes(-rz), Lanes(1.0)), select(moves, Lanes(-rx), Lanes(1.0)), theta, atanDone);
    math::sincosOnLanes(theta, sinT, cosT, thetaDone);
    math::sincosOnLanes(select(moves, a, Lanes(0.5)), sinA, cosA, angleDone);

    // Into the cross-section's frame, the turn about the core, and back.
    const Lanes x1 = qz * sinT + qx * cosT;
    const Lanes z1 = qz * cosT - qx * sinT;
    const Lanes x2 = x1 * cosA - qy * sinA;
    const Lanes y2 = x1 * sinA + qy * cosA;
    const Lanes x3 = x2 * cosT - z1 * sinT;
    const Lanes z3 = z1 * cosT + x2 * sinT;
    select(moves, Lanes((x3 + cx) - px), zero).copy_to(ox, stdx::element_aligned);
    select(moves, Lanes((y2 + cy) - py), zero).copy_to(oy, stdx::element_aligned);
    select(moves, Lanes((z3 + cz) - pz), zero).copy_to(oz, stdx::element_aligned);
    const LaneMask left = moves && !(atanDone && thetaDone && angleDone);
    for (int l = 0; l < math::kLanes; ++l) {
        near[l] = reaches[l] ? 1 : 0;
        alone[l] = left[l] ? 1 : 0;
    }
}

// The field of the index's vortices at p, summed in list order from (0, 0, 0) into sum (3
// doubles): the candidates of the point's cell are tested a pack at a time, the survivors and
// the vortices visited everywhere merged by list position, evaluated a pack at a time and their
// displacements added one after another, in that order. reached[i] is set to 1 for every vortex
// the point lies within reach of; `visited` grows by the vortices evaluated.
inline void fieldOf(const FieldView& v, const double* p, double* sum, std::uint8_t* reached, std::int64_t& visited) {
    using math::Lanes;
    using math::LaneMask;
    namespace stdx = std::experimental;
    constexpr int n = math::kLanes;
    double sx = 0.0, sy = 0.0, sz = 0.0;
    RingLanes rings;
    std::uint32_t positions[n];
    int filled = 0;
    auto flush = [&] {
        if (filled == 0) return;
        for (int l = filled; l < n; ++l) {
            rings.x[l] = rings.y[l] = rings.z[l] = rings.area[l] = rings.angle[l] = 0.0;
            rings.radius[l] = -1.0;
            rings.age[l] = 20.0;
        }
        double ox[n], oy[n], oz[n];
        std::uint8_t near[n], alone[n];
        ringDisplacementsOf(rings, p, ox, oy, oz, near, alone);
        for (int j = 0; j < filled; ++j) {
            if (alone[j]) {
                double d[3];
                v.alone(v.context, positions[j], p, d);
                ox[j] = d[0];
                oy[j] = d[1];
                oz[j] = d[2];
            }
            sx = sx + ox[j];
            sy = sy + oy[j];
            sz = sz + oz[j];
            if (near[j]) reached[positions[j]] = 1;
        }
        visited += filled;
        filled = 0;
    };
    auto add = [&](std::uint32_t i) {
        const RingRecord& r = v.rings[i];
        rings.x[filled] = r.x;
        rings.y[filled] = r.y;
        rings.z[filled] = r.z;
        rings.area[filled] = r.area;
        rings.radius[filled] = r.radius;
        rings.angle[filled] = r.angle;
        rings.age[filled] = r.age;
        positions[filled] = i;
        if (++filled == n) flush();
    };
    if (v.everyVortex) {
        for (std::size_t i = 0; i < v.ringCount; ++i) add(static_cast<std::uint32_t>(i));
        flush();
        sum[0] = sx;
        sum[1] = sy;
        sum[2] = sz;
        return;
    }
    const std::uint32_t* always = v.always;
    const std::uint32_t* alwaysEnd = always + v.alwaysCount;
    // A candidate is out of reach when the point lies farther from its core circle than the
    // reach: more than the reach above or below the centre's plane, or, away from the axis (the
    // horizontal distance squared h2 above the margin's square; nearer, the displacement's own
    // normalisation degenerates and only the height is judged), with the nearest core point at
    // |√h2 − area| horizontally and |dy| vertically. The reach carries the margin, which covers
    // all rounding on both sides.
    const Lanes px(p[0]), py(p[1]), pz(p[2]);
    auto load = [](const double* a) { return Lanes(a, stdx::element_aligned); };
    for (std::size_t k = v.first; k < v.last; k += n) {
        const Lanes dy = py - load(v.y + k);
        const Lanes dx = px - load(v.x + k);
        const Lanes dz = pz - load(v.z + k);
        const Lanes h2 = dx * dx + dz * dz;
        const Lanes dh = stdx::sqrt(h2) - load(v.area + k);
        const LaneMask out = (stdx::abs(dy) > load(v.reach + k)) ||
                             ((h2 > load(v.marginSquared + k)) && (dh * dh + dy * dy > load(v.reachSquared + k)));
        // The survivors among the entries of the cell, one bit each, lowest entry first.
        const std::size_t count = v.last - k < static_cast<std::size_t>(n) ? v.last - k : n;
        unsigned kept = static_cast<unsigned>((!out).__to_bitset().to_ulong()) & ((1u << count) - 1u);
        for (; kept != 0; kept &= kept - 1) {
            const std::uint32_t i = v.items[k + static_cast<std::size_t>(std::countr_zero(kept))];
            while (always != alwaysEnd && *always < i) add(*always++);
            add(i);
        }
    }
    while (always != alwaysEnd) add(*always++);
    flush();
    sum[0] = sx;
    sum[1] = sy;
    sum[2] = sz;
}

}  // namespace

// The two entry points for the baseline (compiled once, in sim/vortex_index.cpp) and for AVX-512
// (in a translation unit of its own; only called where math::laneSetRuns(math::LaneSet::avx512)).
namespace baseline {
void ringDisplacements(const RingLanes& rings, const double* p, double* ox, double* oy, double* oz,
                       std::uint8_t* near, std::uint8_t* alone);
void field(const FieldView& view, const double* p, double* sum, std::uint8_t* reached, std::int64_t& visited);
}  // namespace baseline
namespace avx512 {
void ringDisplacements(const RingLanes& rings, const double* p, double* ox, double* oy, double* oz,
                       std::uint8_t* near, std::uint8_t* alone);
void field(const FieldView& view, const double* p, double* sum, std::uint8_t* reached, std::int64_t& visited);
}  // namespace avx512

}  // namespace veltra
