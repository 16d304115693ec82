// The sweep test of a collision mesh: a still particle against the polygons moving from the
// previous build to the current one. Each polygon's frame (its angles with their cosines and
// sines) is derived once per polygon and build and kept beside it, so that many particles reuse
// it; the indexed test derives the frames of the few pairs it looks at.

#include "collision/collision_mesh.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "core/math.h"

namespace veltra {

namespace {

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
        !finitePoint(x) || !index.covers(oneNorm(x))) {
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

void prepareAllSweepFrames() {
    for (CollisionMesh* m = collisionMeshes.get(); m != nullptr; m = m->next.get()) {
        if (m->collisionEnabled == 1 && m->staticObject == 0) m->prepareSweepFrames();
    }
}

}  // namespace veltra
