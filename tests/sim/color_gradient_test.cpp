#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "sim/particle_color.h"
#include "sim/particle_store.h"
#include "tests/support/test_helpers.h"

namespace veltra {
namespace {

struct KeyDef {
    double age, red, green, blue;
};

// A gradient built through addKey; the first entry colours the starting key (its age is 0).
std::unique_ptr<ColorKey> gradientOf(const std::vector<KeyDef>& defs) {
    auto start = std::make_unique<ColorKey>();
    for (const KeyDef& s : defs) {
        ColorKey* key = s.age == 0.0 ? start.get() : start->addKey(s.age);
        key->red = s.red;
        key->green = s.green;
        key->blue = s.blue;
    }
    return start;
}

std::vector<double> agesOf(const ColorKey* start) {
    std::vector<double> ages;
    for (const ColorKey* k = start; k; k = k->next.get()) ages.push_back(k->age);
    return ages;
}

// Both directions of the links agree and the starting key has no predecessor.
void expectLinked(const ColorKey* start) {
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->prev, nullptr);
    for (const ColorKey* k = start; k->next; k = k->next.get()) EXPECT_EQ(k->next->prev, k);
}

void expectColor(const std::unique_ptr<Vector3>& c, double r, double g, double b) {
    ASSERT_NE(c, nullptr);
    EXPECT_NEAR(c->x, r, 1e-12);
    EXPECT_NEAR(c->y, g, 1e-12);
    EXPECT_NEAR(c->z, b, 1e-12);
}

constexpr ColorMixing kModes[] = {ColorMixing::soft, ColorMixing::hard, ColorMixing::linear};

TEST(ColorGradient, BlackToWhiteAtAQuarterInEachMode) {
    // s = 0.25 with K0 = K1 (black) and K3 = K2 (white).
    struct Case {
        ColorMixing mode;
        double expected;
    };
    const Case cases[] = {
        {ColorMixing::linear, 0.25},
        {ColorMixing::hard, 0.203125},            // −s³ + 1.5·s² + 0.5·s
        {ColorMixing::soft, 1.90625 / 6.0},       // (−2·s³ + 3·s² + 3·s + 1) / 6 ≈ 0.3177083
        {static_cast<ColorMixing>(7), 0.25},      // an unknown mode blends linearly
    };
    const auto gradient = gradientOf({{0.0, 0, 0, 0}, {1.0, 1, 1, 1}});
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        expectColor(evaluate(gradient.get(), 0.25, c.mode), c.expected, c.expected, c.expected);
    }
    EXPECT_NEAR(evaluate(gradient.get(), 0.25, ColorMixing::soft)->x, 0.3177083, 1e-7);
}

TEST(ColorGradient, AtAKeysExactAgeTheSegmentStartingThereIsUsed) {
    const auto gradient = gradientOf({{0.0, 0, 0, 0}, {0.5, 0.2, 0.4, 0.6}, {1.0, 1, 1, 1}});
    // s = 0 in the segment 0.5..1: linear and hard give the key's own colour.
    expectColor(evaluate(gradient.get(), 0.5, ColorMixing::linear), 0.2, 0.4, 0.6);
    expectColor(evaluate(gradient.get(), 0.5, ColorMixing::hard), 0.2, 0.4, 0.6);
    // soft gives (P0 + 4·P1 + P2) / 6 with P0 black and P2 white.
    expectColor(evaluate(gradient.get(), 0.5, ColorMixing::soft), 1.8 / 6, 2.6 / 6, 3.4 / 6);
    // At the starting key P0 is the starting key itself: (5·P1 + P2) / 6.
    expectColor(evaluate(gradient.get(), 0.0, ColorMixing::soft), 0.2 / 6, 0.4 / 6, 0.6 / 6);
}

TEST(ColorGradient, LastKeyAndSingleKeyColoursAreReturnedUnclamped) {
    const auto single = gradientOf({{0.0, 1.5, -0.5, 0.25}});
    const auto two = gradientOf({{0.0, 0, 0, 0}, {0.8, 1.25, 0.5, -2.0}});
    for (ColorMixing mode : kModes) {
        SCOPED_TRACE(static_cast<int>(mode));
        for (double t : {-1.0, 0.0, 0.3, 1.0, 7.0}) expectColor(evaluate(single.get(), t, mode), 1.5, -0.5, 0.25);
        for (double t : {0.8, 1.0, 3.0}) expectColor(evaluate(two.get(), t, mode), 1.25, 0.5, -2.0);
    }
    EXPECT_EQ(evaluate(nullptr, 0.5, ColorMixing::linear), nullptr);
}

