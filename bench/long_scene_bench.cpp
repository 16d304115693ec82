// A long scene: the cost of one frame shown at frame 1,000 and at frame 20,000 of the same
// steady emitter, every frame kept in the chain as a run keeps it. The emitter is small (a
// 4 × 4 grid, birth rate 3, life span 20 without variation, about 60 live particles; no
// vortices) so that 20,000 cached frames fit in about 200 MB and what a frame costs beyond
// its own particles shows.
//
// A frame shown costs what the emitter's callbacks do for it: the new time looks the frame up
// (not computed yet), drawing looks it up again and finds the emitter's last computed frame,
// the frame step computes it, and the frame is looked up once more to be handed to the host.
// Those lookups are timed two ways on the same chain, each over 200 frames after each mark:
// through the chain's index (what the module does), then by walking the chain from its head
// (the plain lookups the index answers as); the frame step is timed alone as the floor. A frame whose cost does not
// grow with its number costs at 20,000 what it costs at 1,000: `x_20000_over_1000`.
//
// The step is the plain sequential one: for 60 particles, waking the workers would cost far
// more than the step and make the floor the machine's scheduling (the same particles either way).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "bench/bench_host.h"
#include "host/scene/primitives.h"
#include "sim/frame_step.h"

namespace veltra::bench {
namespace {

constexpr std::int32_t kTimedFrames = 200;  // frames timed after each of the two marks

struct FrameCost {
    double indexed = 0.0;  // seconds of the lookups through the index
    double walked = 0.0;   // seconds of the same lookups by walking
    double step = 0.0;     // seconds of the frame step, on the frames looked up by index
    double walkedStep = 0.0;  // the same on the frames looked up by walking
};

// The lookups one frame shown makes, through `find` and `last`; answers the node to step from.
template <class Find, class Last>
const FrameNode* frameLookups(const FrameNode* head, std::int32_t frame, LWItemID item, Find find, Last last) {
    benchmark::DoNotOptimize(find(head, frame));   // new time: not computed yet
    benchmark::DoNotOptimize(find(head, frame));   // drawing: still not there
    return last(head, item);                      // drawing: where the emitter continues
}

void BM_LongScene(benchmark::State& state) {
    FrameCost at1000, at20000;
    usePlainFrameStep = true;
    for (auto _ : state) {
        BenchHost host;
        host::Item& item = host.addObject("Emitter", host::makePlane(1.0, 1.0, 4, 4));
        ObjectInstance& e = host.emitterOn(item);
        e.birthRate = 3;
        e.lifeSpan = 20;
        e.lifeSpanVariation = 0.0;
        e.vortexProbability = 0.0;
        moduleSettings.firstEmitterItem = e.itemId;
        FrameNode* head = &startChain(0);
        FrameNode* newest = step(*head, e);

        // Frames up to `upTo`, each as the emitter shows it, its lookups through the index
        // or, with `walk`, by walking; with `cost`, the lookups and the step of every frame
        // timed. The two ways are timed over frames of their own: a walk over the chain leaves
        // the caches cold for the step after it.
        auto show = [&](std::int32_t upTo, bool walk, FrameCost* cost) {
            while (newest->frame < upTo) {
                const std::int32_t frame = newest->frame + 1;
                const FrameNode* from = nullptr;
                const double looked = secondsOf([&] {
                    from = walk ? frameLookups(head, frame, e.itemId, findFrameByWalk, lastComputedForByWalk)
                                : frameLookups(
                                      head, frame, e.itemId,
                                      [](const FrameNode* h, std::int32_t f) { return findFrame(h, f); },
                                      [](const FrameNode* h, LWItemID i) { return lastComputedFor(h, i); });
                });
                if (from != newest) throw std::logic_error("the emitter continues from its newest frame");
                const double stepped = secondsOf([&] { newest = step(*const_cast<FrameNode*>(from), e); });
                benchmark::DoNotOptimize(walk ? findFrameByWalk(head, frame) : findFrame(head, frame));  // to the host
                if (cost) {
                    (walk ? cost->walked : cost->indexed) += looked;
                    (walk ? cost->walkedStep : cost->step) += stepped;
                }
            }
        };
        for (auto [mark, cost] : {std::pair{1000, &at1000}, std::pair{20000, &at20000}}) {
            show(mark, false, nullptr);
            show(mark + kTimedFrames, false, cost);
            show(mark + 2 * kTimedFrames, true, cost);
        }
        state.counters["particles"] = countOf(newest->blocks.get(), e.itemId);
    }
    usePlainFrameStep = false;
    const double n = static_cast<double>(state.iterations()) * kTimedFrames;
    auto us = [n](double seconds) { return seconds / n * 1e6; };
    state.counters["lookups_us_at_1000"] = us(at1000.indexed);
    state.counters["lookups_us_at_20000"] = us(at20000.indexed);
    state.counters["walked_lookups_us_at_1000"] = us(at1000.walked);
    state.counters["walked_lookups_us_at_20000"] = us(at20000.walked);
    state.counters["floor_step_us_at_1000"] = us(at1000.step);
    state.counters["floor_step_us_at_20000"] = us(at20000.step);
    const double frame1000 = us(at1000.indexed + at1000.step), frame20000 = us(at20000.indexed + at20000.step);
    const double walked1000 = us(at1000.walked + at1000.walkedStep), walked20000 = us(at20000.walked + at20000.walkedStep);
    state.counters["frame_us_at_1000"] = frame1000;
    state.counters["frame_us_at_20000"] = frame20000;
    state.counters["x_20000_over_1000"] = frame20000 / frame1000;
    state.counters["walked_frame_us_at_1000"] = walked1000;
    state.counters["walked_frame_us_at_20000"] = walked20000;
    state.counters["walked_x_20000_over_1000"] = walked20000 / walked1000;
}
BENCHMARK(BM_LongScene)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace veltra::bench

BENCHMARK_MAIN();
