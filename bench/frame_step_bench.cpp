// The frame step at scale, on two workloads, each at steady state:
// - the benchmark emitter: a 20 × 20 grid (2 × 2 units), birth rate 200 and life span 70
//   (about 14,000 live particles), vortex probability 2 with the vortices' life span of 90
//   (about 180 live vortices), no collision object;
// - a production-sized one: a 10 × 10 grid (4 × 4 units), birth rate 3,000 (about 210,000 live
//   particles), vortex probability 11 (about 1,000 live vortices); and the same under a static
//   lid of 50,000 triangles (a bumpy grid of 125 × 200 quads split in two, facing down at
//   height 0.5) that the rising gas bounces off.
// Each is timed with the plain sequential step (every vortex at every particle, one core), and
// with the step spread over one worker and over every hardware thread, side by side with the
// copy-and-move floor, and with the pairs the vortex field evaluated against particles ×
// vortices.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "collision/collision_mesh.h"
#include "core/math.h"
#include "core/worker_pool.h"
#include "host/scene/primitives.h"
#include "sim/frame_step.h"
#include "sim/motion.h"
#include "sim/vortex_index.h"

namespace veltra::bench {
namespace {

struct Workload {
    double size;                // side of the emitter plane, scene units
    int segments;               // quads along each side
    std::int32_t birthRate;     // births per frame
    double vortexProbability;   // "Vortexes probability": about this many vortex births per frame
    std::int32_t warmUpFrames;  // past life span 70 × 1.2 and vortex life span 90
    bool lid;                   // the lid of 50,000 triangles over the emitter
};

constexpr Workload kBenchmark{2.0, 20, 200, 2.0, 120, false};
constexpr Workload kProduction{4.0, 10, 3000, 11.0, 100, false};
constexpr Workload kProductionUnderLid{4.0, 10, 3000, 11.0, 100, true};
// Dense gas: 3,000 births a frame on a 1 × 1 burner (6 × 6 quads), vortex probability 12, so
// that nearly every particle is within reach of many vortices.
constexpr Workload kDensePlume{1.0, 6, 3000, 12.0, 100, false};

// The lid: 125 × 200 quads over 4.4 × 4.4 units, each split along its first diagonal, gently
// bumpy, turned over to face down onto the gas at height 0.5.
host::Mesh bumpyLid() {
    const host::Mesh grid = host::makePlane(4.4, 4.4, 125, 200);
    host::Mesh mesh;
    mesh.points = grid.points;
    for (host::Vec3& p : mesh.points) p.y = 0.05 * std::sin(3.0 * p.x) * std::cos(3.0 * p.z);
    for (const host::Polygon& quad : grid.polygons) {
        const std::vector<int>& v = quad.vertices;
        mesh.polygons.push_back({host::PolygonType::Face, {v[0], v[1], v[2]}});
        mesh.polygons.push_back({host::PolygonType::Face, {v[0], v[2], v[3]}});
    }
    return mesh;
}

// The emitter of a workload, computed up to its steady state; `last` is its newest node. Only
// the last two frames are kept, as the step reads two nodes.
struct SteadyEmitter {
    BenchHost host;
    ObjectInstance* emitter = nullptr;
    FrameNode* head = nullptr;
    FrameNode* last = nullptr;

    explicit SteadyEmitter(const Workload& w) {
        host::Item& item = host.addObject("Emitter", host::makePlane(w.size, w.size, w.segments, w.segments));
        if (w.lid) {
            host::Item& lid = host.addObject("Lid", bumpyLid());
            lid.motion.rotation.setKey(0.0, {0.0, 0.0, 3.141592653589793});
            lid.motion.position.setKey(0.0, {0.0, 0.5, 0.0});
            auto mesh = std::make_unique<CollisionMesh>();
            mesh->itemId = host::Scene::idOf(lid);
            mesh->collisionBounce = 0.5;
            insertCollisionMesh(std::move(mesh));
            refreshAll(hostServices.objectFuncs);  // static: built once
        }
        ObjectInstance& e = host.emitterOn(item);
        e.birthRate = w.birthRate;
        e.lifeSpan = 70;
        e.vortexProbability = w.vortexProbability;
        moduleSettings.firstEmitterItem = e.itemId;
        emitter = &e;
        head = &startChain(0);
        last = step(*head, e);
        setWorkerCount(0);
        for (std::int32_t f = 0; f < w.warmUpFrames; ++f) stepOnce();
    }

    void stepOnce() {
        FrameNode* owner = last;
        last = step(*last, *emitter);
        dropFramesBefore(*head, *owner);
    }

