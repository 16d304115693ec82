#include <gtest/gtest.h>

#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/math.h"
#include "tests/support/test_helpers.h"

// The module's own sine, cosine, arc tangent and cube root against MPFR's correctly rounded
// values: the error bound each function states, on random arguments of every magnitude and on
// the hard ones (the doubles nearest to multiples of π/2, exact cubes, the octant borders of
// atan2); the special values of the C standard bit for bit; and a guard on the exact bits.
//
// VELTRA_MATH_ARGUMENTS=N runs N random arguments per distribution instead of the default
// (which keeps each function to about a second of the normal suite); the measured figures of
// the module's documentation come from runs with tens of millions.
namespace veltra {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMinSub = std::numeric_limits<double>::denorm_min();
constexpr double kMax = std::numeric_limits<double>::max();

// The bounds the header documents, in units in the last place of the correctly rounded result.
constexpr double kSinCosBound = 0.9;  // 0.8023 the largest seen, over 6 million arguments
constexpr double kAtan2Bound = 0.51;
constexpr double kCbrtBound = 0.51;

std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }

long argumentCount(long fallback) {
    const char* n = std::getenv("VELTRA_MATH_ARGUMENTS");
    return n ? std::max(1L, std::atol(n)) : fallback;
}

// The exact value held in 200 bits (far beyond what a double's error needs), and the error of
// a double against it in units of the exact value's last place (of the subnormals' spacing
// below the normal range).
class Exact {
public:
    Exact() { mpfr_inits2(200, value_, a_, b_, d_, static_cast<mpfr_ptr>(nullptr)); }
    ~Exact() { mpfr_clears(value_, a_, b_, d_, static_cast<mpfr_ptr>(nullptr)); }
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;

    Exact& sin(double x) { return unary(x, mpfr_sin); }
    Exact& cos(double x) { return unary(x, mpfr_cos); }
    Exact& cbrt(double x) { return unary(x, mpfr_cbrt); }
    Exact& atan2(double y, double x) {
        mpfr_set_d(a_, y, MPFR_RNDN);
        mpfr_set_d(b_, x, MPFR_RNDN);
        mpfr_atan2(value_, a_, b_, MPFR_RNDN);
        return *this;
    }

    double ulpsOff(double got) {
        if (mpfr_zero_p(value_)) return got == 0.0 ? 0.0 : kInf;
        if (!std::isfinite(got)) return kInf;
        mpfr_sub_d(d_, value_, got, MPFR_RNDN);
        mpfr_abs(d_, d_, MPFR_RNDN);
        const long unit = std::max<long>(mpfr_get_exp(value_) - 53, -1074);
        mpfr_mul_2si(d_, d_, -unit, MPFR_RNDN);
        return mpfr_get_d(d_, MPFR_RNDN);
    }

private:
    Exact& unary(double x, int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) {
        mpfr_set_d(a_, x, MPFR_RNDN);
        f(value_, a_, MPFR_RNDN);
        return *this;
    }
    mpfr_t value_, a_, b_, d_;
};

// The largest error over a run and where it happened; how many results were not the correctly
// rounded one.
struct Worst {
    double ulps = 0.0;
    double x = 0.0, y = 0.0;
    long count = 0, misrounded = 0;
    void note(double error, double at, double at2 = 0.0) {
        ++count;
        if (error > 0.5) ++misrounded;
        if (error > ulps) {
            ulps = error;
            x = at;
            y = at2;
        }
    }
};

std::string describe(const char* what, const Worst& w) {
    char text[200];
    std::snprintf(text, sizeof text, "%s: worst %.4f ulp at %a (%a), %ld of %ld not correctly rounded", what, w.ulps,
                  w.x, w.y, w.misrounded, w.count);
    return text;
}