TEST(ColorGradient, BlendsAreClampedToTheUnitRange) {
    // Catmull-Rom between equal keys overshoots towards its outer neighbours: at s = 0.5
    // 0.5·s² − 0.5·s = −0.125 below, and 1 − (−0.125) above.
    const auto dips = gradientOf({{0.0, 1, 1, 1}, {0.25, 0, 0, 0}, {0.5, 0, 0, 0}, {0.75, 1, 1, 1}});
    const auto bulges = gradientOf({{0.0, 0, 0, 0}, {0.25, 1, 1, 1}, {0.5, 1, 1, 1}, {0.75, 0, 0, 0}});
    expectColor(evaluate(dips.get(), 0.375, ColorMixing::hard), 0, 0, 0);
    expectColor(evaluate(bulges.get(), 0.375, ColorMixing::hard), 1, 1, 1);
    const CurveInterpolator curve;
    EXPECT_DOUBLE_EQ(curve.catmullRom(Vector3(1), Vector3(0), Vector3(0), Vector3(1), 0.5).x, -0.125);
    EXPECT_DOUBLE_EQ(curve.catmullRom(Vector3(0), Vector3(1), Vector3(1), Vector3(0), 0.5).x, 1.125);
    // The B-spline stays inside the hull of its keys: ((0.75 − 1.5 + 1) / 6) with P = 1, 0, 0, 1.
    EXPECT_NEAR(evaluate(dips.get(), 0.375, ColorMixing::soft)->x, 0.25 / 6, 1e-15);
}

TEST(ColorGradient, EqualAgesMadeBySetAgeMakeTheColourJump) {
    auto gradient = gradientOf({{0.0, 0, 0, 0}, {0.5, 1, 0, 0}, {0.625, 0, 0, 1}, {1.0, 1, 1, 1}});
    ColorKey* blue = keyAt(gradient.get(), 2);
    blue->setAge(0.5);
    EXPECT_EQ(blue->indexOf(), 2);  // never passes the key of equal age
    EXPECT_EQ(agesOf(gradient.get()), (std::vector<double>{0.0, 0.5, 0.5, 1.0}));
    for (ColorMixing mode : {ColorMixing::linear, ColorMixing::hard}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // Just before 0.5 the segment black → red ends at red; at 0.5 the later key (blue)
        // starts the next segment.
        const auto before = evaluate(gradient.get(), std::nextafter(0.5, 0.0), mode);
        EXPECT_NEAR(before->x, 1.0, 1e-9);
        EXPECT_NEAR(before->z, 0.0, 1e-9);
        expectColor(evaluate(gradient.get(), 0.5, mode), 0, 0, 1);
    }
}

TEST(ColorGradient, SegmentParameter) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double a1, a2, t, s;
    };
    const Case cases[] = {
        {0.25, 0.75, 0.375, 0.25},  // a quarter of the way
        {0.25, 0.75, 0.25, 0.0},    // at a1
        {0.25, 0.75, 0.0, 0.0},     // before a1
        {0.25, 0.75, 0.75, 1.0},    // at a2
        {0.25, 0.75, 2.0, 1.0},     // after a2
        {0.5, 0.5, 0.5, 0.0},       // zero length: t ≤ a1 first
        {0.5, 0.5, nan, 0.0},       // zero length, t unordered: the length test answers
    };
    const CurveInterpolator curve;
    for (const Case& c : cases) {
        EXPECT_EQ(curve.segmentParameter(c.a1, c.a2, c.t), c.s) << c.a1 << " " << c.a2 << " " << c.t;
    }
}

TEST(ColorGradient, StripColumnsSampleAtXOverWidth) {
    const auto gradient = gradientOf({{0.0, 0, 0, 0}, {1.0, 1, 0.5, 0}});
    // Column 3 of 8: age 0.375.
    expectColor(evaluateColumn(gradient.get(), 3, 8, ColorMixing::linear), 0.375, 0.1875, 0);
    expectColor(evaluateColumn(gradient.get(), 0, 8, ColorMixing::hard), 0, 0, 0);
    // The last column stays short of the last key.
    EXPECT_LT(evaluateColumn(gradient.get(), 7, 8, ColorMixing::linear)->x, 1.0);
}

