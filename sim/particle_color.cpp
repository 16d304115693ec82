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

template <class Record>
void colorFromGradient(Record& particle, const ColorKey* start, int mixing) {
    const double t = static_cast<double>(particle.age) / static_cast<double>(particle.lifeSpan);
    const std::unique_ptr<Vector3> c = evaluate(start, t, static_cast<ColorMixing>(mixing));
    if (!c) return;
    particle.colorBytes[0] = colorByte(c->x);
    particle.colorBytes[1] = colorByte(c->y);
    particle.colorBytes[2] = colorByte(c->z);
    particle.color[0] = static_cast<float>(c->x);
    particle.color[1] = static_cast<float>(c->y);
    particle.color[2] = static_cast<float>(c->z);
}

}  // namespace

void applyGradientColor(Particle& particle, const ColorKey* start, int mixing) {
    colorFromGradient(particle, start, mixing);
}

void applyGradientColor(ReplayedParticle& particle, const ColorKey* start, int mixing) {
    colorFromGradient(particle, start, mixing);
}

}  // namespace veltra
