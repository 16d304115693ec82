#include "module/host_services.h"

#include <new>
#include <utility>

namespace veltra {

// The monitor goes too. Its destructor closes an open window through its own service pointer, so
// the tables being cleared here do not matter to it.
void resetHostServices() noexcept { hostServices = HostServices{}; }

bool acquireHostServices(GlobalFunc* lookup) noexcept {
    HostServices& s = hostServices;
    s.lookup = lookup;
    s.objectFuncs = fetchService<LWObjectFuncs>(lookup, LWOBJECTFUNCS_GLOBAL);
    s.itemInfo = fetchService<LWItemInfo>(lookup, LWITEMINFO_GLOBAL);
    s.instUpdate = fetchFunction<LWInstUpdate>(lookup, LWINSTUPDATE_GLOBAL);
    s.particleFuncs = fetchService<LWPSysFuncs>(lookup, LWPSYSFUNCS_GLOBAL);
    s.sceneInfo = fetchService<LWSceneInfo>(lookup, LWSCENEINFO_GLOBAL);
    s.messageFuncs = fetchService<LWMessageFuncs>(lookup, LWMESSAGEFUNCS_GLOBAL);
    s.fileRequest = fetchFunction<LWFileActivateFunc>(lookup, LWFILEREQFUNC_GLOBAL);
    s.fileIO = fetchService<LWFileIOFuncs>(lookup, LWFILEIOFUNCS_GLOBAL);
    s.vparmFuncs = fetchService<LWVParmFuncs>(lookup, LWVPARMFUNCS_GLOBAL);
    s.sceneObjects = fetchService<LWSceneObjects>(lookup, LWSCENEOBJECTS_GLOBAL);
    s.interfaceInfo = fetchService<LWInterfaceInfo>(lookup, LWINTERFACEINFO_GLOBAL);
    s.shelfFuncs = fetchService<LWShelfFuncs>(lookup, LWSHELFFUNCS_GLOBAL);
    s.imageUtil = fetchService<LWImageUtil>(lookup, LWIMAGEUTIL_GLOBAL);
    // Tested only after every fetch, so one missing table does not stop the later ones from being
    // stored.
    return s.objectFuncs && s.itemInfo && s.instUpdate && s.particleFuncs && s.sceneInfo &&
           s.messageFuncs && s.fileRequest && s.fileIO && s.vparmFuncs && s.sceneObjects &&
           s.interfaceInfo && s.shelfFuncs && s.imageUtil;
}

const char* firstMissingCommonService() noexcept {
    const HostServices& s = hostServices;
    const std::pair<bool, const char*> common[] = {
        {s.objectFuncs != nullptr, LWOBJECTFUNCS_GLOBAL},    {s.itemInfo != nullptr, LWITEMINFO_GLOBAL},
        {s.instUpdate != nullptr, LWINSTUPDATE_GLOBAL},      {s.particleFuncs != nullptr, LWPSYSFUNCS_GLOBAL},
        {s.sceneInfo != nullptr, LWSCENEINFO_GLOBAL},        {s.messageFuncs != nullptr, LWMESSAGEFUNCS_GLOBAL},
        {s.fileRequest != nullptr, LWFILEREQFUNC_GLOBAL},    {s.fileIO != nullptr, LWFILEIOFUNCS_GLOBAL},
        {s.vparmFuncs != nullptr, LWVPARMFUNCS_GLOBAL},      {s.sceneObjects != nullptr, LWSCENEOBJECTS_GLOBAL},
        {s.interfaceInfo != nullptr, LWINTERFACEINFO_GLOBAL}, {s.shelfFuncs != nullptr, LWSHELFFUNCS_GLOBAL},
        {s.imageUtil != nullptr, LWIMAGEUTIL_GLOBAL}};
    for (const auto& [present, name] : common)
        if (!present) return name;
    return nullptr;
}

int reportMissingService(GlobalFunc* lookup, const char* name) noexcept {
    const LWMessageFuncs* messages = hostServices.messageFuncs;
    if (!messages) messages = fetchService<LWMessageFuncs>(lookup, LWMESSAGEFUNCS_GLOBAL);
    if (name && messages && messages->error) messages->error("Missing host service", name);
    return AFUNC_BADGLOBAL;
}

bool closeFileSave(const LWFileIOFuncs* io, LWSaveState* save) noexcept {
    // Fetched when needed, not with the common tables: a host without it is an ordinary host.
    const LWFileIOStatus* status = fetchService<LWFileIOStatus>(hostServices.lookup, LWFILEIOSTATUS_GLOBAL);
    // Only an answer of exactly 1 counts as written whole. This path closes the save itself, so it
    // must return before closeSave below.
    if (status && status->closeSaveChecked) return status->closeSaveChecked(save) == 1;
    if (io && io->closeSave) io->closeSave(save);
    return true;
}

const LWInterfaceInfo* currentInterfaceInfo() noexcept {
    HostServices& s = hostServices;
    if (s.lookup) {
        // A failed refetch keeps the earlier pointer instead of overwriting it with null.
        if (const LWInterfaceInfo* fresh =
                fetchService<LWInterfaceInfo>(s.lookup, LWINTERFACEINFO_GLOBAL)) {
            s.interfaceInfo = fresh;
        }
    }
    return s.interfaceInfo;
}

ProgressMonitor* progressMonitor() noexcept { return hostServices.progressMonitor.get(); }

bool createProgressMonitor(const LWLMonFuncs* service) noexcept {
    if (hostServices.progressMonitor) return true;
    // The non-throwing new turns lack of memory into a false result; an exception leaving this
    // noexcept function would end the program.
    ProgressMonitor* monitor = new (std::nothrow) ProgressMonitor;
    if (!monitor) return false;
    monitor->setService(service);
    hostServices.progressMonitor.reset(monitor);
    return true;
}

void releaseProgressMonitor() noexcept { hostServices.progressMonitor.reset(); }

}  // namespace veltra
