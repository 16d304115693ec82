#pragma once
// A spatial index of one vortex list, so that the field at a point visits only the vortices
// that can move it. A vortex moves nothing farther than twice its core radius from its core
// circle; the index keeps a box around that reach for every vortex (widened well beyond any
// rounding of the displacement's own arithmetic) in a uniform grid, and a point visits the
// vortices of its cell. They are visited in list order, and a vortex left out would have added
// exactly (0, 0, 0), so the sum is the plain sum over the whole list to the last bit.
//
// The index holds pointers into the list and copies of what the displacements read: it is built
// once the list's positions, areas, radii, spins and ages are final for the pass that reads it,
// and is rebuilt for every pass. Spins may still be clamped meanwhile: the displacement clamps
// the spin it reads, and the clamp of a clamped spin is the same number.
//
// The candidate tests and the displacements run in vector lanes, of the widest lane set the CPU
// runs (math::LaneSet); every set gives the same bits.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/vector3.h"
#include "sim/vortex.h"
#include "sim/vortex_lanes.h"

namespace veltra {

class VortexIndex {
public:
    // Indexes the list from `list` (null for none), in list order. Keeps its memory from one
    // build to the next.
    void build(Vortex* list);

    std::size_t size() const { return vortices_.size(); }
    Vortex& vortex(std::size_t i) const { return *vortices_[i]; }

    // fieldAt(list, point) through the index, without storing any spin: reached[i] is set to
    // 1 for every vortex i that vortexDisplacement would have stored its clamped spin into
    // (left alone for the others); `visited` grows by the vortices evaluated. A point with a
    // coordinate that is not a number, infinite or too large for the boxes evaluates every
    // vortex.
    Vector3 fieldAt(const Vector3& point, std::uint8_t* reached, std::int64_t& visited) const;

private:
    struct Box {
        Vector3 low, high;
    };
    // What the quick rejection of a pair needs of a bounded vortex: its centre, its signed
    // area, its reach 2|radius| plus the margin, the margin, and the squares of both.
    struct Reach {
        double x, y, z, area, reach, margin, reachSquared, marginSquared;
    };
    // Where a point falls: beyond what the boxes can place (every vortex may reach it),
    // outside every box (only the unbounded ones), or in `cell`.
    enum class Place { anywhere, outside, inCell };
    Place place(const Vector3& point, std::int64_t& cell) const;
    std::int32_t coordinate(double value, int axis) const;

    std::vector<Vortex*> vortices_;           // the list, in order
    std::vector<std::uint32_t> everywhere_;   // positions visited at every point, ascending
    std::vector<Box> boxes_;                  // per vortex (scratch of the build)
    std::vector<std::uint8_t> bounded_;       // per vortex: boxed (else visited everywhere)
    std::vector<Reach> reaches_;              // per vortex, meaningful for the bounded ones
    // The grid over the boxes of the bounded vortices: cubic cells of side 1 / inverseCell_
    // from gridLow_, cells_[a] along axis a; cell c lists items_[start_[c] .. start_[c + 1]).
    Vector3 gridLow_, gridHigh_;
    double inverseCell_ = 0.0;
    std::int32_t cells_[3] = {0, 0, 0};
    std::vector<std::size_t> start_;
    std::vector<std::size_t> fill_;           // scratch of the build
    // Scratch of the build: the cells each bounded vortex may reach, vortex i's from
    // hits_[hitStart_[i]], hitCount_[i] of them.
    std::vector<std::uint32_t> hits_;
    std::vector<std::size_t> hitStart_;
    std::vector<std::uint32_t> hitCount_;
    std::vector<double> sizes_;  // scratch of the build: the bounded vortices' reach
    // The candidates of the cells, cell after cell, each cell's in list order: the list
    // position and, side by side in arrays of their own so that a point tests a whole cell in
    // one tight loop, what the rejection reads (centre, signed area, reach and margin squared).
    // They run math::kLanes entries past the last cell, so that a pack of lanes can be read at
    // any entry.
    std::vector<std::uint32_t> items_;
    std::vector<double> itemX_, itemY_, itemZ_, itemArea_, itemReach_, itemReachSquared_, itemMarginSquared_;
    std::vector<RingRecord> rings_;  // per vortex, by list position: what its displacement reads
};

}  // namespace veltra
