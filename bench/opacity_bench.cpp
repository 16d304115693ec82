// The opacity texture at scale: one emitter's frame of 20,000 particles spread through a cube
// of 2 scene units, "Particle Range" 0.1 (the default). Each shaded point visits the particles
// of the grid cells around it (the texture's particle index, built once per frame), against the
// plain scan of every particle (per-axis rejection before the square root, early exit at
// opacity 1) and the floor of that scan.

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

// One shaded point's access, in value or colour mode.
LWTextureAccess accessAt(const Vector3& x, bool colour) {
    LWTextureAccess access{};
    access.wPos[0] = x.x;
    access.wPos[1] = x.y;
    access.wPos[2] = x.z;
    access.flags = colour ? LWTXTRA_COLOR : 0u;
    return access;
}

// Time per shaded point, value mode (opacity) or colour mode: the indexed texture, the plain
// scan and the scan's floor, interleaved.
void BM_OpacityPoint(benchmark::State& state, bool colour) {
    BenchHost::resetModuleState();
    const ParticleBlock& block = particleFrame();
    OpacityTexture texture = textureOnEmitter();
    const std::vector<Vector3> points = shadedPoints();
    FloorTiming point;
    double plainSeconds = 0.0;
    double buildSeconds = 0.0;
    double sum = 0.0;
    double plainSum = 0.0;
    for (auto _ : state) {
        // A new frame: the index is built again, by the first evaluation, outside the timing
        // (build_ms; the render below pays for its build).
        state.PauseTiming();
        texture.particleIndex.release();
        buildSeconds += secondsOf([&] {
            LWTextureAccess access = accessAt(points.front(), colour);
            benchmark::DoNotOptimize(evaluateOpacity(texture, access));
        });
        state.ResumeTiming();
        point.measured += secondsOf([&] {
            for (const Vector3& x : points) {
                LWTextureAccess access = accessAt(x, colour);
                sum += evaluateOpacity(texture, access) + access.txColor[0];
            }
        });
        state.PauseTiming();
        plainSeconds += secondsOf([&] {
            for (const Vector3& x : points) {
                LWTextureAccess access = accessAt(x, colour);
                plainSum += evaluateOpacityByScan(texture, access) + access.txColor[0];
            }
        });
        point.floor += secondsOf([&] {
            for (const Vector3& x : points) benchmark::DoNotOptimize(scanFloor(block, x));
        });
        point.iterations += static_cast<std::int64_t>(points.size());
        state.ResumeTiming();
    }
    // The sums are reported, so the evaluations cannot be left out; they must be equal.
    point.report(state, "us_per_point", 1e6);
    const double n = static_cast<double>(point.iterations);
    state.counters["plain_us_per_point"] = plainSeconds / n * 1e6;
    state.counters["x_faster_than_plain"] = point.measured > 0.0 ? plainSeconds / point.measured : 0.0;
    state.counters["build_ms"] = buildSeconds / static_cast<double>(state.iterations()) * 1e3;
    state.counters["particles"] = kParticles;
    state.counters["mean_value"] = sum / n;
    state.counters["same_as_plain"] = sum == plainSum ? 1.0 : 0.0;
    BenchHost::resetModuleState();
}
BENCHMARK_CAPTURE(BM_OpacityPoint, value, false)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_OpacityPoint, colour, true)->Unit(benchmark::kMillisecond)->Iterations(5);

// A 256 × 256 render of the opacity: one shaded point per pixel on the plane z = 0 through the
// middle of the cloud (the index built once for the render), against the plain scan per pixel
// and its floor (both timed over 16 rows, scaled to 256).
void BM_OpacityRender256(benchmark::State& state) {
    BenchHost::resetModuleState();
    const ParticleBlock& block = particleFrame();
    OpacityTexture texture = textureOnEmitter();
    auto pixelPoint = [](int row, int column) {
        return Vector3(-1.0 + 2.0 * (column + 0.5) / kRenderSide, 1.0 - 2.0 * (row + 0.5) / kRenderSide, 0.0);
    };
    std::vector<float> picture(static_cast<std::size_t>(kRenderSide * kRenderSide));
    FloorTiming render;
    double plainSeconds = 0.0;
    bool same = true;
    for (auto _ : state) {
        texture.particleIndex.release();
        render.measured += secondsOf([&] {
            for (int row = 0; row < kRenderSide; ++row) {
                for (int column = 0; column < kRenderSide; ++column) {
                    LWTextureAccess access = accessAt(pixelPoint(row, column), false);
                    picture[static_cast<std::size_t>(row * kRenderSide + column)] =
                        static_cast<float>(evaluateOpacity(texture, access));
                }
            }
            benchmark::DoNotOptimize(picture.data());
        });
        state.PauseTiming();
        plainSeconds += secondsOf([&] {
                            for (int row = 0; row < kRenderFloorRows; ++row) {
                                for (int column = 0; column < kRenderSide; ++column) {
                                    LWTextureAccess access = accessAt(pixelPoint(row, column), false);
                                    const float v = static_cast<float>(evaluateOpacityByScan(texture, access));
                                    same = same && v == picture[static_cast<std::size_t>(row * kRenderSide + column)];
                                }
                            }
                        }) *
                        (kRenderSide / kRenderFloorRows);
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
    const double n = static_cast<double>(render.iterations);
    state.counters["plain_ms_per_render"] = plainSeconds / n * 1e3;
    state.counters["x_faster_than_plain"] = render.measured > 0.0 ? plainSeconds / render.measured : 0.0;
    state.counters["us_per_pixel"] = render.measured / n / (kRenderSide * kRenderSide) * 1e6;
    state.counters["mean_opacity"] = covered / static_cast<double>(picture.size());
    state.counters["same_as_plain"] = same ? 1.0 : 0.0;
    BenchHost::resetModuleState();
}
BENCHMARK(BM_OpacityRender256)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace veltra::bench

BENCHMARK_MAIN();
