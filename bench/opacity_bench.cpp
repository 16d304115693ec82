// The opacity texture at scale: one emitter's frame of 20,000 particles spread through a cube
// of 2 scene units, "Particle Range" 0.1 (the default). Each shaded point scans the frame's
// particles linearly, with a per-axis rejection before the square root and an early exit once
// the opacity reaches 1.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/bench_host.h"

namespace veltra::bench {
namespace {

constexpr std::int32_t kParticles = 20000;
constexpr std::int32_t kFrame = 12;
constexpr int kRenderSide = 256;
constexpr std::size_t kPoints = 4096;  // shaded points per iteration of the per-point figure
// The render's floor reads every particle for every pixel; it is timed over the first
// kRenderFloorRows rows and scaled to the whole picture (its cost is the same per pixel).
constexpr int kRenderFloorRows = 16;

LWItemID emitterItem() { return reinterpret_cast<LWItemID>(0x1000); }

// The shared chain holding the emitter's frame kFrame: particles uniform in the cube −1..1 with
// opacities uniform in 0..1 and a colour each; the texture reads that frame.
const ParticleBlock& particleFrame() {
    simulationStore.frameChain = std::make_unique<FrameNode>(kFrame);
    ParticleBlock* block = simulationStore.frameChain->appendBlock(emitterItem(), kParticles);
    std::mt19937 random(777);
    std::uniform_real_distribution<double> inside(-1.0, 1.0);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::int32_t i = 0; i < kParticles; ++i) {
        Particle& p = block->particles[i];
        p.position = {inside(random), inside(random), inside(random)};
        p.color = {unit(random), unit(random), unit(random), unit(random)};
        p.id = i;
        p.lifeSpan = 70;
        p.age = 30;
    }
    textureState.textureFrame = kFrame;
    return *block;
}

std::vector<Vector3> shadedPoints() {
    std::mt19937 random(4242);
    std::uniform_real_distribution<double> inside(-1.0, 1.0);
    std::vector<Vector3> points(kPoints);
    for (Vector3& p : points) p = {inside(random), inside(random), inside(random)};
    return points;
}

// The floor of one point: the squared distance to every particle of the same array.
double scanFloor(const ParticleBlock& block, const Vector3& point) {
    double sum = 0.0;
    for (std::int32_t i = 0; i < block.count; ++i) {
        const Vector3 d = point - block.particles[i].position;
        sum += dot(d, d);
    }
    return sum;
}

OpacityTexture textureOnEmitter() {
    OpacityTexture texture;
    texture.dataItem = emitterItem();
    texture.particleRange = 0.1;
    return texture;
}

// Time per shaded point, value mode (opacity) or colour mode, against the plain scan.
void BM_OpacityPoint(benchmark::State& state, bool colour) {
    BenchHost::resetModuleState();
    const ParticleBlock& block = particleFrame();
    const OpacityTexture texture = textureOnEmitter();
    const std::vector<Vector3> points = shadedPoints();
    FloorTiming point;
    double sum = 0.0;
    for (auto _ : state) {
        point.measured += secondsOf([&] {
            for (const Vector3& x : points) {
                LWTextureAccess access{};
                access.wPos[0] = x.x;
                access.wPos[1] = x.y;
                access.wPos[2] = x.z;
                access.flags = colour ? LWTXTRA_COLOR : 0u;
                sum += evaluateOpacity(texture, access) + access.txColor[0];
            }
        });
        state.PauseTiming();
        point.floor += secondsOf([&] {
            for (const Vector3& x : points) benchmark::DoNotOptimize(scanFloor(block, x));
        });
        point.iterations += static_cast<std::int64_t>(points.size());
        state.ResumeTiming();
    }
    // The sum is reported, so the evaluations cannot be left out.
    point.report(state, "us_per_point", 1e6);
    state.counters["particles"] = kParticles;
    state.counters["mean_value"] = sum / static_cast<double>(point.iterations);
    BenchHost::resetModuleState();
}
BENCHMARK_CAPTURE(BM_OpacityPoint, value, false)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_OpacityPoint, colour, true)->Unit(benchmark::kMillisecond)->Iterations(5);

// A 256 × 256 render of the opacity: one shaded point per pixel on the plane z = 0 through the
// middle of the cloud, against the plain scan per pixel.
void BM_OpacityRender256(benchmark::State& state) {
    BenchHost::resetModuleState();
    const ParticleBlock& block = particleFrame();
    const OpacityTexture texture = textureOnEmitter();
    auto pixelPoint = [](int row, int column) {
        return Vector3(-1.0 + 2.0 * (column + 0.5) / kRenderSide, 1.0 - 2.0 * (row + 0.5) / kRenderSide, 0.0);
    };
    std::vector<float> picture(static_cast<std::size_t>(kRenderSide * kRenderSide));
    FloorTiming render;
    for (auto _ : state) {
        render.measured += secondsOf([&] {
            for (int row = 0; row < kRenderSide; ++row) {
                for (int column = 0; column < kRenderSide; ++column) {
                    const Vector3 x = pixelPoint(row, column);
                    LWTextureAccess access{};
                    access.wPos[0] = x.x;
                    access.wPos[1] = x.y;
                    access.wPos[2] = x.z;
                    picture[static_cast<std::size_t>(row * kRenderSide + column)] =
                        static_cast<float>(evaluateOpacity(texture, access));
                }
            }
            benchmark::DoNotOptimize(picture.data());
        });
        state.PauseTiming();
        render.floor += secondsOf([&] {
                            for (int row = 0; row < kRenderFloorRows; ++row) {
                                for (int column = 0; column < kRenderSide; ++column) {
                                    benchmark::DoNotOptimize(scanFloor(block, pixelPoint(row, column)));
                                }
                            }
                        }) *
                        (kRenderSide / kRenderFloorRows);
        ++render.iterations;
        state.ResumeTiming();
    }
    double covered = 0.0;
    for (float v : picture) covered += v;
    render.report(state, "ms_per_render", 1e3);
    state.counters["us_per_pixel"] = render.measured / static_cast<double>(render.iterations) /
                                     (kRenderSide * kRenderSide) * 1e6;
    state.counters["mean_opacity"] = covered / static_cast<double>(picture.size());
    BenchHost::resetModuleState();
}
BENCHMARK(BM_OpacityRender256)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace veltra::bench

BENCHMARK_MAIN();
