#include "sim/emission.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "collision/geometry.h"
#include "core/check.h"
#include "module/host_services.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
#include "sim/emission_index.h"
#include "sim/particle_color.h"
#include "sim/particle_store.h"

namespace veltra {

namespace {

// A whole number of frames from a product of settings, truncated toward zero and kept inside
// the int32 range (an extreme setting must not overflow the conversion).
std::int32_t truncatedFrames(double value) {
    if (std::isnan(value)) return 0;
    constexpr double lowest = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    constexpr double highest = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    if (value <= lowest) return std::numeric_limits<std::int32_t>::min();
    if (value >= highest) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

// World position of an item at `time`; the origin when the item service is missing.
Vector3 worldPosition(LWItemID item, double time) {
    Vector3 p;
    if (hostServices.itemInfo && hostServices.itemInfo->param) {
        hostServices.itemInfo->param(item, LWIP_W_POSITION, time, p.data());
    }
    return p;
}

// What both scans of pickPolygon share: the eligibility rule of this call, the running index
// and the polygon to stop at.
struct PolygonScan {
    LWMeshInfoID mesh = nullptr;
    bool weighted = false;      // a weight map name was given
    LWVMapID weightMap = nullptr;  // null with a name the mesh does not know: weight 1.0
    std::vector<float> values;  // one point's map values, the map's dimension
    double threshold = 0.0;

    std::int32_t eligible = 0;  // eligible polygons seen so far
    std::int32_t wanted = -1;   // index (among the eligible) to copy; -1 while counting
    LWPolID first = nullptr;    // first polygon of the scan of any type with an area
    LWPolID last = nullptr;     // last eligible polygon seen
    LWPolID chosen = nullptr;

    // Only polygons with an area get here; 1.0 with a map name the mesh does not know.
    float weightOf(LWPolID polygon) {
        return weightMap ? averageWeight(mesh, polygon, mesh->polSize(mesh, polygon), values) : 1.0f;
    }

    bool hasArea(LWPolID polygon) const { return mesh->polSize(mesh, polygon) >= kFewestBirthVertices; }

    bool isEligible(LWPolID polygon) {
        if (!emitsParticles(mesh->polType(mesh, polygon))) return false;
        if (!hasArea(polygon)) return false;
        if (!weighted) return true;
        return static_cast<double>(weightOf(polygon)) > threshold;
    }

    static int visit(void* userData, LWPolID polygon) {
        auto& scan = *static_cast<PolygonScan*>(userData);
        if (!scan.first && scan.hasArea(polygon)) scan.first = polygon;
        if (!scan.isEligible(polygon)) return 0;
        if (scan.eligible == scan.wanted) {
            scan.chosen = polygon;
            return 1;
        }
        ++scan.eligible;
        scan.last = polygon;
        return 0;
    }
};

}  // namespace

bool emitsParticles(LWID polygonType) { return polygonType == LWPOLTYPE_FACE || polygonType == LWPOLTYPE_PTCH; }

float averageWeight(LWMeshInfoID meshInfo, LWPolID polygon, int size, std::vector<float>& values) {
    float sum = 0.0f;
    for (int i = 0; i < size; ++i) {
        if (values.size() == 1) values[0] = 0.0f;  // the usual map of one value per point
        else std::fill(values.begin(), values.end(), 0.0f);
        meshInfo->pntVGet(meshInfo, meshInfo->polVertex(meshInfo, polygon, i), values.data());
        sum += values[0];
    }
    return sum / static_cast<float>(size);
}

std::unique_ptr<MeshPolygon> buildPolygon(LWMeshInfoID meshInfo, LWPolID polygon) {
    auto copy = std::make_unique<MeshPolygon>();
    copy->polygonId = polygon;
    copy->allocateVertices(meshInfo->polSize(meshInfo, polygon));
    for (std::int32_t i = 0; i < copy->vertexCount; ++i) {
        float p[3] = {0.0f, 0.0f, 0.0f};
        meshInfo->pntOtherPos(meshInfo, meshInfo->polVertex(meshInfo, polygon, i), p);
        copy->vertices[i] = {p[0], p[1], p[2]};
    }
    copy->computeNormal();
    return copy;
}

std::unique_ptr<MeshPolygon> pickPolygon(LWMeshInfoID meshInfo, RandomGenerator& generator,
                                         const char* weightMapName, std::int32_t weightCutOff,
                                         float phase) {
    if (!meshInfo) return nullptr;

    PolygonScan scan;
    scan.mesh = meshInfo;
    if (weightMapName) {
        scan.weighted = true;
        // Drawn once per call, before the polygon index: the order of draws is fixed.
        const double draw = weightCutOff == 0 ? generator.uniform() : generator.uniformRange(0.3, 0.5);
        scan.threshold = draw - phase;
        scan.weightMap = meshInfo->pntVLookup(meshInfo, LWVMAP_WGHT, weightMapName);
        if (scan.weightMap) {
            const int dimension = meshInfo->pntVSelect(meshInfo, scan.weightMap);
            scan.values.assign(static_cast<std::size_t>(dimension > 0 ? dimension : 1), 0.0f);
        }
    }

    // Both scans walk the host's polygon order and apply the same rule, so the k-th eligible
    // polygon of the second scan is the k-th one counted by the first.
    meshInfo->scanPolys(meshInfo, &PolygonScan::visit, &scan);
    const std::int32_t count = scan.eligible;
    const std::int32_t k = generator.uniformInt(0, count);
    if (count == 0) return scan.first ? buildPolygon(meshInfo, scan.first) : nullptr;
    if (k >= count) {
        // uniformInt(0, count) answers count for a draw of exactly 1.0; there is no count-th
        // eligible polygon, so the last eligible one (found by the counting scan) is taken.
        return buildPolygon(meshInfo, scan.last);
    }

    scan.eligible = 0;
    scan.wanted = k;
    scan.first = nullptr;
    meshInfo->scanPolys(meshInfo, &PolygonScan::visit, &scan);
    return scan.chosen ? buildPolygon(meshInfo, scan.chosen) : nullptr;
}

Vector3 randomPoint(RandomGenerator& generator, const MeshPolygon& polygon) {
    const std::int32_t n = polygon.vertexCount;
    if (!polygon.vertices || n < 3) return {};

    // Work in the polygon's own frame: origin at its first vertex, first edge along +X and the
    // normal as local up, so the polygon lies in the local plane y = 0.
    const Vector3 origin = polygon.vertices[0];
    DirectionFrame frame;
    frame.direction = (polygon.vertices[1] - origin).normalized();
    frame.up = polygon.normal.normalized();
    frame.side = cross(frame.direction, frame.up);
    frame.computeAngles();
    std::vector<Vector3> local(polygon.vertices.get(), polygon.vertices.get() + n);
    frame.toLocal(local.data(), origin, n);

    double minX = local[0].x, maxX = local[0].x;
    for (const Vector3& v : local) {
        if (v.x < minX) minX = v.x;
        if (v.x > maxX) maxX = v.x;
    }
    const double x = generator.uniformRange(minX, maxX);

    // z where the edge a → b meets the line at x. An edge at constant x (which only encloses x
    // when x lies exactly on it) would divide by zero and poison the point with a NaN; its
    // first end stands for it instead.
    auto crossing = [x](const Vector3& a, const Vector3& b) {
        if (a.x == b.x) return a.z;
        return a.z + (x - a.x) * (a.z - b.z) / (a.x - b.x);
    };
    double z[2] = {0.0, 0.0};
    int found = 0;
    for (std::int32_t i = 1; i < n && found < 2; ++i) {
        const Vector3& a = local[static_cast<std::size_t>(i - 1)];
        const Vector3& b = local[static_cast<std::size_t>(i)];
        if ((a.x <= x && x <= b.x) || (b.x <= x && x <= a.x)) z[found++] = crossing(a, b);
    }
    // Only the first two crossings in vertex order count; the closing edge supplies the second
    // one when the open path had a single crossing.
    if (found < 2) z[found++] = crossing(local[static_cast<std::size_t>(n - 1)], local[0]);
    if (found < 2) z[1] = z[0];
    if (z[1] < z[0]) std::swap(z[0], z[1]);
    const double pointZ = generator.uniformRange(z[0], z[1]);

    Vector3 point{x, 0.0, pointZ};
    frame.toWorld(&point, origin, 1);
    return point;
}

void emit(FrameNode& node, std::int32_t firstIndex, ObjectInstance& instance) {
    ParticleBlock* block = findBlock(node.blocks.get(), instance.itemId);
    const std::int32_t births = instance.birthRate;
    // The frame step makes the block, with room for this frame's births, before filling it.
    VELTRA_CHECK(block, "births into a frame without the emitter's block");
    if (!block || births <= 0 || firstIndex < 0) return;
    RandomGenerator& random = *instance.particleRandom;

    // The emitter's motion over the last frame. Births are spread back along it so that a
    // moving emitter leaves a continuous trail. Without a frame rate there is no "one frame
    // earlier": births then stay where the emitter is and inherit no motion.
    const Vector3 now = worldPosition(instance.itemId, instance.time);
    const Vector3 before = moduleSettings.sceneFps > 0.0
                               ? worldPosition(instance.itemId, instance.time - 1.0 / moduleSettings.sceneFps)
                               : now;
    const Vector3 back = before - now;
    const Vector3 carried = (now - before) * instance.emitterVelocity;

    // Emission spreads over the weight map as the frame moves `propagation` frames past the
    // start; single precision, as vortex births compute their phase.
    const float phase = instance.propagation > 0
                            ? static_cast<float>(instance.frame - instance.startFrame) /
                                  static_cast<float>(instance.propagation)
                            : 0.0f;
    const std::int32_t variation =
        truncatedFrames(static_cast<double>(instance.lifeSpan) * instance.lifeSpanVariation);
    const std::int32_t shortest = truncatedFrames(static_cast<double>(instance.lifeSpan) - variation);
    const std::int32_t longest = truncatedFrames(static_cast<double>(instance.lifeSpan) + variation);

    // The mesh read once for the frame's births; each birth's polygon is then found without
    // scanning it, exactly as pickPolygon would find it.
    const EmissionIndex mesh(instance.meshInfo, instance.weightMapName.get(), instance.weightCutOff, phase);

    for (std::int32_t i = 0; i < births; ++i) {
        const std::int32_t index = firstIndex + i;
        if (index >= block->count) break;  // never past the slots the frame step allocated
        Particle& p = block->particles[index];

        // Draws per birth, in this order: threshold (weight map only), polygon index, x, z,
        // life span.
        std::unique_ptr<MeshPolygon> polygon = mesh.pick(random);
        if (!polygon) {
            // Nothing to be born on: the slot stays a default particle, dead to compaction
            // (age 0 is not below life span 0), and no id is spent on it.
            p = Particle{};
            continue;
        }
        // The first birth of the frame sits where the emitter was one frame earlier, the last
        // one where it is now.
        const double f = static_cast<double>(births - i - 1) / static_cast<double>(births);
        polygon->translate(back * f);

        p.velocity = carried;
        p.inheritedVelocity = carried;
        p.position = randomPoint(random, *polygon);
        p.normal = polygon->normal.normalized();
        p.lifeSpan = random.uniformInt(shortest, longest);
        p.id = simulationStore.nextParticleId;
        // Wraps instead of overflowing after 2^31 births.
        simulationStore.nextParticleId = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(simulationStore.nextParticleId) + 1u);
        if (instance.useColorGradient == 1) {
            applyGradientColor(p, instance.gradient.get(), instance.colorMixing);
            p.color[3] = 0.0f;
            p.colorBytes[3] = 0;
        }
    }
}

}  // namespace veltra
