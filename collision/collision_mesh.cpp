#include "collision/collision_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "core/math.h"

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

// The frame of a polygon: its first edge along local X, its normal as local up.
DirectionFrame polygonFrame(const MeshPolygon& polygon) {
    DirectionFrame frame;
    frame.direction = (polygon.vertices[1] - polygon.vertices[0]).normalized();
    frame.up = polygon.normal;
    frame.side = cross(frame.direction, frame.up);
    frame.computeAngles();
    return frame;
}

SweepFrame::Turn turnOf(double angle) {
    SweepFrame::Turn turn;
    turn.angle = angle;
    turn.cosine = math::cos(angle);
    turn.sine = math::sin(angle);
    return turn;
}

// The sweep frame of a polygon of three or more vertices: the angles of polygonFrame, and the
// cosines and sines the rotations of DirectionFrame::toLocal and toWorld take of them.
SweepFrame sweepFrameOf(const MeshPolygon& polygon) {
    const DirectionFrame frame = polygonFrame(polygon);
    SweepFrame sweep;
    sweep.computed = true;
    sweep.origin = polygon.vertices[0];
    sweep.second = polygon.vertices[1];
    sweep.up = polygon.normal;
    sweep.toLocalY = turnOf(-frame.heading);
    sweep.toLocalZ = turnOf(-frame.pitch);
    sweep.toLocalX = turnOf(-frame.bank);
    sweep.toWorldX = turnOf(frame.bank);
    sweep.toWorldZ = turnOf(frame.pitch);
    sweep.toWorldY = turnOf(frame.heading);
    return sweep;
}

// Bitwise, not ==: +0 and −0 are equal yet lead atan2 to different angles, and a NaN is equal
// to nothing yet gives the same frame every time.
bool sameBits(const Vector3& a, const Vector3& b) { return std::memcmp(&a, &b, sizeof(Vector3)) == 0; }

// `slot` made the frame of `polygon` as it stands now, derived afresh unless it already is.
const SweepFrame& frameIn(SweepFrame& slot, const MeshPolygon& polygon) {
    if (!slot.computed || !sameBits(slot.origin, polygon.vertices[0]) ||
        !sameBits(slot.second, polygon.vertices[1]) || !sameBits(slot.up, polygon.normal)) {
        slot = sweepFrameOf(polygon);
    }
    return slot;
}

// The frame of `polygon`: the prepared `slot` when it is current for the polygon, else derived
// into `spare`. Never writes the slot.
const SweepFrame& currentFrame(const SweepFrame* slot, SweepFrame& spare, const MeshPolygon& polygon) {
    if (slot && slot->computed && sameBits(slot->origin, polygon.vertices[0]) &&
        sameBits(slot->second, polygon.vertices[1]) && sameBits(slot->up, polygon.normal)) {
        return *slot;
    }
    spare = sweepFrameOf(polygon);
    return spare;
}

// One frame slot per polygon of a build; false (and no slots) when memory ran out, in which
// case the sweep derives each frame as it goes.
bool fitFrames(std::vector<SweepFrame>& frames, int32_t count) {
    const std::size_t wanted = static_cast<std::size_t>(std::max(0, count));
    if (frames.size() == wanted) return true;
    try {
        frames.resize(wanted);
        return true;
    } catch (const std::bad_alloc&) {
        std::vector<SweepFrame>().swap(frames);
        return false;
    }
}

// Vector3::rotatedAboutX, Z and Y with the turn's cosine and sine taken beforehand: the same
// operations in the same order, with the exact copy for an angle of 0 about X and Z, so that a
// point comes out the same to the last bit as through DirectionFrame.
Vector3 turnedAboutX(const Vector3& v, const SweepFrame::Turn& turn) {
    if (turn.angle == 0.0) return v;
    const double c = turn.cosine, s = turn.sine;
    return {v.x, c * v.y + s * v.z, c * v.z - s * v.y};
}

Vector3 turnedAboutZ(const Vector3& v, const SweepFrame::Turn& turn) {
    if (turn.angle == 0.0) return v;
    const double c = turn.cosine, s = turn.sine;
    return {c * v.x + s * v.y, c * v.y - s * v.x, v.z};
}

Vector3 turnedAboutY(const Vector3& v, const SweepFrame::Turn& turn) {
    const double c = turn.cosine, s = turn.sine;
    return {c * v.x - s * v.z, v.y, c * v.z + s * v.x};
}

// DirectionFrame::toLocal of one point.
Vector3 intoFrame(const SweepFrame& frame, const Vector3& p, const Vector3& origin) {
    return turnedAboutX(turnedAboutZ(turnedAboutY(p - origin, frame.toLocalY), frame.toLocalZ),
                        frame.toLocalX);
}

// DirectionFrame::toWorld of one point.
Vector3 outOfFrame(const SweepFrame& frame, const Vector3& p, const Vector3& offset) {
    return turnedAboutY(turnedAboutZ(turnedAboutX(p, frame.toWorldX), frame.toWorldZ),
                        frame.toWorldY) +
           offset;
}

}  // namespace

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