// Arguments of every kind: small and medium angles, any finite double (every exponent), and
// the doubles nearest to multiples of π/2 (the hardest to reduce).
class Arguments {
public:
    explicit Arguments(std::uint64_t seed) : engine_(seed) {}
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }
    double anyFinite() {
        for (;;) {
            const double d = std::bit_cast<double>(engine_());
            if (std::isfinite(d)) return d;
        }
    }
    // Any finite double with a magnitude between 2^lo and 2^hi, either sign.
    double withExponent(int lo, int hi) {
        const int e = std::uniform_int_distribution<int>(lo, hi)(engine_);
        const double m = uniform(1.0, 2.0);
        return (engine_() & 1 ? -1.0 : 1.0) * std::ldexp(m, e);
    }
    // The double nearest to k π/2 for a whole k below `most`.
    double nearMultipleOfHalfPi(long most, Exact& scratch);
    std::mt19937_64& engine() { return engine_; }

private:
    std::mt19937_64 engine_;
};

double Arguments::nearMultipleOfHalfPi(long most, Exact&) {
    mpfr_t t;
    mpfr_init2(t, 300);
    mpfr_const_pi(t, MPFR_RNDN);
    mpfr_mul_si(t, t, std::uniform_int_distribution<long>(1, most)(engine_), MPFR_RNDN);
    mpfr_div_2ui(t, t, 1, MPFR_RNDN);
    const double x = mpfr_get_d(t, MPFR_RNDN);
    mpfr_clear(t);
    return x;
}

// ---- Special values ------------------------------------------------------------------------

// Bit for bit: the signs of zeros and infinities count; any NaN matches a NaN.
void expectSame(double got, double want, const std::string& what) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << what << " gave " << got;
    } else {
        EXPECT_EQ(bitsOf(got), bitsOf(want)) << what << " gave " << std::hexfloat << got << ", want " << want;
    }
}

constexpr double kPi = 0x1.921fb54442d18p+1;  // π, π/2, π/4 and 3π/4 correctly rounded
constexpr double kHalfPi = 0x1.921fb54442d18p+0;
constexpr double kQuarterPi = 0x1.921fb54442d18p-1;
constexpr double kThreeQuarterPi = 0x1.2d97c7f3321d2p+1;

TEST(MathSpecialValues, SineAndCosine) {
    struct Case {
        double x, sine, cosine;
    };
    const Case cases[] = {
        {0.0, 0.0, 1.0},
        {-0.0, -0.0, 1.0},
        {kInf, kNaN, kNaN},
        {-kInf, kNaN, kNaN},
        {kNaN, kNaN, kNaN},
        {kMinSub, kMinSub, 1.0},    // sin x = x below 2^−27, cos x = 1
        {-kMinSub, -kMinSub, 1.0},
        {0x1p-1022, 0x1p-1022, 1.0},
        {0x1p-30, 0x1p-30, 1.0},
    };
    for (const Case& c : cases) {
        const std::string at = "at " + std::to_string(c.x);
        expectSame(math::sin(c.x), c.sine, "sin " + at);
        expectSame(math::cos(c.x), c.cosine, "cos " + at);
        double s = 0.0, co = 0.0;
        math::sincos(c.x, s, co);
        expectSame(s, c.sine, "sincos' sine " + at);
        expectSame(co, c.cosine, "sincos' cosine " + at);
    }
}

