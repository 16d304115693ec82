#include "texture/particle_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/math.h"
#include "sim/host_output.h"
#include "sim/particle_store.h"
#include "sim/replayed_frames.h"

namespace veltra {

namespace {

bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool sameBits(const Vector3& a, const Vector3& b) {
    return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z);
}
constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool isFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Grid cells per particle at most: a cloud spread far and thin (or a tiny range) gets cells
// wider than the range instead of a grid mostly empty.
constexpr double kCellsPerParticle = 8.0;
constexpr double kFewestCells = 64.0;

// A particle that may be within range of the shaded point: its place in the array and in the
// index.
struct Candidate {
    std::int32_t index;
    std::uint32_t entry;
};

// The plain scan's tests of one particle shown at `position`: within range per axis (y, x, z,
// strict), then by distance (strict). Answers the weight 1 − d / range, or −1 for a particle
// that does not contribute (a contributor's weight is never below 0, nor NaN).
inline double weightOf(const Vector3& point, const Vector3& position, double range) {
    if (!(std::fabs(point.y - position.y) < range)) return -1.0;
    if (!(std::fabs(point.x - position.x) < range)) return -1.0;
    if (!(std::fabs(point.z - position.z) < range)) return -1.0;
    const double d = (point - position).length();
    if (!(d < range)) return -1.0;
    return 1.0 - d / range;  // 1 at the particle, 0 at the range
}

// The sums of one evaluation, fed the contributing particles in array order. The plain scan
// and the index both sum through it, so their arithmetic cannot drift apart.
// - Value mode: the sum of w × alpha, reaching 1 ends the evaluation (the answer is 1).
// - Colour mode: the access colour starts at (0, 0, 0, 0) and becomes the w-weighted average
//   of the contributors' colours with alpha 1; the answer is 0.
class OpacitySum {
public:
    explicit OpacitySum(LWTextureAccess& access) : access_(access), colour_((access.flags & LWTXTRA_COLOR) != 0) {
        if (colour_) {
            for (double& c : access_.txColor) c = 0.0;
        }
    }
    bool colourMode() const { return colour_; }
    // True once the opacity has reached 1: the particles after it are not read.
    bool add(double w, float red, float green, float blue, float alpha) {
        if (colour_) {
            access_.txColor[0] += w * red;
            access_.txColor[1] += w * green;
            access_.txColor[2] += w * blue;
            access_.txColor[3] = 1.0;
            weightSum_ += w;
            return false;
        }
        sum_ += w * alpha;
        return sum_ >= 1.0;
    }
    double answer() {
        if (!colour_ && sum_ >= 1.0) return 1.0;
        if (colour_ && weightSum_ != 0.0) {
            access_.txColor[0] /= weightSum_;
            access_.txColor[1] /= weightSum_;
            access_.txColor[2] /= weightSum_;
        }
        return sum_;
    }

private:
    LWTextureAccess& access_;
    const bool colour_;
    double sum_ = 0.0;
    double weightSum_ = 0.0;
};

}  // namespace

Vector3 ParticlePlacement::shown(const Vector3& position) const {
    return moved ? hostPosition(position, offset, scale) : position;
}

bool ParticleSource::operator==(const ParticleSource& other) const {
    // Bit for bit: a NaN range or offset must still find the index built for it.
    return particles == other.particles && replayed == other.replayed && count == other.count &&
           sameBits(range, other.range) &&
           placement.moved == other.placement.moved && sameBits(placement.offset, other.placement.offset) &&
           sameBits(placement.scale, other.placement.scale);
}

namespace {

// The colour (red, green, blue, opacity) and the position of particle `i` of the source.
std::array<float, 4> colorIn(const ParticleSource& source, std::int32_t i) {
    return source.particles ? source.particles[i].color : colorOf(*source.replayed, source.replayed->particles[i]);
}

Vector3 positionIn(const ParticleSource& source, std::int32_t i) {
    return source.particles ? positionOf(source.particles[i]) : positionOf(source.replayed->particles[i]);
}

}  // namespace

double scanOpacity(const Vector3& point, const ParticleSource& source, LWTextureAccess& access) noexcept {
    if (!source.any()) return 0.0;
    const double range = source.range;
    OpacitySum sum(access);
    for (std::int32_t i = 0; i < source.count; ++i) {
        // The cube around the point rejects most particles before the square root.
        const double w = weightOf(point, source.placement.shown(positionIn(source, i)), range);
        if (w < 0.0) continue;
        const std::array<float, 4> c = colorIn(source, i);
        if (sum.add(w, c[0], c[1], c[2], c[3])) break;
    }
    return sum.answer();
}

