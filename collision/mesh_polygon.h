#pragma once
// One host polygon copied out of a mesh: its vertex positions (world space, widened from the
// host's single precision to double), its normal and the host polygon it came from. Emission
// copies one per birth; a collision mesh keeps arrays of them, one element per host polygon.

#include <cstdint>
#include <memory>

#include "core/vector3.h"
#include "module/host_interface.h"

namespace veltra {

// Normal of a polygon from its first three vertices A, B, C: (C − B) × (A − B), not normalised.
// With the host's winding it points out of the surface, the side that collides. Fewer than three
// vertices give (0, 0, 0).
Vector3 polygonNormal(const Vector3* vertices, int32_t vertexCount);

class MeshPolygon {
public:
    MeshPolygon() = default;
    virtual ~MeshPolygon();

    MeshPolygon(MeshPolygon&&) noexcept = default;
    MeshPolygon& operator=(MeshPolygon&&) noexcept = default;
    MeshPolygon(const MeshPolygon&) = delete;
    MeshPolygon& operator=(const MeshPolygon&) = delete;

    // Replaces the vertex array with `count` vertices at (0, 0, 0); a count below 1 leaves none.
    void allocateVertices(int32_t count);

    // Adds `offset` to every vertex; the normal is unchanged.
    void translate(const Vector3& offset);

    // Sets `normal` from the first three vertices, as polygonNormal does.
    void computeNormal() { normal = polygonNormal(vertices.get(), vertexCount); }

    int32_t vertexCount = 0;            // number of elements of `vertices`
    std::unique_ptr<Vector3[]> vertices;  // owned, `vertexCount` elements, or null
    Vector3 normal;                     // see polygonNormal; a collision mesh stores it normalised
    LWPolID polygonId = nullptr;        // the host polygon it was copied from
};

}  // namespace veltra
