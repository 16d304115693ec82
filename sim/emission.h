#pragma once
// Emission: the births of an emitter's new particles on the polygons of its own object, and
// the polygon choice and random point that vortex births share.
//
// Every random decision comes from the generator handed in, in a fixed order per birth (the
// weight-map threshold when a map is used, the polygon index, x and z of the point, the life
// span), so that the same seed repeats the same simulation exactly.

#include <cstdint>
#include <memory>
#include <vector>

#include "collision/mesh_polygon.h"
#include "core/random_generator.h"
#include "core/vector3.h"
#include "module/host_interface.h"

namespace veltra {

class FrameNode;
class ObjectInstance;

// Writes instance.birthRate new particles into the emitter's block of `node`, at indices
// firstIndex .. firstIndex + birthRate − 1 (the frame step allocated the block for them).
// Births are spread back along the emitter's motion of the last frame (from where it was one
// frame earlier to where it is now), carry `emitterVelocity` of that motion, take their ids
// from simulationStore.nextParticleId and, with the gradient in use, its colour at age 0 with
// alpha 0. A birth that finds no polygon (no mesh, or no polygon of three or more points)
// bears no particle: it takes no id and leaves its slot dead (age 0, life span 0) for
// compaction.
void emit(FrameNode& node, std::int32_t firstIndex, ObjectInstance& instance);

// A copy of one polygon of the mesh, chosen at random among the faces and patches of three or
// more points (one or two points have no area to be born on); with a weight map (name not
// null) only those whose average weight lies strictly above a threshold drawn per call
// (uniform() − phase, or uniformRange(0.3, 0.5) − phase with the cut-off on) are eligible.
// When no polygon is eligible the first polygon of the mesh with three or more points, of any
// type, is copied. Null only when there is no mesh (nothing is drawn) or the mesh has no
// polygon of three or more points.
std::unique_ptr<MeshPolygon> pickPolygon(LWMeshInfoID meshInfo, RandomGenerator& generator,
                                         const char* weightMapName, std::int32_t weightCutOff,
                                         float phase);

// A random point on the polygon: x drawn across its extent along its first edge, z between the
// first two edge crossings at that x (inside a convex polygon). Fewer than three vertices give
// (0, 0, 0) without drawing.
Vector3 randomPoint(RandomGenerator& generator, const MeshPolygon& polygon);

// What the plain choice and the emission index (sim/emission_index.h) share. A face or a patch
// can take births (other types never do), and only with this many points: a polygon of one or
// two points has no area, a point "on" it would be the world origin.
inline constexpr int kFewestBirthVertices = 3;
bool emitsParticles(LWID polygonType);
// The mean weight of a polygon of `size` (≥ 1) points in the mesh's selected map: each vertex's
// first value (0 for a vertex without one) summed and divided in single precision. `values`
// has room for one point's values (the map's dimension).
float averageWeight(LWMeshInfoID meshInfo, LWPolID polygon, int size, std::vector<float>& values);

// A copy of one host polygon: its points' current positions widened to double, its id and,
// for three or more vertices, the unnormalised normal (C − B) × (A − B).
std::unique_ptr<MeshPolygon> buildPolygon(LWMeshInfoID meshInfo, LWPolID polygon);

}  // namespace veltra
