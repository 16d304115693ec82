#pragma once
// The PFX export: one emitter's computed motion as particle paths. Every particle born after
// the head frame of the chain gives one path, from its birth frame for as long as it can be
// followed from frame to frame. Particles are followed without their ids: a particle of the
// next frame continues a path when its age is one more, its life span is the same and its
// birth-polygon normal is exactly the same. Only written, never read.
//
// Layout, every value through the host's binary save state (I4: 4-byte integer, F4: 4-byte
// float, one value per call):
//   I4 format (3)   I4 pathCount   I4 segmentTotal (sum of pointCount - 1; an empty path -1)
//   pathCount × { I4 firstFrame, I4 lastFrame, I4 lastFrame - firstFrame + 1,
//                 F4 1.0, F4 1.0, F4 0.0,
//                 when firstFrame != lastFrame: every point as F4 x, F4 y, F4 z }

#include <cstdint>
#include <memory>

#include "core/vector3.h"
#include "module/host_interface.h"
#include "sim/particle_store.h"

namespace veltra {

class ObjectInstance;
class ProgressMonitor;

// One point of a path. A path head's own position and frame carry nothing; the path is the
// list after its `next`, in ascending frame order.
class PfxPoint {
public:
    PfxPoint() = default;
    PfxPoint(const PfxPoint&) = delete;
    PfxPoint& operator=(const PfxPoint&) = delete;
    // Destroys every point after this one too, one at a time.
    virtual ~PfxPoint();

    Vector3 position;               // world position, scene units
    std::int32_t frame = 0;         // frame number of the point
    std::unique_ptr<PfxPoint> next; // the following point, owned
};

// The export in memory, for the duration of one export.
class PfxExport {
public:
    PfxExport() = default;
    PfxExport(const PfxExport&) = delete;
    PfxExport& operator=(const PfxExport&) = delete;
    virtual ~PfxExport() = default;

    // Replaces the paths with n empty ones; true when the path array exists (never for n <= 0,
    // nor when it cannot be allocated: pathCount is then 0).
    bool allocatePaths(std::int32_t n) noexcept;
    // Appends a point at the end of the path; nothing without a path array or for an index
    // outside it.
    void addPoint(std::int32_t path, std::int32_t frame, const Vector3& position);

    // Frame of the path's first and last point, 0 for a path without points.
    std::int32_t firstFrameOf(std::int32_t path) const;
    std::int32_t lastFrameOf(std::int32_t path) const;
    std::int32_t pointCountOf(std::int32_t path) const;
    // Sum over every path of (point count - 1): an empty path counts -1.
    std::int32_t segmentTotal() const;

    // Writes the file; 1 when written, 0 without a "File IO" service, when the file cannot be
    // opened for saving or when the host reports that it could not be written whole.
    int write(const LWFileIOFuncs* io, const char* fullName) const;

    std::int32_t pathCount = 0;
    std::unique_ptr<PfxPoint[]> paths;  // pathCount path heads, null until allocated

private:
    std::unique_ptr<PfxPoint*[]> tails_;  // last point of each path (its head while empty)
};

// Number of paths an export of `item` has: the particles of age 0 in the item's block of every
// frame after the head (the head's births start no path).
std::int32_t countPfxPaths(const FrameNode* head, LWItemID item);

// Fills the export's pathCount paths in order of birth frame and, within a frame, of particle
// index, stepping `monitor` (may be null) once per path. A path for which no birth is left
// stays empty and shows "ERROR: particle problem!! " with the path index.
void followPfxPaths(PfxExport& out, const FrameNode* head, LWItemID item, ProgressMonitor* monitor);

// The export after the dialog: counts and follows the paths of `item` in frameChain with the
// progress window "Please wait - Writting Particles Data to the File", then writes
// `fileName`. True when written; otherwise the error box says "Error exporting file".
bool exportPfxTo(LWItemID item, const char* fileName) noexcept;

// "PFX Export" for one emitter: refuses with "Compute particle movements first" when the
// emitter has no computed frame, runs the save dialog ("Particle FX Export", "*.pfx"), then
// exports. A cancelled dialog or a missing file-request service ends it silently.
void exportPfx(const ObjectInstance& emitter) noexcept;

// The button callback: the emitter is the panel's user data.
void exportPfx(LWXPanelID panel, unsigned int controlId) noexcept;

}  // namespace veltra
