// The activation protocol of every server: what the host may assume when it calls them, and
// what they answer (AFUNC_OK, AFUNC_BADVERSION with nothing filled, AFUNC_BADGLOBAL for a
// missing service or a failed set-up). Nothing throws past these functions.

#include "module/host_services.h"
#include "module/servers.h"

namespace veltra {
namespace {

// The one catch at the host boundary: any exception of a set-up (an allocation) is a failed
// set-up for the host.
template <class Body>
int guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return AFUNC_BADGLOBAL;
    }
}

// Fetches "LWLMonFuncs" and makes sure the shared progress monitor exists. A host without the
// progress service still gets a monitor; it simply never opens a window.
bool prepareProgressMonitor(GlobalFunc* global) noexcept {
    hostServices.monitorFuncs = fetchService<LWLMonFuncs>(global, LWLMONFUNCS_GLOBAL);
    return createProgressMonitor(hostServices.monitorFuncs);
}

// The panel service of the interfaces: without it no panel can be built.
bool preparePanelService(GlobalFunc* global) noexcept {
    hostServices.panelFuncs = fetchService<LWXPanelFuncs>(global, LWXPANELFUNCS_GLOBAL);
    return hostServices.panelFuncs != nullptr;
}

enum class MonitorUse { none, fetchOnly, shared };

// Custom-object handlers: version 5, the thirteen common services, the monitor service as the
// server needs it, then the server's own set-up.
template <class SetUp>
int activateCustomObjHandler(int version, GlobalFunc* global, void* local, MonitorUse monitor,
                             bool wantsPanelService, SetUp setUp) noexcept {
    return guarded([&] {
        if (version != LWCUSTOMOBJ_HVERSION) return AFUNC_BADVERSION;
        if (!acquireHostServices(global)) return AFUNC_BADGLOBAL;
        if (wantsPanelService) preparePanelService(global);
        if (monitor == MonitorUse::fetchOnly) {
            (void)fetchService<LWLMonFuncs>(global, LWLMONFUNCS_GLOBAL);
        } else if (monitor == MonitorUse::shared && !prepareProgressMonitor(global)) {
            return AFUNC_BADGLOBAL;
        }
        if (!local) return AFUNC_BADGLOBAL;
        return setUp(static_cast<LWCustomObjHandler*>(local));
    });
}

// Interfaces (custom objects and the texture): version 4 and the panel service.
template <class SetUp>
int activateInterface(int version, GlobalFunc* global, void* local, SetUp setUp) noexcept {
    return guarded([&] {
        if (version != LWCUSTOMOBJ_IVERSION) return AFUNC_BADVERSION;
        if (!preparePanelService(global) || !local) return AFUNC_BADGLOBAL;
        return setUp(static_cast<LWInterface*>(local));
    });
}

}  // namespace
}  // namespace veltra

using namespace veltra;

extern "C" {

int veltraActivateEmitterHandler(int version, GlobalFunc* global, void* local, void*) noexcept {
    return activateCustomObjHandler(version, global, local, MonitorUse::shared, false,
                                    setUpEmitterHandler);
}

int veltraActivateEmitterInterface(int version, GlobalFunc* global, void* local, void*) noexcept {
    return activateInterface(version, global, local, setUpEmitterInterface);
}

int veltraActivateCollisionHandler(int version, GlobalFunc* global, void* local, void*) noexcept {
    return activateCustomObjHandler(version, global, local, MonitorUse::none, false,
                                    setUpCollisionHandler);
}

int veltraActivateCollisionInterface(int version, GlobalFunc* global, void* local,
                                     void*) noexcept {
    return activateInterface(version, global, local, setUpCollisionInterface);
}

int veltraActivatePlayerHandler(int version, GlobalFunc* global, void* local, void*) noexcept {
    return activateCustomObjHandler(version, global, local, MonitorUse::shared, true,
                                    setUpPlayerHandler);
}

int veltraActivatePlayerInterface(int version, GlobalFunc* global, void* local, void*) noexcept {
    return activateInterface(version, global, local, setUpPlayerInterface);
}

// The generic accepts any version.
int veltraActivateControlCentre(int, GlobalFunc* global, void* local, void*) noexcept {
    return guarded([&] {
        hostServices.itemInfo = fetchService<LWItemInfo>(global, LWITEMINFO_GLOBAL);
        if (!acquireHostServices(global)) return AFUNC_BADGLOBAL;
        if (!prepareProgressMonitor(global)) return AFUNC_BADGLOBAL;
        if (!local) return AFUNC_BADGLOBAL;
        return setUpControlCentre(global, static_cast<LWLayoutGeneric*>(local));
    });
}

int veltraActivateVortexHandler(int version, GlobalFunc* global, void* local, void*) noexcept {
    return activateCustomObjHandler(version, global, local, MonitorUse::fetchOnly, false,
                                    setUpVortexHandler);
}

int veltraActivateVortexInterface(int version, GlobalFunc* global, void* local, void*) noexcept {
    return activateInterface(version, global, local, setUpVortexInterface);
}

// The texture runs no common acquisition, yet walks the scene's objects: it also fetches the
// item information when no activation has stored it (without failing on it; the texture
// treats a missing item service as "no data object").
int veltraActivateOpacityTexture(int version, GlobalFunc* global, void* local, void*) noexcept {
    return guarded([&] {
        if (version != LWTEXTURE_HVERSION) return AFUNC_BADVERSION;
        HostServices& s = hostServices;
        s.envelopeFuncs = fetchService<LWEnvelopeFuncs>(global, LWENVELOPEFUNCS_GLOBAL);
        s.textureFuncs = fetchService<LWTextureFuncs>(global, LWTEXTUREFUNCS_GLOBAL);
        s.vparmFuncs = fetchService<LWVParmFuncs>(global, LWVPARMFUNCS_GLOBAL);
        if (!s.envelopeFuncs || !s.textureFuncs || !s.vparmFuncs) return AFUNC_BADGLOBAL;
        if (!s.itemInfo) s.itemInfo = fetchService<LWItemInfo>(global, LWITEMINFO_GLOBAL);
        if (!local) return AFUNC_BADGLOBAL;
        return setUpOpacityTexture(static_cast<LWTextureHandler*>(local));
    });
}

int veltraActivateOpacityInterface(int version, GlobalFunc* global, void* local, void*) noexcept {
    static_assert(LWTEXTURE_IVERSION == LWCUSTOMOBJ_IVERSION);
    // The texture panel's "Data Object" popup lists the scene's objects, even when this panel
    // is the first server the host activates.
    if (!hostServices.itemInfo) hostServices.itemInfo = fetchService<LWItemInfo>(global, LWITEMINFO_GLOBAL);
    return activateInterface(version, global, local, setUpOpacityInterface);
}

}  // extern "C"
