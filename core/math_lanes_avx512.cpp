// The lanes of core/math.h for AVX-512. This file alone is compiled with -mavx512f -mavx512dq
// -mavx512vl -mavx512bw (and only for x86-64), so the kernels' packs of kLanes doubles are one
// 512-bit register each; it is only called where math::laneSetRuns(LaneSet::avx512). Both entry
// points inline everything they use (flatten), so that no function compiled here can stand in
// for the baseline's copy of it elsewhere.
// GCC 12 warns that the AVX-512 conversion intrinsics read an uninitialised register (their
// "undefined" pass-through operand, GCC bug 105593); the same kernels compiled for the baseline
// keep the warning on.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "core/math_kernels.h"

#if VELTRA_LANES_AVX512
namespace veltra::math::avx512 {

[[gnu::flatten]] void sincosLanes(const double* x, double* sine, double* cosine, std::uint8_t* ordinary) {
    sincosLanesOf(x, sine, cosine, ordinary);
}

[[gnu::flatten]] void atan2Lanes(const double* y, const double* x, double* angle, std::uint8_t* ordinary) {
    atan2LanesOf(y, x, angle, ordinary);
}

}  // namespace veltra::math::avx512
#endif
