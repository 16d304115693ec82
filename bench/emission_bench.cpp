// Emission at scale: 1,000 births per frame on a 100,000-polygon mesh (a 250 × 400 grid of
// quads) with a weight map. Each birth scans the whole mesh twice through the host's mesh
// interface (count the eligible polygons, then find the chosen one), reading every vertex
// weight of every face, so births × polygons is the cost.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_host.h"
#include "host/scene/primitives.h"
#include "sim/emission.h"
#include "sim/random_generator.h"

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

// The same mesh in plain arrays: four point indices per quad, one weight per point.
struct FlatMesh {
    std::vector<std::array<int, 4>> quads;
    std::vector<float> weights;
    std::vector<host::Vec3> points;

    explicit FlatMesh(const host::Mesh& mesh) : points(mesh.points) {
        for (const host::Polygon& p : mesh.polygons) {
            quads.push_back({p.vertices[0], p.vertices[1], p.vertices[2], p.vertices[3]});
        }
        for (const auto& w : mesh.weightMaps.front().values) weights.push_back(w.value_or(0.0f));
    }

    float average(const std::array<int, 4>& q) const {
        return (weights[static_cast<std::size_t>(q[0])] + weights[static_cast<std::size_t>(q[1])] +
                weights[static_cast<std::size_t>(q[2])] + weights[static_cast<std::size_t>(q[3])]) /
               4.0f;
    }

    // The same two scans per birth over plain memory: count the polygons above the drawn
    // threshold, draw one, find it, copy its corners. What the algorithm costs without the
    // host's interface in the way.
    double births(RandomGenerator& random, std::int32_t count) const {
        double sum = 0.0;
        for (std::int32_t b = 0; b < count; ++b) {
            const double threshold = random.uniformRange(0.3, 0.5);
            std::int32_t eligible = 0;
            for (const auto& q : quads) {
                if (static_cast<double>(average(q)) > threshold) ++eligible;
            }
            const std::int32_t k = random.uniformInt(0, eligible);
            std::int32_t seen = 0;
            for (const auto& q : quads) {
                if (!(static_cast<double>(average(q)) > threshold)) continue;
                if (seen++ == k) {
                    for (int v : q) sum += points[static_cast<std::size_t>(v)].x;
                    break;
                }
            }
        }
        return sum;
    }
};

// Time per frame of emit() on a fresh block, against the same scans over plain arrays.
void BM_EmissionWeighted(benchmark::State& state) {
    BenchHost host;
    host::Item& item = host.addObject("Emitter", weightedGrid());
    ObjectInstance& e = host.emitterOn(item);
    e.birthRate = kBirths;
    e.setWeightMapName("heat");
    e.weightMapIndex = 1;
    const FlatMesh flat(*item.mesh);
    RandomGenerator floorRandom;
    floorRandom.seed(256);

    FloorTiming frame;
    for (auto _ : state) {
        FrameNode node(0);
        node.appendBlock(e.itemId, kBirths);
        frame.measured += secondsOf([&] { emit(node, 0, e); });
        state.PauseTiming();
        frame.floor += secondsOf([&] { benchmark::DoNotOptimize(flat.births(floorRandom, kBirths)); });
        ++frame.iterations;
        state.ResumeTiming();
    }
    frame.report(state, "ms_per_frame", 1e3);
    state.counters["polygons"] = static_cast<double>(item.mesh->polygons.size());
    state.counters["births"] = kBirths;
}
BENCHMARK(BM_EmissionWeighted)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace veltra::bench

BENCHMARK_MAIN();