TEST(ColorGradient, KeyPositions) {
    const auto gradient = gradientOf({{0.0, 0, 0, 0}, {0.3, 0, 0, 0}, {0.6, 0, 0, 0}});
    EXPECT_EQ(keyCount(gradient.get()), 3);
    EXPECT_EQ(keyCount(nullptr), 0);
    EXPECT_EQ(keyAt(gradient.get(), 0), gradient.get());
    EXPECT_EQ(keyAt(gradient.get(), 2)->age, 0.6);
    EXPECT_EQ(keyAt(gradient.get(), -1), nullptr);
    EXPECT_EQ(keyAt(gradient.get(), keyCount(gradient.get())), nullptr);
    EXPECT_EQ(keyAt(static_cast<ColorKey*>(nullptr), 0), nullptr);
    EXPECT_EQ(keyAt(gradient.get(), 2)->indexOf(), 2);
    EXPECT_EQ(gradient->indexOf(), 0);
    EXPECT_EQ(keyCount(keyAt(gradient.get(), 1)), 2);  // counts from the key it is given
}

TEST(ColorGradient, NearestKeyIndex) {
    const auto gradient = gradientOf({{0.0, 0, 0, 0}, {0.25, 0, 0, 0}, {0.75, 0, 0, 0}});
    struct Case {
        double age;
        int index;
    };
    const Case cases[] = {
        {0.5, 1},    // 0.25 from both middle keys: the earlier wins
        {0.125, 0},  // tie between keys 0 and 1: the earlier
        {0.7, 2},
        {0.1, 0},
        {-0.5, 0},
        {1.9, 2},    // 1.15 away, still below 2.0
        {5.0, 0},    // nothing nearer than 2.0
    };
    for (const Case& c : cases) EXPECT_EQ(nearestKeyIndex(gradient.get(), c.age), c.index) << c.age;
}

TEST(ColorGradient, AddKeyInsertsInOrderAndRefusesPresentAges) {
    auto gradient = gradientOf({{0.0, 0.1, 0.2, 0.3}, {0.5, 1, 1, 1}, {0.9, 1, 1, 1}});
    for (double age : {0.0, 0.5, 0.9}) {
        EXPECT_EQ(gradient->addKey(age), nullptr) << age;
        EXPECT_EQ(agesOf(gradient.get()), (std::vector<double>{0.0, 0.5, 0.9}));
    }
    ColorKey* appended = gradient->addKey(1.0);
    ASSERT_NE(appended, nullptr);
    EXPECT_EQ(appended->indexOf(), 3);
    EXPECT_EQ(appended->next, nullptr);
    ColorKey* inserted = gradient->addKey(0.7);
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(inserted->indexOf(), 2);
    EXPECT_EQ(inserted->red + inserted->green + inserted->blue, 0.0);  // new keys are black
    ColorKey* early = gradient->addKey(0.01);
    EXPECT_EQ(early->indexOf(), 1);
    EXPECT_EQ(agesOf(gradient.get()), (std::vector<double>{0.0, 0.01, 0.5, 0.7, 0.9, 1.0}));
    expectLinked(gradient.get());
}

TEST(ColorGradient, SetAgeMovesTheKeyToKeepTheOrder) {
    auto gradient = gradientOf({{0.0, 0, 0, 0}, {0.2, 0, 0, 0}, {0.4, 0, 0, 0}, {0.6, 0, 0, 0}, {0.8, 0, 0, 0}});
    ColorKey* moved = keyAt(gradient.get(), 4);
    moved->setAge(0.3);  // passes 0.6 and 0.4
    EXPECT_EQ(moved->indexOf(), 2);
    EXPECT_EQ(agesOf(gradient.get()), (std::vector<double>{0.0, 0.2, 0.3, 0.4, 0.6}));
    expectLinked(gradient.get());

    ColorKey* first = keyAt(gradient.get(), 1);
    first->setAge(0.9);  // from second to last
    EXPECT_EQ(first->indexOf(), 4);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(agesOf(gradient.get()), (std::vector<double>{0.0, 0.3, 0.4, 0.6, 0.9}));
    expectLinked(gradient.get());

    first->setAge(0.4);  // down to an equal age: stops behind it
    EXPECT_EQ(first->indexOf(), 3);
    EXPECT_EQ(agesOf(gradient.get()), (std::vector<double>{0.0, 0.3, 0.4, 0.4, 0.6}));
    expectLinked(gradient.get());
}

