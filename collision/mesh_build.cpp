// Building a collision mesh from the host's: the item's frozen mesh copied into world space,
// polygon by polygon, with its bounding box; the build that remembers the mesh's topology
// between builds (refresh) and the plain one that asks the host for every corner
// (refreshPlain), which the first must match to the last bit.

#include "collision/collision_mesh.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

namespace veltra {

namespace {

Vector3 widened(const float p[3]) {
    return {static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])};
}

Vector3 pointPosition(LWMeshInfoID info, LWPntID point) {
    float p[3] = {0.0f, 0.0f, 0.0f};
    info->pntOtherPos(info, point, p);
    return widened(p);
}

// The first unfilled element of a build's polygon array, or null when the host scans more
// polygons than it counted: the extra polygons are left out rather than written past the array.
MeshPolygon* nextPolygon(CollisionMesh& mesh, LWPolID polygonId) {
    if (mesh.scanIndex >= mesh.polygonCount) return nullptr;
    MeshPolygon& polygon = mesh.polygons[mesh.scanIndex];
    ++mesh.scanIndex;
    polygon.normal = Vector3();
    polygon.polygonId = polygonId;
    return &polygon;
}

// The copy of one host polygon into `polygon`, the position of each corner given by
// corner(point id): answers what the polygon visitor answers (1 stops the scan). The element
// may hold a polygon of an older build (builds recycle their arrays): its vertex array is kept
// when the size is the same, as every vertex is written.
template <class Corner>
int copyCorners(LWMeshInfoID info, LWPolID polygonId, MeshPolygon& polygon, Corner&& corner) {
    try {
        const int32_t size = info->polSize(info, polygonId);
        if (size != polygon.vertexCount || (size > 0 && !polygon.vertices)) polygon.allocateVertices(size);
        for (int32_t i = 0; i < polygon.vertexCount; ++i) {
            polygon.vertices[i] = corner(info->polVertex(info, polygonId, i));
        }
    } catch (const std::bad_alloc&) {
        polygon.allocateVertices(0);  // an empty polygon never collides
        return 1;
    }
    if (polygon.vertexCount >= 3) polygon.normal = polygonNormal(polygon.vertices.get(), 3).normalized();
    return 0;
}

// Polygon visitor of the plain build: copies the next host polygon into polygons[scanIndex],
// asking the host for every corner's position. The host calls it once per polygon, in its own
// order; a non-zero answer stops the scan. It never lets an exception into the host's scan.
int copyPolygon(void* userData, LWPolID polygonId) {
    CollisionMesh& mesh = *static_cast<CollisionMesh*>(userData);
    MeshPolygon* polygon = nextPolygon(mesh, polygonId);
    if (!polygon) return 1;
    LWMeshInfoID info = mesh.meshInfo;
    return copyCorners(info, polygonId, *polygon, [info](LWPntID point) { return pointPosition(info, point); });
}

// The position of the corner in `slot` whose point the host answered as `point`, from the
// positions of this build's point scan: the slot's memo when it names the same point, else the
// point's place found afresh (and kept in the slot when there is room). A point the scan did
// not give is asked of the host, as the plain build asks for every corner.
Vector3 cornerPosition(CollisionMesh& mesh, std::size_t slot, LWPntID point) {
    MeshTopologyMemo& memo = mesh.topology;
    int32_t place = -1;
    if (slot < memo.cornerIds.size() && memo.cornerIds[slot] == point) {
        place = memo.cornerPlaces[slot];
    } else {
        const auto found = memo.placeOf.find(point);
        if (found != memo.placeOf.end()) place = found->second;
        if (slot < memo.cornerIds.size()) {
            memo.cornerIds[slot] = point;
            memo.cornerPlaces[slot] = place;
        } else if (slot == memo.cornerIds.size()) {
            try {
                memo.cornerIds.push_back(point);
                memo.cornerPlaces.push_back(place);
            } catch (const std::bad_alloc&) {
                // Not remembered: the next build looks it up again. The two arrays stay in
                // step (a failed push leaves its array as it was).
                memo.cornerIds.resize(std::min(memo.cornerIds.size(), memo.cornerPlaces.size()));
            }
        }
    }
    return place >= 0 ? memo.positions[static_cast<std::size_t>(place)] : pointPosition(mesh.meshInfo, point);
}

