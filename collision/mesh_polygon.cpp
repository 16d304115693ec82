/*
 * Manages a polygon's owned vertex array and derives its normal, keeping `vertexCount` in step
 * with the array so that translate needs no null check.
 */
#include "collision/mesh_polygon.h"

namespace veltra {

Vector3 polygonNormal(const Vector3* vertices, int32_t vertexCount) {
    if (vertices == nullptr || vertexCount < 3) return {};
    const Vector3& a = vertices[0];
    const Vector3& b = vertices[1];
    const Vector3& c = vertices[2];
    return cross(c - b, a - b);
}

MeshPolygon::~MeshPolygon() = default;

void MeshPolygon::allocateVertices(int32_t count) {
    if (count < 1) {
        vertices.reset();
        vertexCount = 0;
        return;
    }
    // The count changes only after the allocation, so a throw leaves the old array and count
    // matching.
    vertices = std::make_unique<Vector3[]>(static_cast<std::size_t>(count));
    vertexCount = count;
}

void MeshPolygon::translate(const Vector3& offset) {
    for (int32_t i = 0; i < vertexCount; ++i) vertices[i] = vertices[i] + offset;
}

}  // namespace veltra