TEST(ColorGradient, SetAgeNeverDisplacesTheStartingKey) {
    auto gradient = gradientOf({{0.0, 0, 0, 0}, {0.2, 0, 0, 0}, {0.4, 0, 0, 0}});
    ColorKey* start = gradient.get();
    // A negative age would otherwise carry the key before the starting key, leaving the
    // owner's pointer on the second key of the list.
    keyAt(start, 2)->setAge(-0.5);
    EXPECT_EQ(start->prev, nullptr);
    EXPECT_EQ(agesOf(start), (std::vector<double>{0.0, 0.0, 0.2}));
    expectLinked(start);
    start->setAge(0.7);  // the starting key's age never changes
    EXPECT_EQ(start->age, 0.0);
    EXPECT_EQ(start->indexOf(), 0);
    keyAt(start, 2)->setAge(std::numeric_limits<double>::quiet_NaN());  // ignored
    EXPECT_EQ(agesOf(start), (std::vector<double>{0.0, 0.0, 0.2}));
}

TEST(ColorGradient, CloneIsAnIndependentCopy) {
    auto gradient = gradientOf({{0.0, 0.1, 0.2, 0.3}, {0.5, 0.4, 0.5, 0.6}, {0.75, 0.7, 0.8, 0.9}});
    keyAt(gradient.get(), 2)->setAge(0.5);  // equal ages survive the copy
    auto copy = clone(gradient.get());
    expectLinked(copy.get());
    ASSERT_EQ(keyCount(copy.get()), 3);
    for (int i = 0; i < 3; ++i) {
        const ColorKey* a = keyAt(gradient.get(), i);
        const ColorKey* b = keyAt(copy.get(), i);
        EXPECT_NE(a, b);
        EXPECT_EQ(b->age, a->age);
        EXPECT_EQ(b->red, a->red);
        EXPECT_EQ(b->green, a->green);
        EXPECT_EQ(b->blue, a->blue);
    }
    gradient->red = 0.9;
    keyAt(gradient.get(), 1)->setAge(0.9);
    gradient->addKey(0.3);
    EXPECT_EQ(copy->red, 0.1);
    EXPECT_EQ(agesOf(copy.get()), (std::vector<double>{0.0, 0.5, 0.5}));
    gradient.reset();  // the copy outlives the original
    EXPECT_EQ(keyAt(copy.get(), 2)->red, 0.7);
    EXPECT_EQ(clone(nullptr), nullptr);
}

TEST(ColorGradient, RemoveKeyTakesOutOneKey) {
    auto gradient = gradientOf({{0.0, 0, 0, 0}, {0.25, 0, 0, 0}, {0.5, 0, 0, 0}, {0.75, 0, 0, 0}});
    EXPECT_TRUE(removeKey(keyAt(gradient.get(), 1)));
    EXPECT_EQ(agesOf(gradient.get()), (std::vector<double>{0.0, 0.5, 0.75}));
    EXPECT_TRUE(removeKey(keyAt(gradient.get(), 2)));  // the last key
    EXPECT_EQ(agesOf(gradient.get()), (std::vector<double>{0.0, 0.5}));
    expectLinked(gradient.get());
    EXPECT_FALSE(removeKey(gradient.get()));
    EXPECT_FALSE(removeKey(nullptr));
    EXPECT_EQ(keyCount(gradient.get()), 2);
}

TEST(ColorGradient, LongGradientIsReleasedWithoutRecursion) {
    auto start = std::make_unique<ColorKey>();
    ColorKey* tail = start.get();
    for (int i = 1; i < 1000000; ++i) {
        tail->next = std::make_unique<ColorKey>();
        tail->next->prev = tail;
        tail = tail->next.get();
    }
    EXPECT_TRUE(testing::finishesOnASmallStack([&] { start.reset(); }));
}

TEST(ApplyGradientColor, WritesBytesAndFloatsFromTheRelativeAge) {
    const auto gradient = gradientOf({{0.0, 0, 0, 0}, {1.0, 1.0, 0.5, 0.999}});
    Particle p;
    p.age = 3;
    p.lifeSpan = 4;
    p.colorBytes[3] = 77;
    p.color[3] = 0.25f;
    applyGradientColor(p, gradient.get(), static_cast<int>(ColorMixing::linear));
    // t = 0.75: (0.75, 0.375, 0.74925) → trunc(× 254) = 190, 95, 190 (190.3095).
    EXPECT_EQ(p.colorBytes, (std::array<std::uint8_t, 4>{190, 95, 190, 77}));
    EXPECT_EQ(p.color[0], 0.75f);
    EXPECT_EQ(p.color[1], 0.375f);
    EXPECT_EQ(p.color[2], static_cast<float>(0.75 * 0.999));
    EXPECT_EQ(p.color[3], 0.25f);

    p.age = 4;  // at the last key: 1.0 gives 254, 0.999 gives trunc(253.746) = 253
    applyGradientColor(p, gradient.get(), static_cast<int>(ColorMixing::hard));
    EXPECT_EQ(p.colorBytes, (std::array<std::uint8_t, 4>{254, 127, 253, 77}));
}

