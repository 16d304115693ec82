#include "sim/particle_color.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include "sim/particle_store.h"
#include "sim/replayed_frames.h"

namespace veltra {

namespace {

// A colour component as a byte 0..254. Components outside 0..1 (an unclamped single-key or
// last-key colour read from a file) and NaN are held to that range: a double converted to an
// integer type it does not fit is undefined.
std::uint8_t colorByte(double c) {
    const double scaled = c * 254.0;
    if (!(scaled > 0.0)) return 0;
    if (scaled >= 254.0) return 254;
    return static_cast<std::uint8_t>(std::trunc(scaled));
}

// The gradient's colour at age / lifeSpan into three floats and three bytes; nothing written
// where the gradient gives none.
template <class Floats, class Bytes>
void colorFromGradient(std::int32_t age, std::int32_t lifeSpan, const ColorKey* start, int mixing, Floats& color,
                       Bytes& bytes) {
    const double t = static_cast<double>(age) / static_cast<double>(lifeSpan);
    const std::unique_ptr<Vector3> c = evaluate(start, t, static_cast<ColorMixing>(mixing));
    if (!c) return;
    bytes[0] = colorByte(c->x);
    bytes[1] = colorByte(c->y);
    bytes[2] = colorByte(c->z);
    color[0] = static_cast<float>(c->x);
    color[1] = static_cast<float>(c->y);
    color[2] = static_cast<float>(c->z);
}

}  // namespace

void applyGradientColor(Particle& particle, const ColorKey* start, int mixing) {
    colorFromGradient(particle.age, particle.lifeSpan, start, mixing, particle.color, particle.colorBytes);
}

void applyGradientColor(ReplayedShade& shade, std::int32_t age, std::int32_t lifeSpan, const ColorKey* start,
                        int mixing) {
    colorFromGradient(age, lifeSpan, start, mixing, shade.color, shade.bytes);
}

}  // namespace veltra