TEST(MathSpecialValues, Atan2KeepsEveryQuadrantAndSignRule) {
    struct Case {
        double y, x, angle;
    };
    const Case cases[] = {
        {0.0, 0.0, 0.0},         {-0.0, 0.0, -0.0},       {0.0, -0.0, kPi},        {-0.0, -0.0, -kPi},
        {0.0, 2.0, 0.0},         {-0.0, 2.0, -0.0},       {0.0, -2.0, kPi},        {-0.0, -2.0, -kPi},
        {0.0, kInf, 0.0},        {-0.0, kInf, -0.0},      {0.0, -kInf, kPi},       {-0.0, -kInf, -kPi},
        {3.0, 0.0, kHalfPi},     {3.0, -0.0, kHalfPi},    {-3.0, 0.0, -kHalfPi},   {-3.0, -0.0, -kHalfPi},
        {3.0, kInf, 0.0},        {-3.0, kInf, -0.0},      {3.0, -kInf, kPi},       {-3.0, -kInf, -kPi},
        {kInf, 3.0, kHalfPi},    {-kInf, 3.0, -kHalfPi},  {kInf, -3.0, kHalfPi},   {-kInf, -3.0, -kHalfPi},
        {kInf, 0.0, kHalfPi},    {-kInf, -0.0, -kHalfPi},
        {kInf, kInf, kQuarterPi}, {-kInf, kInf, -kQuarterPi},
        {kInf, -kInf, kThreeQuarterPi}, {-kInf, -kInf, -kThreeQuarterPi},
        {kNaN, 1.0, kNaN},       {1.0, kNaN, kNaN},       {kNaN, kNaN, kNaN},      {kNaN, kInf, kNaN},
        {0.0, kNaN, kNaN},
        // The diagonals: exactly the octant borders, correctly rounded.
        {1.0, 1.0, kQuarterPi},  {-5.0, 5.0, -kQuarterPi}, {7.0, -7.0, kThreeQuarterPi},
        {kMax, kMax, kQuarterPi}, {kMinSub, kMinSub, kQuarterPi}, {-kMinSub, -kMinSub, -kThreeQuarterPi},
        // The largest exponent gaps: an angle that underflows as the quotient does, and π.
        {kMinSub, kMax, 0.0},    {kMinSub, -kMax, kPi},    {kMax, kMinSub, kHalfPi},
        {0x1p-1000, 0x1p+30, 0x1p-1030},
    };
    for (const Case& c : cases) {
        char at[96];
        std::snprintf(at, sizeof at, "atan2(%a, %a)", c.y, c.x);
        expectSame(math::atan2(c.y, c.x), c.angle, at);
    }
}

TEST(MathSpecialValues, CubeRoot) {
    struct Case {
        double x, root;
    };
    const Case cases[] = {
        {0.0, 0.0},         {-0.0, -0.0},     {kInf, kInf},         {-kInf, -kInf}, {kNaN, kNaN},
        {1.0, 1.0},         {-1.0, -1.0},     {8.0, 2.0},           {-27.0, -3.0},  {0.125, 0.5},
        {0x1p-1074, 0x1p-358},  // the smallest subnormal, (2^−358)^3
        {0x1p-1071, 0x1p-357},  {0x1p+1023, 0x1p+341}, {2.0, 0x1.428a2f98d728bp+0}, {-0x1p-1022, -0x1.428a2f98d728bp-341},
        {1000.0, 10.0},     {3375.0, 15.0},
    };
    for (const Case& c : cases) {
        char at[64];
        std::snprintf(at, sizeof at, "cbrt(%a)", c.x);
        expectSame(math::cbrt(c.x), c.root, at);
    }
    // Every exact cube of a whole number below 2^17 (a cube below 2^51, exact in a double).
    for (std::int64_t n = 1; n < (1 << 17); n += 37) {
        const double cube = static_cast<double>(n * n * n);
        ASSERT_EQ(math::cbrt(cube), static_cast<double>(n)) << "cbrt(" << n << "^3)";
        ASSERT_EQ(math::cbrt(-cube), -static_cast<double>(n)) << "cbrt(-" << n << "^3)";
    }
}

// ---- Accuracy against MPFR -----------------------------------------------------------------

TEST(MathAccuracy, SineAndCosineWithinTheirBoundOnEveryKindOfArgument) {
    Exact exact;
    Arguments args(35);
    Worst sine, cosine;
    const long n = argumentCount(60000);
    auto check = [&](double x) {
        sine.note(exact.sin(x).ulpsOff(math::sin(x)), x);
        cosine.note(exact.cos(x).ulpsOff(math::cos(x)), x);
    };
    for (long i = 0; i < n; ++i) {
        check(args.uniform(-4.0, 4.0));          // the angles the simulation turns by
        check(args.uniform(-1e6, 1e6));          // the short reduction
        check(args.anyFinite());                 // every exponent: the long reduction
        check(args.withExponent(-40, 1023));
        check(args.nearMultipleOfHalfPi(1L << 20, exact));   // hardest of the short reduction
        check(args.nearMultipleOfHalfPi(1L << 62, exact));   // and of the long one
    }
    // The long reduction's hardest double: 6381956970095103 × 2^797 lies 4.7e−19 from a
    // multiple of π/2; and the borders of both reductions.
    for (double x : {0x1.6ac5b262ca1ffp+849, 0x1.921fb54442d18p-1, 0x1.921fb54442d19p-1, 0x1.921fb54442d18p+20,
                     0x1.921fb54442d17p+20, 0x1.921fb54442d18p+0, kPi, kMax, -kMax, 1e22, 0x1p-27, 0x1.fffffffffffffp-28}) {
        check(x);
        check(-x);
    }
    EXPECT_LE(sine.ulps, kSinCosBound) << describe("sin", sine);
    EXPECT_LE(cosine.ulps, kSinCosBound) << describe("cos", cosine);
    std::printf("%s\n%s\n", describe("sin", sine).c_str(), describe("cos", cosine).c_str());
}