// Polygon visitor of the build with the topology memo: as copyPolygon, the corners' positions
// taken from this build's point scan.
int copyPolygonRemembered(void* userData, LWPolID polygonId) {
    CollisionMesh& mesh = *static_cast<CollisionMesh*>(userData);
    MeshPolygon* polygon = nextPolygon(mesh, polygonId);
    if (!polygon) return 1;
    return copyCorners(mesh.meshInfo, polygonId, *polygon,
                       [&mesh](LWPntID point) { return cornerPosition(mesh, mesh.topology.corner++, point); });
}

// Widens the running bounding box to `p`, the next point of the scan.
void widenBox(CollisionMesh& mesh, const Vector3& p) {
    if (scannedPointCount == 0) {
        mesh.boxMin = p;
        mesh.boxMax = p;
    } else {
        if (p.x < mesh.boxMin.x) mesh.boxMin.x = p.x;
        if (p.y < mesh.boxMin.y) mesh.boxMin.y = p.y;
        if (p.z < mesh.boxMin.z) mesh.boxMin.z = p.z;
        if (p.x > mesh.boxMax.x) mesh.boxMax.x = p.x;
        if (p.y > mesh.boxMax.y) mesh.boxMax.y = p.y;
        if (p.z > mesh.boxMax.z) mesh.boxMax.z = p.z;
    }
    ++scannedPointCount;
}

// Point visitor of the plain build: widens the bounding box to every point of the mesh,
// including points that belong to no polygon.
int addPointToBox(void* userData, LWPntID point) {
    CollisionMesh& mesh = *static_cast<CollisionMesh*>(userData);
    widenBox(mesh, pointPosition(mesh.meshInfo, point));
    return 0;
}

// Point visitor of the build with the topology memo: the box as addPointToBox widens it, and
// the point's id and position kept for the polygon scan that follows.
int rememberPoint(void* userData, LWPntID point) {
    CollisionMesh& mesh = *static_cast<CollisionMesh*>(userData);
    const Vector3 p = pointPosition(mesh.meshInfo, point);
    widenBox(mesh, p);
    MeshTopologyMemo& memo = mesh.topology;
    const std::size_t k = memo.scanned++;
    if (!memo.usable) return 0;
    if (k < memo.pointIds.size()) {
        if (memo.pointIds[k] != point) {
            memo.pointIds[k] = point;
            memo.pointsChanged = true;
        }
        memo.positions[k] = p;
        return 0;
    }
    try {
        memo.pointIds.push_back(point);
        memo.positions.push_back(p);
        memo.pointsChanged = true;
    } catch (const std::bad_alloc&) {
        memo.usable = false;
    }
    return 0;
}

// The point scan of a build with the topology memo: the box and every point's position, then
// the places of the points found afresh when the scan's ids are not the last build's.
void scanPointsRemembered(CollisionMesh& mesh, LWMeshInfoID info) {
    MeshTopologyMemo& memo = mesh.topology;
    memo.usable = true;
    memo.pointsChanged = false;
    memo.scanned = 0;
    info->scanPoints(info, rememberPoint, &mesh);
    if (memo.usable && memo.scanned < memo.pointIds.size()) {
        memo.pointIds.resize(memo.scanned);
        memo.positions.resize(memo.scanned);
        memo.pointsChanged = true;
    }
    if (memo.usable && memo.pointsChanged) {
        // The places of the corners' points are no longer known.
        memo.cornerIds.clear();
        memo.cornerPlaces.clear();
        try {
            memo.placeOf.clear();
            memo.placeOf.reserve(memo.pointIds.size());
            for (std::size_t k = 0; k < memo.pointIds.size(); ++k) {
                memo.placeOf.emplace(memo.pointIds[k], static_cast<int32_t>(k));
            }
        } catch (const std::bad_alloc&) {
            memo.usable = false;
        }
    }
    if (!memo.usable) {
        // Forget everything: this build asks the host for every corner, the next starts over.
        memo.pointIds.clear();
        memo.positions.clear();
        memo.placeOf.clear();
        memo.cornerIds.clear();
        memo.cornerPlaces.clear();
    }
}

}  // namespace

