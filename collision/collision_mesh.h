#pragma once
// The world-space collision mesh of one item that carries the collision object, and the
// module-wide list of all of them.
//
// A mesh is a copy of the item's polygons in world space (rebuilt from the host's frozen mesh,
// every scene time for a moving item, once for a static one), its bounding box, the item's
// collision settings and the two tests the simulation runs against it: the path test (did a
// particle's step cross a polygon front to back?) and the sweep test (did a moving polygon
// pass over a particle that stood still?). A successful test leaves `hitPoint` and, when the
// particle is deflected, `response` in the mesh for the collision response to read.
//
// Defined in three files: collision_mesh.cpp (the list, the path test, the response, the index,
// the drawing), mesh_build.cpp (building from the host's mesh) and mesh_sweep.cpp (the sweep
// test and its frames).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "collision/geometry.h"
#include "collision/mesh_polygon.h"
#include "collision/polygon_index.h"
#include "core/vector3.h"
#include "module/host_interface.h"

namespace veltra {

// Results of testPath and testSweep: whole numbers, as the callers compare and pass them.
// testPath only: the mesh has no current build.
inline constexpr int32_t kCollisionNotBuilt = -1;
// No hit; hitPoint may hold any plane intersection met on the way.
inline constexpr int32_t kCollisionNone = 0;
// Hit: hitPoint is the hit, response the displacement.
inline constexpr int32_t kCollisionDeflect = 1;
// Hit on a "Kill Particles" mesh: hitPoint is the hit, response kept.
inline constexpr int32_t kCollisionKill = 2;

// What one test found, kept by the caller rather than in the mesh: several threads may test
// one mesh at once. `point` is set on a hit (results 1 and 2), `response` on a deflection.
struct CollisionHit {
    Vector3 point;
    Vector3 response;
};

// The frame of one polygon of a build as the sweep test uses it: the angles of the polygon's
// DirectionFrame (first edge along local X, normal as up) with the cosine and sine of each of
// the six axis rotations that carry a point into and out of it, so that a sweep over many
// particles computes them once per polygon rather than once per particle. It keeps the three
// vectors it was derived from, bit for bit, and is used only while the polygon still holds them.
struct SweepFrame {
    // One axis rotation: its angle (radians; an angle of exactly 0 turns nothing about X or Z)
    // with its cosine and sine.
    struct Turn {
        double angle = 0.0;
        double cosine = 1.0;
        double sine = 0.0;
    };

    bool computed = false;  // false: no frame yet, the vectors below mean nothing
    Vector3 origin;         // vertex 0 of the polygon the frame was derived from
    Vector3 second;         // its vertex 1
    Vector3 up;             // its normal
    Turn toLocalY, toLocalZ, toLocalX;  // −heading, −pitch, −bank: world → local, in this order
    Turn toWorldX, toWorldZ, toWorldY;  // bank, pitch, heading: local → world, in this order
};

// What the builds of one mesh remember of the host mesh's topology, so that a rebuild asks the
// host for each point's position once (in the point scan) instead of once per polygon corner.
// Nothing in it is trusted: every build checks it against what the host answers now (the point
// scan's ids in order, each corner's point id), and any entry that differs is looked up again,
// so a mesh whose topology changed between builds is read as the plain build reads it.
struct MeshTopologyMemo {
    std::vector<LWPntID> pointIds;    // the ids of the last point scan, in scan order
    std::vector<Vector3> positions;   // their positions in the current build, widened
    std::unordered_map<LWPntID, int32_t> placeOf;  // id -> its first place in pointIds
    // Every corner of the polygons the last build scanned, polygon after polygon: the point id
    // the host answered and its place in pointIds (-1: a point the scan did not give; its
    // position is asked of the host). Slots beyond the last build's corners are left over
    // from older builds and, like all of them, used only while their id matches.
    std::vector<LWPntID> cornerIds;
    std::vector<int32_t> cornerPlaces;
    // Set by the point scan of each build: false when it could not keep every point (out of
    // memory), so that this build asks the host for every corner.
    bool usable = false;
    bool pointsChanged = false;  // the scan's ids differ from the last build's
    std::size_t scanned = 0;     // points seen by the running scan
    std::size_t corner = 0;      // next corner slot of the running polygon scan
};

class CollisionMesh : public CollisionGeometry {
public:
    CollisionMesh() = default;
    // Destroys both builds, gives the held mesh information back to the host, and destroys
    // every mesh after this one in its list (iteratively: a long list cannot exhaust the stack).
    ~CollisionMesh() override;

