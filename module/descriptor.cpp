// The module descriptor: the one symbol the host looks up in veltra.p. It lists the eleven
// servers; the host activates each when it first needs it.

#include "core/worker_pool.h"
#include "module/host_interface.h"
#include "module/servers.h"

namespace {

// Any non-null answer means success to the host; it comes back as every activation's
// serverData, which no server reads.
void* startUp() noexcept { return reinterpret_cast<void*>(4); }

// The module keeps nothing that the host must see released; its worker threads are stopped
// before the host unloads the code they run.
void shutDown(void*) noexcept { veltra::workerPool().stop(); }

// The user-visible name of the texture servers.
const ServerTagInfo kOpacityTags[] = {
    {"VeltraOpacity", SRVTAG_USERNAME_EN},
    {nullptr, 0},
};

const ServerRecord kServers[] = {
    {LWCUSTOMOBJ_HCLASS, veltra::kEmitterServer, veltraActivateEmitterHandler, nullptr},
    {LWCUSTOMOBJ_ICLASS, veltra::kEmitterServer, veltraActivateEmitterInterface, nullptr},
    {LWCUSTOMOBJ_HCLASS, veltra::kCollisionServer, veltraActivateCollisionHandler, nullptr},
    {LWCUSTOMOBJ_ICLASS, veltra::kCollisionServer, veltraActivateCollisionInterface, nullptr},
    {LWCUSTOMOBJ_HCLASS, veltra::kPlayerServer, veltraActivatePlayerHandler, nullptr},
    {LWCUSTOMOBJ_ICLASS, veltra::kPlayerServer, veltraActivatePlayerInterface, nullptr},
    {LWLAYOUTGENERIC_CLASS, veltra::kControlCentreServer, veltraActivateControlCentre, nullptr},
    {LWCUSTOMOBJ_HCLASS, veltra::kVortexServer, veltraActivateVortexHandler, nullptr},
    {LWCUSTOMOBJ_ICLASS, veltra::kVortexServer, veltraActivateVortexInterface, nullptr},
    {LWTEXTURE_HCLASS, veltra::kOpacityServer, veltraActivateOpacityTexture, kOpacityTags},
    {LWTEXTURE_ICLASS, veltra::kOpacityServer, veltraActivateOpacityInterface, kOpacityTags},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) extern const ModuleDescriptor _mod_descrip;
const ModuleDescriptor _mod_descrip = {
    MOD_SYSSYNC, MOD_SYSVER, MOD_MACHINE, startUp, shutDown, kServers,
};
}
