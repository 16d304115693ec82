#include "sim/vortex_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/math.h"
#include "sim/vortex_lanes.h"

namespace veltra {

namespace {

// Coordinates and extents beyond this are not boxed: the displacement's own arithmetic could
// overflow there, so such a vortex is visited everywhere and such a point visits every vortex.
constexpr double kLargestPlaced = 1e300;

// A vortex whose box would cover more cells than this is visited everywhere instead: a few
// huge rings must not make the build cost more than the pass it saves.
constexpr double kMostCellsPerVortex = 4096.0;

bool placeable(double value) { return std::fabs(value) <= kLargestPlaced; }  // false for NaN

double component(const Vector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// A vortex the lanes leave out, computed alone.
void displacementAlone(const void* context, std::uint32_t position, const double* p, double* out) {
    const VortexIndex& index = *static_cast<const VortexIndex*>(context);
    bool ignored = false;
    const Vector3 d = vortexDisplacementAt(index.vortex(position), {p[0], p[1], p[2]}, ignored);
    out[0] = d.x;
    out[1] = d.y;
    out[2] = d.z;
}

}  // namespace

std::int32_t VortexIndex::coordinate(double value, int axis) const {
    // Monotonic in `value`: a point inside a box falls into one of the box's cells.
    double t = std::floor((value - component(gridLow_, axis)) * inverseCell_);
    const double last = static_cast<double>(cells_[axis] - 1);
    if (!(t >= 0.0)) t = 0.0;
    if (t > last) t = last;
    return static_cast<std::int32_t>(t);
}

VortexIndex::Place VortexIndex::place(const Vector3& point, std::int64_t& cell) const {
    if (!placeable(point.x) || !placeable(point.y) || !placeable(point.z)) return Place::anywhere;
    if (cells_[0] == 0) return Place::outside;
    for (int a = 0; a < 3; ++a) {
        const double p = component(point, a);
        if (p < component(gridLow_, a) || p > component(gridHigh_, a)) return Place::outside;
    }
    cell = (static_cast<std::int64_t>(coordinate(point.x, 0)) * cells_[1] + coordinate(point.y, 1)) * cells_[2] +
           coordinate(point.z, 2);
    return Place::inCell;
}

void VortexIndex::build(Vortex* list) {
    vortices_.clear();
    everywhere_.clear();
    start_.clear();
    items_.clear();
    cells_[0] = cells_[1] = cells_[2] = 0;
    for (Vortex* v = list; v; v = v->next.get()) vortices_.push_back(v);
    const std::size_t n = vortices_.size();
    boxes_.resize(n);
    bounded_.assign(n, 0);
    reaches_.resize(n);

    // The reach of a vortex: points within 2 × radius of its core circle, which lies in the
    // centre's horizontal plane at distance |area| from the centre, or (where the
    // displacement's normalisation degenerates, within the margin of the vertical axis) within
    // 2 × radius of the centre's height. So a reached point is at most |area| + 2|radius| from
    // the centre along x and z, and 2|radius| along y. The margin is far above the rounding of
    // the displacement's distance (a few units in the last place of these magnitudes) and
    // covers underflow near zero.
    std::vector<double>& sizes = sizes_;
    sizes.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const Vortex& v = *vortices_[i];
        const Vector3& c = v.position;
        const double area = std::fabs(v.area);
        const double radius = std::fabs(v.radius);
        const double margin =
            1e-9 * (1.0 + std::fabs(c.x) + std::fabs(c.y) + std::fabs(c.z) + area + radius);
        const double across = area + 2.0 * radius + margin;
        const double up = 2.0 * radius + margin;
        if (!placeable(c.x) || !placeable(c.y) || !placeable(c.z) || !placeable(area) ||
            !placeable(radius) || !placeable(across)) {
            continue;
        }
        boxes_[i] = {{c.x - across, c.y - up, c.z - across}, {c.x + across, c.y + up, c.z + across}};
        bounded_[i] = 1;
        reaches_[i] = {c.x, c.y, c.z, v.area, up, margin, up * up, margin * margin};
        if (sizes.empty()) {
            gridLow_ = boxes_[i].low;
            gridHigh_ = boxes_[i].high;
        } else {
            gridLow_ = {std::min(gridLow_.x, boxes_[i].low.x), std::min(gridLow_.y, boxes_[i].low.y),
                        std::min(gridLow_.z, boxes_[i].low.z)};
            gridHigh_ = {std::max(gridHigh_.x, boxes_[i].high.x), std::max(gridHigh_.y, boxes_[i].high.y),
                         std::max(gridHigh_.z, boxes_[i].high.z)};
        }
        sizes.push_back(2.0 * up);
    }

