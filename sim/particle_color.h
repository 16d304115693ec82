#pragma once
// A particle's colour from its emitter's gradient (records/color_gradient.h): the step that
// joins the gradient, which knows nothing of particles, to the particle store.

#include <cstdint>

#include "records/color_gradient.h"

namespace veltra {

class Particle;
struct ReplayedShade;

// Colours a particle from its gradient at age / lifeSpan: colorBytes red, green, blue become
// trunc(c × 254) (0..254), color red, green, blue become c in single precision; both alphas
// are left alone. A null gradient leaves the particle unchanged.
void applyGradientColor(Particle& particle, const ColorKey* start, int mixing);
// The same colours for a replayed particle of that age and life span, into its shade.
void applyGradientColor(ReplayedShade& shade, std::int32_t age, std::int32_t lifeSpan, const ColorKey* start,
                        int mixing);

}  // namespace veltra