ParticleIndex::ParticleIndex(const ParticleSource& source) : source_(source) {
    const double range = source.range;
    // No particles, or a range that is not a positive finite distance (nothing, or everything,
    // is within it): the plain scan answers.
    if (!source.any() || source.count <= 0 || !(range > 0.0) || !std::isfinite(range)) return;

    // A particle shown at a non-finite position is never within range of anything.
    std::vector<Vector3> shown;
    std::vector<std::int32_t> which;
    shown.reserve(static_cast<std::size_t>(source.count));
    which.reserve(static_cast<std::size_t>(source.count));
    Vector3 low, high;
    for (std::int32_t i = 0; i < source.count; ++i) {
        const Vector3 at = source.placement.shown(positionIn(source, i));
        if (!isFinite(at)) continue;
        if (shown.empty()) low = high = at;
        low = {std::min(low.x, at.x), std::min(low.y, at.y), std::min(low.z, at.z)};
        high = {std::max(high.x, at.x), std::max(high.y, at.y), std::max(high.z, at.z)};
        shown.push_back(at);
        which.push_back(i);
    }
    const Vector3 extent = high - low;
    if (!isFinite(extent)) return;  // a box wider than the largest double: the plain scan answers

    // Cells one range wide: a point's neighbourhood is 3 × 3 rows of 3 cells, each row one run
    // of the sorted particles (narrower cells meant more rows and measured slower). Wider cells
    // when the grid would hold too many empty ones (a tiny range, a thin spread).
    const double limit = std::max(kFewestCells, kCellsPerParticle * static_cast<double>(shown.size()));
    auto cellsFor = [&](double size) {
        return (std::floor(extent.x / size) + 1.0) * (std::floor(extent.y / size) + 1.0) *
               (std::floor(extent.z / size) + 1.0);
    };
    double cell = range;
    if (cellsFor(cell) > limit) cell = std::max(cell, math::cbrt(extent.x * extent.y * extent.z / limit));
    while (cellsFor(cell) > limit) cell *= 2.0;
    perCell_ = 1.0 / cell;
    origin_ = low;
    cells_[0] = static_cast<std::int64_t>(std::floor(extent.x / cell)) + 1;
    cells_[1] = static_cast<std::int64_t>(std::floor(extent.y / cell)) + 1;
    cells_[2] = static_cast<std::int64_t>(std::floor(extent.z / cell)) + 1;
    // sqrt is correctly rounded, so a squared distance that gives a distance below the range
    // lies far below this bound.
    const double squared = range * range;
    nearSquared_ = std::isnormal(squared) && squared < 1e300 ? squared * (1.0 + 1e-9) : kInfinity;

    // Counting sort by cell (x fastest), stable: within a cell the particles keep array order.
    const std::size_t cellCount = static_cast<std::size_t>(cells_[0] * cells_[1] * cells_[2]);
    std::vector<std::uint32_t> keys(shown.size());
    cellStart_.assign(cellCount + 1, 0);
    for (std::size_t e = 0; e < shown.size(); ++e) {
        const double at[3] = {shown[e].x, shown[e].y, shown[e].z};
        std::int64_t c[3];
        for (int axis = 0; axis < 3; ++axis) {
            c[axis] = std::clamp(static_cast<std::int64_t>(cellOf(at[axis], axis)), std::int64_t{0}, cells_[axis] - 1);
        }
        keys[e] = static_cast<std::uint32_t>((c[2] * cells_[1] + c[1]) * cells_[0] + c[0]);
        ++cellStart_[keys[e] + 1];
    }
    for (std::size_t k = 0; k < cellCount; ++k) cellStart_[k + 1] += cellStart_[k];
    const std::size_t n = shown.size();
    entries_.resize(n);
    std::vector<std::uint32_t> next(cellStart_.begin(), cellStart_.end() - 1);
    for (std::size_t e = 0; e < n; ++e) {
        const std::uint32_t to = next[keys[e]]++;
        entries_[to] = {shown[e].x, shown[e].y, shown[e].z, which[e]};
    }
    gridded_ = true;
}

double ParticleIndex::cellOf(double coordinate, int axis) const {
    const double from = axis == 0 ? origin_.x : axis == 1 ? origin_.y : origin_.z;
    return std::floor((coordinate - from) * perCell_);
}