    if (!sizes.empty()) {
        // Cells about as wide as a typical ring's core reach, so that a cell holds few vortices
        // that cannot reach its points; coarser when the grid would grow past a few dozen cells
        // per vortex.
        std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
        double side = 0.5 * sizes[sizes.size() / 2];
        const double mostCells = std::clamp(48.0 * static_cast<double>(sizes.size()), 4096.0, 524288.0);
        double counts[3] = {1, 1, 1};
        for (;;) {
            double total = 1.0;
            for (int a = 0; a < 3; ++a) {
                const double span = component(gridHigh_, a) - component(gridLow_, a);
                counts[a] = std::max(1.0, std::ceil(span / side));
                total *= counts[a];
            }
            if (total <= mostCells) break;
            side *= 1.25;
        }
        inverseCell_ = 1.0 / side;
        for (int a = 0; a < 3; ++a) cells_[a] = static_cast<std::int32_t>(counts[a]);
    }

    // Each bounded vortex goes into every cell of its box that its reach may meet, in list
    // order, so that every cell lists ascending positions; the others are visited everywhere.
    const std::size_t cellCount = static_cast<std::size_t>(cells_[0]) * static_cast<std::size_t>(cells_[1]) *
                                  static_cast<std::size_t>(cells_[2]);
    start_.assign(cellCount + 1, 0);
    const double side = inverseCell_ > 0.0 ? 1.0 / inverseCell_ : 0.0;
    // A point falls into a cell by a rounded floor: the cell is taken wider by far more than
    // that rounding, and the first and last cells of an axis as open towards the outside.
    const double widen = 1e-6 * side + 1e-12 * (std::fabs(gridLow_.x) + std::fabs(gridLow_.y) + std::fabs(gridLow_.z) +
                                                std::fabs(gridHigh_.x) + std::fabs(gridHigh_.y) + std::fabs(gridHigh_.z));
    constexpr double open = std::numeric_limits<double>::infinity();
    auto cellLow = [&](int axis, std::int32_t k) {
        return k == 0 ? -open : component(gridLow_, axis) + static_cast<double>(k) * side - widen;
    };
    auto cellHigh = [&](int axis, std::int32_t k) {
        return k == cells_[axis] - 1 ? open : component(gridLow_, axis) + static_cast<double>(k + 1) * side + widen;
    };
    // Whether a point of the cell (x, y, z) may be within the vortex's reach: the least height
    // difference and the least horizontal distance from the core circle over the cell, both
    // bounded from below.
    auto mayReach = [&](const Reach& r, std::int32_t x, std::int32_t y, std::int32_t z) {
        const double dy = std::max({0.0, cellLow(1, y) - r.y, r.y - cellHigh(1, y)});
        if (dy > r.reach) return false;
        const double lx = cellLow(0, x) - r.x, hx = cellHigh(0, x) - r.x;
        const double lz = cellLow(2, z) - r.z, hz = cellHigh(2, z) - r.z;
        const double nearX = std::max({0.0, lx, -hx});
        const double nearZ = std::max({0.0, lz, -hz});
        const double farX = std::max(std::fabs(lx), std::fabs(hx));
        const double farZ = std::max(std::fabs(lz), std::fabs(hz));
        const double nearest = std::sqrt(nearX * nearX + nearZ * nearZ);
        if (nearest <= 2.0 * r.margin) return true;  // the cell touches the axis
        const double farthest = std::sqrt(farX * farX + farZ * farZ);
        const double dh = std::max({0.0, nearest - r.area, r.area - farthest});
        return dh * dh + dy * dy <= r.reachSquared * (1.0 + 1e-9);
    };
    struct Span {
        std::int32_t low[3], high[3];
    };
    auto spanOf = [&](const Box& box) {
        Span s{};
        for (int a = 0; a < 3; ++a) {
            s.low[a] = coordinate(component(box.low, a), a);
            s.high[a] = coordinate(component(box.high, a), a);
        }
        return s;
    };
    auto cellsOf = [](const Span& s) {
        double cells = 1.0;
        for (int a = 0; a < 3; ++a) cells *= static_cast<double>(s.high[a] - s.low[a] + 1);
        return cells;
    };
    auto forEachCell = [&](std::size_t i, auto&& f) {
        const Span s = spanOf(boxes_[i]);
        const Reach& r = reaches_[i];
        for (std::int32_t x = s.low[0]; x <= s.high[0]; ++x)
            for (std::int32_t y = s.low[1]; y <= s.high[1]; ++y)
                for (std::int32_t z = s.low[2]; z <= s.high[2]; ++z)
                    if (mayReach(r, x, y, z))
                        f((static_cast<std::size_t>(x) * static_cast<std::size_t>(cells_[1]) + static_cast<std::size_t>(y)) *
                              static_cast<std::size_t>(cells_[2]) +
                          static_cast<std::size_t>(z));
    };
    // The cells of each vortex are judged once: into its own stretch of hits_ (as long as its
    // box has cells), then counted per cell and scattered in list order.
    hitStart_.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t room = 0;
        if (bounded_[i]) {
            const double cells = cellsOf(spanOf(boxes_[i]));
            if (cells <= kMostCellsPerVortex) {
                room = static_cast<std::size_t>(cells);
            } else {
                bounded_[i] = 0;
            }
        }
        if (!bounded_[i]) everywhere_.push_back(static_cast<std::uint32_t>(i));
        hitStart_[i + 1] = hitStart_[i] + room;
    }
    hits_.resize(hitStart_[n]);
    hitCount_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (!bounded_[i]) continue;
        std::uint32_t* out = hits_.data() + hitStart_[i];
        std::uint32_t found = 0;
        forEachCell(i, [&](std::size_t c) { out[found++] = static_cast<std::uint32_t>(c); });
        hitCount_[i] = found;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t* hit = hits_.data() + hitStart_[i];
        for (std::uint32_t k = 0; k < hitCount_[i]; ++k) ++start_[hit[k] + 1];
    }
    for (std::size_t c = 0; c < cellCount; ++c) start_[c + 1] += start_[c];
    items_.resize(start_[cellCount]);
    fill_.assign(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t* hit = hits_.data() + hitStart_[i];
        for (std::uint32_t k = 0; k < hitCount_[i]; ++k) items_[fill_[hit[k]]++] = static_cast<std::uint32_t>(i);
    }
    const std::size_t entries = items_.size();
    items_.resize(entries + math::kLanes, 0);
    for (std::vector<double>* a : {&itemX_, &itemY_, &itemZ_, &itemArea_, &itemReach_, &itemReachSquared_,
                                   &itemMarginSquared_}) {
        a->assign(entries + math::kLanes, 0.0);
    }
    for (std::size_t k = 0; k < entries; ++k) {
        const Reach& r = reaches_[items_[k]];
        itemX_[k] = r.x;
        itemY_[k] = r.y;
        itemZ_[k] = r.z;
        itemArea_[k] = r.area;
        itemReach_[k] = r.reach;
        itemReachSquared_[k] = r.reachSquared;
        itemMarginSquared_[k] = r.marginSquared;
    }
    rings_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vortex& v = *vortices_[i];
        rings_[i] = {v.position.x, v.position.y, v.position.z, v.area, v.radius, ringAngle(v.radius, v.spin),
                     static_cast<double>(v.age)};
    }
}

