#pragma once
// The emitter's mesh as one frame of births sees it: read once per frame through the host's
// mesh interface into arrays of the module's own (the polygons in host order, which of them
// can take a birth, their average weights), with an index that answers each birth's polygon
// choice without scanning the mesh: how many polygons are eligible for the threshold drawn for
// that birth, and which is the k-th of them in host order, both in logarithmic time.
//
// The choice, the draws and their order are exactly those of pickPolygon, the plain two-scan
// algorithm this replaces (and which stays as the reference of the tests and for vortex births).

#include <cstdint>
#include <memory>
#include <vector>

#include "collision/mesh_polygon.h"
#include "core/random_generator.h"
#include "module/host_interface.h"

namespace veltra {

class EmissionIndex {
public:
    // Reads `meshInfo` (null: no mesh) with the weight map of that name (null: no map, every
    // face and patch of three or more points eligible; a name the mesh does not know: weight 1)
    // for births whose thresholds are drawn with this cut-off and lowered by this phase.
    EmissionIndex(LWMeshInfoID meshInfo, const char* weightMapName, std::int32_t weightCutOff, float phase);

    // Exactly pickPolygon(meshInfo, generator, weightMapName, weightCutOff, phase), with the
    // same draws: a copy of the chosen polygon, or null (no mesh, nothing drawn; or no polygon
    // of three or more points).
    std::unique_ptr<MeshPolygon> pick(RandomGenerator& generator) const;

private:
    // How many polygons are eligible for a birth at `threshold` (ignored without a weight map).
    std::int32_t eligibleFor(double threshold) const;
    // The host position (0 = first in scan order) of the polygon chosen for `threshold`, the
    // count eligible for it and the `k` drawn for it; -1 when nothing is eligible and no
    // polygon has three or more points.
    std::int64_t chosen(double threshold, std::int32_t count, std::int32_t k) const;

    // A bit vector with the count of ones before each 64-bit word.
    struct Level {
        std::vector<std::uint64_t> bits;
        std::vector<std::uint32_t> onesBefore;
        std::uint32_t zeros = 0;
        std::uint32_t zerosBefore(std::uint32_t i) const;
    };

    bool between(double threshold) const { return lowestThreshold_ <= threshold && threshold <= highestThreshold_; }
    // The k-th (from 0) host position among the always eligible ones and the first `middle`
    // of the middle ones (by falling weight).
    std::int64_t kth(std::uint32_t middle, std::uint32_t k) const;
    // Host positions of middle polygons into falling weight, ties by host position.
    void sortByFallingWeight(std::vector<std::uint32_t>& positions) const;
    // The plain rule over the arrays, for a threshold outside the bounds the index was built for.
    std::int64_t scanFor(double threshold, std::int32_t k) const;
    std::int32_t countByScan(double threshold) const;

    LWMeshInfoID mesh_ = nullptr;
    bool weighted_ = false;
    double lowestThreshold_ = 0.0, highestThreshold_ = 0.0;
    std::int32_t cutOff_ = 0;
    float phase_ = 0.0f;

    // Every polygon in host order: its id, whether it can take a birth at all (a face or patch
    // of three or more points) and its average weight (1 without a map).
    std::vector<LWPolID> polygons_;
    std::vector<std::uint8_t> takesBirths_;
    std::vector<float> weights_;
    std::int64_t firstWithArea_ = -1;  // the fallback when nothing is eligible

    // Polygons eligible at every threshold between the bounds, counted by host position:
    // alwaysBefore_[h] of them lie before position h.
    std::vector<std::uint32_t> alwaysBefore_;
    std::uint32_t always_ = 0;
    // Polygons eligible at some thresholds only, by falling weight (ties by host position):
    // at threshold t the first n of them are, where n counts weights above t.
    std::vector<float> middleWeights_;
    // Their host positions, level by level from the highest bit (a wavelet matrix), for the
    // k-th smallest position among the first n in logarithmic time.
    std::vector<Level> levels_;
};

}  // namespace veltra
