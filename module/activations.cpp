// The activation protocol of every server: what the host may assume when it calls them, and
// what they answer (AFUNC_OK, AFUNC_BADVERSION with nothing filled, AFUNC_BADGLOBAL for a
// missing service or a failed set-up). Nothing throws past these functions.
//
// Each activation fetches two kinds of services, kept apart below: mandatory ones, without
// which it answers AFUNC_BADGLOBAL and names the first one missing in the error box
// (reportMissingService), and optional ones, used when the host has them.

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
//   mandatory: the thirteen common services;
//   optional:  "LWXPanel" (the player's panel keeps this copy), "LWLMonFuncs" (without it the
//              shared monitor never opens a window; the vortex controller only asks for it).
template <class SetUp>
int activateCustomObjHandler(int version, GlobalFunc* global, void* local, MonitorUse monitor,
                             bool wantsPanelService, SetUp setUp) noexcept {
    return guarded([&] {
        if (version != LWCUSTOMOBJ_HVERSION) return AFUNC_BADVERSION;
        if (!acquireHostServices(global)) return reportMissingService(global, firstMissingCommonService());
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
//   mandatory: "LWXPanel".
template <class SetUp>
int activateInterface(int version, GlobalFunc* global, void* local, SetUp setUp) noexcept {
    return guarded([&] {
        if (version != LWCUSTOMOBJ_IVERSION) return AFUNC_BADVERSION;
        if (!preparePanelService(global)) return reportMissingService(global, LWXPANELFUNCS_GLOBAL);
        if (!local) return AFUNC_BADGLOBAL;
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
//   mandatory: "LW Item Info 3" (asked first), the thirteen common services, "LWXPanel" (asked
//              by the control centre's set-up, which cannot open its panel without it);
//   optional:  "LWLMonFuncs".
int veltraActivateControlCentre(int, GlobalFunc* global, void* local, void*) noexcept {
    return guarded([&] {
        hostServices.itemInfo = fetchService<LWItemInfo>(global, LWITEMINFO_GLOBAL);
        const bool itemInfoFound = hostServices.itemInfo != nullptr;
        if (!acquireHostServices(global))
            return reportMissingService(global, itemInfoFound ? firstMissingCommonService() : LWITEMINFO_GLOBAL);
        if (!prepareProgressMonitor(global)) return AFUNC_BADGLOBAL;
        if (!local) return AFUNC_BADGLOBAL;
        const int code = setUpControlCentre(global, static_cast<LWLayoutGeneric*>(local));
        if (code == AFUNC_BADGLOBAL && !hostServices.panelFuncs)
            return reportMissingService(global, LWXPANELFUNCS_GLOBAL);
        return code;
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
//   mandatory: "Animation Envelopes", "Texture Functions 3", "LWVParmFuncs 2";
//   optional:  "LW Item Info 3".
int veltraActivateOpacityTexture(int version, GlobalFunc* global, void* local, void*) noexcept {
    return guarded([&] {
        if (version != LWTEXTURE_HVERSION) return AFUNC_BADVERSION;
        HostServices& s = hostServices;
        s.envelopeFuncs = fetchService<LWEnvelopeFuncs>(global, LWENVELOPEFUNCS_GLOBAL);
        s.textureFuncs = fetchService<LWTextureFuncs>(global, LWTEXTUREFUNCS_GLOBAL);
        s.vparmFuncs = fetchService<LWVParmFuncs>(global, LWVPARMFUNCS_GLOBAL);
        if (!s.envelopeFuncs) return reportMissingService(global, LWENVELOPEFUNCS_GLOBAL);
        if (!s.textureFuncs) return reportMissingService(global, LWTEXTUREFUNCS_GLOBAL);
        if (!s.vparmFuncs) return reportMissingService(global, LWVPARMFUNCS_GLOBAL);
        if (!s.itemInfo) s.itemInfo = fetchService<LWItemInfo>(global, LWITEMINFO_GLOBAL);
        if (!local) return AFUNC_BADGLOBAL;
        return setUpOpacityTexture(static_cast<LWTextureHandler*>(local));
    });
}

//   mandatory: "LWXPanel" (activateInterface);
//   optional:  "LW Item Info 3".
int veltraActivateOpacityInterface(int version, GlobalFunc* global, void* local, void*) noexcept {
    static_assert(LWTEXTURE_IVERSION == LWCUSTOMOBJ_IVERSION);
    // The texture panel's "Data Object" popup lists the scene's objects, even when this panel
    // is the first server the host activates.
    if (!hostServices.itemInfo) hostServices.itemInfo = fetchService<LWItemInfo>(global, LWITEMINFO_GLOBAL);
    return activateInterface(version, global, local, setUpOpacityInterface);
}

}  // extern "C"