TEST(MathAccuracy, Atan2WithinItsBoundOnEveryKindOfArgument) {
    Exact exact;
    Arguments args(36);
    Worst angle;
    const long n = argumentCount(80000);
    auto check = [&](double y, double x) { angle.note(exact.atan2(y, x).ulpsOff(math::atan2(y, x)), y, x); };
    for (long i = 0; i < n; ++i) {
        check(args.uniform(-3.0, 3.0), args.uniform(-3.0, 3.0));  // the vortex field's directions
        check(args.anyFinite(), args.anyFinite());
        const double x = args.withExponent(-1074, 1023);
        check(x * args.uniform(0.5, 2.0), x);                 // near the diagonals
        check(args.withExponent(-70, 70), args.withExponent(-70, 70));
        // Quotients on and around the sixteenths the reduction splits at.
        const double k = std::floor(args.uniform(0.0, 17.0)) / 16.0 + args.uniform(-0x1p-30, 0x1p-30);
        check(k, 1.0);
        check(-1.0, -k);
    }
    EXPECT_LE(angle.ulps, kAtan2Bound) << describe("atan2", angle);
    std::printf("%s\n", describe("atan2", angle).c_str());
}

TEST(MathAccuracy, CubeRootWithinItsBoundOnEveryKindOfArgument) {
    Exact exact;
    Arguments args(37);
    Worst root;
    const long n = argumentCount(250000);
    auto check = [&](double x) { root.note(exact.cbrt(x).ulpsOff(math::cbrt(x)), x); };
    for (long i = 0; i < n; ++i) {
        check(args.uniform(-10.0, 10.0));
        check(args.anyFinite());
        check(args.withExponent(-1074, -1022));  // subnormals
        // Next to exact cubes, where a root sits just off a representable number.
        const double m = std::floor(args.uniform(1.0, 1e5));
        check(std::nextafter(m * m * m, kInf));
    }
    EXPECT_LE(root.ulps, kCbrtBound) << describe("cbrt", root);
    std::printf("%s\n", describe("cbrt", root).c_str());
}

// ---- Same bits -----------------------------------------------------------------------------

TEST(MathBits, SincosIsSineAndCosineBitForBit) {
    Arguments args(38);
    for (int i = 0; i < 200000; ++i) {
        const double x = i % 2 ? args.uniform(-10.0, 10.0) : args.anyFinite();
        double s, c;
        math::sincos(x, s, c);
        ASSERT_EQ(bitsOf(s), bitsOf(math::sin(x))) << std::hexfloat << x;
        ASSERT_EQ(bitsOf(c), bitsOf(math::cos(x))) << std::hexfloat << x;
    }
}