double ParticleIndex::weightedOpacity(const Vector3& point, LWTextureAccess& access) const {
    if (!gridded_) return scanOpacity(point, source_, access);
    const double range = source_.range;
    OpacitySum sum(access);
    // A shaded point at a non-finite position has no particle within range.
    if (!isFinite(point)) return sum.answer();

    // The cells that can hold a particle within range. A particle passes the per-axis test
    // only when its coordinate lies within range of the point's, give or take the rounding of
    // that difference: the bounds are widened by far more than that rounding, and the cell of a
    // coordinate never decreases as the coordinate grows.
    std::int64_t first[3], last[3];
    const double at[3] = {point.x, point.y, point.z};
    for (int axis = 0; axis < 3; ++axis) {
        const double margin = 1e-12 * (std::fabs(at[axis]) + range) + 4.0 * std::numeric_limits<double>::denorm_min();
        const double lo = cellOf(at[axis] - range - margin, axis);
        const double hi = cellOf(at[axis] + range + margin, axis);
        const double top = static_cast<double>(cells_[axis] - 1);
        if (hi < 0.0 || lo > top) return sum.answer();
        first[axis] = static_cast<std::int64_t>(std::max(lo, 0.0));
        last[axis] = static_cast<std::int64_t>(std::min(hi, top));
    }

    // Candidates near enough by their squared distance (kept without a branch: most are not),
    // gathered cell by cell, then put in array order: the order of the plain scan, whose exact
    // tests and sums they go through, up to the early exit.
    // On the stack for the usual handful; on the heap for a crowd. Every entry of a row is
    // written and only the near ones are kept (the count moves on), so there must be room for
    // the whole row before it is read.
    constexpr std::size_t kOnStack = 256;
    Candidate onStack[kOnStack];
    std::vector<Candidate> crowd;
    Candidate* near = onStack;
    std::size_t capacity = kOnStack;
    std::size_t nearCount = 0;

    const Entry* entries = entries_.data();
    for (std::int64_t z = first[2]; z <= last[2]; ++z) {
        for (std::int64_t y = first[1]; y <= last[1]; ++y) {
            const std::int64_t row = (z * cells_[1] + y) * cells_[0];
            const std::uint32_t begin = cellStart_[static_cast<std::size_t>(row + first[0])];
            const std::uint32_t end = cellStart_[static_cast<std::size_t>(row + last[0] + 1)];
            if (nearCount + (end - begin) > capacity) {
                capacity = std::max<std::size_t>(2 * capacity, nearCount + (end - begin));
                std::vector<Candidate> larger(capacity);
                std::copy(near, near + nearCount, larger.begin());
                crowd = std::move(larger);
                near = crowd.data();
            }
            for (std::uint32_t e = begin; e < end; ++e) {
                const double dx = point.x - entries[e].x;
                const double dy = point.y - entries[e].y;
                const double dz = point.z - entries[e].z;
                near[nearCount] = Candidate{entries[e].index, e};
                nearCount += (dx * dx + dy * dy + dz * dz < nearSquared_) ? 1 : 0;
            }
        }
    }
    // Usually a handful, where an insertion sort is quickest.
    if (nearCount <= 32) {
        for (std::size_t i = 1; i < nearCount; ++i) {
            const Candidate c = near[i];
            std::size_t j = i;
            for (; j > 0 && near[j - 1].index > c.index; --j) near[j] = near[j - 1];
            near[j] = c;
        }
    } else {
        std::sort(near, near + nearCount, [](const Candidate& a, const Candidate& b) { return a.index < b.index; });
    }

    // The colour and opacity are read from the particles themselves, as the scan reads them:
    // drawing recolours a frame's particles in place (after a gradient edit), with no new time
    // of the texture in between.
    for (std::size_t i = 0; i < nearCount; ++i) {
        const Entry& entry = entries[near[i].entry];
        const double w = weightOf(point, Vector3(entry.x, entry.y, entry.z), range);
        if (w < 0.0) continue;
        const std::array<float, 4> c = colorIn(source_, near[i].index);
        if (sum.add(w, c[0], c[1], c[2], c[3])) break;
    }
    return sum.answer();
}

const ParticleIndex& ParticleIndexCache::indexFor(const ParticleSource& source) const {
    // The published index is never changed: a reader that sees it sees it whole.
    const ParticleIndex* index = current_.load(std::memory_order_acquire);
    if (index && index->source() == source) return *index;
    std::lock_guard<std::mutex> lock(building_);
    for (const auto& built : built_) {
        if (built->source() == source) {
            current_.store(built.get(), std::memory_order_release);
            return *built;
        }
    }
    built_.push_back(std::make_unique<ParticleIndex>(source));
    index = built_.back().get();
    current_.store(index, std::memory_order_release);
    return *index;
}

void ParticleIndexCache::release() noexcept {
    std::lock_guard<std::mutex> lock(building_);
    current_.store(nullptr, std::memory_order_release);
    built_.clear();
}

}  // namespace veltra
