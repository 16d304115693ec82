#pragma once
// Hand-built collision meshes for the tests: polygons given by their world-space vertices,
// normals made unit as a build makes them, boxes spanning the vertices.

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <vector>

#include "collision/collision_mesh.h"
#include "collision/mesh_polygon.h"

namespace veltra {

// Readable vectors in test failure messages.
inline void PrintTo(const Vector3& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ")"; }

}  // namespace veltra

namespace veltra::testing {

inline MeshPolygon polygonOf(std::initializer_list<Vector3> points) {
    MeshPolygon polygon;
    polygon.allocateVertices(static_cast<int32_t>(points.size()));
    int32_t i = 0;
    for (const Vector3& p : points) polygon.vertices[i++] = p;
    polygon.computeNormal();
    polygon.normal = polygon.normal.normalized();
    return polygon;
}

// Ground square x, z in −h..h at height y, facing +Y.
inline MeshPolygon groundSquare(double y, double h = 1.0) {
    return polygonOf({{-h, y, -h}, {-h, y, h}, {h, y, h}, {h, y, -h}});
}

struct Build {
    std::unique_ptr<MeshPolygon[]> polygons;
    int32_t count = 0;
    Vector3 boxMin, boxMax;
};

inline Build buildOf(std::vector<MeshPolygon> list) {
    Build b;
    b.count = static_cast<int32_t>(list.size());
    b.polygons = std::make_unique<MeshPolygon[]>(list.size());
    bool first = true;
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (int32_t k = 0; k < list[i].vertexCount; ++k) {
            const Vector3 p = list[i].vertices[k];
            if (first) {
                b.boxMin = b.boxMax = p;
                first = false;
            }
            b.boxMin = {std::min(b.boxMin.x, p.x), std::min(b.boxMin.y, p.y), std::min(b.boxMin.z, p.z)};
            b.boxMax = {std::max(b.boxMax.x, p.x), std::max(b.boxMax.y, p.y), std::max(b.boxMax.z, p.z)};
        }
        b.polygons[i] = std::move(list[i]);
    }
    return b;
}

// Makes `build` the mesh's current build; the current one (if any) becomes the previous one.
inline void pushBuild(CollisionMesh& mesh, Build build) {
    mesh.previousPolygons = std::move(mesh.polygons);
    mesh.previousPolygonCount = mesh.polygonCount;
    mesh.previousBoxMin = mesh.boxMin;
    mesh.previousBoxMax = mesh.boxMax;
    mesh.polygons = std::move(build.polygons);
    mesh.polygonCount = build.count;
    mesh.boxMin = build.boxMin;
    mesh.boxMax = build.boxMax;
}

}  // namespace veltra::testing
