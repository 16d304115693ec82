#include "core/vector3.h"

#include <cmath>

#include "core/math.h"

namespace veltra {

Vector3 Vector3::rotatedAboutZ(double angle) const {
    if (angle == 0.0) return *this;
    const double c = math::cos(angle), s = math::sin(angle);
    return {c * x + s * y, c * y - s * x, z};
}

Vector3 Vector3::rotatedAboutX(double angle) const {
    if (angle == 0.0) return *this;
    const double c = math::cos(angle), s = math::sin(angle);
    return {x, c * y + s * z, c * z - s * y};
}

Vector3 Vector3::rotatedAboutY(double angle) const {
    const double c = math::cos(angle), s = math::sin(angle);
    return {c * x - s * z, y, c * z + s * x};
}

float* Vector3::toFloatTriple() const {
    return new float[3]{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

}  // namespace veltra
