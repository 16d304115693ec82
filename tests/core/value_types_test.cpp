/*
 * Compares a vector and a string type with results worked out by hand: arithmetic, degenerate
 * input, rotations and raw component access for the one, number formatting, null handling and
 * copying for the other. The tests share no state, so their order does not matter. Both
 * number-format tests walk a table of the same case type and print the value beside a mismatch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "core/string.h"
#include "core/vector3.h"
#include "tests/support/test_helpers.h"

namespace veltra {
namespace {

using testing::expectNear;

TEST(Vector3, ArithmeticAndProducts) {
    const Vector3 a(1, 2, 3), b(4, -5, 6);
    EXPECT_EQ(a + b, Vector3(5, -3, 9));
    EXPECT_EQ(a - b, Vector3(-3, 7, -3));
    EXPECT_EQ(a * 2.0, Vector3(2, 4, 6));
    EXPECT_EQ(Vector3(2, 4, 6) / 2.0, a);
    EXPECT_EQ(Vector3(2.5), Vector3(2.5, 2.5, 2.5));
    EXPECT_EQ(Vector3(), Vector3(0, 0, 0));
    EXPECT_DOUBLE_EQ(dot(a, b), 4 - 10 + 18);
    // (2·6 − 3·(−5), 3·4 − 1·6, 1·(−5) − 2·4)
    EXPECT_EQ(cross(a, b), Vector3(27, 6, -13));
    EXPECT_EQ(a.negated(), Vector3(-1, -2, -3));
}

TEST(Vector3, DegenerateCasesGiveZero) {
    // Division by zero has to give the zero vector, not the infinities of plain floating-point
    // division.
    EXPECT_EQ(Vector3(1, 2, 3) / 0.0, Vector3());
    EXPECT_EQ(Vector3().normalized(), Vector3());
    EXPECT_EQ(Vector3(3, 0, 4).normalized(), Vector3(0.6, 0, 0.8));
    EXPECT_DOUBLE_EQ(Vector3(3, 0, 4).length(), 5.0);
}

TEST(Vector3, RotationsTurnByTheNegativeAngle) {
    const double quarter = std::numbers::pi / 2;
    // The usual counter-clockwise quarter turn about Z would give (0, 1, 0). The tolerance is
    // needed because the cosine of the rounded pi / 2 is about 6e-17, not 0.
    expectNear(Vector3(1, 0, 0).rotatedAboutZ(quarter), Vector3(0, -1, 0), 1e-15);
    expectNear(Vector3(1, 0, 0).rotatedAboutY(quarter), Vector3(0, 0, 1), 1e-15);
    expectNear(Vector3(0, 1, 0).rotatedAboutX(quarter), Vector3(0, 0, -1), 1e-15);
    // An angle of exactly 0 about Z or X is an exact copy, even of values that cos/sin would
    // otherwise round.
    const Vector3 odd(0.1, 1e300, -7.25e-300);
    EXPECT_EQ(odd.rotatedAboutZ(0.0), odd);
    EXPECT_EQ(odd.rotatedAboutX(0.0), odd);
}

TEST(Vector3, HostFormsKeepComponentOrder) {
    Vector3 v(1.5, -2.25, 3.125);
    float* f = v.toFloatTriple();
    EXPECT_EQ(f[0], 1.5f);
    EXPECT_EQ(f[1], -2.25f);
    EXPECT_EQ(f[2], 3.125f);
    // The float triple is a separate array that the caller must free with delete[]; data() points
    // into the vector itself, so a write to element 1 changes y.
    delete[] f;
    double* d = v.data();
    d[1] = 8.0;
    EXPECT_EQ(v.y, 8.0);
}

struct DecimalCase {
    std::int32_t value;
    const char* text;
};

TEST(String, DecimalForm) {
    // The lowest value is spelt as a subtraction because 2147483648 does not fit an int.
    const DecimalCase cases[] = {{-12, "-12"}, {7, "7"}, {0, "0"}, {10, "10"}, {1000000, "1000000"},
                                 {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(String(c.value).c_str(), c.text) << c.value;
    }
}

TEST(String, HexadecimalFormIsEightDigitsOfTheMagnitude) {
    // The sign is dropped, so 255 and -255 share one text.
    const DecimalCase cases[] = {{0, "0x00000000"}, {255, "0x000000FF"}, {-255, "0x000000FF"},
                                 {42, "0x0000002A"}, {0x7ABCDEF1, "0x7ABCDEF1"},
                                 {-2147483647 - 1, "0x80000000"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(String::hexadecimal(c.value).c_str(), c.text) << c.value;
    }
}

TEST(String, NullMeansEmpty) {
    String none;
    EXPECT_EQ(none.c_str(), nullptr);
    EXPECT_EQ(none.length(), 0u);
    // A string without text differs from "" and does not even equal a null pointer.
    EXPECT_FALSE(none.equals(""));
    EXPECT_FALSE(none.equals(nullptr));
    EXPECT_EQ(String(static_cast<const char*>(nullptr)).c_str(), nullptr);

    String empty("");
    EXPECT_TRUE(empty.equals(""));
    EXPECT_FALSE(empty.equals(nullptr));
    EXPECT_EQ(String(none).c_str(), nullptr);
}

TEST(String, ConcatenationCopyAndAssignment) {
    const String line = String("Frame: ") + String(25);
    EXPECT_STREQ(line.c_str(), "Frame: 25");
    EXPECT_STREQ((String() + String("a")).c_str(), "a");
    EXPECT_EQ((String() + String()).c_str(), nullptr);

    String copy(line);
    // Compares addresses, not characters.
    EXPECT_NE(copy.c_str(), line.c_str()) << "copies duplicate the bytes";
    EXPECT_TRUE(copy.equals("Frame: 25"));

    String target("old");
    const String result = (target = String("new"));
    EXPECT_TRUE(target.equals("new"));
    EXPECT_TRUE(result.equals("new"));
    EXPECT_NE(result.c_str(), target.c_str());
    target = target;  // self-assignment keeps the text
    EXPECT_TRUE(target.equals("new"));

    target.clear();
    EXPECT_EQ(target.c_str(), nullptr);
    EXPECT_EQ(target.length(), 0u);
}

}  // namespace
}  // namespace veltra