    const ParticleBlock& block() const { return *findBlock(last->blocks.get(), emitter->itemId); }
};

// The benchmarks of a workload continue its one emitter: its warm-up is most of this
// program's run time. One workload's emitter (with its stand-in host) exists at a time.
SteadyEmitter& emitterOf(const Workload& w) {
    static std::unique_ptr<SteadyEmitter> emitter;
    static const Workload* current = nullptr;
    if (current != &w) {
        emitter.reset();
        emitter = std::make_unique<SteadyEmitter>(w);
        current = &w;
    }
    return *emitter;
}

SteadyEmitter& steadyEmitter() { return emitterOf(kBenchmark); }
SteadyEmitter& productionEmitter() { return emitterOf(kProduction); }
SteadyEmitter& productionEmitterUnderLid() { return emitterOf(kProductionUnderLid); }
SteadyEmitter& densePlumeEmitter() { return emitterOf(kDensePlume); }

// The floor of one frame: a fresh array for the carried particles and the births, every
// particle copied into it and moved by its last displacement. Any frame step does at least
// this much.
double copyAndMoveFloor(const ParticleBlock& previous, std::int32_t births) {
    return secondsOf([&] {
        const std::int32_t n = previous.count;
        std::unique_ptr<Particle[]> next(new Particle[static_cast<std::size_t>(n + births)]);
        for (std::int32_t i = 0; i < n; ++i) {
            next[i] = previous.particles[i];
            next[i].position = next[i].position + next[i].velocity;
        }
        benchmark::DoNotOptimize(next.get());
        benchmark::ClobberMemory();
    });
}

// The floor of the pairs: for every particle, the distance to every vortex of the list,
// walking the same records. The least a sum over all pairs can cost.
double pairFloor(const ParticleBlock& block, const Vortex* vortices, std::int32_t particles) {
    return secondsOf([&] {
        double sum = 0.0;
        for (std::int32_t i = 0; i < particles; ++i) {
            const Vector3& p = block.particles[i].position;
            for (const Vortex* v = vortices; v; v = v->next.get()) sum += (p - v->position).length();
        }
        benchmark::DoNotOptimize(sum);
    });
}

// How a frame is stepped: the plain sequential step, or the spread one on a number of
// workers (0: one per hardware thread).
constexpr std::int64_t kPlain = -1;

// Time per frame of the whole step at steady state, against the copy-and-move floor; the pairs
// the vortex field evaluated against particles × vortices of the previous frame; pairs per
// second of the step against the pair floor.
void timeFrames(benchmark::State& state, SteadyEmitter& s) {
    const std::int64_t mode = state.range(0);
    usePlainFrameStep = mode == kPlain;
    setWorkerCount(mode == kPlain ? 1 : static_cast<std::int32_t>(mode));
    FloorTiming frame;
    double pairSeconds = 0.0;
    double pairs = 0.0;
    double evaluated = 0.0;
    double particles = 0.0;
    double vortices = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        const ParticleBlock& previous = s.block();
        const double pairCount = static_cast<double>(previous.count) *
                                 static_cast<double>(countVortices(s.last->vortices.get()) +
                                                     countVortices(controllerVortices.get()));
        frame.floor += copyAndMoveFloor(previous, s.emitter->birthRate);
        // The pair floor over every pair costs as much as the plain step: over a sample of
        // 20,000 particles at most, scaled.
        const double sampled = std::min<double>(previous.count, 20000.0);
        pairSeconds += pairFloor(previous, s.last->vortices.get(), static_cast<std::int32_t>(sampled)) *
                       (previous.count > 0 ? static_cast<double>(previous.count) / sampled : 0.0);
        pairs += pairCount;
        particles += previous.count;
        vortices += static_cast<double>(countVortices(s.last->vortices.get()));
        FrameNode* owner = s.last;
        state.ResumeTiming();

        frame.measured += secondsOf([&] { s.last = step(*s.last, *s.emitter); });

        state.PauseTiming();
        evaluated += static_cast<double>(vortexPairsOfLastPass());
        ++frame.iterations;
        dropFramesBefore(*s.head, *owner);  // keeps the chain short; the step reads two nodes
        state.ResumeTiming();
    }
    usePlainFrameStep = false;
    const double n = static_cast<double>(frame.iterations);
    frame.report(state, "ms_per_frame", 1e3);
    state.counters["workers"] = mode == kPlain ? 1.0 : static_cast<double>(workerPool().size());
    state.counters["particles"] = particles / n;
    state.counters["vortices"] = vortices / n;
    state.counters["pairs"] = pairs / n;
    state.counters["pairs_evaluated"] = evaluated / n;
    state.counters["evaluated_share"] = pairs > 0.0 ? evaluated / pairs : 0.0;
    state.counters["pairs_per_s"] = pairs / frame.measured;
    state.counters["floor_pairs_per_s"] = pairs / pairSeconds;
    setWorkerCount(0);
}

void BM_FrameStep(benchmark::State& state) { timeFrames(state, steadyEmitter()); }
BENCHMARK(BM_FrameStep)->ArgName("workers")->Arg(kPlain)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(40);

// The production-sized workload: the plain step takes seconds per frame, so it is timed over
// a few frames only.
void BM_ProductionFrame(benchmark::State& state) { timeFrames(state, productionEmitter()); }
BENCHMARK(BM_ProductionFrame)->ArgName("workers")->Arg(kPlain)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ProductionFrame)->ArgName("workers")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ProductionFrameUnderLid(benchmark::State& state) {
    SteadyEmitter& s = productionEmitterUnderLid();
    timeFrames(state, s);
    state.counters["triangles"] = collisionMeshes ? collisionMeshes->polygonCount : 0;
}
BENCHMARK(BM_ProductionFrameUnderLid)->ArgName("workers")->Arg(kPlain)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ProductionFrameUnderLid)->ArgName("workers")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);

