#include "sim/emission_index.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/check.h"
#include "sim/emission.h"

namespace veltra {

namespace {

// Widening of the thresholds' bounds, far beyond the rounding of a draw minus the phase: a
// polygon is only counted as always (or never) eligible when no draw can say otherwise.
constexpr double kBoundsMargin = 1e-9;

}  // namespace

std::uint32_t EmissionIndex::Level::zerosBefore(std::uint32_t i) const {
    const std::uint32_t word = i >> 6;
    const std::uint64_t below = bits[word] & ((std::uint64_t{1} << (i & 63u)) - 1u);
    return i - (onesBefore[word] + static_cast<std::uint32_t>(std::popcount(below)));
}

EmissionIndex::EmissionIndex(LWMeshInfoID meshInfo, const char* weightMapName, std::int32_t weightCutOff,
                             float phase)
    : mesh_(meshInfo), weighted_(weightMapName != nullptr), cutOff_(weightCutOff), phase_(phase) {
    if (!meshInfo) return;

    // One pass through the host's mesh: each polygon in scan order, whether it can take a
    // birth and its average weight. The map is looked up and selected once, as each plain pick
    // does.
    struct Reader {
        EmissionIndex& index;
        LWMeshInfoID mesh;
        LWVMapID map = nullptr;
        std::vector<float> values;

        static int visit(void* data, LWPolID polygon) {
            Reader& r = *static_cast<Reader*>(data);
            EmissionIndex& index = r.index;
            const std::int64_t at = static_cast<std::int64_t>(index.polygons_.size());
            index.polygons_.push_back(polygon);
            std::uint8_t takes = 0;
            float weight = 1.0f;
            const int size = r.mesh->polSize(r.mesh, polygon);
            if (size >= kFewestBirthVertices) {  // fewer: no area, never a birth nor the fallback
                if (index.firstWithArea_ < 0) index.firstWithArea_ = at;
                if (emitsParticles(r.mesh->polType(r.mesh, polygon))) {
                    takes = 1;
                    if (r.map) weight = averageWeight(r.mesh, polygon, size, r.values);
                }
            }
            index.takesBirths_.push_back(takes);
            index.weights_.push_back(weight);
            return 0;
        }
    } reader{*this, meshInfo, nullptr, {}};
    if (weighted_) {
        reader.map = meshInfo->pntVLookup(meshInfo, LWVMAP_WGHT, weightMapName);
        if (reader.map) {
            const int dimension = meshInfo->pntVSelect(meshInfo, reader.map);
            reader.values.assign(static_cast<std::size_t>(dimension > 0 ? dimension : 1), 0.0f);
        }
    }
    if (meshInfo->numPolygons) {
        const int expected = meshInfo->numPolygons(meshInfo);
        if (expected > 0) {
            polygons_.reserve(static_cast<std::size_t>(expected));
            takesBirths_.reserve(static_cast<std::size_t>(expected));
            weights_.reserve(static_cast<std::size_t>(expected));
        }
    }
    meshInfo->scanPolys(meshInfo, &Reader::visit, &reader);
    const std::size_t count = polygons_.size();

    // Every threshold of this frame lies between these bounds: uniform() in 0 .. 1, or
    // uniformRange(0.3, 0.5) with the cut-off, minus the phase.
    const double lowestDraw = cutOff_ == 0 ? 0.0 : 0.3;
    const double highestDraw = cutOff_ == 0 ? 1.0 : 0.5;
    lowestThreshold_ = (lowestDraw - kBoundsMargin) - static_cast<double>(phase);
    highestThreshold_ = (highestDraw + kBoundsMargin) - static_cast<double>(phase);

    // Always eligible: above every threshold (every face and patch without a map). Never: at
    // or below the lowest, or a NaN weight. The rest depends on the draw.
    alwaysBefore_.assign(count + 1, 0);
    std::vector<std::uint32_t> middle;
    for (std::size_t h = 0; h < count; ++h) {
        bool always = false;
        if (takesBirths_[h]) {
            const double w = static_cast<double>(weights_[h]);
            if (!weighted_ || w > highestThreshold_) always = true;
            else if (w > lowestThreshold_) middle.push_back(static_cast<std::uint32_t>(h));
        }
        alwaysBefore_[h + 1] = alwaysBefore_[h] + (always ? 1u : 0u);
    }
    always_ = alwaysBefore_[count];
    sortByFallingWeight(middle);
    middleWeights_.resize(middle.size());
    for (std::size_t i = 0; i < middle.size(); ++i) middleWeights_[i] = weights_[middle[i]];

    // The wavelet matrix of the middle polygons' host positions: at each level (highest bit
    // first) one bit per element, then the elements with a 0 there, then those with a 1, each
    // in the order they had.
    const int levelCount = std::max(1, static_cast<int>(std::bit_width(count)));
    levels_.resize(static_cast<std::size_t>(levelCount));
    std::vector<std::uint32_t> order = std::move(middle), next(order.size());
    for (int l = 0; l < levelCount; ++l) {
        const int bit = levelCount - 1 - l;
        Level& level = levels_[static_cast<std::size_t>(l)];
        level.bits.assign(order.size() / 64 + 1, 0);
        level.onesBefore.assign(level.bits.size(), 0);
        // Without branches (a bit is as likely 0 as 1), a word at a time.
        for (std::size_t w = 0; w * 64 < order.size(); ++w) {
            const std::size_t end = std::min(order.size(), w * 64 + 64);
            std::uint64_t word = 0;
            for (std::size_t i = w * 64; i < end; ++i) word |= static_cast<std::uint64_t>((order[i] >> bit) & 1u) << (i & 63u);
            level.bits[w] = word;
        }
        for (std::size_t w = 1; w < level.bits.size(); ++w) {
            level.onesBefore[w] = level.onesBefore[w - 1] + static_cast<std::uint32_t>(std::popcount(level.bits[w - 1]));
        }
        const std::size_t ones = level.onesBefore.back() + static_cast<std::size_t>(std::popcount(level.bits.back()));
        level.zeros = static_cast<std::uint32_t>(order.size() - ones);
        std::size_t z = 0, o = level.zeros;
        for (std::uint32_t v : order) {
            const std::size_t one = (v >> bit) & 1u;
            const std::size_t to = one ? o : z;
            next[to] = v;
            o += one;
            z += 1 - one;
        }
        std::swap(order, next);
    }
}

void EmissionIndex::sortByFallingWeight(std::vector<std::uint32_t>& positions) const {
    // Buckets over the thresholds' span (every middle weight lies in it), highest first, each
    // then sorted on its own: a full sort by falling weight, ties by host position, at a
    // fraction of the comparisons. The bucket of a weight never falls as the weight grows.
    const std::size_t n = positions.size();
    if (n < 2) return;
    const std::size_t buckets = std::max<std::size_t>(1, n / 8);
    const double low = lowestThreshold_;
    const double perWeight = static_cast<double>(buckets) / (highestThreshold_ - lowestThreshold_);
    auto bucketOf = [&](std::uint32_t h) {
        const double b = std::floor((static_cast<double>(weights_[h]) - low) * perWeight);
        const std::size_t fromTop = buckets - 1 - static_cast<std::size_t>(std::clamp(b, 0.0, static_cast<double>(buckets - 1)));
        return fromTop;
    };
    std::vector<std::uint32_t> start(buckets + 1, 0);
    for (std::uint32_t h : positions) ++start[bucketOf(h) + 1];
    for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    std::vector<std::uint32_t> sorted(n);
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (std::uint32_t h : positions) sorted[next[bucketOf(h)]++] = h;
    const auto falling = [this](std::uint32_t a, std::uint32_t b) {
        return weights_[a] != weights_[b] ? weights_[a] > weights_[b] : a < b;
    };
    for (std::size_t b = 0; b < buckets; ++b) {
        std::sort(sorted.begin() + start[b], sorted.begin() + start[b + 1], falling);
    }
    positions = std::move(sorted);
}

std::int32_t EmissionIndex::countByScan(double threshold) const {
    std::int32_t n = 0;
    for (std::size_t h = 0; h < polygons_.size(); ++h) {
        if (takesBirths_[h] && static_cast<double>(weights_[h]) > threshold) ++n;
    }
    return n;
}

std::int64_t EmissionIndex::scanFor(double threshold, std::int32_t k) const {
    std::int32_t seen = 0;
    for (std::size_t h = 0; h < polygons_.size(); ++h) {
        if (!takesBirths_[h] || !(static_cast<double>(weights_[h]) > threshold)) continue;
        if (seen++ == k) return static_cast<std::int64_t>(h);
    }
    return -1;
}

std::int32_t EmissionIndex::eligibleFor(double threshold) const {
    if (!weighted_) return static_cast<std::int32_t>(always_);
    if (!between(threshold)) return countByScan(threshold);
    const auto above = std::partition_point(middleWeights_.begin(), middleWeights_.end(),
                                            [threshold](float w) { return static_cast<double>(w) > threshold; });
    return static_cast<std::int32_t>(always_ + static_cast<std::uint32_t>(above - middleWeights_.begin()));
}

std::int64_t EmissionIndex::kth(std::uint32_t middle, std::uint32_t k) const {
    // Down the levels: at each, the positions with the current high bits and a 0 next are the
    // always eligible ones in that span of positions plus the middle ones that go left.
    const std::int64_t polygons = static_cast<std::int64_t>(polygons_.size());
    const int levelCount = static_cast<int>(levels_.size());
    std::uint32_t begin = 0, end = middle;
    std::int64_t low = 0;
    for (int l = 0; l < levelCount; ++l) {
        const Level& level = levels_[static_cast<std::size_t>(l)];
        const std::int64_t half = std::int64_t{1} << (levelCount - 1 - l);
        const std::uint32_t zerosToBegin = level.zerosBefore(begin);
        const std::uint32_t zerosToEnd = level.zerosBefore(end);
        const std::uint32_t alwaysLeft = alwaysBefore_[static_cast<std::size_t>(std::min(low + half, polygons))] -
                                         alwaysBefore_[static_cast<std::size_t>(std::min(low, polygons))];
        const std::uint32_t left = (zerosToEnd - zerosToBegin) + alwaysLeft;
        if (k < left) {
            begin = zerosToBegin;
            end = zerosToEnd;
        } else {
            k -= left;
            begin = level.zeros + (begin - zerosToBegin);
            end = level.zeros + (end - zerosToEnd);
            low += half;
        }
    }
    return low;
}

std::int64_t EmissionIndex::chosen(double threshold, std::int32_t count, std::int32_t k) const {
    if (count <= 0) return firstWithArea_;
    // uniformInt(0, count) answers count for a draw of exactly 1.0: the last eligible one.
    const std::int32_t wanted = k >= count ? count - 1 : std::max(k, 0);
    if (weighted_ && !between(threshold)) return scanFor(threshold, wanted);
    // Inside the index's bounds a count is the always eligible polygons plus a prefix of the
    // middle ones (by falling weight); kth walks only those.
    VELTRA_CHECK(static_cast<std::uint32_t>(count) >= always_ &&
                     static_cast<std::uint32_t>(count) - always_ <= middleWeights_.size(),
                 "an eligible count outside the index's polygons");
    const std::uint32_t middle = static_cast<std::uint32_t>(count) - always_;
    return kth(middle, static_cast<std::uint32_t>(wanted));
}

std::unique_ptr<MeshPolygon> EmissionIndex::pick(RandomGenerator& generator) const {
    if (!mesh_) return nullptr;
    // The draws of pickPolygon, in its order: the threshold (with a map only), then the index.
    double threshold = 0.0;
    if (weighted_) {
        const double draw = cutOff_ == 0 ? generator.uniform() : generator.uniformRange(0.3, 0.5);
        threshold = draw - phase_;
    }
    const std::int32_t count = eligibleFor(threshold);
    const std::int32_t k = generator.uniformInt(0, count);
    const std::int64_t at = chosen(threshold, count, k);
    if (at < 0) return nullptr;
    VELTRA_CHECK(static_cast<std::size_t>(at) < polygons_.size(), "a chosen polygon past the mesh's polygons");
    return buildPolygon(mesh_, polygons_[static_cast<std::size_t>(at)]);
}

}  // namespace veltra