TEST(ApplyGradientColor, ZeroLifeSpanTakesTheLastKeysColour) {
    const auto gradient = gradientOf({{0.0, 0.2, 0.2, 0.2}, {0.5, 1, 0, 0}, {0.9, 0, 0.5, 1}});
    for (std::int32_t age : {0, 3}) {  // 0 / 0 is NaN, 3 / 0 infinite
        Particle p;
        p.age = age;
        p.lifeSpan = 0;
        applyGradientColor(p, gradient.get(), static_cast<int>(ColorMixing::soft));
        EXPECT_EQ(p.colorBytes, (std::array<std::uint8_t, 4>{0, 127, 254, 255})) << age;
        EXPECT_EQ(p.color[2], 1.0f);
    }
}

TEST(ApplyGradientColor, OutOfRangeColoursGiveBytesWithinRange) {
    // A last key read from a file may lie outside 0..1; its bytes stay 0..254.
    const auto gradient = gradientOf({{0.0, 3.0, -1.0, std::numeric_limits<double>::quiet_NaN()}});
    Particle p;
    p.lifeSpan = 10;
    applyGradientColor(p, gradient.get(), 0);
    EXPECT_EQ(p.colorBytes[0], 254);
    EXPECT_EQ(p.colorBytes[1], 0);
    EXPECT_EQ(p.colorBytes[2], 0);
    EXPECT_EQ(p.color[0], 3.0f);  // the float colour carries the key as it is
    Particle untouched;
    untouched.lifeSpan = 10;
    applyGradientColor(untouched, nullptr, 0);
    EXPECT_EQ(untouched.colorBytes, (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
}

TEST(RebuildGradient, CreatesAMissingGradient) {
    std::unique_ptr<ColorKey> gradient;
    rebuildGradient(gradient, {{0.0, 0.1, 0.2, 0.3}, {0.6, 0.4, 0.5, 0.6}, {0.3, 0.7, 0.8, 0.9}});
    ASSERT_NE(gradient, nullptr);
    expectLinked(gradient.get());
    EXPECT_EQ(agesOf(gradient.get()), (std::vector<double>{0.0, 0.3, 0.6}));
    EXPECT_EQ(gradient->red, 0.1);
    EXPECT_EQ(gradient->blue, 0.3);
    EXPECT_EQ(keyAt(gradient.get(), 1)->green, 0.8);  // added in order of age
    EXPECT_EQ(keyAt(gradient.get(), 2)->red, 0.4);
}

TEST(RebuildGradient, KeepsTheStartingKeyAndReplacesTheRest) {
    auto gradient = gradientOf({{0.0, 0.5, 0.5, 0.5}, {0.2, 1, 1, 1}, {0.4, 1, 1, 1}});
    ColorKey* start = gradient.get();
    rebuildGradient(gradient, {{0.8, 0.1, 0.2, 0.3}});
    EXPECT_EQ(gradient.get(), start);
    EXPECT_EQ(agesOf(gradient.get()), (std::vector<double>{0.0, 0.8}));
    EXPECT_EQ(gradient->red, 0.5);  // no stored key of age 0: the start keeps its colour
    rebuildGradient(gradient, {});
    EXPECT_EQ(keyCount(gradient.get()), 1);
}

TEST(RebuildGradient, RepeatedAgeRecoloursTheKeyOfThatAge) {
    // Saved from a gradient where setAge made two keys of age 0.5: the pair's colours are both
    // read, and the later one ends on the single key of that age; the key after them keeps
    // its own colour.
    std::unique_ptr<ColorKey> gradient;
    rebuildGradient(gradient, {{0.0, 0, 0, 0}, {0.5, 1, 0, 0}, {0.5, 0, 0, 1}, {1.0, 0, 1, 0}});
    EXPECT_EQ(agesOf(gradient.get()), (std::vector<double>{0.0, 0.5, 1.0}));
    const ColorKey* middle = keyAt(gradient.get(), 1);
    EXPECT_EQ(middle->red, 0.0);
    EXPECT_EQ(middle->blue, 1.0);
    EXPECT_EQ(keyAt(gradient.get(), 2)->green, 1.0);
    // A second stored age 0 recolours the starting key again.
    rebuildGradient(gradient, {{0.0, 1, 0, 0}, {0.0, 0, 1, 0}});
    EXPECT_EQ(keyCount(gradient.get()), 1);
    EXPECT_EQ(gradient->green, 1.0);
    EXPECT_EQ(gradient->red, 0.0);
}

}  // namespace
}  // namespace veltra
