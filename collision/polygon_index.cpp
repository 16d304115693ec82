#include "collision/polygon_index.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace veltra {

namespace {

// Unit roundoff of a double: every basic operation is exact to within this share of its result.
constexpr double kUnit = 0x1p-53;
constexpr uint32_t kLeafSize = 4;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

double component(const Vector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
double& component(Vector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
double norm1(const Vector3& v) { return std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z); }

struct Box {
    Vector3 lo{kInfinity};
    Vector3 hi{-kInfinity};

    void add(const Box& b) {
        lo = {std::min(lo.x, b.lo.x), std::min(lo.y, b.lo.y), std::min(lo.z, b.lo.z)};
        hi = {std::max(hi.x, b.hi.x), std::max(hi.y, b.hi.y), std::max(hi.z, b.hi.z)};
    }
    void grow(double by) {
        lo = lo - Vector3(by);
        hi = hi + Vector3(by);
    }
};

// How a polygon takes part in the index.
enum class Reach {
    never,    // the exact tests can never report it: in no box, in no list
    bounded,  // every point they can report lies in its box
    always,   // no box can be promised: every query visits it
};

// The number of vertices the exact tests read: a triangle, or the first four of anything larger.
int testedCorners(const MeshPolygon& p) { return p.vertexCount == 3 ? 3 : 4; }

// The box of the points (u, v) the triangle test (CollisionGeometry::pointInTriangle) can
// accept for triangle a, b, c in the axes u, v it works in, added to `box`; false when it cannot
// be bounded.
//
// The test accepts P when its three rounded edge values e1, e2, e3 share a strict sign. Each
// edge value is a sum of four products of coordinates; with the triangle's coordinates at most
// Mt and P's at most Mp in magnitude and the triangle's extent L (du + dv, at least any edge's
// length), the rounding error of each is below B = 8·u·(2·L·Mp + 2·Mt²) (twice the textbook
// bound). So an accepted P has every exact edge value above −B (for the triangle's own
// orientation; the other sign is impossible once the doubled area 2A exceeds 3B, as the exact
// values always sum to 2A), i.e. it lies at most B / Li outside edge i, with Li ≥ |2A| / L.
// Pushing every edge out by d = B·L / |2A| grows the triangle about its incentre by d / r (r the
// inradius, at least |2A| / 3L), moving each vertex by at most d·L / r: R = 3·B·L³ / (2A)², taken
// twice. Mp is settled by requiring Mt + R ≤ Mp = 2·Mt + L: R grows with Mp by less than Mp
// does, so no accepted point can lie beyond Mp.
bool addTriangle(double au, double av, double bu, double bv, double cu, double cv, double box[4]) {
    const double ulo = std::min({au, bu, cu}), uhi = std::max({au, bu, cu});
    const double vlo = std::min({av, bv, cv}), vhi = std::max({av, bv, cv});
    const double mt = std::max({std::fabs(ulo), std::fabs(uhi), std::fabs(vlo), std::fabs(vhi)});
    const double l = (uhi - ulo) + (vhi - vlo);
    const double mp = 2.0 * mt + l;
    const double b = 8.0 * kUnit * (2.0 * l * mp + 2.0 * mt * mt);
    const double twoA = (bu - au) * (cv - av) - (bv - av) * (cu - au);
    if (!(std::fabs(twoA) > 6.0 * b)) return false;
    const double r = 6.0 * b * l * l * l / (twoA * twoA);
    if (!(r <= mt + l)) return false;
    box[0] = std::min(box[0], ulo - r);
    box[1] = std::max(box[1], uhi + r);
    box[2] = std::min(box[2], vlo - r);
    box[3] = std::max(box[3], vhi + r);
    return true;
}

// The box of every hit point the path test can report for `p` with segment ends of 1-norm at
// most `reach` (the sweep's segment Y → X included).
//
// The hit point H lies where the segment meets the plane through vertex 0 with the polygon's
// normal n, to within η = 64·u·|n|·(|P1| + |P2| + |V0|) of that plane (the rounding of the
// plane distances, of the parameter along the segment and of P1 + t·(P2 − P1)), and its two
// tested coordinates lie in the box addTriangle gives. The dropped coordinate w follows from the
// plane, w = (n·V0 − n_u·u − n_v·v) / n_w, over the corners of that box, give or take η / |n_w|
// and the rounding of this very evaluation.
Reach hitBox(const MeshPolygon& p, double reach, Box& out) {
    if (p.vertexCount < 3 || !p.vertices) return Reach::never;
    const Vector3 n = p.normal;
    if (!finite(n)) return Reach::always;
    if (n.x == 0.0 && n.y == 0.0 && n.z == 0.0) return Reach::never;  // no point is in front
    const int corners = testedCorners(p);
    const Vector3* v = p.vertices.get();
    for (int k = 0; k < corners; ++k) {
        if (!finite(v[k])) return Reach::always;
    }
    // The axis the triangle test drops: the first on which the normal is not zero.
    int u = 0, w = 2, s = 1;
    if (n.x != 0.0) {
        w = 0, u = 1, s = 2;
    } else if (n.y != 0.0) {
        w = 1, u = 0, s = 2;
    }
    double uv[4] = {kInfinity, -kInfinity, kInfinity, -kInfinity};
    auto triangle = [&](const Vector3& a, const Vector3& b, const Vector3& c) {
        return addTriangle(component(a, u), component(a, s), component(b, u), component(b, s),
                           component(c, u), component(c, s), uv);
    };
    if (!triangle(v[0], v[1], v[2])) return Reach::always;
    if (corners == 4 && !triangle(v[0], v[2], v[3])) return Reach::always;

    const double nu = component(n, u), ns = component(n, s), nw = component(n, w);
    const double plane = dot(n, v[0]);
    const double inverse = 1.0 / nw;  // its rounding is one more unit in the margin below
    double wlo = kInfinity, whi = -kInfinity;
    for (const double cu : {uv[0], uv[1]}) {
        for (const double cs : {uv[2], uv[3]}) {
            const double cw = (plane - nu * cu - ns * cs) * inverse;
            wlo = std::min(wlo, cw);
            whi = std::max(whi, cw);
        }
    }
    const double eta = 64.0 * kUnit * norm1(n) * (2.0 * reach + norm1(v[0]));
    const double rounding =
        8.0 * kUnit *
        (std::fabs(plane) + std::fabs(nu) * std::max(std::fabs(uv[0]), std::fabs(uv[1])) +
         std::fabs(ns) * std::max(std::fabs(uv[2]), std::fabs(uv[3])));
    const double wMargin = (eta + rounding) * std::fabs(inverse) * (1.0 + 8.0 * kUnit) +
                           8.0 * kUnit * std::max(std::fabs(wlo), std::fabs(whi));
    if (!std::isfinite(wMargin) || !std::isfinite(wlo) || !std::isfinite(whi)) return Reach::always;

    component(out.lo, u) = uv[0];
    component(out.hi, u) = uv[1];
    component(out.lo, s) = uv[2];
    component(out.hi, s) = uv[3];
    component(out.lo, w) = wlo - wMargin;
    component(out.hi, w) = whi + wMargin;
    // The additions above round too: by at most a few units of the values themselves.
    for (int axis = 0; axis < 3; ++axis) {
        double& lo = component(out.lo, axis);
        double& hi = component(out.hi, axis);
        lo -= 4.0 * kUnit * std::fabs(lo) + std::numeric_limits<double>::min();
        hi += 4.0 * kUnit * std::fabs(hi) + std::numeric_limits<double>::min();
    }
    return Reach::bounded;
}

// Whether every vertex the exact tests read lies within the 1-norm `reach`.
bool within(const MeshPolygon& p, double reach) {
    for (int k = 0; k < testedCorners(p); ++k) {
        if (!(norm1(p.vertices[k]) <= reach)) return false;
    }
    return true;
}

// How far from the orthonormal frame (d, u, d × u) the pair d, u is: 0 for an orthonormal one.
double frameDefect(const Vector3& d, const Vector3& up) {
    return std::fabs(dot(d, d) - 1.0) + std::fabs(dot(up, up) - 1.0) + std::fabs(dot(d, up));
}

// Grows the hit box `box` of `now` so that it also holds every particle position X the sweep
// test can find `now` passing over, coming from `before`; false when no bound can be promised.
//
// The sweep carries X through the frame of `before` (origin O = its vertex 0) into that of
// `now` (origin O'): Y = Q(X − O) + O', Q the rotation between the two frames, and it finds a
// hit H on the segment Y → X, so |X − H| ≤ |X − Y|. With k ≥ |Q − I| (the frames are built from
// the first edge's direction d and the normal, so |Q − I| is at most the Frobenius distance of
// the two frames (d, n, d × n), plus what their own rounding leaves), D = |O' − O| and ρ ≥ |H − O|:
// |X − Y| ≤ k·|X − O| + D ≤ k·(|X − Y| + ρ) + D, so |X − Y| ≤ (k·ρ + D) / (1 − k) for k < 1,
// plus the rounding of Y itself.
bool growForSweep(const MeshPolygon& before, const MeshPolygon& now, double reach, Box& box) {
    if (!before.vertices || !finite(before.normal)) return false;
    for (int k = 0; k < testedCorners(before); ++k) {
        if (!finite(before.vertices[k])) return false;
    }
    const Vector3& o = before.vertices[0];
    const Vector3& o2 = now.vertices[0];
    // The directions only enter the bound k, which has room for their rounding: no need for
    // the exact division of Vector3::normalized.
    auto direction = [](const Vector3& e) {
        const double squared = dot(e, e);
        return squared > 0.0 ? e * (1.0 / std::sqrt(squared)) : Vector3();
    };
    const Vector3 db = direction(before.vertices[1] - o);
    const Vector3 dn = direction(now.vertices[1] - o2);
    const Vector3& ub = before.normal;
    const Vector3& un = now.normal;
    const double defects = frameDefect(db, ub) + frameDefect(dn, un);
    if (!(defects <= 1e-6)) return false;
    const Vector3 dd = dn - db, du = un - ub, ds = cross(dn, un) - cross(db, ub);
    const double k = std::sqrt(dot(dd, dd) + dot(du, du) + dot(ds, ds)) + 4.0 * defects + 1e-9;
    if (!(k < 0.5)) return false;

    double rho = 0.0;  // |H − O| for any H of the box, in the 1-norm (at least the distance)
    for (int axis = 0; axis < 3; ++axis) {
        const double c = component(o, axis);
        rho += std::max(std::fabs(component(box.lo, axis) - c), std::fabs(component(box.hi, axis) - c));
    }
    const double displacement = norm1(o2 - o);
    const double rounding = 256.0 * kUnit * reach;  // of Y: the six turns, the shifts
    const double grow = (k * rho + displacement + rounding) / (1.0 - k) * (1.0 + 1e-9);
    if (!std::isfinite(grow)) return false;
    box.grow(grow);
    return true;
}

// A float at or below x (at or above, for roundedUp): the nearest float moves a double by less
// than 2^-24 of its value, so stepping 2^-22 of it (and the smallest normal float) outwards
// first leaves the rounding on the safe side without a branch. Beyond the float range the
// largest float is the bound on the near side (a cast would give infinity there); the
// infinities of an empty box stay infinite.
constexpr double kFloatMax = std::numeric_limits<float>::max();

float roundedDown(double x) {
    if (x == kInfinity) return std::numeric_limits<float>::infinity();
    if (x > kFloatMax) return std::numeric_limits<float>::max();
    return static_cast<float>(x - std::fabs(x) * 0x1p-22 - static_cast<double>(std::numeric_limits<float>::min()));
}

float roundedUp(double x) {
    if (x == -kInfinity) return -std::numeric_limits<float>::infinity();
    if (x < -kFloatMax) return -std::numeric_limits<float>::max();
    return static_cast<float>(x + std::fabs(x) * 0x1p-22 + static_cast<double>(std::numeric_limits<float>::min()));
}

}  // namespace

void PolygonIndex::clear() noexcept {
    nodes_.clear();
    order_.clear();
    placeOf_.clear();
    leafBoxes_.clear();
    always_.clear();
    built_ = false;
    polygons_ = nullptr;
    previous_ = nullptr;
    count_ = previousCount_ = 0;
    queryReach_ = -1.0;
}

void PolygonIndex::update(const MeshPolygon* polygons, int32_t count, const MeshPolygon* previous,
                          int32_t previousCount, double meshReach) noexcept {
    const bool refitting = built_ && count == count_ && count > 0;
    built_ = false;
    polygons_ = polygons;
    count_ = std::max(0, count);
    previous_ = previous;
    previousCount_ = previous ? std::max(0, previousCount) : 0;
    queryReach_ = -1.0;
    if (!polygons) count_ = 0;

    // The reach the boxes are proven for: queries up to about the mesh's own size (beyond it a
    // segment reaching the mesh is so long that the plain scan is the better tool anyway).
    meshReach_ = meshReach;
    const double queries = 2.0 * meshReach + 1.0;
    boundReach_ = 4.0 * (queries + meshReach);
    if (!(boundReach_ < kInfinity)) {
        clear();
        return;
    }
    try {
        if (refitting) {
            refit();
        } else {
            build();
        }
    } catch (const std::bad_alloc&) {
        clear();
        return;
    }
    built_ = true;
    queryReach_ = queries;
}

uint32_t PolygonIndex::buildRange(uint32_t begin, uint32_t end, std::vector<Vector3>& centres) {
    const uint32_t node = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(Node{});
    if (end - begin <= kLeafSize) {
        nodes_[node].index = begin;
        nodes_[node].count = end - begin;
        return node;
    }
    Box spread;
    for (uint32_t k = begin; k < end; ++k) {
        const Vector3& c = centres[static_cast<std::size_t>(order_[k])];
        spread.add(Box{c, c});
    }
    const Vector3 extent = spread.hi - spread.lo;
    const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : extent.y >= extent.z ? 1 : 2;
    // The median splits the range in halves, so the tree stays balanced (and shallow) whatever
    // the polygons' shapes; ties broken by index keep the build the same on every machine.
    const uint32_t middle = begin + (end - begin) / 2;
    std::nth_element(order_.begin() + begin, order_.begin() + middle, order_.begin() + end,
                     [&](int32_t a, int32_t b) {
                         const double ca = component(centres[static_cast<std::size_t>(a)], axis);
                         const double cb = component(centres[static_cast<std::size_t>(b)], axis);
                         return ca < cb || (ca == cb && a < b);
                     });
    buildRange(begin, middle, centres);
    const uint32_t second = buildRange(middle, end, centres);
    nodes_[node].index = second;
    nodes_[node].count = 0;
    return node;
}

void PolygonIndex::build() {
    nodes_.clear();
    order_.clear();
    always_.clear();
    placeOf_.clear();
    leafBoxes_.clear();
    if (count_ == 0) return;
    std::vector<Vector3> centres(static_cast<std::size_t>(count_));
    order_.resize(static_cast<std::size_t>(count_));
    for (int32_t i = 0; i < count_; ++i) {
        order_[static_cast<std::size_t>(i)] = i;
        const MeshPolygon& p = polygons_[i];
        Vector3 c;
        if (p.vertices && p.vertexCount > 0 && finite(p.vertices[0])) c = p.vertices[0];
        if (p.vertexCount >= 3 && finite(p.vertices[1]) && finite(p.vertices[2])) {
            c = (p.vertices[0] + p.vertices[1] + p.vertices[2]) / 3.0;
        }
        centres[static_cast<std::size_t>(i)] = c;
    }
    nodes_.reserve(2 * static_cast<std::size_t>(count_) / kLeafSize + 1);
    buildRange(0, static_cast<uint32_t>(count_), centres);
    placeOf_.resize(static_cast<std::size_t>(count_));
    for (std::size_t place = 0; place < order_.size(); ++place) placeOf_[static_cast<std::size_t>(order_[place])] = static_cast<int32_t>(place);
    leafBoxes_.resize(static_cast<std::size_t>(count_));
    refit();
}

void PolygonIndex::refit() {
    always_.clear();
    // First every polygon's box, in build order (the polygons and their vertices are read where
    // they lie, one after the other), each stored at the polygon's place among the leaves.
    for (int32_t i = 0; i < count_; ++i) {
        Box polygon;
        Reach reach = hitBox(polygons_[i], boundReach_, polygon);
        const bool paired = i < previousCount_ && polygons_[i].vertexCount >= 3 &&
                            previous_[i].vertexCount == polygons_[i].vertexCount;
        if (reach == Reach::bounded && paired &&
            !growForSweep(previous_[i], polygons_[i], boundReach_, polygon)) {
            reach = Reach::always;
        }
        // The boxes hold for vertices within the reach they were computed for; a vertex beyond
        // it (a caller's reach that does not cover the builds) is not bounded by them.
        if (reach == Reach::bounded && (!within(polygons_[i], meshReach_) || (paired && !within(previous_[i], meshReach_)))) {
            reach = Reach::always;
        }
        if (reach != Reach::bounded) polygon = Box{};  // in no box
        if (reach == Reach::always) always_.push_back(i);
        LeafBox& slot = leafBoxes_[static_cast<std::size_t>(placeOf_[static_cast<std::size_t>(i)])];
        for (int axis = 0; axis < 3; ++axis) {
            slot.lo[axis] = roundedDown(component(polygon.lo, axis));
            slot.hi[axis] = roundedUp(component(polygon.hi, axis));
        }
    }
    // Then the nodes. Children follow their parent in the array, so walking it backwards meets
    // every child before its parent.
    for (std::size_t k = nodes_.size(); k-- > 0;) {
        Node& node = nodes_[k];
        float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::infinity()};
        float hi[3] = {-lo[0], -lo[1], -lo[2]};
        auto add = [&](const float* blo, const float* bhi) {
            for (int axis = 0; axis < 3; ++axis) {
                lo[axis] = std::min(lo[axis], blo[axis]);
                hi[axis] = std::max(hi[axis], bhi[axis]);
            }
        };
        if (node.count > 0) {
            for (uint32_t j = 0; j < node.count; ++j) {
                const LeafBox& b = leafBoxes_[node.index + j];
                add(b.lo, b.hi);
            }
        } else {
            add(nodes_[k + 1].lo, nodes_[k + 1].hi);
            add(nodes_[node.index].lo, nodes_[node.index].hi);
        }
        for (int axis = 0; axis < 3; ++axis) {
            node.lo[axis] = lo[axis];
            node.hi[axis] = hi[axis];
        }
    }
}

}  // namespace veltra
