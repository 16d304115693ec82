#pragma once
// A bounding-volume hierarchy over the polygons of one collision-mesh build. It only narrows
// down which polygons a test looks at: the exact segment tests of the plain scan still decide,
// so the index must never leave out a polygon the plain scan would find. Each polygon's box is
// therefore not the box of its vertices but a box proven to hold every point the exact tests
// can report for it, rounding included:
//
// - the hit point of the path test: the triangle test works in two of the three axes and on
//   rounded edge values, so a point just outside a triangle can pass; how far outside depends on
//   the triangle's shape (its area against its size) and on the plane's slope against the axis
//   the test drops. The box holds every such point;
// - the sweep test: a particle X is hit when the segment from Y (X carried rigidly from the
//   polygon's previous placement to its current one) to X crosses the current polygon. X then
//   lies within |X − Y| of the hit point, and |X − Y| is bounded by the polygon's displacement
//   and the angle it turned by. The box of a polygon present in both builds is its hit box
//   grown by that bound, so one box serves both tests.
//
// A polygon for which no such box can be given (non-finite data, a sliver or a fold the
// rounding could widen without bound, a frame that turned by a large angle) is put in a short
// list every query visits; a polygon that can never collide (fewer than three vertices, a zero
// normal) is in no box at all. Queries whose ends lie beyond the reach the boxes were proven for
// are left to the plain scan by the caller (see covers()).
//
// Layout: one flat array of 32-byte nodes in depth-first order (float bounds rounded outwards,
// then either the first polygon of a leaf and its count, or the second child's index; the first
// child follows its parent), the polygons reordered once so a leaf's are contiguous. A moving
// mesh whose polygon count stays refits the boxes bottom-up instead of building anew.
// Queries only read the index, so any number of threads may query it at once.

#include <cmath>
#include <cstdint>
#include <vector>

#include "collision/mesh_polygon.h"
#include "core/vector3.h"

namespace veltra {

// What a query point is measured by before an index may answer for it: all three components
// finite, and its 1-norm |x| + |y| + |z|, the size covers() takes.
inline bool finitePoint(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline double oneNorm(const Vector3& v) { return std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z); }

class PolygonIndex {
public:
    // Indexes the build `polygons` (count elements); `previous` (previousCount elements, may be
    // null) is the build before it, element i being the same host polygon as polygons[i] while
    // both exist. `meshReach` bounds the 1-norm of every vertex of both builds (a polygon with a
    // vertex beyond it is visited by every query). Refits when the last update had the same
    // count, builds afresh otherwise. Allocation failure leaves the index empty (the caller then
    // scans).
    void update(const MeshPolygon* polygons, int32_t count, const MeshPolygon* previous,
                int32_t previousCount, double meshReach) noexcept;

    void clear() noexcept;

    // True when the index describes exactly these two builds.
    bool describes(const MeshPolygon* polygons, int32_t count, const MeshPolygon* previous,
                   int32_t previousCount) const {
        return built_ && polygons == polygons_ && count == count_ && previous == previous_ &&
               previousCount == previousCount_;
    }

    // True when a query whose points have a 1-norm (|x| + |y| + |z|) of at most `magnitude`
    // is covered by the boxes; beyond it (or for a non-finite point) the caller scans.
    bool covers(double magnitude) const { return magnitude <= queryReach_; }

    // Calls visit(polygon index) for every polygon whose box meets the box lo..hi, then for
    // every polygon of the always-visited list. A polygon may be visited twice; order is the
    // tree's, not the build's.
    template <class Visit>
    void forEachCandidate(const Vector3& lo, const Vector3& hi, Visit&& visit) const;

    // Nodes of the tree (0 when empty) and polygons every query visits: for the benchmarks.
    std::size_t nodeCount() const { return nodes_.size(); }
    std::size_t alwaysVisitedCount() const { return always_.size(); }

private:
    struct Node {
        float lo[3];
        float hi[3];
        uint32_t index;  // leaf: first element of order_; inner node: the second child
        uint32_t count;  // leaf: number of polygons (at least 1); inner node: 0
    };
    static_assert(sizeof(Node) == 32, "one node per half cache line");

    static bool overlaps(const Node& node, const Vector3& lo, const Vector3& hi) {
        return node.lo[0] <= hi.x && node.hi[0] >= lo.x && node.lo[1] <= hi.y && node.hi[1] >= lo.y &&
               node.lo[2] <= hi.z && node.hi[2] >= lo.z;
    }

    void build();
    void refit();
    uint32_t buildRange(uint32_t begin, uint32_t end, std::vector<Vector3>& centres);

    std::vector<Node> nodes_;
    // Float box of one polygon, rounded outwards; lo above hi for a polygon in no box.
    struct LeafBox {
        float lo[3];
        float hi[3];
    };

    std::vector<int32_t> order_;   // polygon indices, leaf after leaf
    std::vector<int32_t> placeOf_;  // inverse of order_: the place of each polygon among the leaves
    std::vector<LeafBox> leafBoxes_;  // the polygons' boxes in leaf order, for the refit
    std::vector<int32_t> always_;  // polygons every query visits
    bool built_ = false;
    const MeshPolygon* polygons_ = nullptr;
    int32_t count_ = 0;
    const MeshPolygon* previous_ = nullptr;
    int32_t previousCount_ = 0;
    double queryReach_ = -1.0;  // largest query 1-norm the boxes hold for
    double boundReach_ = 0.0;   // largest segment-end 1-norm the boxes were computed for
    double meshReach_ = 0.0;    // largest vertex 1-norm they hold for
};

template <class Visit>
void PolygonIndex::forEachCandidate(const Vector3& lo, const Vector3& hi, Visit&& visit) const {
    if (!nodes_.empty()) {
        // A balanced tree of at most 2^31 polygons is less than 32 levels deep.
        uint32_t stack[64];
        int top = 0;
        uint32_t current = 0;
        for (;;) {
            const Node& node = nodes_[current];
            if (overlaps(node, lo, hi)) {
                if (node.count > 0) {
                    for (uint32_t k = 0; k < node.count; ++k) visit(order_[node.index + k]);
                } else {
                    stack[top++] = node.index;
                    current = current + 1;
                    continue;
                }
            }
            if (top == 0) break;
            current = stack[--top];
        }
    }
    for (const int32_t i : always_) visit(i);
}

}  // namespace veltra