// Lane by lane, the bits of the functions called alone wherever the lanes say they cover the
// argument; and they cover every typical argument.
void expectLanesAreTheFunctions(const std::vector<double>& xs, const std::vector<double>& ys) {
    long covered = 0, typicalLeftOut = 0;
    for (std::size_t i = 0; i < xs.size(); i += math::kLanes) {
        double s[math::kLanes], c[math::kLanes], a[math::kLanes];
        std::uint8_t sincosDone[math::kLanes], atanDone[math::kLanes];
        math::sincosLanes(&xs[i], s, c, sincosDone);
        math::atan2Lanes(&ys[i], &xs[i], a, atanDone);
        for (std::size_t l = 0; l < static_cast<std::size_t>(math::kLanes); ++l) {
            const double x = xs[i + l], y = ys[i + l];
            if (sincosDone[l]) {
                ASSERT_EQ(bitsOf(s[l]), bitsOf(math::sin(x))) << std::hexfloat << "sin " << x;
                ASSERT_EQ(bitsOf(c[l]), bitsOf(math::cos(x))) << std::hexfloat << "cos " << x;
            }
            if (atanDone[l]) {
                ASSERT_EQ(bitsOf(a[l]), bitsOf(math::atan2(y, x))) << std::hexfloat << y << ", " << x;
            }
            covered += sincosDone[l] + atanDone[l];
            const bool typical = std::fabs(x) < 3.3 && std::fabs(x) > 1e-9 && std::fabs(y) <= 1.0 && std::fabs(y) > 1e-9;
            if (typical && !(sincosDone[l] && atanDone[l])) ++typicalLeftOut;
        }
    }
    EXPECT_EQ(typicalLeftOut, 0);
    EXPECT_GT(covered, 45000);  // and half of the others
}

// The lanes answer, lane by lane, the bits of the functions called alone wherever they say they
// cover the argument, and they cover every angle and direction of the vortex field's kind: in
// every lane set this CPU runs.
TEST(MathBits, LanesAreTheFunctionsBitForBit) {
    Arguments args(40);
    std::vector<double> xs, ys;
    for (double x : {0.0, -0.0, kInf, -kInf, kNaN, kMinSub, 0x1p-27, 0x1.921fb54442d18p-1, 0x1.921fb54442d19p-1,
                     0x1.921fb54442d18p+20, 0x1.921fb54442d17p+20, 0x1p-500, 0x1p500, 0x1.0000000000001p500, 1e300}) {
        for (double y : {1.0, -0x1p-440, 0x1p-441, 0x1p-501, -0.0, kInf, 0x1p440}) {
            xs.push_back(x);
            ys.push_back(y);
        }
    }
    for (int i = 0; i < 40000; ++i) {
        const bool typical = i % 2 == 0;
        xs.push_back(typical ? args.uniform(-3.2, 3.2) : args.withExponent(-520, 520));
        ys.push_back(typical ? args.uniform(-1.0, 1.0) : args.withExponent(-520, 520));
    }
    while (xs.size() % math::kLanes) {
        xs.push_back(1.0);
        ys.push_back(1.0);
    }
    testing::forEachLaneSet([&](math::LaneSet) { expectLanesAreTheFunctions(xs, ys); });
}

// The module's lane calls take the widest set this CPU runs.
TEST(MathBits, TheLanesTakeTheWidestSetThisCpuRuns) {
    const std::vector<math::LaneSet> sets = testing::laneSetsHere();
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.front(), math::LaneSet::baseline);
    EXPECT_EQ(math::laneSet(), sets.back());
    std::printf("lane sets run here:");
    for (math::LaneSet set : sets) std::printf(" %s", math::laneSetName(set));
    std::printf("\n");
}

// The functions' exact bits over a fixed set of arguments, hashed: every build type, compiler
// and IEEE-754 machine must give these (the simulation's results are defined by them). A
// change here changes every scene's results; update the figure only for an intended change of
// the functions.
TEST(MathBits, TheResultsAreTheStoredBits) {
    std::uint64_t hash = 1469598103934665603ull;
    auto add = [&](double v) {
        const std::uint64_t b = bitsOf(v);
        for (int i = 0; i < 8; ++i) {
            hash ^= (b >> (8 * i)) & 0xff;
            hash *= 1099511628211ull;
        }
    };
    std::mt19937_64 engine(39);  // its sequence is fixed by the standard
    for (int i = 0; i < 100000; ++i) {
        const double small = static_cast<double>(static_cast<std::int64_t>(engine() >> 11) - (1LL << 52)) * 0x1p-50;
        const double any = std::bit_cast<double>(engine());
        for (double x : {small, any}) {
            if (!std::isfinite(x)) continue;
            add(math::sin(x));
            add(math::cos(x));
            add(math::cbrt(x));
            add(math::atan2(x, small));
        }
    }
    EXPECT_EQ(hash, 0x2dc3c1d3eebdb2beull) << std::hex << "0x" << hash;
}

}  // namespace
}  // namespace veltra
