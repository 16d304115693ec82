// Emission at scale: 1,000 births per frame on a 100,000-polygon mesh (a 250 × 400 grid of
// quads) with a weight map and the cut-off on. The mesh is read once per frame through the
// host's mesh interface and each birth's polygon is found through the emission index; the plain
// algorithm scans the whole mesh twice per birth (count the eligible polygons, then find the
// chosen one), so births × polygons is its cost.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_host.h"
#include "core/random_generator.h"
#include "host/scene/primitives.h"
#include "sim/emission.h"
#include "sim/emission_index.h"

namespace veltra::bench {
namespace {

constexpr int kSegmentsX = 250;
constexpr int kSegmentsZ = 400;
constexpr std::int32_t kBirths = 1000;

// The grid with the weight map "heat": a smooth pattern in 0..1 over x and z, so that the
// drawn threshold (0.3 .. 0.5 with the cut-off on) leaves a good part of the mesh eligible.
host::Mesh weightedGrid() {
    host::Mesh mesh = host::makePlane(10.0, 10.0, kSegmentsX, kSegmentsZ);
    host::WeightMap map;
    map.name = "heat";
    map.values.reserve(mesh.points.size());
    for (const host::Vec3& p : mesh.points) {
        map.values.push_back(static_cast<float>(0.5 + 0.5 * std::sin(p.x) * std::cos(p.z)));
    }
    mesh.weightMaps.push_back(std::move(map));
    return mesh;
}

// One plain pass over the mesh through the host's mesh interface: every polygon's type, size
// and vertices, every vertex's position and, with `mapName`, its weight: everything emission
// reads of the mesh, read once. Emission must read the mesh at least once per frame; this is
// that reading without anything else. (Emission itself reads the positions of the chosen
// polygons only; `withPositions` false gives the pass without them, for comparison.)
double onePass(LWMeshInfoID mesh, const char* mapName, bool withPositions) {
    struct Pass {
        LWMeshInfoID mesh;
        bool positions;
        std::vector<float> values;
        double sum = 0.0;
    } pass{mesh, withPositions, {}};
    LWVMapID map = mesh->pntVLookup(mesh, LWVMAP_WGHT, mapName);
    pass.values.assign(static_cast<std::size_t>(std::max(1, mesh->pntVSelect(mesh, map))), 0.0f);
    mesh->scanPolys(
        mesh,
        [](void* data, LWPolID polygon) {
            Pass& p = *static_cast<Pass*>(data);
            if (p.mesh->polType(p.mesh, polygon) != LWPOLTYPE_FACE) return 0;
            const int size = p.mesh->polSize(p.mesh, polygon);
            float sum = 0.0f;
            for (int i = 0; i < size; ++i) {
                const LWPntID point = p.mesh->polVertex(p.mesh, polygon, i);
                p.values[0] = 0.0f;
                p.mesh->pntVGet(p.mesh, point, p.values.data());
                sum += p.values[0];
                if (p.positions) {
                    float at[3];
                    p.mesh->pntOtherPos(p.mesh, point, at);
                    sum += at[0];
                }
            }
            p.sum += sum;
            return 0;
        },
        &pass);
    return pass.sum;
}

// Time per frame of emit() on a fresh block (the mesh read once, each birth's polygon found
// through the emission index), against one plain pass over the mesh (the floor; also without
// the positions) and the plain algorithm (two scans of the mesh per birth: timed over
// kPlainBirths births, scaled).
constexpr std::int32_t kPlainBirths = 20;

void BM_EmissionWeighted(benchmark::State& state) {
    BenchHost host;
    host::Item& item = host.addObject("Emitter", weightedGrid());
    ObjectInstance& e = host.emitterOn(item);
    e.birthRate = kBirths;
    e.setWeightMapName("heat");
    e.weightMapIndex = 1;
    e.weightCutOff = 1;
    RandomGenerator plainRandom = *e.particleRandom;
    const auto variation = static_cast<std::int32_t>(e.lifeSpan * e.lifeSpanVariation);

    FloorTiming frame;
    double plainSeconds = 0.0;
    double readSeconds = 0.0;  // the emission index alone: the mesh read and indexed
    double weightsPassSeconds = 0.0;
    bool same = true;
    for (auto _ : state) {
        FrameNode node(0);
        const ParticleBlock* block = node.appendBlock(e.itemId, kBirths);
        const RandomGenerator before = *e.particleRandom;
        frame.measured += secondsOf([&] { emit(node, 0, e); });
        state.PauseTiming();
        frame.floor += secondsOf([&] { benchmark::DoNotOptimize(onePass(e.meshInfo, "heat", true)); });
        weightsPassSeconds += secondsOf([&] { benchmark::DoNotOptimize(onePass(e.meshInfo, "heat", false)); });
        readSeconds += secondsOf([&] { benchmark::DoNotOptimize(EmissionIndex(e.meshInfo, "heat", 1, 0.0f)); });
        // The plain choice from the same draws must give the same first births.
        plainRandom = before;
        plainSeconds += secondsOf([&] {
                            for (std::int32_t b = 0; b < kPlainBirths; ++b) {
                                const auto polygon = pickPolygon(e.meshInfo, plainRandom, "heat", 1, 0.0f);
                                same = same && polygon && block->particles[b].position == randomPoint(plainRandom, *polygon);
                                plainRandom.uniformInt(e.lifeSpan - variation, e.lifeSpan + variation);
                            }
                        }) *
                        (kBirths / kPlainBirths);
        ++frame.iterations;
        state.ResumeTiming();
    }
    frame.report(state, "ms_per_frame", 1e3);
    state.counters["plain_ms_per_frame"] = plainSeconds / static_cast<double>(frame.iterations) * 1e3;
    state.counters["x_faster_than_plain"] = frame.measured > 0.0 ? plainSeconds / frame.measured : 0.0;
    state.counters["index_ms"] = readSeconds / static_cast<double>(frame.iterations) * 1e3;
    state.counters["weights_pass_ms"] = weightsPassSeconds / static_cast<double>(frame.iterations) * 1e3;
    state.counters["x_weights_pass"] = weightsPassSeconds > 0.0 ? frame.measured / weightsPassSeconds : 0.0;
    state.counters["same_as_plain"] = same ? 1.0 : 0.0;
    state.counters["polygons"] = static_cast<double>(item.mesh->polygons.size());
    state.counters["births"] = kBirths;
}
BENCHMARK(BM_EmissionWeighted)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace veltra::bench

BENCHMARK_MAIN();
