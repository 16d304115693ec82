// The frame step at scale: one emitter on a 20 × 20 grid, birth rate 200 and life span 70
// (about 14,000 live particles), vortex probability 2 with the vortices' life span of 90
// (about 180 live vortices), no collision object. The motion sums the field of every vortex
// of the previous frame at every particle, so the cost per frame is particles × vortices.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "bench/bench_host.h"
#include "host/scene/primitives.h"
#include "sim/frame_step.h"

namespace veltra::bench {
namespace {

constexpr std::int32_t kWarmUpFrames = 120;  // past life span 70 × 1.2 and vortex life span 90

// The emitter of the workload, computed up to its steady state; answers the last node.
struct SteadyEmitter {
    BenchHost host;
    ObjectInstance* emitter = nullptr;
    FrameNode* head = nullptr;
    FrameNode* last = nullptr;

    SteadyEmitter() {
        host::Item& item = host.addObject("Emitter", host::makePlane(2.0, 2.0, 20, 20));
        ObjectInstance& e = host.emitterOn(item);
        e.birthRate = 200;
        e.lifeSpan = 70;
        e.vortexProbability = 2.0;
        moduleSettings.firstEmitterItem = e.itemId;
        emitter = &e;
        head = &startChain(0);
        last = step(*head, e);
        for (std::int32_t f = 0; f < kWarmUpFrames; ++f) last = step(*last, e);
    }

    const ParticleBlock& block() const { return *findBlock(last->blocks.get(), emitter->itemId); }
};

// Both benchmarks continue the one emitter: its warm-up is most of this program's run time.
SteadyEmitter& steadyEmitter() {
    static SteadyEmitter emitter;
    return emitter;
}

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
double pairFloor(const ParticleBlock& block, const Vortex* vortices) {
    return secondsOf([&] {
        double sum = 0.0;
        for (std::int32_t i = 0; i < block.count; ++i) {
            const Vector3& p = block.particles[i].position;
            for (const Vortex* v = vortices; v; v = v->next.get()) sum += (p - v->position).length();
        }
        benchmark::DoNotOptimize(sum);
    });
}

// Time per frame of the whole step at steady state, against the copy-and-move floor; and
// particle-vortex pairs per second of the step, against the pair floor.
void BM_FrameStep(benchmark::State& state) {
    SteadyEmitter& s = steadyEmitter();
    FloorTiming frame;
    double pairSeconds = 0.0;
    double pairs = 0.0;
    double particles = 0.0;
    double vortices = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        const ParticleBlock& previous = s.block();
        const double pairCount = static_cast<double>(previous.count) *
                                 static_cast<double>(countVortices(s.last->vortices.get()) +
                                                     countVortices(controllerVortices.get()));
        frame.floor += copyAndMoveFloor(previous, s.emitter->birthRate);
        pairSeconds += pairFloor(previous, s.last->vortices.get());
        pairs += pairCount;
        particles += previous.count;
        vortices += static_cast<double>(countVortices(s.last->vortices.get()));
        FrameNode* owner = s.last;
        state.ResumeTiming();

        frame.measured += secondsOf([&] { s.last = step(*s.last, *s.emitter); });

        state.PauseTiming();
        ++frame.iterations;
        dropFramesBefore(*s.head, *owner);  // keeps the chain short; the step reads two nodes
        state.ResumeTiming();
    }
    const double n = static_cast<double>(frame.iterations);
    frame.report(state, "ms_per_frame", 1e3);
    state.counters["particles"] = particles / n;
    state.counters["vortices"] = vortices / n;
    state.counters["pairs_per_s"] = pairs / frame.measured;
    state.counters["floor_pairs_per_s"] = pairs / pairSeconds;
    state.counters["pairs_x_floor"] = (pairs / pairSeconds) / (pairs / frame.measured);
}
BENCHMARK(BM_FrameStep)->Unit(benchmark::kMillisecond)->Iterations(40);

// The vortex field alone, the pair part of the motion: fieldAt over the previous frame's
// vortices and the controllers' at every particle of a steady frame, pairs per second against
// the pair floor.
void BM_VortexField(benchmark::State& state) {
    SteadyEmitter& s = steadyEmitter();
    const ParticleBlock& block = s.block();
    Vortex* vortices = s.last->vortices.get();
    const double pairCount = static_cast<double>(block.count) *
                             static_cast<double>(countVortices(vortices) + countVortices(controllerVortices.get()));
    FloorTiming pass;
    for (auto _ : state) {
        pass.measured += secondsOf([&] {
            Vector3 sum;
            for (std::int32_t i = 0; i < block.count; ++i) {
                const Vector3& p = block.particles[i].position;
                sum = sum + fieldAt(vortices, p) + fieldAt(controllerVortices.get(), p);
            }
            benchmark::DoNotOptimize(sum);
        });
        state.PauseTiming();
        pass.floor += pairFloor(block, vortices);
        ++pass.iterations;
        state.ResumeTiming();
    }
    pass.report(state, "ms_per_pass", 1e3);
    state.counters["pairs"] = pairCount;
    state.counters["pairs_per_s"] = pairCount * static_cast<double>(pass.iterations) / pass.measured;
    state.counters["floor_pairs_per_s"] = pairCount * static_cast<double>(pass.iterations) / pass.floor;
}
BENCHMARK(BM_VortexField)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace veltra::bench

BENCHMARK_MAIN();