    CollisionMesh(const CollisionMesh&) = delete;
    CollisionMesh& operator=(const CollisionMesh&) = delete;

    // The first mesh from this one onward whose itemId is `id`, or null.
    CollisionMesh* findById(LWItemID id);

    // Step P1 → P2 of a particle against the current build: the nearest front-to-back crossing
    // (measured from P1; of equally near ones the earlier polygon). −1 without a build.
    // The polygons looked at are those the index offers (all of them without an index); the
    // answer is the plain scan's, to the last bit.
    int32_t testPath(Vector3 p1, Vector3 p2);
    // The same test leaving the mesh untouched: the hit goes to `hit` instead of hitPoint and
    // response. Safe to call from several threads at once while no build changes.
    int32_t testPath(Vector3 p1, Vector3 p2, CollisionHit& hit) const;
    // The plain scan of every polygon in build order: the reference the index must agree with.
    int32_t testPathPlain(Vector3 p1, Vector3 p2);
    int32_t testPathPlain(Vector3 p1, Vector3 p2, CollisionHit& hit) const;

    // A still particle at X against the polygons moving from the previous build to the current
    // one: X carried rigidly with each polygon from its previous placement gives a point Y, and
    // the step Y → X crossing the polygon means the polygon passed over X. The first crossing
    // polygon in build order decides. 0 until two builds exist.
    // As testPath, the index only chooses the polygons looked at.
    int32_t testSweep(Vector3 x);
    // The same test leaving the mesh untouched. Indexed, it derives the frames of the pairs it
    // looks at; scanning, it reads the frames prepareSweepFrames left and derives any other for
    // itself. Safe to call from several threads at once while no build changes.
    int32_t testSweep(Vector3 x, CollisionHit& hit) const;
    // The plain scan of every pair in build order: the reference.
    int32_t testSweepPlain(Vector3 x);
    int32_t testSweepPlain(Vector3 x, CollisionHit& hit) const;

    // Makes every sweep frame of both builds current (derives those missing or stale), so that
    // the plain sweeps that follow only read them. Nothing to do without two builds, nor for
    // indexed builds (the indexed sweep does not read them).
    void prepareSweepFrames();

    // Indexes the current build (and its pairing with the previous one) for the two tests; a
    // refresh does it after every build. Without it, or after the builds were replaced by other
    // means, the tests scan.
    void indexBuilds() noexcept;

    // Displacement continuing a motion that overshot `hitPoint` and ended at P: the overshoot's
    // length straight out of the polygon's front (× collisionBounce) plus the same length
    // along the polygon's plane in the direction of P − hitPoint (× collisionSlide).
    Vector3 computeResponse(Vector3 p, const MeshPolygon& polygon) const;
    // The same with the hit point given.
    Vector3 computeResponse(Vector3 p, Vector3 hit, const MeshPolygon& polygon) const;

    // Destroys the current build so that the next refresh builds afresh, also for a static mesh
    // (settings changes and the simulation reset). That refresh keeps no previous build.
    void discardBuild();

    // Replaces the held mesh information, giving the old one back to the host unless the host
    // answered the same handle again.
    void adoptMeshInfo(LWMeshInfoID info);

