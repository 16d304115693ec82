#pragma once
// Vortices: rising rings, like vortex rings in air. Each is a horizontal circle of radius
// `area` around its centre whose core turns the space within `radius` of it. Emitters give
// birth to them on their polygons at random; a frame's vortices are carried over into the next
// frame, moved up by heat and sideways by wind, grow while young, fade when old and are removed
// at the end of their life. A frame's list is owned by its FrameNode and shared by every
// emitter; the vortex controllers keep a second, module-wide list of the same records.

#include <cstdint>
#include <memory>

#include "core/vector3.h"

namespace veltra {

class FrameNode;
class ObjectInstance;

class Vortex {
public:
    Vortex() = default;
    Vortex(const Vortex&) = delete;
    Vortex& operator=(const Vortex&) = delete;
    // Destroys every vortex after this one too, one at a time (no recursion on long lists).
    virtual ~Vortex();

    Vector3 axis;                     // unit normal of the polygon the vortex was born on
    ObjectInstance* owner = nullptr;  // emitter whose settings move the vortex; not owned
    std::uint32_t lifeSpan = 0;       // frames the vortex lives
    std::uint32_t age = 0;            // frames lived
    Vector3 position;                 // centre of the ring, scene units
    double area = 0.0;                // ring radius: centre to core circle, scene units
    double spin = 0.0;                // swirl strength; the sign gives the turning direction
    double radius = 0.0;              // radius of the core's influence, scene units
    Vector3 velocity;                 // displacement of the last frame, scene units per frame
    double speed = 0.0;               // rise-speed factor
    std::unique_ptr<Vortex> next;     // next vortex of the list
};

// A new vortex holding every field of `from` as it stands, without its successors.
std::unique_ptr<Vortex> copyOfVortex(const Vortex& from);

// Deep copy of the list from `from` into `to`, which must have no vortices yet (a node that
// already has some is left alone). The first vortex is copied as it is and becomes the head;
// every further one is inserted right after the head, so the order of all but the head
// reverses from frame to frame.
void copyVortices(const Vortex* from, FrameNode& to);

// A new vortex with age 0 and no owner, inserted right after `head`; `axis` is stored at unit
// length. Answers the new vortex.
Vortex* addVortex(Vortex& head, Vector3 position, double area, double spin, double radius,
                  std::uint32_t lifeSpan, Vector3 velocity, double speed, Vector3 axis);

// The frame step's vortex birth for one emitter: copies the vortices of `previous` into `next`
// when `next` has none yet, then gives birth to the emitter's new vortices on random polygons
// of its mesh, drawing from instance.vortexRandom.
void birthVortices(FrameNode& next, FrameNode& previous, ObjectInstance& instance);

// Moves every vortex of `node` once, in list order, with its owner's settings: collisions in
// place, the rise, wind and normal push, collisions along the move, then growth or fading.
void moveVortices(FrameNode& node);

// Removes every vortex of `node` whose age has reached its life span; the others keep their
// order.
void expireVortices(FrameNode& node);

// The displacement of `point` when it is turned around the vortex's core circle. Clamps the
// vortex's spin to ±2π × radius and stores the clamped value back into the vortex.
Vector3 vortexDisplacement(Vortex& vortex, const Vector3& point);

// vortexDisplacement without the store, for many points at once: `reached` is set when the
// point lies within twice the core radius of the core circle, that is whenever
// vortexDisplacement would store clampedSpin(vortex). The displacement is computed with that
// clamped spin either way, so it is the same before and after the store.
Vector3 vortexDisplacementAt(const Vortex& vortex, const Vector3& point, bool& reached);

// vortexDisplacementAt of up to math::kLanes vortices at one point, side by side: out[i] and
// reached[i] for vortices[i], i < count, bit for bit what vortexDisplacementAt answers. The
// sines, cosines and arc tangents of the lanes are computed together (math::sincosLanes,
// math::atan2Lanes); a lane they do not cover is computed alone.
void vortexDisplacementsAt(const Vortex* const* vortices, int count, const Vector3& point, Vector3* out,
                           std::uint8_t* reached);

// The vortex's spin clamped to ±2π × radius (unchanged for a NaN radius or spin).
double clampedSpin(const Vortex& vortex);

// Sum of vortexDisplacement over the list from `list`, in list order; (0, 0, 0) for none.
Vector3 fieldAt(Vortex* list, const Vector3& point);

// Vortices of the list from `list`, counted.
std::int64_t countVortices(const Vortex* list);

// Module-wide vortex state: the vortex controllers' list, one record per controller in the
// order of creation. The particle motion adds its field to the frame's own vortices; the
// simulation neither moves, ages nor expires these records.
inline std::unique_ptr<Vortex> controllerVortices;

// Appends `vortex` at the end of controllerVortices (it becomes the first record of an empty
// list); answers it.
Vortex* appendControllerVortex(std::unique_ptr<Vortex> vortex);

// Unlinks `vortex` from controllerVortices and destroys it alone. A record not in the list is
// left alone; answers whether it was removed.
bool removeControllerVortex(Vortex* vortex);

// Destroys the controllers' list (unit tests; the host never needs it).
void resetVortexState();

}  // namespace veltra
