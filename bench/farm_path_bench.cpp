// The farm path at scale: handing a replayed frame to the host, and a bake converted into the
// files its run writes, side by side with the run's own stages.
//
// BM_HandOver: a frame of 210,000 particles handed to the stand-in host's particle system
// (mirrorToHost) after the frame before it (1.5 % of the particles died, as many were born), the
// floor a copy of the frame's particles. The plain hand-over (every particle looked up by a
// linear search) is timed on 21,000 particles and scaled by the square of the ratio.
//
// BM_FarmPath: veltra-host (beside this program) runs a scene of one emitter and writes its own
// volumes, points and viewer page, each stage timed by the run's summary (its time in all less
// its computing); the bake is then converted into the same files, each conversion a process of
// its own timed whole (start-up and the bake's loading included), with its peak resident memory:
// every frame, one frame (against the start-up's peak, a conversion of frame 0, and the frame's
// particles as the module's records), and `--chunks 8` on this machine's scheduler against one
// job's time divided by the cores used. With VELTRA_FARM_BEFORE naming the folder of an earlier
// build, its conversions are timed beside this build's in the same run.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "sim/host_output.h"
#include "tests/support/plain_mirror.h"

extern char** environ;

namespace veltra::bench {
namespace {

namespace fs = std::filesystem;

// The stand-in host with "Particle Services", an emitter's record with its particle system of
// the six buffers, "Show LW Particles" on.
struct HandOverBench {
    BenchHost host;
    ObjectInstance emitter;
    const LWPSysFuncs* ps = nullptr;

    HandOverBench() {
        ps = fetchService<LWPSysFuncs>(host::Services::globalFunc(), LWPSYSFUNCS_GLOBAL);
        hostServices.particleFuncs = ps;
        host::Item& item = host.scene.addItem("Burner");
        emitter.itemId = host::Scene::idOf(item);
        emitter.particleSystem = ps->create(0x3931, LWPST_PRTCL);
        ps->attach(emitter.particleSystem, emitter.itemId);
        takeParticleBuffers(*ps, emitter.particleSystem, emitter);
        moduleSettings.showHostParticles = 1;
    }
    ~HandOverBench() { ps->destroy(emitter.particleSystem); }

