// The module's own sine, cosine, arc tangent and cube root (core/math.h) beside the C
// library's, in nanoseconds per call, on the arguments the vortex field gives them: angles in
// [−π, π] (the turn of a ring's cross-section and the swirl's angle) and directions with
// components in [−1, 1]; and on angles up to 1e5 (the short reduction) and beyond 1e20 (the
// long one). The C library's figure is the floor: x_glibc is the module's time over it. And the
// lanes (math::sincosLanes, math::atan2Lanes) per argument against the functions called alone,
// in each lane set.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/math.h"

namespace veltra::bench {
namespace {

constexpr int kArguments = 1 << 14;

std::vector<double> uniform(double lo, double hi, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> d(lo, hi);
    std::vector<double> v(kArguments);
    for (double& x : v) x = d(engine);
    return v;
}

// Seconds of `passes` passes of f over the arguments.
template <class F>
double timed(int passes, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int p = 0; p < passes; ++p) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both functions over the same arguments, interleaved pass by pass; the sum of the results
// keeps every call.
template <class Ours, class Theirs>
void compare(benchmark::State& state, const std::vector<double>& xs, const std::vector<double>& ys, Ours ours,
             Theirs theirs) {
    double mine = 0.0, glibc = 0.0;
    std::int64_t calls = 0;
    for (auto _ : state) {
        double sum = 0.0;
        mine += timed(1, [&] {
            for (int i = 0; i < kArguments; ++i) sum += ours(xs[static_cast<std::size_t>(i)], ys[static_cast<std::size_t>(i)]);
        });
        glibc += timed(1, [&] {
            for (int i = 0; i < kArguments; ++i) sum += theirs(xs[static_cast<std::size_t>(i)], ys[static_cast<std::size_t>(i)]);
        });
        benchmark::DoNotOptimize(sum);
        calls += kArguments;
    }
    const double n = static_cast<double>(calls);
    state.counters["ns_per_call"] = mine / n * 1e9;
    state.counters["glibc_ns_per_call"] = glibc / n * 1e9;
    state.counters["x_glibc"] = glibc > 0.0 ? mine / glibc : 0.0;
}

const std::vector<double>& angles() {
    static const std::vector<double> v = uniform(-3.141592653589793, 3.141592653589793, 1);
    return v;
}
const std::vector<double>& components(std::uint64_t seed) {
    static const std::vector<double> a = uniform(-1.0, 1.0, 2), b = uniform(-1.0, 1.0, 3);
    return seed == 0 ? a : b;
}
const std::vector<double>& medium() {
    static const std::vector<double> v = uniform(-1e5, 1e5, 4);
    return v;
}
const std::vector<double>& huge() {
    static const std::vector<double> v = uniform(1e20, 1e300, 5);
    return v;
}
const std::vector<double>& volumes() {
    static const std::vector<double> v = uniform(1e-6, 1e3, 6);
    return v;
}

void BM_Sin(benchmark::State& state) {
    compare(state, angles(), angles(), [](double x, double) { return math::sin(x); },
            [](double x, double) { return std::sin(x); });
}
void BM_Cos(benchmark::State& state) {
    compare(state, angles(), angles(), [](double x, double) { return math::cos(x); },
            [](double x, double) { return std::cos(x); });
}
void BM_Sincos(benchmark::State& state) {
    compare(
        state, angles(), angles(),
        [](double x, double) {
            double s, c;
            math::sincos(x, s, c);
            return s + c;
        },
        [](double x, double) {
            double s, c;
            ::sincos(x, &s, &c);
            return s + c;
        });
}
void BM_SinMedium(benchmark::State& state) {
    compare(state, medium(), medium(), [](double x, double) { return math::sin(x); },
            [](double x, double) { return std::sin(x); });
}
void BM_SinHuge(benchmark::State& state) {
    compare(state, huge(), huge(), [](double x, double) { return math::sin(x); },
            [](double x, double) { return std::sin(x); });
}
void BM_Atan2(benchmark::State& state) {
    compare(state, components(0), components(1), [](double y, double x) { return math::atan2(y, x); },
            [](double y, double x) { return std::atan2(y, x); });
}
void BM_Cbrt(benchmark::State& state) {
    compare(state, volumes(), volumes(), [](double x, double) { return math::cbrt(x); },
            [](double x, double) { return std::cbrt(x); });
}
// The lanes the vortex field uses: math::kLanes arguments a call, per argument, in the lane set
// of the benchmark's argument (0 baseline, 1 AVX-512; skipped where this CPU lacks it).
template <class Lanes, class Alone>
void compareLanes(benchmark::State& state, Lanes lanes, Alone alone) {
    const math::LaneSet chosen = math::laneSet();
    const auto set = static_cast<math::LaneSet>(state.range(0));
    if (!math::useLaneSet(set)) {
        state.SkipWithError("this CPU does not run the lane set");
        for (auto _ : state) {
        }
        return;
    }
    const std::vector<double>& xs = angles();
    const std::vector<double>& ys = components(0);
    std::vector<double> a(kArguments), b(kArguments);
    std::vector<std::uint8_t> done(kArguments);
    double mine = 0.0, single = 0.0;
    std::int64_t calls = 0;
    for (auto _ : state) {
        mine += timed(1, [&] {
            for (int i = 0; i < kArguments; i += math::kLanes) lanes(&xs[i], &ys[i], &a[i], &b[i], &done[i]);
        });
        single += timed(1, [&] {
            for (int i = 0; i < kArguments; ++i) alone(xs[i], ys[i], a[i], b[i]);
        });
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        calls += kArguments;
    }
    const double n = static_cast<double>(calls);
    state.counters["ns_per_argument"] = mine / n * 1e9;
    state.counters["alone_ns_per_argument"] = single / n * 1e9;
    state.counters["x_alone"] = single > 0.0 ? mine / single : 0.0;
    math::useLaneSet(chosen);
}
void BM_SincosLanes(benchmark::State& state) {
    compareLanes(
        state, [](const double* x, const double*, double* s, double* c, std::uint8_t* d) { math::sincosLanes(x, s, c, d); },
        [](double x, double, double& s, double& c) { math::sincos(x, s, c); });
}
void BM_Atan2Lanes(benchmark::State& state) {
    compareLanes(
        state, [](const double* x, const double* y, double* a, double*, std::uint8_t* d) { math::atan2Lanes(y, x, a, d); },
        [](double x, double y, double& a, double&) { a = math::atan2(y, x); });
}

BENCHMARK(BM_Sin)->Iterations(400);
BENCHMARK(BM_Cos)->Iterations(400);
BENCHMARK(BM_Sincos)->Iterations(400);
BENCHMARK(BM_SinMedium)->Iterations(400);
BENCHMARK(BM_SinHuge)->Iterations(100);
BENCHMARK(BM_Atan2)->Iterations(400);
BENCHMARK(BM_Cbrt)->Iterations(400);
BENCHMARK(BM_SincosLanes)->ArgName("set")->Arg(0)->Arg(1)->Iterations(400);
BENCHMARK(BM_Atan2Lanes)->ArgName("set")->Arg(0)->Arg(1)->Iterations(400);

}  // namespace
}  // namespace veltra::bench

BENCHMARK_MAIN();
