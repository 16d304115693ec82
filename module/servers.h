#pragma once
// The module's eleven servers. Each activation runs the host's protocol for its class (version
// check, host services, an edge that turns every exception into AFUNC_BADGLOBAL) and then hands
// the host's record to its server's set-up, which fills it.
//
// The set-up functions are each server's own and live in its subsystem (emitter/, collision/,
// playback/, control/, vortex/, texture/).

#include "module/host_interface.h"

extern "C" {
// Activations, in the order of the server table. Hidden: the module exports only _mod_descrip.
int veltraActivateEmitterHandler(int version, GlobalFunc* global, void* local, void* serverData) noexcept;
int veltraActivateEmitterInterface(int version, GlobalFunc* global, void* local, void* serverData) noexcept;
int veltraActivateCollisionHandler(int version, GlobalFunc* global, void* local, void* serverData) noexcept;
int veltraActivateCollisionInterface(int version, GlobalFunc* global, void* local, void* serverData) noexcept;
int veltraActivatePlayerHandler(int version, GlobalFunc* global, void* local, void* serverData) noexcept;
int veltraActivatePlayerInterface(int version, GlobalFunc* global, void* local, void* serverData) noexcept;
int veltraActivateControlCentre(int version, GlobalFunc* global, void* local, void* serverData) noexcept;
int veltraActivateVortexHandler(int version, GlobalFunc* global, void* local, void* serverData) noexcept;
int veltraActivateVortexInterface(int version, GlobalFunc* global, void* local, void* serverData) noexcept;
int veltraActivateOpacityTexture(int version, GlobalFunc* global, void* local, void* serverData) noexcept;
int veltraActivateOpacityInterface(int version, GlobalFunc* global, void* local, void* serverData) noexcept;
}

namespace veltra {

// Server names as the host lists them.
inline constexpr const char* kEmitterServer = "VeltraGenerator";
inline constexpr const char* kCollisionServer = "VeltraCollision";
inline constexpr const char* kPlayerServer = "VeltraPlayer";
inline constexpr const char* kControlCentreServer = "Veltra Control Center";
inline constexpr const char* kVortexServer = "VeltraVortex";
inline constexpr const char* kOpacityServer = "VeltraOpacity";

// Set-ups, called by the activations after the protocol succeeded; each answers an AFUNC_ code.
// Handler set-ups fill the instance callbacks and, when the host supplied them, the item and
// render sub-records, then evaluate and flags. Interface set-ups build the panel for
// ui->inst and store it in ui->panel (options and command stay null). The records are never
// null here.
// The callbacks of one custom-object server, in the host's record layout (the instance
// record's priv is the host's and is left alone).
struct CustomObjectCallbacks {
    LWInstanceFuncs instance;
    LWItemFuncs item;
    LWRenderFuncs render;
    void (*evaluate)(LWInstance, const LWCustomObjAccess*);
    unsigned int (*flags)(LWInstance);
};

// Fills a handler record: the instance callbacks, the item and render callbacks when the host
// supplied those sub-records, then evaluate and flags. AFUNC_BADGLOBAL without an instance
// record, AFUNC_OK otherwise.
int fillCustomObjectHandler(LWCustomObjHandler* handler, const CustomObjectCallbacks& callbacks);

// The tables of a view panel bound to one instance.
struct ViewPanelTables {
    const LWXPanelControl* controls;
    const LWXPanelDataDesc* data;
    LWXPanelGetFunc* get;
    LWXPanelSetFunc* set;
    const LWXPanelHint* hints;
};

// Builds the panel of an interface activation with the host's panel service: controls, data,
// hints, the instance ui->inst as its user data and view instance; stores it in ui->panel
// (options and command stay null). AFUNC_BADGLOBAL when the service is missing or cannot build
// the panel.
int buildInterfacePanel(LWInterface* ui, const ViewPanelTables& tables);

int setUpEmitterHandler(LWCustomObjHandler* handler);
int setUpEmitterInterface(LWInterface* ui);
int setUpCollisionHandler(LWCustomObjHandler* handler);
int setUpCollisionInterface(LWInterface* ui);
int setUpPlayerHandler(LWCustomObjHandler* handler);
int setUpPlayerInterface(LWInterface* ui);
// Keeps the generic's command function and data, then opens the control centre's panel.
int setUpControlCentre(GlobalFunc* global, LWLayoutGeneric* generic);
int setUpVortexHandler(LWCustomObjHandler* handler);
int setUpVortexInterface(LWInterface* ui);
int setUpOpacityTexture(LWTextureHandler* handler);
int setUpOpacityInterface(LWInterface* ui);

}  // namespace veltra
