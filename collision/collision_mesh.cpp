// A collision mesh's life in the module-wide list and the path test: the particle's step
// against the current build, its response, the index over the builds and the drawing of every
// mesh. Building a mesh from the host's is in mesh_build.cpp, the sweep test in mesh_sweep.cpp.

#include "collision/collision_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>

namespace veltra {

CollisionMesh::~CollisionMesh() {
    adoptMeshInfo(nullptr);
    // Unlink the rest of the list one mesh at a time: each destroyed mesh has no next.
    std::unique_ptr<CollisionMesh> rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

CollisionMesh* CollisionMesh::findById(LWItemID id) {
    for (CollisionMesh* m = this; m != nullptr; m = m->next.get()) {
        if (m->itemId == id) return m;
    }
    return nullptr;
}

namespace {

// A crossing the path test found, with the plane point it met.
struct PathCrossing {
    int32_t polygon;
    Vector3 point;
};
// Crossings one step can have before the indexed test hands over to the plain scan: a step
// crosses one or two polygons of a sane mesh, a fold or a stack of layers a few more.
constexpr int kMaxCrossings = 32;

}  // namespace

int32_t CollisionMesh::testPath(Vector3 p1, Vector3 p2) {
    CollisionHit hit;
    const int32_t result = const_cast<const CollisionMesh*>(this)->testPath(p1, p2, hit);
    keep(result, hit);
    return result;
}

int32_t CollisionMesh::testPath(Vector3 p1, Vector3 p2, CollisionHit& hit) const {
    if (!polygons) return kCollisionNotBuilt;
    if (!segmentMayHitBox(boxMin, boxMax, p1, p2)) return kCollisionNone;
    if (!index.describes(polygons.get(), polygonCount, previousPolygons.get(), previousPolygonCount) ||
        !finitePoint(p1) || !finitePoint(p2) || !index.covers(std::max(oneNorm(p1), oneNorm(p2)))) {
        return testPathPlain(p1, p2, hit);
    }

    // Every crossing among the polygons the index offers (the others cannot cross), then the
    // plain scan's choice replayed over them in build order: the first of the nearest.
    PathCrossing crossings[kMaxCrossings];
    int found = 0;
    bool tooMany = false;
    CollisionGeometry probe;  // the polygon tests leave their plane point in it, not in the mesh
    // The hit point is P1 + t·(P2 − P1) rounded, so it may lie a unit of rounding outside the
    // segment's box.
    const double slack = 4.0 * 0x1p-53 * (oneNorm(p1) + oneNorm(p2)) + std::numeric_limits<double>::min();
    const Vector3 lo(std::min(p1.x, p2.x) - slack, std::min(p1.y, p2.y) - slack, std::min(p1.z, p2.z) - slack);
    const Vector3 hi(std::max(p1.x, p2.x) + slack, std::max(p1.y, p2.y) + slack, std::max(p1.z, p2.z) + slack);
    index.forEachCandidate(lo, hi, [&](int32_t i) {
        if (tooMany || !probe.segmentCrossesPolygon(p1, p2, polygons[i])) return;
        if (found == kMaxCrossings) {
            tooMany = true;
            return;
        }
        crossings[found++] = {i, probe.hitPoint};
    });
    if (tooMany) return testPathPlain(p1, p2, hit);
    std::sort(crossings, crossings + found,
              [](const PathCrossing& a, const PathCrossing& b) { return a.polygon < b.polygon; });

    bool any = false;
    double best = 0.0;
    Vector3 bestPoint;
    const MeshPolygon* bestPolygon = nullptr;
    for (int k = 0; k < found; ++k) {
        const double d = (p1 - crossings[k].point).length();
        if (!any || d < best) {
            any = true;
            best = d;
            bestPoint = crossings[k].point;
            bestPolygon = &polygons[crossings[k].polygon];
        }
    }
    if (!any) return kCollisionNone;

    hit.point = bestPoint;
    if (killParticles == 1) return kCollisionKill;
    hit.response = computeResponse(p2, bestPoint, *bestPolygon);
    return kCollisionDeflect;
}

int32_t CollisionMesh::testPathPlain(Vector3 p1, Vector3 p2) {
    CollisionHit hit;
    const int32_t result = const_cast<const CollisionMesh*>(this)->testPathPlain(p1, p2, hit);
    keep(result, hit);
    return result;
}

int32_t CollisionMesh::testPathPlain(Vector3 p1, Vector3 p2, CollisionHit& hit) const {
    if (!polygons) return kCollisionNotBuilt;
    if (!segmentMayHitBox(boxMin, boxMax, p1, p2)) return kCollisionNone;

    // The polygon tests leave their plane intersection in a geometry of this call's own.
    CollisionGeometry probe;
    // A separate "found" flag rather than a best distance of 0 meaning none: a hit rounding onto
    // P1 itself (distance 0) then stays the nearest instead of being replaced by a farther one.
    bool found = false;
    double best = 0.0;
    Vector3 bestPoint;
    const MeshPolygon* bestPolygon = nullptr;
    for (int32_t i = 0; i < polygonCount; ++i) {
        if (!probe.segmentCrossesPolygon(p1, p2, polygons[i])) continue;
        const double d = (p1 - probe.hitPoint).length();
        if (!found || d < best) {
            found = true;
            best = d;
            bestPoint = probe.hitPoint;
            bestPolygon = &polygons[i];
        }
    }
    if (!found) return kCollisionNone;

    hit.point = bestPoint;
    if (killParticles == 1) return kCollisionKill;
    hit.response = computeResponse(p2, bestPoint, *bestPolygon);
    return kCollisionDeflect;
}

void CollisionMesh::keep(int32_t result, const CollisionHit& hit) {
    if (result == kCollisionDeflect || result == kCollisionKill) hitPoint = hit.point;
    if (result == kCollisionDeflect) response = hit.response;
}

Vector3 CollisionMesh::computeResponse(Vector3 p, const MeshPolygon& polygon) const {
    return computeResponse(p, hitPoint, polygon);
}

Vector3 CollisionMesh::computeResponse(Vector3 p, Vector3 h, const MeshPolygon& polygon) const {
    const Vector3 n = polygon.normal;
    const double overshoot = (h - p).length();
    const Vector3 bounceDisp = (n.normalized() * overshoot) * collisionBounce;
    const Vector3 e = p - h;
    const Vector3 along = cross(n, cross(e, n)).normalized();  // (0,0,0) when E is along n
    const Vector3 slideDisp = (along * overshoot) * collisionSlide;
    return bounceDisp + slideDisp;
}

void CollisionMesh::indexBuilds() noexcept {
    // Every vertex lies in the boxes of its build (they span every point of the host mesh), so
    // their corners bound the vertices' size; a vertex outside them only costs the index a
    // polygon it has to visit for every query.
    double reach = 0.0;
    auto widen = [&reach](const Vector3& lo, const Vector3& hi) {
        reach = std::max(reach, std::max(std::fabs(lo.x), std::fabs(hi.x)) +
                                    std::max(std::fabs(lo.y), std::fabs(hi.y)) +
                                    std::max(std::fabs(lo.z), std::fabs(hi.z)));
    };
    widen(boxMin, boxMax);
    if (previousPolygons) widen(previousBoxMin, previousBoxMax);
    index.update(polygons.get(), polygonCount, previousPolygons.get(), previousPolygonCount, reach);
}

void CollisionMesh::discardBuild() {
    index.clear();
    polygons.reset();
    std::vector<SweepFrame>().swap(sweepFrames);
    polygonCount = 0;
}

void CollisionMesh::adoptMeshInfo(LWMeshInfoID info) {
    if (meshInfo != nullptr && meshInfo != info && meshInfo->destroy != nullptr) {
        meshInfo->destroy(meshInfo);
    }
    meshInfo = info;
}

void resetCollisionMeshState() {
    collisionMeshes.reset();
    collisionMeshesCurrent = 0;
    scannedPointCount = 0;
    showCollisionMesh = 1;
}

CollisionMesh* insertCollisionMesh(std::unique_ptr<CollisionMesh> mesh) {
    mesh->next = std::move(collisionMeshes);
    collisionMeshes = std::move(mesh);
    return collisionMeshes.get();
}

bool destroyCollisionMesh(CollisionMesh* mesh) {
    std::unique_ptr<CollisionMesh>* link = &collisionMeshes;
    while (*link && link->get() != mesh) link = &(*link)->next;
    if (!*link) return false;
    std::unique_ptr<CollisionMesh> removed = std::move(*link);
    *link = std::move(removed->next);  // the predecessor skips it; its own next is now empty
    return true;                       // `removed` is destroyed alone here
}


void discardAllBuilds() {
    for (CollisionMesh* m = collisionMeshes.get(); m != nullptr; m = m->next.get()) m->discardBuild();
}

void drawAll(const LWCustomObjAccess* access) {
    if (showCollisionMesh == 0 || access == nullptr || access->line == nullptr) return;
    static const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    for (const CollisionMesh* m = collisionMeshes.get(); m != nullptr; m = m->next.get()) {
        if (!m->polygons) continue;
        for (int32_t i = 0; i < m->polygonCount; ++i) {
            const MeshPolygon& polygon = m->polygons[i];
            if (access->setColor != nullptr) access->setColor(access->dispData, red);
            if (polygon.vertexCount < 3) continue;
            const int corners = polygon.vertexCount == 3 ? 3 : 4;  // the first four at most
            for (int k = 0; k < corners; ++k) {
                const Vector3& a = polygon.vertices[k];
                const Vector3& b = polygon.vertices[(k + 1) % corners];
                access->line(access->dispData, a.data(), b.data(), LWCSYS_WORLD);
            }
        }
    }
}

}  // namespace veltra
