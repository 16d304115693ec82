#include "core/math.h"

#include <atomic>
#include <bit>
#include <cstdint>

#include "core/math_kernels.h"

// The kernels these functions share with the lanes are in core/math_kernels.h; here are the
// parts only a lone double takes: the long argument reduction, the special values, and the
// rare paths of atan2 and cbrt. Every line is plain double arithmetic evaluated as written.
namespace veltra::math {

namespace {

// 2^k for k in [−1022, 1023].
inline double powerOfTwo(int k) { return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52); }

inline bool notANumber(double x) { return x != x; }
inline bool finite(double x) { return magnitude(x) <= 0x1.fffffffffffffp+1023; }

// The unbiased exponent e of a finite non-zero x, 2^e ≤ |x| < 2^(e+1), subnormals included.
int exponentOf(double x) {
    const int biased = static_cast<int>((bitsOf(x) >> 52) & 0x7ff);
    if (biased != 0) return biased - 1023;
    return exponentOf(x * 0x1p54) - 54;  // exact: a subnormal times 2^54 is normal
}

// The binary digits of 2/π after the point, 32 a word, most significant first: word j holds
// the digits of weight 2^−(32j+1) to 2^−(32j+32). 37 words reach the largest double's needs.
constexpr std::uint32_t kTwoOverPiWords[] = {
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041, 0xfe5163ab, 0xdebbc561,
    0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c, 0xfe1deb1c, 0xb129a73e, 0xe88235f5, 0x2ebb4484,
    0xe99c7026, 0xb45f7e41, 0x3991d639, 0x835339f4, 0x9c845f8b, 0xbdf9283b, 0x1ff897ff, 0xde05980f,
    0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7, 0x4f463f66, 0x9e5fea2d, 0x7527bac7, 0xebe5f17b,
    0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1, 0x1f8d5d08, 0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d,
};

// The remainder of a finite |x| ≥ 2^20 × π/2 modulo π/2 (Payne and Hanek), as hi + lo, and
// the quadrant (the whole multiple of π/2, modulo 4). x = m × 2^E with m a 53-bit whole
// number; x × 2/π modulo 4 needs only the digits of 2/π from weight 2^−(E−1) on (the earlier
// ones give multiples of 4). Seven words of them times m leave at least 191 bits after the
// point, of which the first 138 are exact: the remainder of any double lies above 2^−62 times
// π/2, so at least 76 correct bits are left after the largest cancellation.
int reduceLarge(double x, double& hi, double& lo) {
    constexpr int kWords = 7;
    const std::uint64_t bits = bitsOf(x);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t m = (bits & 0xfffffffffffffull) | (1ull << 52);
    const int e = biased - 1075;
    const int first = e >= 2 ? (e - 2) / 32 : 0;
    const int point = 32 * (first + kWords) - e;  // bits after the point in the product

    // product = m × (the window of 2/π), little-endian 32-bit words, two zero words on top.
    std::uint32_t window[kWords];
    for (int i = 0; i < kWords; ++i) window[i] = kTwoOverPiWords[first + kWords - 1 - i];
    std::uint32_t product[kWords + 4] = {};
    const std::uint32_t limbs[2] = {static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(m >> 32)};
    for (int l = 0; l < 2; ++l) {
        std::uint64_t carry = 0;
        for (int i = 0; i < kWords; ++i) {
            const std::uint64_t t =
                static_cast<std::uint64_t>(window[i]) * limbs[l] + product[i + l] + carry;
            product[i + l] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        product[kWords + l] = static_cast<std::uint32_t>(carry);
    }
    // The 32 bits of the product from bit `low` up (bits below 0 are 0).
    auto bitsFrom = [&](int low) -> std::uint32_t {
        if (low <= -32) return 0;
        if (low < 0) return product[0] << (-low);
        const int w = low / 32, s = low % 32;
        if (s == 0) return product[w];
        return (product[w] >> s) | (product[w + 1] << (32 - s));
    };
    int quadrant = static_cast<int>(bitsFrom(point) & 3);
    // The five words after the point, most significant first.
    std::uint32_t fraction[5];
    for (int k = 0; k < 5; ++k) fraction[k] = bitsFrom(point - 32 * (k + 1));
    // A fraction of one half or more is taken from the next quadrant as its negative, so the
    // remainder lies within ±π/4: two's complement of the 160 bits.
    bool minus = false;
    if (fraction[0] & 0x80000000u) {
        minus = true;
        quadrant = (quadrant + 1) & 3;
        std::uint64_t borrow = 1;
        for (int k = 4; k >= 0; --k) {
            const std::uint64_t t = static_cast<std::uint64_t>(static_cast<std::uint32_t>(~fraction[k])) + borrow;
            fraction[k] = static_cast<std::uint32_t>(t);
            borrow = t >> 32;
        }
    }
    // The fraction's magnitude as a double-double: every word is exact, the sum error-free to
    // 106 bits of its leading digit.
    double fh = 0.0, fl = 0.0;
    double scale = 0x1p-32;
    for (int k = 0; k < 5; ++k) {
        const double term = static_cast<double>(fraction[k]) * scale;
        double s, err;
        twoSum(fh, term, s, err);
        fh = s;
        fl = fl + err;
        scale *= 0x1p-32;
    }
    fastTwoSum(fh, fl, fh, fl);
    // Times π/2.
    double p, err;
    twoProduct(fh, kHalfPiHi, p, err);
    err = err + (fh * kHalfPiLo + fl * kHalfPiHi);
    fastTwoSum(p, err, hi, lo);
    if (minus) {
        hi = -hi;
        lo = -lo;
    }
    return quadrant;
}

// The quadrant of a whole number n below 2^20 in magnitude: n modulo 4.
inline int quadrantOf(double n) { return static_cast<int>(n) & 3; }

// x = quadrant × π/2 + (hi + lo), |hi| at most a little above π/4, for finite x; the
// quadrant modulo 4.
int reduce(double x, double& hi, double& lo) {
    const double a = magnitude(x);
    if (a <= kQuarterPi) {
        hi = x;
        lo = 0.0;
        return 0;
    }
    if (a < kMediumLimit) return quadrantOf(shortReduction(x, hi, lo));
    const int quadrant = reduceLarge(a, hi, lo);
    if (negative(x)) {
        hi = -hi;
        lo = -lo;
        return (4 - quadrant) & 3;
    }
    return quadrant;
}

}  // namespace

// ---- Sine and cosine ------------------------------------------------------------------------

void sincos(double x, double& sine, double& cosine) {
    if (!finite(x)) {
        sine = cosine = x - x;  // NaN for ±inf and NaN
        return;
    }
    double hi, lo;
    const int quadrant = reduce(x, hi, lo);
    const double s = sinKernel(hi, lo), c = cosKernel(hi, lo);
    switch (quadrant) {
        case 0: sine = s; cosine = c; break;
        case 1: sine = c; cosine = -s; break;
        case 2: sine = -s; cosine = -c; break;
        default: sine = -c; cosine = s; break;
    }
}

double sin(double x) {
    if (!finite(x)) return x - x;
    double hi, lo;
    switch (reduce(x, hi, lo)) {
        case 0: return sinKernel(hi, lo);
        case 1: return cosKernel(hi, lo);
        case 2: return -sinKernel(hi, lo);
        default: return -cosKernel(hi, lo);
    }
}

double cos(double x) {
    if (!finite(x)) return x - x;
    double hi, lo;
    switch (reduce(x, hi, lo)) {
        case 0: return cosKernel(hi, lo);
        case 1: return -sinKernel(hi, lo);
        case 2: return -cosKernel(hi, lo);
        default: return sinKernel(hi, lo);
    }
}

// ---- atan2 ----------------------------------------------------------------------------------

double atan2(double y, double x) {
    if (notANumber(x) || notANumber(y)) return x + y;
    const bool yNegative = negative(y), xNegative = negative(x);
    const double ay = magnitude(y), ax = magnitude(x);
    auto signed_ = [&](double angle) { return yNegative ? -angle : angle; };
    if (ay == 0.0) return xNegative ? signed_(kPiHi) : y;  // y itself keeps the sign of zero
    if (ax == 0.0) return signed_(kHalfPiHi);
    if (!finite(ax)) {
        if (!finite(ay)) return signed_(xNegative ? kThreeQuarterPi : kQuarterPi);
        return xNegative ? signed_(kPiHi) : signed_(0.0);
    }
    if (!finite(ay)) return signed_(kHalfPiHi);

    // Both finite and non-zero: the angle of the smaller over the larger, turned into the
    // right octant. Exponents far apart leave a quotient whose square is below 2^−120 of it.
    const bool steep = ay > ax;
    const double small = steep ? ax : ay, large = steep ? ay : ax;
    const int es = exponentOf(small), el = exponentOf(large);
    double ah, al;
    if (el - es > 60) {
        ah = small / large;  // atan u = u to 2^−120; may underflow, as the true angle does
        al = 0.0;
    } else {
        // Scaled by one power of two so the larger lies in [1, 2): the smaller then lies
        // above 2^−62, and the exact products below stay far from overflow and underflow.
        double a = small, b = large;
        if (el < -1000 || el > 1000) {
            const double pre = el < 0 ? 0x1p600 : 0x1p-600;
            a *= pre;
            b *= pre;
        }
        const double scale = powerOfTwo(-exponentOf(b));
        atanOfQuotient(a * scale, b * scale, ah, al);
    }
    return octantAngle(ah, al, steep, xNegative, yNegative);
}

// ---- Lanes ---------------------------------------------------------------------------------

namespace {

// The lane set every lane call takes: the widest this CPU runs, chosen at the first call.
std::atomic<LaneSet>& chosenLaneSet() {
    static std::atomic<LaneSet> chosen{laneSetRuns(LaneSet::avx512) ? LaneSet::avx512 : LaneSet::baseline};
    return chosen;
}

[[gnu::flatten]] void baselineSincosLanes(const double* x, double* sine, double* cosine, std::uint8_t* ordinary) {
    sincosLanesOf(x, sine, cosine, ordinary);
}

[[gnu::flatten]] void baselineAtan2Lanes(const double* y, const double* x, double* angle, std::uint8_t* ordinary) {
    atan2LanesOf(y, x, angle, ordinary);
}

}  // namespace

bool laneSetRuns(LaneSet set) {
    switch (set) {
        case LaneSet::baseline: return true;
        case LaneSet::avx512:
#if VELTRA_LANES_AVX512
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
#else
            return false;
#endif
    }
    return false;
}

const char* laneSetName(LaneSet set) { return set == LaneSet::avx512 ? "avx512" : "baseline"; }

LaneSet laneSet() { return chosenLaneSet().load(std::memory_order_relaxed); }

bool useLaneSet(LaneSet set) {
    if (!laneSetRuns(set)) return false;
    chosenLaneSet().store(set, std::memory_order_relaxed);
    return true;
}

void sincosLanes(const double* x, double* sine, double* cosine, std::uint8_t* ordinary) {
#if VELTRA_LANES_AVX512
    if (laneSet() == LaneSet::avx512) return avx512::sincosLanes(x, sine, cosine, ordinary);
#endif
    baselineSincosLanes(x, sine, cosine, ordinary);
}

void atan2Lanes(const double* y, const double* x, double* angle, std::uint8_t* ordinary) {
#if VELTRA_LANES_AVX512
    if (laneSet() == LaneSet::avx512) return avx512::atan2Lanes(y, x, angle, ordinary);
#endif
    baselineAtan2Lanes(y, x, angle, ordinary);
}

// ---- Cube root ------------------------------------------------------------------------------

double cbrt(double x) {
    if (x == 0.0 || !finite(x)) return x + x;  // ±0, ±inf, NaN
    const double a = magnitude(x);
    const int e = exponentOf(a);
    // a = m × 2^(3k) with m in [1, 8): the cube root is cbrt(m) × 2^k. m takes the
    // significand of a (of a × 2^54, exact, for a subnormal) and the exponent j = e − 3k.
    const int k = (e >= 0 ? e : e - 2) / 3;  // floor(e / 3)
    const int j = e - 3 * k;
    const double normal = (bitsOf(a) >> 52) == 0 ? a * 0x1p54 : a;
    const double m = std::bit_cast<double>((bitsOf(normal) & 0xfffffffffffffull) |
                                           (static_cast<std::uint64_t>(1023 + j) << 52));
    // A cubic start within 2 % on [1, 8), then three steps of Halley's iteration (each
    // triples the correct digits) reach the rounding of double arithmetic.
    double t = 0.72136062 + m * (0.32896687 + m * (-0.03473926 + m * 0.00171451));
    for (int i = 0; i < 3; ++i) {
        const double t3 = t * t * t;
        t = t * ((t3 + 2.0 * m) / (2.0 * t3 + m));
    }
    // One Newton step with the residual t³ − m exact: the result is within a few 2^−100 of
    // cbrt(m) before its last rounding.
    double sh, sl, ch, cl;
    twoProduct(t, t, sh, sl);
    twoProduct(sh, t, ch, cl);
    cl = cl + sl * t;
    const double residual = (ch - m) + cl;  // ch − m exact
    t = t - residual / (3.0 * (t * t));
    const double root = t * powerOfTwo(k);
    return negative(x) ? -root : root;
}

}  // namespace veltra::math
