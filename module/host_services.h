#pragma once
// Module-wide host state of the module/ subsystem: the host service tables the servers fetch by
// name, the global lookup they came from, and the one shared progress monitor. One copy for the
// whole module; every instance of every server reads the same tables.
//
// Activations refetch the tables and replace these; the host answers the same tables every
// time, so the order of activations does not matter. Tests call resetHostServices() between
// cases.

#include <memory>

#include "module/host_interface.h"
#include "module/progress_monitor.h"

namespace veltra {

struct HostServices {
    GlobalFunc* lookup = nullptr;  // kept so "LW Interface Info 3" can be fetched afresh

    // The thirteen common tables, fetched by acquireHostServices in this order.
    const LWObjectFuncs* objectFuncs = nullptr;        // "LW Object Info 4"
    const LWItemInfo* itemInfo = nullptr;              // "LW Item Info 3"
    LWInstUpdate* instUpdate = nullptr;                // "Instance Update"
    const LWPSysFuncs* particleFuncs = nullptr;        // "Particle Services"
    const LWSceneInfo* sceneInfo = nullptr;            // "LW Scene Info 3"
    const LWMessageFuncs* messageFuncs = nullptr;      // "Info Messages 2"
    LWFileActivateFunc* fileRequest = nullptr;         // "File Request 2"
    const LWFileIOFuncs* fileIO = nullptr;             // "File IO"
    const LWVParmFuncs* vparmFuncs = nullptr;          // "LWVParmFuncs 2"
    const LWSceneObjects* sceneObjects = nullptr;      // "Scene Objects 4"
    const LWInterfaceInfo* interfaceInfo = nullptr;    // "LW Interface Info 3"
    const LWShelfFuncs* shelfFuncs = nullptr;          // "LWShelfFuncs"
    const LWImageUtil* imageUtil = nullptr;            // "Image Utility"

    // Fetched only by the activations that need them.
    const LWLMonFuncs* monitorFuncs = nullptr;         // "LWLMonFuncs"
    const LWXPanelFuncs* panelFuncs = nullptr;         // "LWXPanel"
    const LWEnvelopeFuncs* envelopeFuncs = nullptr;    // "Animation Envelopes" (texture)
    const LWTextureFuncs* textureFuncs = nullptr;      // "Texture Functions 3" (texture)

    // The shared progress window: created by the first activation that needs it, released
    // when the last emitter, player or vortex-controller instance goes.
    std::unique_ptr<ProgressMonitor> progressMonitor;
};

inline HostServices hostServices;

// Forgets every table and destroys the shared monitor (unit tests, between cases).
void resetHostServices() noexcept;

// One service by name with the use flag 0 (GFUSE_TRANSIENT); null when the host has none or
// there is no lookup. fetchFunction is for the services that are a function, not a table.
template <class Table>
const Table* fetchService(GlobalFunc* lookup, const char* name) noexcept {
    return lookup ? static_cast<const Table*>(lookup(name, GFUSE_TRANSIENT)) : nullptr;
}
template <class Function>
Function* fetchFunction(GlobalFunc* lookup, const char* name) noexcept {
    return lookup ? reinterpret_cast<Function*>(lookup(name, GFUSE_TRANSIENT)) : nullptr;
}

// Fetches the thirteen common tables in their listed order, stores each as the host answered
// it (null for a missing one) and keeps `lookup`. True only when all thirteen are present; a
// handler activation answers AFUNC_BADGLOBAL otherwise.
bool acquireHostServices(GlobalFunc* lookup) noexcept;

// The name of the first of the thirteen common tables, in acquisition order, that is not
// stored (the host did not answer it at the last acquisition); null when all are.
const char* firstMissingCommonService() noexcept;

// An activation cannot go on because the host has no `name`, a service it cannot do without:
// tells the user which in the error box (first line "Missing host service", second line the
// name) and answers AFUNC_BADGLOBAL. The box goes through the stored "Info Messages 2" or,
// when no activation has stored it yet, through one fetched by `lookup` for this message only;
// without either, nothing is shown.
int reportMissingService(GlobalFunc* lookup, const char* name) noexcept;

// Closes a save state opened through `io` and answers whether the file was written whole:
// through "File IO Status" (fetched by the kept lookup) when the host offers it, otherwise
// (no way to know) true.
bool closeFileSave(const LWFileIOFuncs* io, LWSaveState* save) noexcept;

// "LW Interface Info 3" fetched afresh through the kept lookup (an up-to-date preview range);
// falls back to the stored table when there is no lookup.
const LWInterfaceInfo* currentInterfaceInfo() noexcept;

// The shared monitor. createProgressMonitor makes it with `service` when it does not exist yet
// (an existing one is kept as it is) and answers false only when it cannot be allocated;
// releaseProgressMonitor destroys it (closing an open window).
ProgressMonitor* progressMonitor() noexcept;
bool createProgressMonitor(const LWLMonFuncs* service) noexcept;
void releaseProgressMonitor() noexcept;

}  // namespace veltra