namespace {

// Steps of a refresh shared by both builds: the mesh fetched, and when a build is due, the
// current build moved to the previous one and a polygon array of the host's count made ready.
// Answers the mesh to build, or null when none is due.
CollisionMesh* prepareBuild(LWItemID itemId, const LWObjectFuncs* objectInfo) {
    if (collisionMeshesCurrent == 1) return nullptr;
    CollisionMesh* m = collisionMeshes ? collisionMeshes->findById(itemId) : nullptr;
    if (m == nullptr || objectInfo == nullptr || objectInfo->meshInfo == nullptr) return nullptr;

    m->adoptMeshInfo(objectInfo->meshInfo(m->itemId, 1));
    if (m->meshInfo == nullptr || m->collisionEnabled != 1) return nullptr;
    if (m->staticObject != 0 && m->staticObject != 1) return nullptr;
    if (m->staticObject == 1 && m->polygons) return nullptr;

    LWMeshInfoID info = m->meshInfo;
    const int32_t count = std::max(0, info->numPolygons(info));
    // The build before the previous one is not needed any more: its array is refilled as the
    // new build when it has the right size, which spares a moving mesh every allocation.
    std::unique_ptr<MeshPolygon[]> recycled = std::move(m->previousPolygons);
    const int32_t recycledCount = m->previousPolygonCount;
    m->previousPolygons = std::move(m->polygons);
    m->previousPolygonCount = m->polygonCount;
    m->previousSweepFrames = std::move(m->sweepFrames);  // they belong to the polygons just moved
    m->sweepFrames.clear();
    m->polygonCount = count;
    if (recycled && recycledCount == count) {
        m->polygons = std::move(recycled);
    } else {
        recycled.reset();
        m->polygons = std::make_unique<MeshPolygon[]>(static_cast<std::size_t>(count));
    }
    m->scanIndex = 0;
    return m;
}

// Elements the host's polygon scan did not reach stay empty polygons, whatever they held before.
void clearUnscanned(CollisionMesh& m) {
    for (int32_t i = m.scanIndex; i < m.polygonCount; ++i) {
        MeshPolygon& polygon = m.polygons[i];
        polygon.allocateVertices(0);
        polygon.normal = Vector3();
        polygon.polygonId = nullptr;
    }
}

}  // namespace

void refresh(LWItemID itemId, const LWObjectFuncs* objectInfo) {
    CollisionMesh* m = prepareBuild(itemId, objectInfo);
    if (!m) return;
    LWMeshInfoID info = m->meshInfo;
    // The points first: each point's position is asked of the host once, and the polygons'
    // corners are then taken from them. The box and the point count come out as the plain
    // build's (the same points in the same order).
    scannedPointCount = 0;
    m->previousBoxMin = m->boxMin;
    m->previousBoxMax = m->boxMax;
    scanPointsRemembered(*m, info);
    m->topology.corner = 0;
    info->scanPolys(info, m->topology.usable ? copyPolygonRemembered : copyPolygon, m);
    clearUnscanned(*m);
    // A static mesh is not rebuilt (until a discard): it keeps no memo, which would only hold
    // memory of the size of the mesh.
    if (m->staticObject == 1) m->topology = MeshTopologyMemo();
    m->indexBuilds();
}

void refreshPlain(LWItemID itemId, const LWObjectFuncs* objectInfo) {
    CollisionMesh* m = prepareBuild(itemId, objectInfo);
    if (!m) return;
    LWMeshInfoID info = m->meshInfo;
    info->scanPolys(info, copyPolygon, m);
    clearUnscanned(*m);
    scannedPointCount = 0;
    m->previousBoxMin = m->boxMin;
    m->previousBoxMax = m->boxMax;
    info->scanPoints(info, addPointToBox, m);
    m->indexBuilds();
}

void refreshAll(const LWObjectFuncs* objectInfo) {
    for (CollisionMesh* m = collisionMeshes.get(); m != nullptr; m = m->next.get()) {
        refresh(m->itemId, objectInfo);
    }
    collisionMeshesCurrent = 1;
}

}  // namespace veltra
