#include "host/services/table_members.h"

#include <cstring>

#include "module/host_interface.h"

namespace veltra::host {

namespace {

template <class... Member>
bool allSet(const Member&... members) {
    return ((members != nullptr) && ...);
}

bool membersOf(const LWObjectFuncs& t) { return allSet(t.meshInfo); }
bool membersOf(const LWItemInfo& t) {
    return allSet(t.first, t.next, t.name, t.type, t.param, t.chanGroup, t.server);
}
bool membersOf(const LWPSysFuncs& t) {
    return allSet(t.create, t.destroy, t.cleanup, t.attach, t.detach, t.getPSys, t.getBufferID, t.getPCount,
                  t.getParticle, t.setParticle, t.addParticle, t.remParticle);
}
bool membersOf(const LWMessageFuncs& t) { return allSet(t.error); }
bool membersOf(const LWFileIOFuncs& t) { return allSet(t.openSave, t.closeSave, t.openLoad, t.closeLoad); }
bool membersOf(const LWFileIOStatus& t) { return allSet(t.closeSaveChecked); }
bool membersOf(const LWVParmFuncs& t) {
    return allSet(t.create, t.destroy, t.setup, t.setVal, t.getVal, t.copy, t.load, t.save);
}
bool membersOf(const LWSceneObjects& t) { return allSet(t.numVMaps, t.vmapName); }
bool membersOf(const LWShelfFuncs& t) {
    return allSet(t.subscribe, t.unsubscribe, t.open, t.isOpen, t.close, t.setContext, t.addPreset);
}
bool membersOf(const LWImageUtil& t) { return allSet(t.create, t.destroy, t.setPixel); }
bool membersOf(const LWLMonFuncs& t) { return allSet(t.create, t.setup, t.init, t.step, t.done, t.destroy); }
bool membersOf(const LWXPanelFuncs& t) {
    return allSet(t.drawf, t.create, t.destroy, t.describe, t.hint, t.viewInst, t.viewRefresh, t.setData,
                  t.getData, t.formSet, t.open) &&
           allSet(t.drawf->drawRGBPixel);
}
bool membersOf(const LWEnvelopeFuncs& t) { return allSet(t.create, t.destroy, t.evaluate); }
bool membersOf(const LWTextureFuncs& t) { return allSet(t.create, t.destroy, t.evaluate); }

template <class Table>
bool check(const void* table) {
    return membersOf(*static_cast<const Table*>(table));
}

struct TableOfService {
    const char* service;
    bool (*everyMemberSet)(const void* table);
};

// The services the module fetches that are tables of functions.
constexpr TableOfService kTables[] = {
    {LWOBJECTFUNCS_GLOBAL, check<LWObjectFuncs>},     {LWITEMINFO_GLOBAL, check<LWItemInfo>},
    {LWPSYSFUNCS_GLOBAL, check<LWPSysFuncs>},         {LWMESSAGEFUNCS_GLOBAL, check<LWMessageFuncs>},
    {LWFILEIOFUNCS_GLOBAL, check<LWFileIOFuncs>},     {LWFILEIOSTATUS_GLOBAL, check<LWFileIOStatus>},
    {LWVPARMFUNCS_GLOBAL, check<LWVParmFuncs>},       {LWSCENEOBJECTS_GLOBAL, check<LWSceneObjects>},
    {LWSHELFFUNCS_GLOBAL, check<LWShelfFuncs>},       {LWIMAGEUTIL_GLOBAL, check<LWImageUtil>},
    {LWLMONFUNCS_GLOBAL, check<LWLMonFuncs>},         {LWXPANELFUNCS_GLOBAL, check<LWXPanelFuncs>},
    {LWENVELOPEFUNCS_GLOBAL, check<LWEnvelopeFuncs>}, {LWTEXTUREFUNCS_GLOBAL, check<LWTextureFuncs>},
};

}  // namespace

bool everyMemberSet(const char* service, const void* table) {
    if (!service || !table) return true;
    for (const TableOfService& t : kTables)
        if (std::strcmp(t.service, service) == 0) return t.everyMemberSet(table);
    return true;
}

}  // namespace veltra::host