// The dense plume: the vortex field's pairs dominate its frame. Spread, in the lane set the
// module picks on this CPU and (set:0) in the baseline every x86-64 runs.
void BM_DensePlumeFrame(benchmark::State& state) { timeFrames(state, densePlumeEmitter()); }
BENCHMARK(BM_DensePlumeFrame)->ArgName("workers")->Arg(kPlain)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DensePlumeFrame)->ArgName("workers")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);
void BM_DensePlumeFrameBaselineLanes(benchmark::State& state) {
    const math::LaneSet chosen = math::laneSet();
    math::useLaneSet(math::LaneSet::baseline);
    timeFrames(state, densePlumeEmitter());
    math::useLaneSet(chosen);
}
BENCHMARK(BM_DensePlumeFrameBaselineLanes)->ArgName("workers")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);

// The vortex field alone, the pair part of the motion, on one thread: at every particle of a
// steady frame, fieldAt over the previous frame's vortices and the controllers' (plain, 0), or
// the same sums through the two vortex indices, their builds included (indexed, 1); pairs per
// second against the pair floor.
void BM_VortexField(benchmark::State& state) {
    SteadyEmitter& s = steadyEmitter();
    const bool indexed = state.range(0) == 1;
    const ParticleBlock& block = s.block();
    Vortex* vortices = s.last->vortices.get();
    const double pairCount = static_cast<double>(block.count) *
                             static_cast<double>(countVortices(vortices) + countVortices(controllerVortices.get()));
    FloorTiming pass;
    VortexIndex frameIndex, controllerIndex;
    std::vector<std::uint8_t> reached;
    std::int64_t visited = 0;
    for (auto _ : state) {
        pass.measured += secondsOf([&] {
            Vector3 sum;
            if (indexed) {
                frameIndex.build(vortices);
                controllerIndex.build(controllerVortices.get());
                reached.assign(frameIndex.size() + controllerIndex.size(), 0);
                for (std::int32_t i = 0; i < block.count; ++i) {
                    const Vector3& p = block.particles[i].position;
                    sum = sum + frameIndex.fieldAt(p, reached.data(), visited) +
                          controllerIndex.fieldAt(p, reached.data() + frameIndex.size(), visited);
                }
            } else {
                for (std::int32_t i = 0; i < block.count; ++i) {
                    const Vector3& p = block.particles[i].position;
                    sum = sum + fieldAt(vortices, p) + fieldAt(controllerVortices.get(), p);
                }
            }
            benchmark::DoNotOptimize(sum);
        });
        state.PauseTiming();
        pass.floor += pairFloor(block, vortices, block.count);
        ++pass.iterations;
        state.ResumeTiming();
    }
    pass.report(state, "ms_per_pass", 1e3);
    const double n = static_cast<double>(pass.iterations);
    state.counters["pairs"] = pairCount;
    state.counters["pairs_evaluated"] = indexed ? static_cast<double>(visited) / n : pairCount;
    state.counters["pairs_per_s"] = pairCount * n / pass.measured;
    state.counters["floor_pairs_per_s"] = pairCount * n / pass.floor;
}
BENCHMARK(BM_VortexField)->ArgName("indexed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace veltra::bench

BENCHMARK_MAIN();
