#pragma once
// One rising ring-shaped swirl. A frame's vortices form a singly linked list owned by its
// FrameNode; the vortex controllers keep a second list of the same records.

#include <cstdint>
#include <memory>

#include "core/vector3.h"

namespace veltra {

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

}  // namespace veltra