    // Collision settings (panel labels in quotes).
    double collisionSlide = 1.0;   // "Collision slide": share of the overshoot moved along the surface
    double collisionBounce = 1.0;  // "Collision bounce": share of the overshoot moved away from it
    Vector3 boxMin;                // bounding box of every point of the current build's host mesh
    Vector3 boxMax;
    Vector3 previousBoxMin;        // the same box of the previous build
    Vector3 previousBoxMax;
    int32_t killParticles = 0;     // "Kill Particles": 1 removes a colliding particle
    int32_t staticObject = 1;      // "Static Object": 1 builds once and keeps the build
    int32_t collisionEnabled = 1;  // "Enable Collisions": only 1 lets the mesh build and collide
    int32_t simpleCollisions = 1;  // "Simple Collisions": kept with the scene; no test reads it
    Vector3 response;              // displacement of the last deflecting hit, scene units

    int32_t polygonCount = 0;          // elements of `polygons`
    int32_t scanIndex = 0;             // next element of `polygons` a build's scan fills
    std::unique_ptr<MeshPolygon[]> polygons;  // current build, one element per host polygon
    int32_t previousPolygonCount = 0;  // elements of `previousPolygons`
    std::unique_ptr<MeshPolygon[]> previousPolygons;  // the build before it, or null
    LWItemID itemId = nullptr;           // the item this mesh belongs to
    LWMeshInfoID meshInfo = nullptr;     // last mesh information fetched for the item (held)
    // Frames of the polygons of `polygons` and of `previousPolygons` for the sweep test, filled
    // as the test first needs them (element i for polygon i) and recomputed for a polygon whose
    // first two vertices or normal no longer match; a refresh hands the current ones on to the
    // previous build with the polygons.
    std::vector<SweepFrame> sweepFrames;
    std::vector<SweepFrame> previousSweepFrames;
    PolygonIndex index;  // of `polygons` paired with `previousPolygons`, see indexBuilds
    MeshTopologyMemo topology;  // of the host mesh, as the last build read it
    std::unique_ptr<CollisionMesh> next;  // next mesh of the list

private:
    // What the testing members leave in the mesh: hitPoint on a hit, response on a deflection.
    void keep(int32_t result, const CollisionHit& hit);
};

// Module-wide collision-mesh state: one copy each, shared by every collision object, emitter
// and the control centre.
inline std::unique_ptr<CollisionMesh> collisionMeshes;  // the list; newest first
inline int32_t collisionMeshesCurrent = 0;  // 1 once refreshed for the current scene time
inline int32_t scannedPointCount = 0;       // points seen by the running bounding-box scan
inline int32_t showCollisionMesh = 1;       // draw the meshes in the viewports

// Destroys every mesh and restores the initial values (unit tests; the host never needs it).
void resetCollisionMeshState();

// Inserts a new mesh at the front of collisionMeshes; answers it.
CollisionMesh* insertCollisionMesh(std::unique_ptr<CollisionMesh> mesh);

// Unlinks `mesh` from collisionMeshes and destroys it (alone, not the meshes after it).
// A mesh not in the list is left alone; answers whether it was removed.
bool destroyCollisionMesh(CollisionMesh* mesh);

// Rebuilds the mesh of `itemId` from the host when due: not when the meshes are already
// current for this scene time, nor for a disabled mesh, nor for a static mesh already built.
// `objectInfo` is the host's "LW Object Info 4" service.
void refresh(LWItemID itemId, const LWObjectFuncs* objectInfo);

// The same rebuild reading every corner's position from the host, one call per corner, as the
// module first did: the reference the topology memo of refresh is checked against.
void refreshPlain(LWItemID itemId, const LWObjectFuncs* objectInfo);

// Refreshes every mesh of the list, then marks the meshes current for this scene time.
void refreshAll(const LWObjectFuncs* objectInfo);

// prepareSweepFrames for every enabled, moving mesh of the list: done once before many
// particles are tested at once, on the calling thread.
void prepareAllSweepFrames();

// Destroys the current build of every mesh (the simulation reset).
void discardAllBuilds();

// Draws the current build of every mesh in opaque red, in world coordinates, unless
// showCollisionMesh is 0. Polygons of fewer than 3 vertices draw no line.
void drawAll(const LWCustomObjAccess* access);

}  // namespace veltra
