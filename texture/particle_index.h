#pragma once
// The opacity texture's index of one frame's particles: a uniform grid whose cells are at least
// the "Particle Range" wide, so that the particles within range of a shaded point lie in the
// 3 × 3 × 3 cells around it. The grid only chooses candidates: each one goes through the same
// tests and arithmetic as the plain scan (weightedOpacity), and the contributions are summed in
// array order, so the value, the colour and the early exit at opacity 1 are those of the plain
// scan to the bit.
//
// Built once per texture instance and particle source (frame, data item, range, where the item
// shows its particles) and rebuilt when any of them changes. It keeps positions only: colours
// and opacities are read from the particles at every evaluation, so a frame recoloured in place
// (drawing after a gradient edit) shades as the plain scan shades it. The host may shade from several
// render threads at once: an index, once published, is never changed, and building is guarded.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/vector3.h"
#include "module/host_interface.h"

namespace veltra {

class Particle;
struct ReplayedFrame;

// Where a data item shows its particles: an emitter at their own positions; a player moved and
// scaled to its item, as it hands them to the host (position × scale + offset per component,
// position + offset while the scale is (0, 0, 0)).
struct ParticlePlacement {
    bool moved = false;  // false: the particles' own positions
    Vector3 offset;      // the player item's world position (scene units)
    Vector3 scale;       // the player item's scaling

    Vector3 shown(const Vector3& position) const;
    bool operator==(const ParticlePlacement&) const = default;
};

// The particles one evaluation weighs: the first `count` of an emitter's `particles`, or of a
// player's `replayed` frame (with neither, nothing is weighed and the access is left alone),
// the range and their placement.
struct ParticleSource {
    const Particle* particles = nullptr;
    std::int32_t count = 0;
    double range = 0.0;
    ParticlePlacement placement;
    const ReplayedFrame* replayed = nullptr;  // used when `particles` is null

    bool any() const { return particles || replayed; }
    bool operator==(const ParticleSource& other) const;
};

// The texture value of the source's particles at `point`, by the plain scan in array order (the
// reference the index is checked against; see weightedOpacity).
double scanOpacity(const Vector3& point, const ParticleSource& source, LWTextureAccess& access) noexcept;

class ParticleIndex {
public:
    // Indexes the source's particles; their positions must not change while the index is used
    // (their colours may).
    explicit ParticleIndex(const ParticleSource& source);

    const ParticleSource& source() const { return source_; }
    // Exactly scanOpacity(point, source(), access). Throws only when out of memory (the
    // candidates of a point are gathered in a buffer of the calling thread).
    double weightedOpacity(const Vector3& point, LWTextureAccess& access) const;

    // For tests: whether the grid is used (false: every query falls back to the plain scan,
    // for a range that is not a positive finite number).
    bool gridded() const { return gridded_; }

private:
    // Cell of a coordinate along one axis (unclamped; monotone in the coordinate).
    double cellOf(double coordinate, int axis) const;

    ParticleSource source_;
    bool gridded_ = false;
    double perCell_ = 0.0;  // cells per scene unit along every axis
    // Squared distances below this may be within range; the exact tests decide (infinity where
    // the square of the range is not a normal number).
    double nearSquared_ = 0.0;
    Vector3 origin_;                  // lowest corner of the particles' box
    std::int64_t cells_[3] = {0, 0, 0};
    std::vector<std::uint32_t> cellStart_;  // first entry of each cell; one more at the end
    // One particle in cell order (x fastest, then y, then z; array order within a cell): where
    // it is shown and its place in the array. Its colour and opacity are not copied: drawing
    // may recolour the particles in place, and only the array holds the colours of now.
    struct Entry {
        double x, y, z;
        std::int32_t index;
    };
    std::vector<Entry> entries_;
};

// An instance's indexes: the one for the source asked for, built on the first evaluation that
// needs it. `indexFor` may be called from any number of threads at once; `release` only from
// the host's thread while no evaluation runs (new time, render init and cleanup, destroy).
class ParticleIndexCache {
public:
    ParticleIndexCache() = default;
    // A copied texture starts without indexes of its own.
    ParticleIndexCache(const ParticleIndexCache&) {}
    ParticleIndexCache& operator=(const ParticleIndexCache&) {
        release();
        return *this;
    }

    const ParticleIndex& indexFor(const ParticleSource& source) const;
    void release() noexcept;

private:
    mutable std::atomic<const ParticleIndex*> current_{nullptr};
    mutable std::mutex building_;
    // Every index built since the last release: one still in use by another thread stays alive.
    mutable std::vector<std::unique_ptr<ParticleIndex>> built_;
};

}  // namespace veltra
