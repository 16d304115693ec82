/*
 * Builds the point and polygon lists of simple shapes by formula. Each builder numbers its points
 * by a regular rule, lists the corners of a face by those numbers, and passes the polygon with a
 * known outward direction to orient, which settles the winding. The points have to be in place
 * before orient runs, since it reads their positions. Segment, side and ring counts that are too
 * small are raised to the least that gives a surface, so zero or negative counts still yield a
 * mesh.
 */
#include "host/scene/primitives.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <tuple>

namespace veltra::host {
namespace {

// Reverses the polygon's vertex order when its normal points against `outward`, so that every
// builder can list vertices in whatever order is natural and still face the right way.
void orient(Polygon& polygon, const std::vector<Vec3>& points, const Vec3& outward) {
    // The first three vertices decide, which is enough for flat, convex faces. A zero dot product,
    // as from a shape of size zero, leaves the order alone.
    const auto& v = polygon.vertices;
    if (v.size() < 3) return;
    const Vec3 n = polygonNormal(points[v[0]], points[v[1]], points[v[2]]);
    if (dotProduct(n, outward) < 0) std::reverse(polygon.vertices.begin(), polygon.vertices.end());
}

Polygon face(std::initializer_list<int> vertices) {
    Polygon p;
    p.type = PolygonType::Face;
    p.vertices = vertices;
    return p;
}

}  // namespace

Mesh makePlane(double sizeX, double sizeZ, int segmentsX, int segmentsZ) {
    Mesh mesh;
    const int nx = std::max(1, segmentsX), nz = std::max(1, segmentsZ);
    for (int j = 0; j <= nz; ++j)
        for (int i = 0; i <= nx; ++i)
            mesh.points.push_back({-sizeX / 2 + sizeX * i / nx, 0.0, -sizeZ / 2 + sizeZ * j / nz});
    // Index of grid point (i, j), matching the push order above. With nx = 2 a row has 3 points,
    // so at(1, 1) is 1 * 3 + 1 = 4.
    auto at = [nx](int i, int j) { return j * (nx + 1) + i; };
    for (int j = 0; j < nz; ++j)
        for (int i = 0; i < nx; ++i) {
            // (x0,z0), (x0,z1), (x1,z1), (x1,z0): (C - B) x (A - B) points to +y.
            Polygon p = face({at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
            orient(p, mesh.points, {0, 1, 0});
            mesh.polygons.push_back(std::move(p));
        }
    return mesh;
}

Mesh makeBox(Vec3 size, int segmentsX, int segmentsY, int segmentsZ) {
    Mesh mesh;
    const int n[3] = {std::max(1, segmentsX), std::max(1, segmentsY), std::max(1, segmentsZ)};
    const double s[3] = {size.x, size.y, size.z};
    // Integer lattice keys make the match exact, so faces meeting at an edge find the same point:
    // one segment per side gives 8 points, not 24.
    std::map<std::tuple<int, int, int>, int> index;
    auto point = [&](int i, int j, int k) {
        auto key = std::make_tuple(i, j, k);
        auto it = index.find(key);
        if (it != index.end()) return it->second;
        const int id = static_cast<int>(mesh.points.size());
        mesh.points.push_back({-s[0] / 2 + s[0] * i / n[0], -s[1] / 2 + s[1] * j / n[1], -s[2] / 2 + s[2] * k / n[2]});
        index.emplace(key, id);
        return id;
    };
    // For each axis and each of its two sides, a grid over the other two axes.
    for (int axis = 0; axis < 3; ++axis) {
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        for (int side = 0; side < 2; ++side) {
            Vec3 outward;
            double* o = &outward.x;
            o[axis] = side ? 1.0 : -1.0;
            for (int u = 0; u < n[a]; ++u)
                for (int v = 0; v < n[b]; ++v) {
                    auto corner = [&](int du, int dv) {
                        int c[3];
                        c[axis] = side ? n[axis] : 0;
                        c[a] = u + du;
                        c[b] = v + dv;
                        return point(c[0], c[1], c[2]);
                    };
                    // Because a, b and axis are in cyclic order, this listing has its normal along
                    // +axis: orient reverses the faces of side 0 and leaves those of side 1.
                    Polygon p = face({corner(0, 0), corner(1, 0), corner(1, 1), corner(0, 1)});
                    orient(p, mesh.points, outward);
                    mesh.polygons.push_back(std::move(p));
                }
        }
    }
    return mesh;
}

Mesh makeDisc(double radius, int sides) {
    Mesh mesh;
    const int n = std::max(3, sides);
    mesh.points.push_back({0, 0, 0});
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        mesh.points.push_back({radius * std::cos(a), 0.0, radius * std::sin(a)});
    }
    for (int i = 0; i < n; ++i) {
        // The modulo closes the rim: with 4 sides the last triangle is 0, 4, 1. As listed the
        // normal points to -y, so orient turns it round.
        Polygon p = face({0, 1 + i, 1 + (i + 1) % n});
        orient(p, mesh.points, {0, 1, 0});
        mesh.polygons.push_back(std::move(p));
    }
    return mesh;
}

Mesh makeSphere(double radius, int sides, int rings) {
    Mesh mesh;
    const int ns = std::max(3, sides), nr = std::max(2, rings);
    mesh.points.push_back({0, radius, 0});  // north pole
    for (int r = 1; r < nr; ++r) {
        const double lat = std::numbers::pi * r / nr;  // from the north pole
        for (int i = 0; i < ns; ++i) {
            const double lon = 2 * std::numbers::pi * i / ns;
            mesh.points.push_back({radius * std::sin(lat) * std::cos(lon), radius * std::cos(lat),
                                   radius * std::sin(lat) * std::sin(lon)});
        }
    }
    const int south = static_cast<int>(mesh.points.size());
    mesh.points.push_back({0, -radius, 0});
    // The north pole is point 0, so ring 1 starts at 1, and i wraps at ns. With ns = 8, ring(2, 8)
    // is 1 + 8 + 0 = 9, the first point of ring 2.
    auto ring = [ns](int r, int i) { return 1 + (r - 1) * ns + (i % ns); };
    auto add = [&](Polygon p) {
        Vec3 centroid;
        for (int v : p.vertices) centroid = centroid + mesh.points[v];
        orient(p, mesh.points, centroid);  // the centre is the origin: outward is the centroid
        mesh.polygons.push_back(std::move(p));
    };
    for (int i = 0; i < ns; ++i) add(face({0, ring(1, i), ring(1, i + 1)}));
    // With nr = 2 there is a single ring and this adds nothing: both pole fans share that ring.
    for (int r = 1; r + 1 < nr; ++r)
        for (int i = 0; i < ns; ++i) add(face({ring(r, i), ring(r + 1, i), ring(r + 1, i + 1), ring(r, i + 1)}));
    for (int i = 0; i < ns; ++i) add(face({south, ring(nr - 1, i + 1), ring(nr - 1, i)}));
    return mesh;
}

void translateMesh(Mesh& mesh, const Vec3& offset) {
    for (Vec3& p : mesh.points) p = p + offset;
}

}  // namespace veltra::host