Vector3 VortexIndex::fieldAt(const Vector3& point, std::uint8_t* reached, std::int64_t& visited) const {
    FieldView view{};
    view.items = items_.data();
    view.x = itemX_.data();
    view.y = itemY_.data();
    view.z = itemZ_.data();
    view.area = itemArea_.data();
    view.reach = itemReach_.data();
    view.reachSquared = itemReachSquared_.data();
    view.marginSquared = itemMarginSquared_.data();
    view.rings = rings_.data();
    view.ringCount = rings_.size();
    view.alone = &displacementAlone;
    view.context = this;
    std::int64_t cell = 0;
    switch (place(point, cell)) {
        case Place::anywhere:
            view.everyVortex = true;
            break;
        case Place::outside:
            view.always = everywhere_.data();
            view.alwaysCount = everywhere_.size();
            break;
        case Place::inCell:
            view.always = everywhere_.data();
            view.alwaysCount = everywhere_.size();
            view.first = start_[static_cast<std::size_t>(cell)];
            view.last = start_[static_cast<std::size_t>(cell) + 1];
            break;
    }
    // The plain sum starts at +0 and so never holds −0; adding the (+0, +0, +0) of a vortex
    // left out would not have changed a bit of it.
    const double p[3] = {point.x, point.y, point.z};
    double sum[3];
#if VELTRA_LANES_AVX512
    if (math::laneSet() == math::LaneSet::avx512) {
        avx512::field(view, p, sum, reached, visited);
        return {sum[0], sum[1], sum[2]};
    }
#endif
    baseline::field(view, p, sum, reached, visited);
    return {sum[0], sum[1], sum[2]};
}

namespace baseline {

void ringDisplacements(const RingLanes& rings, const double* p, double* ox, double* oy, double* oz, std::uint8_t* near,
                       std::uint8_t* alone) {
    ringDisplacementsOf(rings, p, ox, oy, oz, near, alone);
}

[[gnu::flatten]] void field(const FieldView& view, const double* p, double* sum, std::uint8_t* reached,
                            std::int64_t& visited) {
    fieldOf(view, p, sum, reached, visited);
}

}  // namespace baseline

}  // namespace veltra
