#pragma once
// The geometric tests particle collisions rest on, and an oriented frame that carries points
// between a local frame and world space.
//
// Collisions are one-sided: a step collides with a polygon only when it starts strictly in front
// of the polygon's plane (the side its normal points to) and ends strictly behind it. Every
// comparison below is strict on purpose: a point exactly on a plane, an edge or a vertex is
// never a hit, so a particle resting on a surface is not caught again and again.

#include "collision/mesh_polygon.h"
#include "core/vector3.h"

namespace veltra {

// Base of the collision mesh. The tests are members because they leave the plane intersection
// they met last in `hitPoint`, which the polygon tests and the mesh read back.
class CollisionGeometry {
public:
    virtual ~CollisionGeometry() = default;

    // N·P − N·Q: with a unit normal N, the signed distance of P from the plane through Q,
    // positive on the front side.
    double planeDistance(Vector3 p, Vector3 n, Vector3 q) const;

    // Meets the segment P1 → P2 with the plane through Q with normal N.
    // 1: hit, `hitPoint` set (both ends count); 0: the plane lies beyond either end;
    // −1: the segment is parallel to the plane (N·(P2 − P1) exactly 0). `hitPoint` changes only
    // on 1.
    int segmentPlaneHit(Vector3 n, Vector3 q, Vector3 p1, Vector3 p2);

    // P strictly inside triangle A, B, C, all taken to lie in one plane with normal N. Works in
    // the two axes left after dropping the first of x, y, z on which N is not zero (y and z
    // for N.x ≠ 0, x and z for a zero normal). Edges, vertices and zero-area triangles are out.
    bool pointInTriangle(Vector3 p, Vector3 a, Vector3 b, Vector3 c, Vector3 n) const;

    // The step P1 → P2 passes from strictly in front of the triangle's plane to strictly behind
    // it through the triangle's interior. On true `hitPoint` is the crossing point.
    bool segmentCrossesTriangle(Vector3 p1, Vector3 p2, Vector3 v0, Vector3 v1, Vector3 v2,
                                Vector3 n);

    // As segmentCrossesTriangle for the quadrilateral V0..V3, split along its V0–V2 diagonal
    // (a hit exactly on the diagonal is in neither half).
    bool segmentCrossesQuad(Vector3 p1, Vector3 p2, Vector3 v0, Vector3 v1, Vector3 v2, Vector3 v3,
                            Vector3 n);

    // A triangle is tested as one; four or more vertices as the quadrilateral of the first four;
    // fewer than three never cross. Uses the polygon's `normal` as it stands.
    bool segmentCrossesPolygon(Vector3 p1, Vector3 p2, const MeshPolygon& polygon);

    // Quick rejection: false only when both ends lie strictly beyond the same face of the box
    // (axes checked x, then z, then y). Not exact: a segment with its ends on opposite sides
    // of the box passes even when it misses the box.
    bool segmentMayHitBox(Vector3 boxMin, Vector3 boxMax, Vector3 p1, Vector3 p2) const;

    // Quick rejection against the box spanning both boxes: false only when P lies strictly
    // above both maxima or strictly below both minima on one axis (x, then z, then y).
    bool pointMayHitBoxes(Vector3 min1, Vector3 max1, Vector3 min2, Vector3 max2, Vector3 p) const;

    Vector3 hitPoint;  // where the last successful segment-plane test met the plane
};

// An oriented frame: local X along `direction`, local Y leaning towards `up`, right-handed.
// The angles (radians) are derived by computeAngles; toWorld turns about X by `bank`, then
// about Z by `pitch`, then about Y by `heading` (rotations of Vector3), and toLocal undoes it.
struct DirectionFrame {
    Vector3 direction;   // local X axis in world space; callers store a unit vector
    Vector3 up;          // the direction local Y should lean towards
    Vector3 side;        // stored beside the other two for callers; the operations ignore it
    double heading = 0;  // rotation about Y, radians
    double pitch = 0;    // rotation about Z, radians
    double bank = 0;     // rotation about X, radians

    // Sets heading, pitch and bank from `direction` and `up`.
    void computeAngles();

    // Each of the first `count` points: local → world, then plus `offset`.
    void toWorld(Vector3* points, Vector3 offset, int count) const;

    // Each of the first `count` points: minus `origin`, then world → local. With `up`
    // perpendicular to `direction`, the plane through `origin` perpendicular to `up` becomes
    // the local plane y = 0 with `direction` along +X.
    void toLocal(Vector3* points, Vector3 origin, int count) const;
};

}  // namespace veltra
