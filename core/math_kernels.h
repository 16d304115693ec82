#pragma once
// The kernels of the module's sine, cosine and arc tangent, written once for a double and for a
// pack of lanes (std::experimental::simd: the same IEEE operation on every lane), so that the
// functions of core/math.h and every lane set answer the same bits.
//
// Every line is plain double arithmetic evaluated as written: a + b + c means (a + b) + c, and
// the compiler may neither fuse nor reorder it (-ffp-contract=off, no -ffast-math). Several
// steps rely on that to be exact: the error-free sums and products below, and the subtractions
// marked "exact" (Sterbenz: a − b is exact when b / 2 ≤ a ≤ 2b). Vector width changes none of
// it: a lane of a 512-bit register rounds exactly as a lone double does.
//
// Each translation unit that includes this header is compiled for one instruction set (see
// math::LaneSet) and keeps its own copy of everything here, in an unnamed namespace: a copy
// shared between two of them could run one set's instructions on a CPU that has only the other.

#include <bit>
#include <cstdint>
#include <experimental/simd>

#include "core/math.h"

namespace veltra::math {

namespace {

namespace stdx = std::experimental;
// kLanes doubles side by side, as this translation unit's instruction set holds them best: one
// 512-bit register under AVX-512, a fixed-size pack of narrower registers otherwise.
using Lanes = stdx::simd<double, stdx::simd_abi::deduce_t<double, kLanes>>;
using LaneMask = Lanes::mask_type;
using LaneInts = stdx::rebind_simd_t<int, Lanes>;
static_assert(Lanes::size() == kLanes && LaneInts::size() == kLanes);

// ---- Exact building blocks -----------------------------------------------------------------

// s + e = a + b exactly, s = a + b rounded (Knuth).
template <class T>
inline void twoSum(T a, T b, T& s, T& e) {
    s = a + b;
    const T bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

// The same when |a| ≥ |b| (or a is 0), in three operations (Dekker).
template <class T>
inline void fastTwoSum(T a, T b, T& s, T& e) {
    s = a + b;
    e = b - (s - a);
}

// a = hi + lo with hi holding the upper 26 bits of the significand (Veltkamp): products of
// halves are exact. For |a| below 2^996.
template <class T>
inline void split(T a, T& hi, T& lo) {
    const T c = 134217729.0 * a;  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}

// p + e = a × b exactly, p = a × b rounded (Dekker), without a fused multiply-add. For operands
// and products well inside the normal range.
template <class T>
inline void twoProduct(T a, T b, T& p, T& e) {
    p = a * b;
    T ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

inline std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }
inline double magnitude(double x) { return std::bit_cast<double>(bitsOf(x) & 0x7fffffffffffffffull); }
inline bool negative(double x) { return (bitsOf(x) >> 63) != 0; }

// The same on lanes, and what differs between a double and lanes: choosing by a condition,
// whole-number conversions (truncating), the table lookup.
inline Lanes magnitude(const Lanes& x) { return stdx::abs(x); }
inline LaneMask negative(const Lanes& x) { return stdx::signbit(x); }
inline double select(bool m, double a, double b) { return m ? a : b; }
inline Lanes select(const LaneMask& m, const Lanes& a, const Lanes& b) {
    Lanes r = b;
    stdx::where(m, r) = a;
    return r;
}
inline int truncated(double x) { return static_cast<int>(x); }
inline LaneInts truncated(const Lanes& x) { return stdx::static_simd_cast<LaneInts>(x); }
inline double widened(int k) { return static_cast<double>(k); }
inline Lanes widened(const LaneInts& k) { return stdx::static_simd_cast<Lanes>(k); }

// ---- Argument reduction modulo π/2 ---------------------------------------------------------

// π/2 = P1 + P2 + P3 + P4 to 152 bits: P1, P2 and P3 have at most 33 significant bits, so
// their products with a whole number below 2^20 are exact.
constexpr double kP1 = 0x1.921fb544p+0;
constexpr double kP2 = 0x1.0b4611a6p-34;
constexpr double kP3 = 0x1.3198a2ep-69;
constexpr double kP4 = 0x1.b839a252049c1p-104;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kHalfPiHi = 0x1.921fb54442d18p+0;  // π/2 = hi + lo to 107 bits
constexpr double kHalfPiLo = 0x1.1a62633145c07p-54;
constexpr double kQuarterPi = 0x1.921fb54442d18p-1;  // π/4 rounded
constexpr double kMediumLimit = 0x1.921fb54442d18p+20;  // 2^20 × π/2: the end of the short reduction
constexpr double kRoundingShift = 0x1.8p52;  // adding and subtracting it rounds to a whole number
// x = n × π/2 + (hi + lo) for |x| below 2^20 × π/2, n the nearest whole number to x × 2/π;
// answers n. n × P1, n × P2 and n × P3 are exact; x − n × P1 is exact (Sterbenz) for n ≥ 1.
// The rest is summed without error but for the last, smallest term.
template <class T>
inline T shortReduction(T x, T& hi, T& lo) {
    const T n = (x * kTwoOverPi + kRoundingShift) - kRoundingShift;
    const T t = x - n * kP1;
    T s1, e1, s2, e2;
    twoSum(t, T(-(n * kP2)), s1, e1);
    twoSum(s1, T(-(n * kP3)), s2, e2);
    const T rest = (e1 + e2) - n * kP4;
    twoSum(s2, rest, hi, lo);
    return n;
}


// ---- Kernels on |x| ≤ π/4 (plus the reduction's rounding), x + y the argument -----------

// Taylor coefficients, each the correctly rounded double of its fraction: on |x| ≤ π/4 the
// series of sine to x^17 and of cosine to x^18 are within 2^−62 of the functions, far below
// the arithmetic's own rounding.
constexpr double kS3 = -1.0 / 6.0;
constexpr double kS5 = 1.0 / 120.0;
constexpr double kS7 = -1.0 / 5040.0;
constexpr double kS9 = 1.0 / 362880.0;
constexpr double kS11 = -1.0 / 39916800.0;
constexpr double kS13 = 1.0 / 6227020800.0;
constexpr double kS15 = -1.0 / 1307674368000.0;
constexpr double kS17 = 1.0 / 355687428096000.0;
constexpr double kC4 = 1.0 / 24.0;
constexpr double kC6 = -1.0 / 720.0;
constexpr double kC8 = 1.0 / 40320.0;
constexpr double kC10 = -1.0 / 3628800.0;
constexpr double kC12 = 1.0 / 479001600.0;
constexpr double kC14 = -1.0 / 87178291200.0;
constexpr double kC16 = 1.0 / 20922789888000.0;
constexpr double kC18 = -1.0 / 6402373705728000.0;

// sin(x + y) = sin x + y cos x + O(y²): x + x³ p(x²) + y (1 − x²/2).
// Without branches, so that the lanes below can run it side by side: below 2^−27 the result is
// x (to a quarter unit, keeping −0) or x + y, chosen after the general one is computed.
template <class T>
inline T sinKernel(T x, T y) {
    T zh, zl;
    twoProduct(x, x, zh, zl);
    const T z = zh;
    const T p =
        kS5 + z * (kS7 + z * (kS9 + z * (kS11 + z * (kS13 + z * (kS15 + z * kS17)))));
    // x³/6 carried with x² to twice the precision: the largest term after x.
    const T cube = x * zh;
    const T tail = (cube * kS3 + x * zl * kS3) + cube * z * p;
    const T general = x + (tail + (y - 0.5 * z * y));
    const T tiny = select(y == 0.0, x, T(x + y));
    return select(magnitude(x) < 0x1p-27, tiny, general);
}

// cos(x + y) = cos x − y sin x + O(y²): 1 − x²/2 + x⁴ q(x²) − x y, with 1 − x²/2 to twice
// the precision.
template <class T>
inline T cosKernel(T x, T y) {
    T zh, zl;
    twoProduct(x, x, zh, zl);
    const T z = zh;
    const T q =
        kC4 + z * (kC6 + z * (kC8 + z * (kC10 + z * (kC12 + z * (kC14 + z * (kC16 + z * kC18))))));
    const T half = 0.5 * zh;        // exact
    const T w = 1.0 - half;
    const T wErr = (1.0 - w) - half;  // exact: 1 − w and w's rounding error
    const T general = w + ((wErr - 0.5 * zl) + (z * z * q - x * y));
    return select(magnitude(x) < 0x1p-27, T(1.0 - x * y), general);
}

// ---- Arc tangent ----------------------------------------------------------------------------

// atan(k/16) = hi + lo to 107 bits, k = 0 .. 16.
constexpr double kAtanOfSixteenths[17][2] = {
    {0x0p+0, 0x0p+0},
    {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
    {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
    {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
    {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {0x1.0657e94db30dp-1, -0x1.d5b495f6349e6p-56},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
    {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};
constexpr double kPiHi = 0x1.921fb54442d18p+1;  // π = hi + lo to 107 bits
constexpr double kPiLo = 0x1.1a62633145c07p-53;
constexpr double kThreeQuarterPi = 0x1.2d97c7f3321d2p+1;  // 3π/4 rounded

// atan(v) − v for |v| ≤ 1/32 + a little: the series −v³/3 + v⁵/5 − ... to v¹³, within
// 2^−73 of the function relative to v.
template <class T>
inline T atanTail(T v) {
    const T z = v * v;
    const T q = -1.0 / 3.0 +
                     z * (1.0 / 5.0 + z * (-1.0 / 7.0 + z * (1.0 / 9.0 + z * (-1.0 / 11.0 + z * (1.0 / 13.0)))));
    return v * z * q;
}

// atan(uh + ul) = hi + lo for 0 ≤ uh ≤ 1, |ul| ≤ ulp(uh): with c = k/16 the nearest sixteenth,
// atan u = atan c + atan((u − c) / (1 + u c)), the quotient carried to twice the precision.
inline double atanOfSixteenth(int k, int part) { return kAtanOfSixteenths[k][part]; }
inline Lanes atanOfSixteenth(const LaneInts& k, int part) {
    return Lanes([&](auto i) { return kAtanOfSixteenths[k[i]][part]; });
}

template <class T>
inline void atanReduced(T uh, T ul, T& hi, T& lo) {
    // Without branches (both forms computed, one chosen) so that lanes can share it.
    const auto k = truncated(T(uh * 16.0 + 0.5));
    const T c = widened(k) * 0.0625;
    const auto first = c == 0.0;  // k = 0
    T nh, nl;
    twoSum(T(uh - c), ul, nh, nl);  // uh − c exact (Sterbenz: c ≥ 1/16, |uh − c| ≤ 1/32)
    T ph, pl, dh, dl;
    twoProduct(uh, c, ph, pl);
    fastTwoSum(T(1.0), ph, dh, dl);
    dl = dl + (pl + ul * c);
    const T vh = nh / dh;
    T qh, ql;
    twoProduct(vh, dh, qh, ql);
    const T vl = ((((nh - qh) - ql) + nl) - vh * dl) / dh;  // nh − qh exact
    const T tail = atanTail(select(first, uh, vh));
    T s, e;
    fastTwoSum(atanOfSixteenth(k, 0), vh, s, e);
    T h0, l0;  // below 1/32: the series alone
    fastTwoSum(uh, T(ul + tail), h0, l0);
    hi = select(first, h0, s);
    lo = select(first, l0, T(e + (atanOfSixteenth(k, 1) + (vl + tail))));
}

// atan(a / b) = hi + lo for 0 < a ≤ b, the quotient carried to twice the precision. The
// scaling by a power of two that atan2 applies first changes none of its bits (every step
// scales exactly) as long as a and b lie between 2^−500 and 2^500 apart from it.
template <class T>
inline void atanOfQuotient(T a, T b, T& hi, T& lo) {
    const T uh = a / b;
    T ph, pl;
    twoProduct(uh, b, ph, pl);
    const T ul = ((a - ph) - pl) / b;  // a − ph exact
    atanReduced(uh, ul, hi, lo);
}

// The angle of atan2 from the arc tangent of the smaller magnitude over the larger: turned
// into the right octant to twice the precision, rounded once, signed.
template <class T, class M>
inline T octantAngle(T ah, T al, M steep, M xNegative, M yNegative) {
    T s = ah, e = al;
    T s1, t1;
    twoSum(T(kHalfPiHi), T(-s), s1, t1);  // π/2 − angle
    const T e1 = t1 + (kHalfPiLo - e);
    s = select(steep, s1, s);
    e = select(steep, e1, e);
    T s2, t2;
    twoSum(T(kPiHi), T(-s), s2, t2);  // π − angle
    const T e2 = t2 + (kPiLo - e);
    s = select(xNegative, s2, s);
    e = select(xNegative, e2, e);
    const T angle = s + e;
    return select(yNegative, T(-angle), angle);
}
// ---- Lanes ---------------------------------------------------------------------------------

// Where a pack of lanes spans several registers (the baseline's fixed-size packs), the lane
// kernels run best as functions of their own, everything inlined into them: fewer values are
// live at once in their callers. Where one register holds a pack (AVX-512), inlined.
#if defined(__AVX512F__)
#define VELTRA_LANE_KERNEL inline
#else
#define VELTRA_LANE_KERNEL [[gnu::noinline, gnu::flatten]] inline
#endif

// sincos of every lane whose |x| lies below 2^20 × π/2 (`ordinary`); the others answer
// meaningless values (their callers take math::sincos).
VELTRA_LANE_KERNEL void sincosOnLanes(const Lanes& v0, Lanes& sine, Lanes& cosine, LaneMask& ordinary) {
    const Lanes a = magnitude(v0);
    const LaneMask inRange = a < kMediumLimit;  // false for ±inf and NaN
    const Lanes v = select(inRange, v0, Lanes(0.0));
    // As the functions' reduction: up to π/4 the argument itself, beyond it the short one.
    Lanes hi, lo;
    const Lanes n = shortReduction(v, hi, lo);
    const LaneMask quarter = a <= kQuarterPi;
    hi = select(quarter, v, hi);
    lo = select(quarter, Lanes(0.0), lo);
    const Lanes quadrant = widened(LaneInts(truncated(select(quarter, Lanes(0.0), n)) & 3));
    const Lanes s = sinKernel(hi, lo), c = cosKernel(hi, lo);
    // As sincos()'s quadrants: odd ones swap the two, 2 and 3 negate the sine, 1 and 2 the
    // cosine.
    const LaneMask odd = quadrant == 1.0 || quadrant == 3.0;
    const Lanes sv = select(odd, c, s), cv = select(odd, s, c);
    sine = select(quadrant >= 2.0, Lanes(-sv), sv);
    cosine = select(quadrant == 1.0 || quadrant == 2.0, Lanes(-cv), cv);
    ordinary = inRange;
}

// atan2 of every lane whose magnitudes lie in [2^−500, 2^500], within 2^60 of each other
// (`ordinary`): there atan2's quotient path applies, whose scaling changes no bit. The others
// (zeros, infinities, NaN among them) answer meaningless values.
VELTRA_LANE_KERNEL void atan2OnLanes(const Lanes& vy, const Lanes& vx, Lanes& angle, LaneMask& ordinary) {
    const Lanes ay = magnitude(vy), ax = magnitude(vx);
    const LaneMask steep = ay > ax;
    const Lanes small = select(steep, ax, ay), large = select(steep, ay, ax);
    const LaneMask inRange = small >= 0x1p-500 && large <= 0x1p500 && large < small * 0x1p60;
    Lanes ah, al;
    atanOfQuotient(select(inRange, small, Lanes(1.0)), select(inRange, large, Lanes(1.0)), ah, al);
    angle = octantAngle(ah, al, steep, negative(vx), negative(vy));
    ordinary = inRange;
}

// The same through memory, kLanes doubles each, as math::sincosLanes and math::atan2Lanes.
inline void sincosLanesOf(const double* x, double* sine, double* cosine, std::uint8_t* ordinary) {
    Lanes s, c;
    LaneMask done;
    sincosOnLanes(Lanes(x, stdx::element_aligned), s, c, done);
    s.copy_to(sine, stdx::element_aligned);
    c.copy_to(cosine, stdx::element_aligned);
    for (int l = 0; l < kLanes; ++l) ordinary[l] = done[l] ? 1 : 0;
}

inline void atan2LanesOf(const double* y, const double* x, double* angle, std::uint8_t* ordinary) {
    Lanes a;
    LaneMask done;
    atan2OnLanes(Lanes(y, stdx::element_aligned), Lanes(x, stdx::element_aligned), a, done);
    a.copy_to(angle, stdx::element_aligned);
    for (int l = 0; l < kLanes; ++l) ordinary[l] = done[l] ? 1 : 0;
}

}  // namespace

// The lanes built for AVX-512 (F, DQ, VL, BW), in a translation unit of their own; only called
// where laneSetRuns(LaneSet::avx512).
namespace avx512 {
void sincosLanes(const double* x, double* sine, double* cosine, std::uint8_t* ordinary);
void atan2Lanes(const double* y, const double* x, double* angle, std::uint8_t* ordinary);
}  // namespace avx512

}  // namespace veltra::math
