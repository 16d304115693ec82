#pragma once
// Meshes built from a few parameters, as the scene file names them. Every polygon is a face
// whose first three vertices A, B, C give (C - B) x (A - B) pointing out of the surface: out of
// a box or a sphere, up (+y) out of a plane or a disc.

#include "host/model/scene.h"

namespace veltra::host {

// A flat grid in the xz plane at y = 0, centred on the origin, facing +y: sizeX by sizeZ scene
// units, segmentsX by segmentsZ quads. Points run along x first, then z.
Mesh makePlane(double sizeX, double sizeZ, int segmentsX, int segmentsZ);

// An axis-aligned box centred on the origin, each side split into the given segments; points on
// shared edges are shared by the faces around them.
Mesh makeBox(Vec3 size, int segmentsX, int segmentsY, int segmentsZ);

// A flat disc in the xz plane facing +y: a centre point and `sides` points on the rim, one
// triangle per side.
Mesh makeDisc(double radius, int sides);

// A sphere centred on the origin: `sides` points around each of `rings` - 1 latitude rings, a
// point at each pole, triangles at the poles and quads between rings.
Mesh makeSphere(double radius, int sides, int rings);

// Moves every point of `mesh` by `offset`.
void translateMesh(Mesh& mesh, const Vec3& offset);

}  // namespace veltra::host
