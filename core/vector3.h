#pragma once
// Three-component double vector: every position (scene units), velocity and displacement
// (scene units per frame), direction, colour triple and bounding-box corner of the module.
// Value semantics: passed, returned and stored by copy.

#include <cmath>

namespace veltra {

struct Vector3 {
    double x = 0.0;
    double y = 0.0;  // the host world's "up" axis
    double z = 0.0;

    constexpr Vector3() = default;
    constexpr explicit Vector3(double s) : x(s), y(s), z(s) {}
    constexpr Vector3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

    friend constexpr Vector3 operator+(const Vector3& a, const Vector3& b) {
        return {a.x + b.x, a.y + b.y, a.z + b.z};
    }
    friend constexpr Vector3 operator-(const Vector3& a, const Vector3& b) {
        return {a.x - b.x, a.y - b.y, a.z - b.z};
    }
    friend constexpr Vector3 operator*(const Vector3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
    // Division by exactly 0 gives the zero vector rather than infinities.
    friend constexpr Vector3 operator/(const Vector3& a, double s) {
        if (s == 0.0) return {};
        return {a.x / s, a.y / s, a.z / s};
    }
    friend constexpr bool operator==(const Vector3&, const Vector3&) = default;

    double length() const;
    // Unit vector in the same direction; a vector of length exactly 0 stays (0, 0, 0).
    Vector3 normalized() const;
    constexpr Vector3 negated() const { return {-x, -y, -z}; }

    // Axis rotations by `angle` radians; each turns a point by the negative of the angle in the
    // usual right-handed sense. About Z and X an angle of exactly 0 returns an exact copy.
    Vector3 rotatedAboutZ(double angle) const;  // (c·x + s·y, c·y − s·x, z)
    Vector3 rotatedAboutX(double angle) const;  // (x, c·y + s·z, c·z − s·y)
    Vector3 rotatedAboutY(double angle) const;  // (c·x − s·z, y, c·z + s·x)

    // A newly allocated float[3] (x, y, z) for host calls that take floats; the caller owns it
    // and releases it with delete[] after handing it to the host.
    float* toFloatTriple() const;
    // The three doubles in x, y, z order, for host calls that take a double[3].
    double* data() { return &x; }
    const double* data() const { return &x; }
};

constexpr double dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Inline: the vortex field takes a length and a unit vector for every particle-vortex pair.
inline double Vector3::length() const { return std::sqrt(dot(*this, *this)); }

inline Vector3 Vector3::normalized() const {
    const double len = length();
    if (len == 0.0) return {};
    return {x / len, y / len, z / len};
}

static_assert(sizeof(Vector3) == 3 * sizeof(double), "data() hands the host a packed double[3]");

}  // namespace veltra
