#include "collision/geometry.h"

#include <cmath>

#include "core/math.h"

namespace veltra {

namespace {

// Component `axis` (0 x, 1 y, 2 z) of a vector.
double component(const Vector3& v, int axis) {
    switch (axis) {
        case 0: return v.x;
        case 1: return v.y;
        default: return v.z;
    }
}

}  // namespace

double CollisionGeometry::planeDistance(Vector3 p, Vector3 n, Vector3 q) const {
    const double np = dot(n, p);
    const double nq = dot(n, q);
    return np - nq;
}

int CollisionGeometry::segmentPlaneHit(Vector3 n, Vector3 q, Vector3 p1, Vector3 p2) {
    const Vector3 d = p2 - p1;
    const double den = dot(n, d);
    if (den == 0.0) return -1;
    // With N = (0, 1, 0), Q at the origin and a step from y = 3 to y = -1, den is -4 and t = -3 /
    // -4 = 0.75, which lands on y = 0.
    const double t = -(dot(n, p1) - dot(n, q)) / den;
    if (t < 0.0 || t > 1.0) return 0;
    hitPoint = p1 + d * t;
    return 1;
}

bool CollisionGeometry::pointInTriangle(Vector3 p, Vector3 a, Vector3 b, Vector3 c,
                                        Vector3 n) const {
    // Drop the first axis on which the normal is not zero; project onto the other two.
    int u = 0, v = 2;
    // Dropping an axis where the normal is zero would flatten the triangle to a line. PolygonIndex
    // derives its boxes from this same choice of axis, so both must change together.
    if (n.x != 0.0) {
        u = 1;
        v = 2;
    } else if (n.y != 0.0) {
        u = 0;
        v = 2;
    } else if (n.z != 0.0) {
        u = 0;
        v = 1;
    }
    const double pu = component(p, u), pv = component(p, v);
    // 2D cross product of T − S and P − S, in this exact arrangement of terms.
    auto edge = [&](const Vector3& s, const Vector3& t) {
        const double su = component(s, u), sv = component(s, v);
        const double tu = component(t, u), tv = component(t, v);
        return (tu - su) * pv + (sv - tv) * pu + (tv * su - sv * tu);
    };
    const double e1 = edge(a, b);
    const double e2 = edge(b, c);
    const double e3 = edge(c, a);
    // Either winding passes, since only equal signs count. For (0,0), (4,0), (0,4) and P = (1,1)
    // the edges give 4, 8 and 4; a zero edge fails.
    return e1 * e2 > 0.0 && e1 * e3 > 0.0;
}

bool CollisionGeometry::segmentCrossesTriangle(Vector3 p1, Vector3 p2, Vector3 v0, Vector3 v1,
                                               Vector3 v2, Vector3 n) {
    // The negated form also rejects a NaN distance.
    if (!(planeDistance(p1, n, v0) > 0.0)) return false;  // must start strictly in front
    if (!(planeDistance(p2, n, v0) < 0.0)) return false;  // and end strictly behind
    // Only a fresh hit may be tested: on −1 (rounding can make the step look parallel even
    // though its ends lie on opposite sides) `hitPoint` would still hold an older intersection.
    if (segmentPlaneHit(n, v0, p1, p2) != 1) return false;
    return pointInTriangle(hitPoint, v0, v1, v2, n);
}

bool CollisionGeometry::segmentCrossesQuad(Vector3 p1, Vector3 p2, Vector3 v0, Vector3 v1,
                                           Vector3 v2, Vector3 v3, Vector3 n) {
    if (!(planeDistance(p1, n, v0) > 0.0)) return false;
    if (!(planeDistance(p2, n, v0) < 0.0)) return false;
    if (segmentPlaneHit(n, v0, p1, p2) != 1) return false;
    // Both halves share the one crossing point. On false, `hitPoint` may still have moved to a
    // crossing outside the quadrilateral.
    return pointInTriangle(hitPoint, v0, v1, v2, n) || pointInTriangle(hitPoint, v0, v2, v3, n);
}

bool CollisionGeometry::segmentCrossesPolygon(Vector3 p1, Vector3 p2, const MeshPolygon& polygon) {
    if (polygon.vertices == nullptr || polygon.vertexCount < 3) return false;
    const Vector3* v = polygon.vertices.get();
    if (polygon.vertexCount == 3) return segmentCrossesTriangle(p1, p2, v[0], v[1], v[2], polygon.normal);
    return segmentCrossesQuad(p1, p2, v[0], v[1], v[2], v[3], polygon.normal);
}

bool CollisionGeometry::segmentMayHitBox(Vector3 boxMin, Vector3 boxMax, Vector3 p1,
                                         Vector3 p2) const {
    for (const int axis : {0, 2, 1}) {
        const double a = component(p1, axis), b = component(p2, axis);
        if (a > component(boxMax, axis) && b > component(boxMax, axis)) return false;
        if (a < component(boxMin, axis) && b < component(boxMin, axis)) return false;
    }
    return true;
}

bool CollisionGeometry::pointMayHitBoxes(Vector3 min1, Vector3 max1, Vector3 min2, Vector3 max2,
                                         Vector3 p) const {
    for (const int axis : {0, 2, 1}) {
        const double c = component(p, axis);
        // A point in the gap between the boxes passes: with 0..1 and 5..6, 3 is above only the
        // first maximum.
        if (c > component(max1, axis) && c > component(max2, axis)) return false;
        if (c < component(min1, axis) && c < component(min2, axis)) return false;
    }
    return true;
}

void DirectionFrame::computeAngles() {
    heading = math::atan2(direction.z, direction.x);
    const double r = std::sqrt(direction.x * direction.x + direction.z * direction.z);
    pitch = -math::atan2(direction.y, r);
    const double ch = math::cos(heading), sh = math::sin(heading);
    const double cp = math::cos(pitch), sp = math::sin(pitch);
    bank = -math::atan2(ch * up.z - sh * up.x, sp * (sh * up.z + ch * up.x) + cp * up.y);
}

void DirectionFrame::toWorld(Vector3* points, Vector3 offset, int count) const {
    for (int i = 0; i < count; ++i) {
        points[i] =
            points[i].rotatedAboutX(bank).rotatedAboutZ(pitch).rotatedAboutY(heading) + offset;
    }
}

// The inverse turns run in reverse order, after the shift that toWorld applies last.
void DirectionFrame::toLocal(Vector3* points, Vector3 origin, int count) const {
    for (int i = 0; i < count; ++i) {
        points[i] =
            (points[i] - origin).rotatedAboutY(-heading).rotatedAboutZ(-pitch).rotatedAboutX(-bank);
    }
}

}  // namespace veltra
