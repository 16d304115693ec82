#pragma once

#include <cstdint>
// The module's own sine, cosine, arc tangent and cube root, for double.
//
// The simulation is defined to the last bit, on every machine: the C library's versions of
// these functions are not (their last bits differ between libraries, versions and even the CPU
// paths one library picks at run time). These are written in plain IEEE-754 double arithmetic
// (additions, multiplications, divisions, exact integer operations), with one fixed order of
// operations, no fused multiply-add (every target builds with -ffp-contract=off), no wider
// type and no table that depends on the machine: every IEEE-754 machine computes the same bits.
//
// Accuracy, measured against correctly rounded results (MPFR) on millions of arguments: under
// one unit in the last place everywhere, nearly always correctly rounded (the errors each
// function documents below come from its own tests). Special values follow the C standard's
// annex F: sin(±0) = ±0, cos(±0) = 1, sin and cos of ±inf are NaN, cbrt(±0) = ±0 and
// cbrt(±inf) = ±inf, NaN in gives NaN out, and atan2 keeps every sign and quadrant rule (see
// atan2).
namespace veltra::math {

// Sine and cosine of x radians, argument reduced exactly over the whole double range (the
// remainder of x modulo π/2 is computed from 1,200 bits of 2/π, so sin(1e300) is as accurate
// as sin(1)). Error at most 0.81 units in the last place, measured on 6 million arguments each
// (its tests assert 0.9).
double sin(double x);
double cos(double x);

// Both at once, bit for bit the same as sin(x) and cos(x): one argument reduction serves both.
void sincos(double x, double& sine, double& cosine);

// The angle of the point (x, y) from the positive x axis, in [−π, π], quadrant by the signs
// of both: atan2(±0, +0) = ±0, atan2(±0, −0) = ±π, atan2(±0, x < 0) = ±π, atan2(y ≠ 0, ±0) =
// ±π/2, atan2(±y, +inf) = ±0 and atan2(±y, −inf) = ±π for finite y, atan2(±inf, x) = ±π/2 for
// finite x, atan2(±inf, +inf) = ±π/4, atan2(±inf, −inf) = ±3π/4. Error under 0.51 units in
// the last place (the quotient y / x is carried to twice the precision).
double atan2(double y, double x);

// The real cube root: cbrt(−8) = −2, exact for every exact cube. Error under 0.51 units in
// the last place.
double cbrt(double x);

// The same several arguments at a time, for the hot loops: each of the kLanes lanes goes through
// exactly the operations of the function above, without branches, so that the compiler can
// keep the lanes side by side (in vector registers where it can) and every lane answers the
// same bits as the function called alone. The lanes cover the arguments the simulation gives
// them (sincos: |x| below 2^20 × π/2; atan2: both magnitudes between 2^−500 and 2^500, within
// 2^60 of each other); for any other lane `ordinary` is 0 and its answer meaningless: the
// caller computes it with the function above.
inline constexpr int kLanes = 8;
void sincosLanes(const double* x, double* sine, double* cosine, std::uint8_t* ordinary);
void atan2Lanes(const double* y, const double* x, double* angle, std::uint8_t* ordinary);

// The instruction sets the lanes are built for: the baseline every x86-64 (and any other
// machine) runs, and AVX-512 (F, DQ, VL, BW; x86-64 only), whose one register holds all kLanes
// lanes. Every set answers the same bits: the lanes' operations are the same IEEE operations
// whatever the register width. The lane calls of the module (here and in the vortex field) take
// the widest set the CPU runs, chosen once when they are first used.
enum class LaneSet { baseline, avx512 };
// Built where the compiler inlines: an unoptimised build would leave the library's inline
// functions the AVX-512 lanes use as functions of their own, compiled for AVX-512, that the
// linker could then take for the baseline's calls too. Such builds run the baseline alone.
#if defined(__x86_64__) && defined(__OPTIMIZE__)
#define VELTRA_LANES_AVX512 1
#else
#define VELTRA_LANES_AVX512 0
#endif
bool laneSetRuns(LaneSet set);
const char* laneSetName(LaneSet set);
LaneSet laneSet();
// Makes every lane call from now on take `set`, when this CPU runs it (answers whether it
// does): for the tests and benchmarks that compare the sets.
bool useLaneSet(LaneSet set);

}  // namespace veltra::math
