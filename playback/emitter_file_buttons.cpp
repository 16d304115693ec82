// The emitter panel's file buttons (emitter/emitter_panel.h): "Bake Particles" writes the
// emitter's particle-movement file, "PFX Export" its particle paths. The panel lives in the room
// below this one and reaches the writers only through this table.

#include "emitter/emitter_panel.h"
#include "playback/particle_file.h"
#include "playback/pfx_export.h"

namespace veltra {

const EmitterFileButtons kEmitterFileButtons = {&saveParticleMovements, &exportPfx};

}  // namespace veltra
