// The Python interface's arrays at scale: the fire example with a high birth rate (about 20,000
// particles at the end of 60 frames), stepped frame by frame as `Scene.frames` steps it, and its
// bake read back through the player as `veltra.Bake` reads it.
//
// FrameArrays: the floor is the host's own frame, the particles its particle systems hold handed
// over as the PLY export takes them (hostParticlesAt); measured is the same plus the records
// NumPy is given (particleRecords), interleaved frame by frame. "step_ms" is the simulation of the
// frame itself, and "x_step" (step + arrays) / step.
// BakeReading: the floor is convert's pass over the bake's frames (each handed over by the player
// once, in order, its velocities derived from the frames around it), the measured code
// veltra.Bake's pass over the same frames (BakeFrames) with the records NumPy is given.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_host.h"
#include "host/services/driver.h"
#include "host/panels/standin_host.h"
#include "python/frame_arrays.h"
#include "tools/convert/convert.h"
#include "tools/convert/replay.h"
#include "tools/exports.h"
#include "tools/run/session.h"
#include "tools/run_scene.h"

namespace veltra::bench {
namespace {

namespace fs = std::filesystem;
constexpr int kFrames = 60;

std::string denseFire() {
    std::ifstream in(fs::path(VELTRA_SOURCE_DIR) / "examples" / "fire" / "scene.json");
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json scene = nlohmann::json::parse(text.str());
    scene["objects"][0]["servers"][0]["settings"]["Birth Rate"] = 400;
    scene["preview"] = {{"start", 0}, {"end", kFrames}};
    scene["outputs"] = {{"frames", "0:" + std::to_string(kFrames)}};
    return scene.dump();
}

tools::RunOptions denseOptions(const fs::path& out) {
    tools::RunOptions o;
    o.scene = fs::path(VELTRA_SOURCE_DIR) / "examples" / "fire" / "dense.json";
    o.sceneText = denseFire();
    o.module = fs::path(VELTRA_BINARY_DIR) / "veltra.p";
    o.out = out;
    o.quiet = true;
    return o;
}

fs::path scratch() {
    std::string pattern = (fs::temp_directory_path() / "veltra_bench_XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

void FrameArrays(benchmark::State& state) {
    const fs::path folder = scratch();
    tools::RunSession session(denseOptions(folder));
    session.begin();
    FloorTiming timing;
    double step = 0.0;
    std::size_t particles = 0;
    std::vector<std::string> faults;
    int frame = session.loaded.scene->previewStart;
    for (auto _ : state) {
        step += secondsOf([&] {
            session.views.clear();
            session.driver->goToFrame(frame);
        });
        timing.floor += secondsOf([&] {
            auto held = tools::hostParticlesAt(*session.driver, session.standin->services, *session.loaded.scene,
                                               session.views, frame, faults);
            benchmark::DoNotOptimize(held.data());
        });
        timing.measured += secondsOf([&] {
            auto held = tools::hostParticlesAt(*session.driver, session.standin->services, *session.loaded.scene,
                                               session.views, frame, faults);
            auto records = python::particleRecords(held.front().particles);
            particles = records.size;
            benchmark::DoNotOptimize(records.data.get());
        });
        ++timing.iterations;
        ++frame;
    }
    timing.report(state, "ms", 1e3);
    state.counters["step_ms"] = step / static_cast<double>(timing.iterations) * 1e3;
    state.counters["x_step"] = (step + timing.measured) / step;
    state.counters["particles_last"] = static_cast<double>(particles);
    fs::remove_all(folder);
}
BENCHMARK(FrameArrays)->Iterations(kFrames + 1)->Unit(benchmark::kMillisecond);

void BakeReading(benchmark::State& state) {
    const fs::path folder = scratch();
    tools::RunOptions run = denseOptions(folder);
    run.off = tools::outputNames();
    run.on = {"bake"};
    run.off.erase(std::find(run.off.begin(), run.off.end(), "bake"));
    run.pictures = "none";
    tools::RunReport report;
    run.report = &report;
    if (tools::runScene(run) != 0) {
        state.SkipWithError(("the bake could not be made: " + report.error).c_str());
        return;
    }
    tools::ConvertOptions convert;
    convert.bake = folder / "Burner.vlp";
    convert.module = run.module;
    convert.quiet = true;
    tools::BakeReplay replay(convert, folder, convert.bake);
    FloorTiming timing;
    std::vector<std::string> faults;
    for (auto _ : state) {
        // convert's own pass over the frames: each handed over once, in order, its velocities
        // from the frames around it.
        replay.emptySystems();
        timing.floor += secondsOf([&] {
            using Frame = std::optional<std::vector<host::ItemParticles>>;
            Frame before, current = replay.handOver(replay.start, faults);
            for (int frame = replay.start; frame <= replay.end; ++frame) {
                Frame after;
                if (frame < replay.end) after = replay.handOver(frame + 1, faults);
                tools::deriveVelocities(*current, before ? &*before : nullptr, after ? &*after : nullptr, convert.fps);
                benchmark::DoNotOptimize(current->data());
                before = std::move(current);
                current = std::move(after);
            }
        });
        // veltra.Bake's: the same frames through BakeFrames, and the records NumPy is given.
        python::BakeFrames frames(replay, convert.fps);
        timing.measured += secondsOf([&] {
            for (int frame = replay.start; frame <= replay.end; ++frame) {
                auto records = python::particleRecords(frames.at(frame, faults));
                benchmark::DoNotOptimize(records.data.get());
            }
        });
        ++timing.iterations;
    }
    timing.report(state, "ms_per_pass", 1e3);
    fs::remove_all(folder);
}
BENCHMARK(BakeReading)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltra::bench

BENCHMARK_MAIN();
