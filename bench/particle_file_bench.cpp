// The particle-movement file at scale: one emitter's 200 frames of 10,000 particles written to
// a .vlp and read back by a player, every value one call of the host's binary file state. The
// floor is a raw write (and read) of the same bytes in one call, through the same file system.
// The particles of a frame are of 70 ages (born over the 70 frames before, as a steady gas's),
// so a bake with a colour gradient is coloured at 70 points of it a frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_host.h"
#include "playback/particle_file.h"

namespace veltra::bench {
namespace {

constexpr std::int32_t kFrames = 200;
constexpr std::int32_t kParticles = 10000;

LWItemID emitterItem() { return reinterpret_cast<LWItemID>(0x1000); }
LWItemID playerItem() { return reinterpret_cast<LWItemID>(0x3000); }

// The host with "File IO", the error box and the shared progress window, a scratch folder,
// and the emitter's chain of frames 1 .. 200 as the frame step leaves it (the head starts with
// the dummy block of item 0).
struct FileBench {
    BenchHost host;
    ObjectInstance emitter;
    std::filesystem::path folder;

    FileBench() {
        createProgressMonitor(fetchService<LWLMonFuncs>(host::Services::globalFunc(), LWLMONFUNCS_GLOBAL));
        std::string pattern = (std::filesystem::temp_directory_path() / "veltra_bench_XXXXXX").string();
        if (mkdtemp(pattern.data())) folder = pattern;
        emitter.itemId = emitterItem();

        simulationStore.frameChain = std::make_unique<FrameNode>(1);
        FrameNode* node = simulationStore.frameChain.get();
        node->appendBlock(nullptr, 0);
        for (std::int32_t f = 1; f <= kFrames; ++f) {
            if (f != 1) {
                node->next = std::make_unique<FrameNode>(f);
                node = node->next.get();
            }
            ParticleBlock* block = node->appendBlock(emitterItem(), kParticles);
            for (std::int32_t i = 0; i < kParticles; ++i) {
                Particle& p = block->particles[i];
                p.id = f * kParticles + i;
                p.position = {0.001 * i, 0.01 * f, -0.002 * i};
                p.age = (f + i * 70 / kParticles) % 70;
                p.lifeSpan = 70;
                p.color[3] = 0.5f;
            }
        }
    }
    ~FileBench() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }

    std::string file(const char* name) const { return (folder / name).string(); }
};

// Writes `bytes` to `path` in one call, by way of a temporary name renamed on close as the
// host's file state does.
void rawWrite(const std::string& path, const std::vector<char>& bytes) {
    const std::string temporary = path + ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out) return;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    std::rename(temporary.c_str(), path.c_str());
}

std::vector<char> rawRead(const std::string& path) {
    std::vector<char> bytes(static_cast<std::size_t>(std::filesystem::file_size(path)));
    if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
        const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
        bytes.resize(got);
        std::fclose(in);
    }
    return bytes;
}

void reportRate(benchmark::State& state, const FloorTiming& t, double bytes) {
    const double n = static_cast<double>(t.iterations);
    state.counters["MB"] = bytes / 1e6;
    state.counters["MB_per_s"] = bytes * n / t.measured / 1e6;
    state.counters["floor_MB_per_s"] = bytes * n / t.floor / 1e6;
    state.counters["x_floor"] = t.measured / t.floor;  // times slower than the raw transfer
}

// MB/s of writeParticleMovements, against a raw write of the file it wrote.
void BM_WriteVlp(benchmark::State& state) {
    FileBench bench;
    const std::string path = bench.file("bench.vlp");
    const std::string rawPath = bench.file("raw.bin");
    FloorTiming t;
    std::vector<char> bytes;
    bool ok = true;
    for (auto _ : state) {
        t.measured += secondsOf([&] { ok = ok && writeParticleMovements(bench.emitter, path.c_str()) == FileOutcome::done; });
        state.PauseTiming();
        if (bytes.empty()) bytes = rawRead(path);
        t.floor += secondsOf([&] { rawWrite(rawPath, bytes); });
        ++t.iterations;
        state.ResumeTiming();
    }
    if (!ok) state.SkipWithError("the .vlp could not be written");
    reportRate(state, t, static_cast<double>(bytes.size()));
}
BENCHMARK(BM_WriteVlp)->Unit(benchmark::kMillisecond)->Iterations(3);

// MB/s of readParticleMovements (frames and particles rebuilt for a player), against a raw
// read of the same file; `gradient:1` bakes with a colour gradient of three keys, which the
// read colours its particles from.
void BM_ReadVlp(benchmark::State& state) {
    FileBench bench;
    if (state.range(0) == 1) {
        bench.emitter.useColorGradient = 1;
        bench.emitter.colorMixing = 1;
        bench.emitter.gradient = std::make_unique<ColorKey>();
        bench.emitter.gradient->red = 1.0;
        bench.emitter.gradient->addKey(0.4)->green = 0.8;
        bench.emitter.gradient->addKey(1.0)->blue = 0.5;
    }
    const std::string path = bench.file("bench.vlp");
    if (writeParticleMovements(bench.emitter, path.c_str()) != FileOutcome::done) {
        state.SkipWithError("the .vlp could not be written");
        return;
    }
    const double bytes = static_cast<double>(std::filesystem::file_size(path));
    FloorTiming t;
    std::int32_t frames = 0;
    MovementsRead read;
    for (auto _ : state) {
        t.measured += secondsOf([&] { read = readParticleMovements(path.c_str(), 0); });
        state.PauseTiming();
        frames = read.framesRead;
        read = MovementsRead{};  // the frames read are released outside the figure
        t.floor += secondsOf([&] { benchmark::DoNotOptimize(rawRead(path).data()); });
        ++t.iterations;
        state.ResumeTiming();
    }
    if (frames != kFrames) state.SkipWithError("the .vlp did not read back whole");
    reportRate(state, t, bytes);
    state.counters["frames"] = frames;
}
BENCHMARK(BM_ReadVlp)->ArgName("gradient")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace veltra::bench

BENCHMARK_MAIN();
