// Placeholders for the servers whose set-up is not built yet. Each answers AFUNC_BADGLOBAL, so
// the host keeps such a server unused instead of running a half-filled record. The subsystem
// that builds a server defines its set-up (declared in module/servers.h) and deletes the
// placeholder here.

#include "module/servers.h"

namespace veltra {

int setUpEmitterInterface(LWInterface*) { return AFUNC_BADGLOBAL; }
int setUpOpacityTexture(LWTextureHandler*) { return AFUNC_BADGLOBAL; }
int setUpOpacityInterface(LWInterface*) { return AFUNC_BADGLOBAL; }

}  // namespace veltra