    // Frame `frame` of a steady gas of `count` particles: ids frame × step on, the oldest
    // `count` / 66 died since the frame before and as many were born (at the end).
    std::unique_ptr<FrameNode> frameOf(std::int32_t frame, std::int32_t count) const {
        auto node = std::make_unique<FrameNode>(frame);
        ParticleBlock* block = node->appendBlock(emitter.itemId, count);
        const std::int32_t step = count / 66;
        for (std::int32_t i = 0; i < count; ++i) {
            Particle& p = block->particles[i];
            p.id = frame * step + i;
            p.position = Vector3(0.001 * i, 0.01 * frame, -0.002 * i);
            p.velocity = Vector3(0.0, 0.01, 0.0);
            p.age = i / step;
            p.lifeSpan = 70;
        }
        return node;
    }
};

void BM_HandOver(benchmark::State& state) {
    constexpr std::int32_t kParticles = 210000, kPlainParticles = 21000;
    HandOverBench bench;
    FloorTiming t;
    double plain = 0.0;
    std::vector<Particle> copy;
    for (auto _ : state) {
        state.PauseTiming();
        auto before = bench.frameOf(10, kParticles), now = bench.frameOf(11, kParticles);
        mirrorToHost(*before, bench.emitter, nullptr);
        state.ResumeTiming();
        t.measured += secondsOf([&] { mirrorToHost(*now, bench.emitter, nullptr); });
        state.PauseTiming();
        t.floor += secondsOf([&] {
            copy.assign(now->blocks->particles.get(), now->blocks->particles.get() + kParticles);
            benchmark::DoNotOptimize(copy.data());
        });
        auto smallBefore = bench.frameOf(10, kPlainParticles), smallNow = bench.frameOf(11, kPlainParticles);
        bench.ps->cleanup(bench.emitter.particleSystem);
        testing::plainMirrorToHost(*smallBefore, bench.emitter, nullptr);
        plain += secondsOf([&] { testing::plainMirrorToHost(*smallNow, bench.emitter, nullptr); });
        bench.ps->cleanup(bench.emitter.particleSystem);
        ++t.iterations;
        state.ResumeTiming();
    }
    t.report(state, "ms_per_frame", 1e3);
    const double scale = (double(kParticles) / kPlainParticles) * (double(kParticles) / kPlainParticles);
    state.counters["plain_ms_per_frame"] = plain / static_cast<double>(t.iterations) * scale * 1e3;
    state.counters["x_faster_than_plain"] = plain * scale / t.measured;
    state.counters["particles"] = kParticles;
}

// ---- the whole farm path, through veltra-host ----

struct Process {
    int status = -1;
    double seconds = 0.0;
    double peakMB = 0.0;  // resident, of the process and the children it waited for
    std::string out;
};

// Runs veltra-host with `args` in `folder`, stdout to a file read back; `programs` is the folder
// of the veltra-host (and its veltra.p) to run, by default this program's.
Process runHost(const fs::path& folder, const std::vector<std::string>& args, const fs::path& programs = PROGRAM_FOLDER) {
    const fs::path host = programs / "veltra-host";
    const fs::path log = folder / "stdout.txt";
    std::vector<std::string> argv = {host.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    Process p;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, host.c_str(), &actions, nullptr, cargv.data(), environ) != 0) return p;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    p.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    p.peakMB = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    p.out = text.str();
    return p;
}

// A run's outputs past its computing: its time in all less its computing, from its summary.
double stageSeconds(const Process& p) {
    std::smatch m;
    if (!std::regex_search(p.out, m, std::regex(R"(computed in ([0-9.]+) s \(([0-9.]+) s in all\))"))) return -1.0;
    return std::stod(m[2]) - std::stod(m[1]);
}

void BM_FarmPath(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "veltra_farm_XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const fs::path folder = pattern;
    // One emitter without vortices or collisions: frames 0 to 40 of a gas growing to about
    // 60,000 particles.
    std::ofstream(folder / "farm.json") << R"({
      "version": 1, "fps": 30, "preview": {"start": 0, "end": 40}, "settings": {"Enable Veltra": true},
      "objects": [{"name": "Burner", "mesh": {"primitive": "grid", "size": [2, 2], "segments": [20, 20]},
                   "servers": [{"server": "VeltraGenerator",
                                "settings": {"Birth Rate": 1500, "Particle/Life Span": 70, "Heat Power": 1.0,
                                             "Vortexes probability": 0}}]}]
    })";
    const std::vector<std::string> quiet = {"--pictures", "none", "--no-contact-sheet", "--no-animation", "--no-pfx",
                                            "--no-render", "--no-save-scene"};
    auto runStage = [&](const std::string& only) {
        std::vector<std::string> a = {"run", "farm.json", "--out", "run", "--only", only, "--vdb-frames", "all",
                                      "--points-frames", "all"};
        a.insert(a.end(), quiet.begin(), quiet.end());
        return runHost(folder, a);
    };
    auto convert = [&](const std::vector<std::string>& more, const fs::path& programs = PROGRAM_FOLDER) {
        std::vector<std::string> a = {"convert", "run/Burner.vlp", "--out", "converted", "-q"};
        a.insert(a.end(), more.begin(), more.end());
        fs::remove_all(folder / "converted");
        return runHost(folder, a, programs);
    };
    // VELTRA_FARM_BEFORE: the folder of an earlier build's veltra-host and veltra.p, whose
    // conversions are timed in the same run beside this build's ("before_" counters).
    const char* before = std::getenv("VELTRA_FARM_BEFORE");
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    bool ok = true;
    for (auto _ : state) {
        const Process bake = runStage("bake");
        const Process vdb = runStage("vdb"), ply = runStage("points"), viewer = runStage("viewer");
        const Process cVdb = convert({"--to", "vdb"}), cPly = convert({"--to", "ply"}), cViewer = convert({"--to", "viewer"});
        const Process one = convert({"--to", "vdb,ply", "--frames", "20:20"});
        // Peak memory of one frame's points: the frame against the start-up's (frame 0, a few
        // particles); the frame's particles counted from its file.
        const Process start = convert({"--to", "ply", "--frames", "0:0"});
        const Process onePly = convert({"--to", "ply", "--frames", "20:20"});
        std::ifstream header(folder / "converted" / "Burner_0020.ply");
        std::string line;
        double particles = 0.0;
        while (std::getline(header, line) && line != "end_header")
            if (line.rfind("element vertex ", 0) == 0) particles = std::stod(line.substr(15));
        const double frameMB = particles * sizeof(Particle) / 1e6;
        const Process chunks = convert({"--to", "vdb", "--chunks", "8", "--jobs", std::to_string(cores)});
        for (const Process* p : {&bake, &vdb, &ply, &viewer, &cVdb, &cPly, &cViewer, &one, &start, &onePly, &chunks})
            ok = ok && p->status == 0;
        // The chunks' balance, whatever else runs on the machine: each chunk of the split the
        // conversion chose (the ranges its report names) converted alone, one after another,
        // beside the chunks of 8 ranges of equal length. With a core each, the slowest chunk is
        // the wall time; x_imbalance is it against the mean.
        {
            std::vector<std::pair<int, int>> split, equal;
            std::smatch m;
            const Process named = [&] {
                std::vector<std::string> a = {"convert", "run/Burner.vlp", "--out", "converted", "--to", "vdb", "--chunks",
                                              "8", "--jobs", std::to_string(cores)};
                fs::remove_all(folder / "converted");
                return runHost(folder, a);
            }();
            const std::regex job(R"(convert_(\d+)-(\d+): done)");
            for (auto it = std::sregex_iterator(named.out.begin(), named.out.end(), job); it != std::sregex_iterator(); ++it)
                split.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
            std::string voxel = "0.01", radius = "0.04";
            if (std::regex_search(named.out, m, std::regex(R"(voxel ([0-9.e+-]+), radius ([0-9.e+-]+))"))) {
                voxel = m[1];
                radius = m[2];
            }
            for (int k = 0; k < 8; ++k) equal.emplace_back(k * 41 / 8, (k + 1) * 41 / 8 - 1);
            auto timeChunks = [&](const std::vector<std::pair<int, int>>& ranges, double& slowest, double& all) {
                slowest = all = 0.0;
                for (const auto& [a, b] : ranges) {
                    const Process p = convert({"--to", "vdb", "--frames", std::to_string(a) + ":" + std::to_string(b),
                                               "--voxel-size", voxel, "--radius", radius});
                    ok = ok && p.status == 0;
                    slowest = std::max(slowest, p.seconds);
                    all += p.seconds;
                }
            };
            double splitSlowest = 0, splitAll = 0, equalSlowest = 0, equalAll = 0;
            ok = ok && named.status == 0 && split.size() == 8;
            timeChunks(split, splitSlowest, splitAll);
            timeChunks(equal, equalSlowest, equalAll);
            state.counters["chunk_slowest_s"] = splitSlowest;
            state.counters["x_imbalance"] = splitSlowest / (splitAll / 8);
            state.counters["equal_length_chunk_slowest_s"] = equalSlowest;
            state.counters["equal_length_x_imbalance"] = equalSlowest / (equalAll / 8);
            state.counters["x_slowest_chunk_vs_one_job_per_core"] = splitSlowest / (cVdb.seconds / cores);
            state.counters["equal_length_x_slowest_chunk_vs_one_job_per_core"] = equalSlowest / (cVdb.seconds / cores);
        }
        if (before) {
            // The same conversions by the earlier build, each right after this build's again.
            const std::vector<std::string> plyAll = {"--to", "ply"},
                                            chunked = {"--to", "vdb", "--chunks", "8", "--jobs", std::to_string(cores)};
            const Process oldPly = convert(plyAll, before), newPly = convert(plyAll);
            const Process oldChunks = convert(chunked, before), newChunks = convert(chunked);
            const Process oldOne = convert({"--to", "ply", "--frames", "20:20"}, before);
            for (const Process* p : {&oldPly, &newPly, &oldChunks, &newChunks, &oldOne}) ok = ok && p->status == 0;
            state.counters["before_convert_ply_s"] = oldPly.seconds;
            state.counters["after_convert_ply_s"] = newPly.seconds;
            state.counters["before_x_run_ply"] = oldPly.seconds / stageSeconds(ply);
            state.counters["before_whole_ply_peak_MB"] = oldPly.peakMB;
            state.counters["before_chunks8_s"] = oldChunks.seconds;
            state.counters["after_chunks8_s"] = newChunks.seconds;
            state.counters["before_x_one_job_per_core"] = oldChunks.seconds / (cVdb.seconds / cores);
            state.counters["before_one_frame_ply_s"] = oldOne.seconds;
            state.counters["after_one_frame_ply_s"] = onePly.seconds;
        }
        state.counters["run_vdb_s"] = stageSeconds(vdb);
        state.counters["convert_vdb_s"] = cVdb.seconds;
        state.counters["x_run_vdb"] = cVdb.seconds / stageSeconds(vdb);
        state.counters["run_ply_s"] = stageSeconds(ply);
        state.counters["convert_ply_s"] = cPly.seconds;
        state.counters["x_run_ply"] = cPly.seconds / stageSeconds(ply);
        state.counters["run_viewer_s"] = stageSeconds(viewer);
        state.counters["convert_viewer_s"] = cViewer.seconds;
        state.counters["x_run_viewer"] = cViewer.seconds / stageSeconds(viewer);
        state.counters["chunks8_s"] = chunks.seconds;
        state.counters["x_one_job_per_core"] = chunks.seconds / (cVdb.seconds / cores);
        state.counters["cores"] = cores;
        state.counters["one_frame_vdb_ply_peak_MB"] = one.peakMB;
        state.counters["one_frame_ply_peak_MB"] = onePly.peakMB;
        state.counters["start_peak_MB"] = start.peakMB;
        state.counters["frame_particles_MB"] = frameMB;
        state.counters["x_frame_particles"] = (onePly.peakMB - start.peakMB) / frameMB;
        state.counters["whole_vdb_peak_MB"] = cVdb.peakMB;
        state.counters["whole_ply_peak_MB"] = cPly.peakMB;
        std::error_code missing;
        state.counters["bake_MB"] = static_cast<double>(fs::file_size(folder / "run" / "Burner.vlp", missing)) / 1e6;
    }
    if (!ok) state.SkipWithError("a run or conversion failed");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
// First: a process's peak memory counts what the process that started it held when it started
// it (the kernel keeps the larger of the two across exec), so the conversions are measured
// while this program is still small.
BENCHMARK(BM_FarmPath)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_HandOver)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace veltra::bench

BENCHMARK_MAIN();