bool finitePoint(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
double magnitude(const Vector3& v) { return std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z); }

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
        !finitePoint(p1) || !finitePoint(p2) || !index.covers(std::max(magnitude(p1), magnitude(p2)))) {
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
    const double slack = 4.0 * 0x1p-53 * (magnitude(p1) + magnitude(p2)) + std::numeric_limits<double>::min();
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

int32_t CollisionMesh::testSweep(Vector3 x) {
    prepareSweepFrames();
    CollisionHit hit;
    const int32_t result = const_cast<const CollisionMesh*>(this)->testSweep(x, hit);
    keep(result, hit);
    return result;
}

void CollisionMesh::prepareSweepFrames() {
    if (!polygons || !previousPolygons) return;
    // The indexed sweep derives the frames of the few pairs it looks at and never reads these.
    if (index.describes(polygons.get(), polygonCount, previousPolygons.get(), previousPolygonCount)) return;
    if (!fitFrames(sweepFrames, polygonCount) || !fitFrames(previousSweepFrames, previousPolygonCount)) return;
    const int32_t pairs = std::min(polygonCount, previousPolygonCount);
    for (int32_t i = 0; i < pairs; ++i) {
        const MeshPolygon& before = previousPolygons[i];
        const MeshPolygon& now = polygons[i];
        if (now.vertexCount < 3 || before.vertexCount != now.vertexCount) continue;
        frameIn(previousSweepFrames[i], before);
        frameIn(sweepFrames[i], now);
    }
}

int32_t CollisionMesh::testSweep(Vector3 x, CollisionHit& hit) const {
    if (!polygons || !previousPolygons) return kCollisionNone;
    if (!pointMayHitBoxes(boxMin, boxMax, previousBoxMin, previousBoxMax, x)) return kCollisionNone;
    if (!index.describes(polygons.get(), polygonCount, previousPolygons.get(), previousPolygonCount) ||
        !finitePoint(x) || !index.covers(magnitude(x))) {
        return testSweepPlain(x, hit);
    }

    // The first crossing pair in build order among those the index offers. The frames are
    // derived for each pair looked at (the same bits as the frames the plain scan keeps), so a
    // query writes nothing but its answer.
    const int32_t pairs = std::min(polygonCount, previousPolygonCount);
    int32_t first = pairs;
    Vector3 firstPoint;
    CollisionGeometry probe;
    index.forEachCandidate(x, x, [&](int32_t i) {
        if (i >= first) return;
        const MeshPolygon& before = previousPolygons[i];
        const MeshPolygon& now = polygons[i];
        if (now.vertexCount < 3 || before.vertexCount != now.vertexCount) return;
        // The crossing test needs X strictly behind the polygon, tested first by the very
        // expression it uses: a particle in front is passed over without deriving two frames.
        if (!(probe.planeDistance(x, now.normal, now.vertices[0]) < 0.0)) return;
        const SweepFrame a = sweepFrameOf(before);
        const SweepFrame b = sweepFrameOf(now);
        const Vector3 y = outOfFrame(b, intoFrame(a, x, before.vertices[0]), now.vertices[0]);
        if (probe.segmentCrossesPolygon(y, x, now)) {
            first = i;
            firstPoint = probe.hitPoint;
        }
    });
    if (first == pairs) return kCollisionNone;

    hit.point = firstPoint;
    if (killParticles == 1) return kCollisionKill;
    hit.response = computeResponse(x, firstPoint, polygons[first]);
    return kCollisionDeflect;
}

int32_t CollisionMesh::testSweepPlain(Vector3 x) {
    prepareSweepFrames();
    CollisionHit hit;
    const int32_t result = const_cast<const CollisionMesh*>(this)->testSweepPlain(x, hit);
    keep(result, hit);
    return result;
}

int32_t CollisionMesh::testSweepPlain(Vector3 x, CollisionHit& hit) const {
    if (!polygons || !previousPolygons) return kCollisionNone;
    if (!pointMayHitBoxes(boxMin, boxMax, previousBoxMin, previousBoxMax, x)) return kCollisionNone;

    // Element i of both builds is the same host polygon only while the host mesh is unchanged.
    // After an edit between two builds, only elements present in both builds are paired, and
    // only when both copies are real polygons of the same vertex count: anything else is not
    // one polygon that moved, and carrying the particle along it would be made up.
    // The frames depend on the builds only, not on X: those prepared beforehand are read, any
    // other is derived here (the same bits either way).
    const bool kept = sweepFrames.size() == static_cast<std::size_t>(std::max(0, polygonCount)) &&
                      previousSweepFrames.size() == static_cast<std::size_t>(std::max(0, previousPolygonCount));
    CollisionGeometry probe;
    const int32_t pairs = std::min(polygonCount, previousPolygonCount);
    for (int32_t i = 0; i < pairs; ++i) {
        const MeshPolygon& before = previousPolygons[i];
        const MeshPolygon& now = polygons[i];
        if (now.vertexCount < 3 || before.vertexCount != now.vertexCount) continue;

        SweepFrame spareBefore, spareNow;
        const SweepFrame& a = currentFrame(kept ? &previousSweepFrames[i] : nullptr, spareBefore, before);
        const SweepFrame& b = currentFrame(kept ? &sweepFrames[i] : nullptr, spareNow, now);
        // Where X would be, carried rigidly along with the polygon.
        const Vector3 y = outOfFrame(b, intoFrame(a, x, before.vertices[0]), now.vertices[0]);

        if (probe.segmentCrossesPolygon(y, x, now)) {
            hit.point = probe.hitPoint;
            if (killParticles == 1) return kCollisionKill;
            hit.response = computeResponse(x, probe.hitPoint, now);
            return kCollisionDeflect;
        }
    }
    return kCollisionNone;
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

void prepareAllSweepFrames() {
    for (CollisionMesh* m = collisionMeshes.get(); m != nullptr; m = m->next.get()) {
        if (m->collisionEnabled == 1 && m->staticObject == 0) m->prepareSweepFrames();
    }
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
