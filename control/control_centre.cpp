// The control centre's panel, its callbacks and its host commands. Every function here is
// called by the host (directly or from a panel callback): none throws, an allocation failure
// drops the command being built and leaves the state as it was.

#include "control/control_centre.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <span>

#include "collision/collision_mesh.h"
#include "emitter/emitter_handler.h"
#include "module/host_services.h"
#include "module/servers.h"
#include "records/module_settings.h"

namespace veltra {

namespace {

// The first five verbs end in a space because their operand is appended directly, as in "GoToFrame
// 12". Pause and PlayForward take no operand, so they go to sendCommand as they are and need no
// allocation.
constexpr const char* kEditServer = "EditServer ";
constexpr const char* kApplyServer = "ApplyServer ";
constexpr const char* kRemoveServer = "RemoveServer ";
constexpr const char* kGoToFrame = "GoToFrame ";
constexpr const char* kSelectItem = "SelectItem ";
constexpr const char* kPause = "Pause";
constexpr const char* kPlayForward = "PlayForward";

// Entries of the two popups with fixed lists; the panel keeps pointing at them.
const char* const kSelectionEntries[] = {"Unused Objects", "Emitters", "Colision Objects",
                                         "Vortex Controllers", "Players", nullptr};
// The position in this array is the value stored in pluginType and read back by pluginTypeServer,
// so reordering the names changes what Attach applies. It counts from 0 and has no entry for
// unused objects, unlike kSelectionEntries.
const char* const kPluginTypeEntries[] = {kEmitterServer, kCollisionServer, kVortexServer,
                                          kPlayerServer, nullptr};

// Usable only with a selected item; of those, the paste pair also needs a copy source.
const unsigned int kItemControls[] = {ccDetachPlugin, ccChangeSettings, ccCopySettings,
                                      ccPasteSettings, ccIncludeGradient, 0};
// Both ids are also in kItemControls, so two enable hints govern them.
const unsigned int kPasteControls[] = {ccPasteSettings, ccIncludeGradient, 0};
// Not zero-terminated, unlike the lists above: openControlCentre walks it with a range loop and
// spends one hint slot on each element.
const unsigned int kAuxiliaryControls[] = {ccSelectedId, ccEnablePaste};

// Null until setUpControlCentre has fetched the service, and also when the host does not offer it,
// so callers test the result as well as the function they want from it.
const LWXPanelFuncs* panelService() noexcept { return hostServices.panelFuncs; }

void refreshView() noexcept {
    const LWXPanelFuncs* panels = panelService();
    if (controlRequests.panel && panels && panels->viewRefresh) panels->viewRefresh(controlRequests.panel);
}

// `value` is the address of the value, not the value itself; for the integer controls set from
// here it must point to a 32-bit integer.
void showInControl(unsigned int control, const void* value) noexcept {
    const LWXPanelFuncs* panels = panelService();
    if (controlRequests.panel && panels && panels->formSet) panels->formSet(controlRequests.panel, control, value);
}

// The (index + 1)-th object item of the current kind, or the last one when there are fewer;
// null when the kind has none.
LWItemID entryItem(int index) noexcept {
    const LWItemInfo* items = hostServices.itemInfo;
    if (!items || !items->first || !items->next) return nullptr;
    const std::int32_t kind = controlRequests.selection;
    LWItemID found = nullptr;
    int seen = 0;
    for (LWItemID item = items->first(LWI_OBJECT, nullptr); item; item = items->next(item)) {
        if (!isOfKind(item, kind)) continue;
        // Remembered before the index test, which gives the fallback to the last item. With
        // matches A, B and C, index 1 stops at B, while index 5 runs off the end of the scan and
        // returns C.
        found = item;
        if (seen++ >= index) break;
    }
    return found;
}

// The item buttons act on the entry "Object" shows: the host normally asks for that entry's
// name last, but a host listing every entry (or none) would leave another item selected.
LWItemID shownItem() noexcept {
    (void)objectName(controlRequests.objectIndex);
    // The call above has just rewritten this field, so it is null when the current kind has no
    // item; the button handlers then do nothing.
    return controlRequests.selectedItem;
}

// The copy source of the current kind, as "----enable paste----" reads it. Vortex controllers
// and unused items have none: their settings are not pasted from this panel.
bool pasteAvailable() noexcept {
    switch (static_cast<ControlKind>(controlRequests.selection)) {
        case ControlKind::emitter: return controlRequests.emitterCopySource != nullptr;
        case ControlKind::collision: return controlRequests.collisionCopySource != nullptr;
        case ControlKind::player: return playerCopySourceKept();
        default: return false;
    }
}

// The command text is complete before this is entered, so an allocation failure arises in the
// caller's expression. That is why this can be noexcept while goToFrame and serverCommand can
// throw and are called inside try blocks.
void sendText(const String& command) noexcept { veltra::sendCommand(command.c_str()); }

// "GoToFrame " and the frame in decimal.
void goToFrame(std::int32_t frame) { sendText(String(kGoToFrame) + String(frame)); }

// A server command about the item's custom objects: verb, "CustomObjHandler", a space, operand.
void serverCommand(const char* verb, const String& operand) {
    // The operand is a server's index for editing and removing, giving for example "EditServer
    // CustomObjHandler 2", and a server's name for applying. No item id is part of the text, so
    // the item must have been selected by an earlier command.
    sendText(String(verb) + String(LWCUSTOMOBJ_HCLASS) + String(" ") + operand);
}

// "Instance Update" for the generic: the host redraws what depends on the switches.
void tellHostSwitchesChanged(void* state) noexcept {
    // `state` is the instance pointer the panel hands to controlCentreSet, which openControlCentre
    // registered as the address of controlRequests.
    if (LWInstUpdate* update = hostServices.instUpdate) update(LWLAYOUTGENERIC_CLASS, state);
}

// Copy and paste both leave their request, then send the host to the last emitter frame and
// pause it: the new times that follow serve the request.
void requestAtLastEmitterFrame() {
    ControlRequests& r = controlRequests;
    // The request must be complete before the frame command goes out, because the times that
    // command brings are what serve it. The kind is copied, so choosing another kind in the popup
    // afterwards does not alter a pending request.
    r.requestKind = r.selection;
    goToFrame(r.lastEmitterFrame);
    sendCommand(kPause);
    r.playing = 0;
}

// Button callbacks as the panel calls them.
void resetClick(LWXPanelID, unsigned int) { resetSimulationPressed(); }
void startStopClick(LWXPanelID, unsigned int) { startStopPressed(); }
void changeSettingsClick(LWXPanelID, unsigned int) { changeSettingsPressed(); }
void copyClick(LWXPanelID, unsigned int) { copySettingsPressed(); }
void pasteClick(LWXPanelID, unsigned int) { pasteSettingsPressed(); }
void attachClick(LWXPanelID, unsigned int) { attachPluginPressed(); }
void detachClick(LWXPanelID, unsigned int) { detachPluginPressed(); }

// Count and names are found by separate scans of the scene under the current selection, so they
// agree only while the scene and the selection stay the same between the calls. Asking for a name
// also changes selectedItem.
int objectCountCallback(LWXPanelID, unsigned int) { return objectCount(); }
const char* objectNameCallback(LWXPanelID, unsigned int, int index) { return objectName(index); }

// Value initialisation leaves every field the hint kind does not use at zero or null; the callers
// fill in only what their kind needs.
LWXPanelHint hintOf(int kind) {
    LWXPanelHint h{};
    h.kind = kind;
    return h;
}
LWXPanelHint buttonHint(unsigned int id, LWXPanelBtnClickFunc* click) {
    LWXPanelHint h = hintOf(LWXPH_BUTTON);
    h.id = id;
    h.buttonClick = click;
    return h;
}
// `value` is the id of the control whose integer decides whether `controls` are usable, and
// `reason` is the text that goes with it. Only the pointer to the zero-terminated id list is
// stored, so the list needs static storage.
LWXPanelHint enableHint(unsigned int value, const unsigned int* controls, const char* reason) {
    LWXPanelHint h = hintOf(LWXPH_ENABLE);
    h.id = value;
    h.ids = controls;
    h.text = reason;
    return h;
}
LWXPanelHint popStringsHint(unsigned int id, const char* const* entries) {
    LWXPanelHint h = hintOf(LWXPH_POP_STRINGS);
    h.id = id;
    h.strings = entries;
    return h;
}

}  // namespace

const char* kindServer(std::int32_t kind) noexcept {
    switch (static_cast<ControlKind>(kind)) {
        case ControlKind::emitter: return kEmitterServer;
        case ControlKind::collision: return kCollisionServer;
        case ControlKind::vortex: return kVortexServer;
        case ControlKind::player: return kPlayerServer;
        default: return nullptr;
    }
}

// Also serves as the range check for a plugin type coming from the panel: null means the index
// names no entry.
const char* pluginTypeServer(std::int32_t index) noexcept {
    return (index >= 0 && index < kPluginTypeCount) ? kPluginTypeEntries[index] : nullptr;
}

// The result counts from 1, the numbering the host's server query and the edit and remove commands
// use, so 0 is free to mean "not found". If the item carries servers A and B in that order, asking
// for B gives 2.
int serverIndex(LWItemID item, const char* name) noexcept {
    const LWItemInfo* items = hostServices.itemInfo;
    if (!item || !name || !*name || !items || !items->server) return 0;
    for (int index = 1;; ++index) {
        const char* server = items->server(item, LWCUSTOMOBJ_HCLASS, index);
        // A null name marks the end of the item's servers and is the loop's only exit without a
        // match. An empty name is merely passed over, but still takes up its index.
        if (!server) return 0;
        if (*server && std::strcmp(server, name) == 0) return index;
    }
}

bool isOfKind(LWItemID item, std::int32_t kind) noexcept {
    if (kind == kindNumber(ControlKind::unused)) {
        for (std::int32_t k = kindNumber(ControlKind::emitter); k < kControlKindCount; ++k)
            if (serverIndex(item, kindServer(k)) != 0) return false;
        return true;
    }
    const char* server = kindServer(kind);
    return server && serverIndex(item, server) != 0;
}

String itemIdText(LWItemID item) {
    // The host's item ids are 32-bit values; the id is written unsigned, so that one with the
    // top bit set keeps its digits.
    std::uint32_t value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(item));
    // Two characters of prefix, eight digits and the terminator. The digits are filled from the
    // right, lowest four bits first, and the zeros not reached by a significant digit stay: an id
    // of 42 becomes "0x0000002A".
    char text[11] = {'0', 'x', '0', '0', '0', '0', '0', '0', '0', '0', '\0'};
    for (int i = 9; i >= 2; --i, value >>= 4) {
        const unsigned digit = value & 0xFu;
        text[i] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10));
    }
    return String(text);
}

// Without an evaluate function the command is silently dropped, and the host's answer is ignored,
// so a caller cannot tell whether a command took effect.
void sendCommand(const char* command) noexcept {
    const ControlRequests& r = controlRequests;
    if (r.evaluate && command) (void)r.evaluate(r.commandData, command);
}

void selectItem(LWItemID item) noexcept {
    try {
        sendText(String(kSelectItem) + itemIdText(item));
    } catch (const std::bad_alloc&) {
    }
}

// Uses the same walk and the same test as entryItem, so every index below the number of matches
// names a distinct item.
int objectCount() noexcept {
    const LWItemInfo* items = hostServices.itemInfo;
    int count = 0;
    if (items && items->first && items->next) {
        for (LWItemID item = items->first(LWI_OBJECT, nullptr); item; item = items->next(item))
            if (isOfKind(item, controlRequests.selection)) ++count;
    }
    return count > 0 ? count : 1;  // one entry, "(none)", for an empty kind
}

const char* objectName(int index) noexcept {
    ControlRequests& r = controlRequests;
    // Cleared first, so that an empty kind leaves nothing selected instead of the item of an
    // earlier call.
    r.selectedItem = nullptr;
    LWItemID item = entryItem(index < 0 ? 0 : index);
    if (!item) return kNoObjectEntry;
    r.selectedItem = item;
    // No null test is needed here: entryItem returns an item only when this service exists.
    const LWItemInfo* items = hostServices.itemInfo;
    const char* name = items->name ? items->name(item) : nullptr;
    return name ? name : "";
}

namespace {

std::int32_t intValue(const void* value) { return *static_cast<const std::int32_t*>(value); }

// ---- named hooks of the rows: values with effects when stored, or computed when read ----

// The two switches whose "off" also empties the host's particle systems the module fills.
void setSimulationEnabled(ControlRequests& r, const void* value) {
    moduleSettings.simulationEnabled = intValue(value);
    if (moduleSettings.simulationEnabled == 0) clearHostParticleSystems();
    tellHostSwitchesChanged(&r);
}

void setShowHostParticles(ControlRequests& r, const void* value) {
    moduleSettings.showHostParticles = intValue(value);
    if (moduleSettings.showHostParticles == 0) clearHostParticleSystems();
    tellHostSwitchesChanged(&r);
}

// A kind outside the popup's entries is ignored.
void setSelection(ControlRequests& r, const void* value) {
    const std::int32_t kind = intValue(value);
    if (kind >= kindNumber(ControlKind::unused) && kind < kControlKindCount) r.selection = kind;
}

void setObjectIndex(ControlRequests& r, const void* value) {
    const std::int32_t index = intValue(value);
    r.objectIndex = index < 0 ? 0 : index;
}

// An index that names no server is ignored.
void setPluginType(ControlRequests& r, const void* value) {
    const std::int32_t index = intValue(value);
    if (pluginTypeServer(index)) r.pluginType = index;
}

// The text is made again at each read; without memory for it the old text stays shown.
void* lastFrameText(ControlRequests& r) {
    try {
        r.lastFrameText = String(lastComputedFrame());
    } catch (const std::bad_alloc&) {
        // the old text stays shown
    }
    return const_cast<char*>(r.lastFrameText.c_str());
}

// The hidden values the enable rules read.
void* itemSelected(ControlRequests& r) {
    r.itemSelectedValue = r.selectedItem ? 1 : 0;
    return &r.itemSelectedValue;
}

void* pasteEnabled(ControlRequests& r) {
    r.pasteAvailableValue = pasteAvailable() ? 1 : 0;
    return &r.pasteAvailableValue;
}

// ---- the rows, in the order the panel shows its controls ----

using Row = ControlCentreRow;
using F = ValueForm;
using R = ControlRequests;

constexpr Row kRows[] = {
    {ccEnableVeltra, "Enable Veltra", "iBoolean", "Enable Veltra", "integer", F::integer,
     {.moduleWide = &moduleSettings.simulationEnabled, .set = &setSimulationEnabled}},
    {ccLastComputedFrame, "Last Computed Frame", "sInfo", "Last Computed Frame", "string",
     F::text, {.get = &lastFrameText, .shownOnly = true}},
    {ccResetSimulation, "Reset Simulation", "vButton", "Reset Simulation", "vButton", F::none, {}},
    {ccStartStop, "START/STOP Simulation", "vButton", "START/STOP Simulation", "vButton", F::none,
     {}},
    {ccSelection, "Selection", "iPopChoice", "Selection", "integer", F::integer,
     {.integer = &R::selection, .set = &setSelection}},
    {ccObject, "Object", "iPopChoice", "Object", "integer", F::integer,
     {.integer = &R::objectIndex, .set = &setObjectIndex}},
    {ccChangeSettings, "Change Settings", "vButton", "Change Settings", "vButton", F::none, {}},
    {ccCopySettings, "Copy Settings", "vButton", "Copy Settings", "vButton", F::none, {}},
    {ccPasteSettings, "Paste Settings", "vButton", "Paste Settings", "vButton", F::none, {}},
    {ccIncludeGradient, "Include Gradient", "iBoolean", "Include Gradient", "integer",
     F::integer, {.integer = &R::includeGradient}},
    {ccDetachPlugin, "Detach plugin", "vButton", "Detach plugin", "vButton", F::none, {}},
    {ccPluginType, "Plugin Type", "iPopChoice", "Plugin Type", "integer", F::integer,
     {.integer = &R::pluginType, .set = &setPluginType}},
    {ccAttachPlugin, "Attach plugin", "vButton", "Attach plugin", "vButton", F::none, {}},
    {ccShowHostParticles, "Show LW Particles", "iBoolean", "Show LW Particles", "integer",
     F::integer, {.moduleWide = &moduleSettings.showHostParticles, .set = &setShowHostParticles}},
    {ccShowVortexes, "Show Vortexes", "iBoolean", "Show Vortexes", "integer", F::integer,
     {.moduleWide = &moduleSettings.showVortexes}},
    {ccShowWindVector, "Show Wind Vector", "iBoolean", "Show Wind Vector", "integer", F::integer,
     {.moduleWide = &moduleSettings.showWindVectors}},
    {ccShowCollisionMesh, "Show Collision Mesh", "iBoolean", "Show Collision Mesh", "integer",
     F::integer, {.moduleWide = &showCollisionMesh}},
    {ccSelectedId, "----selected id----", "iBoolean", "----selected id----", "integer",
     F::integer, {.get = &itemSelected, .shownOnly = true}},
    {ccEnablePaste, "----enable paste----", "iBoolean", "----enable paste----", "integer",
     F::integer, {.get = &pasteEnabled, .shownOnly = true}},
};

constexpr auto kTables = panelTables<controlCount(kRows)>(kRows);

}  // namespace

std::span<const ControlCentreRow> controlCentreRows() noexcept { return kRows; }

void* controlCentreGet(void* state, unsigned int id) noexcept {
    const Row* row = findRow(kRows, id);
    if (!state || !row) return nullptr;
    return valueAddress(row->access, *static_cast<ControlRequests*>(state));
}

// Always LWXPRC_FULL: the whole panel is read again after any value.
int controlCentreSet(void* state, unsigned int id, void* value) noexcept {
    const Row* row = findRow(kRows, id);
    if (!state || !value || !row) return LWXPRC_FULL;
    (void)storeValue(row->access, *static_cast<ControlRequests*>(state), value);
    return LWXPRC_FULL;
}

void resetSimulationPressed() noexcept {
    try {
        const LWInterfaceInfo* info = currentInterfaceInfo();
        // Without interface information the host is sent to frame 0. The move and the pause come
        // before resetSimulation, so the simulation is emptied with the host already at the start.
        goToFrame(info ? info->previewStart : 0);
        sendCommand(kPause);
    } catch (const std::bad_alloc&) {
        // the reset itself still happens
    }
    controlRequests.playing = 0;
    resetSimulation();
    refreshControlCentre();
}

void startStopPressed() noexcept {
    ControlRequests& r = controlRequests;
    // This is the panel's own record of playback, not the host's state: it changes only when a
    // handler here sends a command.
    if (r.playing != 0) {
        sendCommand(kPause);
        r.playing = 0;
        return;
    }
    // Playback started from this button is meant to compute, so the simulation is switched on even
    // if the artist had turned it off, and the checkbox is made to show it.
    moduleSettings.simulationEnabled = 1;
    showInControl(ccEnableVeltra, &moduleSettings.simulationEnabled);
    refreshView();
    try {
        goToFrame(lastComputedFrame());
    } catch (const std::bad_alloc&) {
        return;  // no playback without its starting frame
    }
    sendCommand(kPlayForward);
    r.playing = 1;
}

void changeSettingsPressed() noexcept {
    LWItemID item = shownItem();
    if (!item) return;
    // The server command below names no item, so the host's selection must be set first.
    selectItem(item);
    try {
        serverCommand(kEditServer, String(serverIndex(item, kindServer(controlRequests.selection))));
    } catch (const std::bad_alloc&) {
    }
}

void copySettingsPressed() noexcept {
    ControlRequests& r = controlRequests;
    LWItemID item = shownItem();
    if (!item) return;
    // Copy and paste each clear the other's item, so at most one of the two is set and a request
    // can be read as one or the other. Pressing Paste before a copy was served replaces it.
    r.copyFromItem = item;
    r.pasteToItem = nullptr;
    try {
        requestAtLastEmitterFrame();
    } catch (const std::bad_alloc&) {
    }
}

void pasteSettingsPressed() noexcept {
    ControlRequests& r = controlRequests;
    LWItemID item = shownItem();
    if (!item) return;
    r.pasteToItem = item;
    r.copyFromItem = nullptr;
    try {
        requestAtLastEmitterFrame();
    } catch (const std::bad_alloc&) {
    }
}

void attachPluginPressed() noexcept {
    LWItemID item = shownItem();
    // The plugin type is chosen independently of the kind being listed, so the item may leave the
    // list or join another once the server is attached. The refresh at the end brings the panel up
    // to date.
    const char* server = pluginTypeServer(controlRequests.pluginType);
    if (!item || !server) return;
    selectItem(item);
    try {
        serverCommand(kApplyServer, String(server));
    } catch (const std::bad_alloc&) {
    }
    refreshView();
}

void detachPluginPressed() noexcept {
    ControlRequests& r = controlRequests;
    LWItemID item = shownItem();
    if (!item) return;
    selectItem(item);
    try {
        // The index is looked up at each press instead of being remembered, since attaching or
        // detaching servers can change an item's numbering.
        serverCommand(kRemoveServer, String(serverIndex(item, kindServer(r.selection))));
    } catch (const std::bad_alloc&) {
    }
    // The item may no longer belong to the listed kind, and its old index would then show
    // whichever item moved into its place, so the list goes back to its first entry.
    r.objectIndex = 0;
    refreshView();
}

void onPanelChange(LWXPanelID, unsigned int cid, unsigned int, int) noexcept {
    ControlRequests& r = controlRequests;
    if (cid != ccSelection && cid != ccObject) return;
    if (cid == ccSelection) r.objectIndex = 0;  // the first item of the new kind
    (void)objectName(r.objectIndex);
    // objectName has to run first, since it settles selectedItem for the new entry. Writing the
    // result to the hidden control is what enables or disables the item buttons.
    r.itemSelectedValue = r.selectedItem ? 1 : 0;
    showInControl(ccSelectedId, &r.itemSelectedValue);
    refreshView();
    if (r.selectedItem) selectItem(r.selectedItem);
}

void controlCentreClosed(LWXPanelID panel) noexcept {
    ControlRequests& r = controlRequests;
    // Only the panel on record is forgotten, so a late notice for another one cannot clear the
    // current pointer.
    if (r.panel == panel) r.panel = nullptr;
    // The monitor is shared with the live plugin instances, so closing the panel releases it only
    // when none is left.
    if (moduleSettings.liveInstanceCount == 0 && progressMonitor()) releaseProgressMonitor();
}

LWXPanelID openControlCentre() noexcept {
    ControlRequests& r = controlRequests;
    const LWXPanelFuncs* panels = panelService();
    if (!panels || !panels->create) return nullptr;
    if (r.panel) {
        // One panel at a time: a second activation shows the open one again.
        refreshView();
        if (panels->open) panels->open(r.panel);
        return r.panel;
    }
    LWXPanelID panel = panels->create(LWXP_VIEW, kTables.controls.data());
    if (!panel) return nullptr;

    LWXPanelHint hints[18] = {};
    int n = 0;
    hints[n] = hintOf(LWXPH_TITLE);
    hints[n++].text = kControlCentreTitle;
    hints[n] = hintOf(LWXPH_DESTROY_NOTIFY);
    hints[n++].destroyNotify = controlCentreClosed;
    hints[n++] = popStringsHint(ccSelection, kSelectionEntries);
    hints[n++] = popStringsHint(ccPluginType, kPluginTypeEntries);
    hints[n] = hintOf(LWXPH_POP_FUNCS);
    hints[n].id = ccObject;
    hints[n].popCount = objectCountCallback;
    hints[n++].popName = objectNameCallback;
    hints[n] = hintOf(LWXPH_CHANGE_NOTIFY);
    hints[n++].changeNotify = onPanelChange;
    hints[n++] = buttonHint(ccResetSimulation, resetClick);
    hints[n++] = buttonHint(ccStartStop, startStopClick);
    hints[n++] = buttonHint(ccChangeSettings, changeSettingsClick);
    hints[n++] = buttonHint(ccCopySettings, copyClick);
    hints[n++] = buttonHint(ccPasteSettings, pasteClick);
    hints[n++] = buttonHint(ccDetachPlugin, detachClick);
    hints[n++] = buttonHint(ccAttachPlugin, attachClick);
    hints[n++] = enableHint(ccSelectedId, kItemControls, kNoItemSelected);
    hints[n++] = enableHint(ccEnablePaste, kPasteControls, kNothingToPaste);
    for (unsigned int hidden : kAuxiliaryControls) {
        hints[n] = hintOf(LWXPH_HIDDEN);
        hints[n++].id = hidden;
    }
    hints[n] = hintOf(LWXPH_END);
    if (panels->hint) panels->hint(panel, hints);
    if (panels->describe) {
        panels->describe(panel, kTables.data.data(), controlCentreGet, controlCentreSet);
    }
    if (panels->setData) panels->setData(panel, 0, &r);
    if (panels->viewInst) panels->viewInst(panel, &r);
    r.panel = panel;
    if (!panels->open || panels->open(panel) == 0) {
        // Never shown: nothing the artist could close, so it goes now.
        if (panels->destroy) panels->destroy(panel);
        r.panel = nullptr;
        return nullptr;
    }
    return panel;
}

int setUpControlCentre(GlobalFunc* global, LWLayoutGeneric* generic) {
    if (!generic) return AFUNC_BADGLOBAL;
    hostServices.panelFuncs = fetchService<LWXPanelFuncs>(global, LWXPANELFUNCS_GLOBAL);
    ControlRequests& r = controlRequests;
    r.evaluate = generic->evaluate;
    r.commandData = generic->data;
    r.objectIndex = 0;
    r.selection = kindNumber(ControlKind::emitter);
    r.pluginType = 0;
    return openControlCentre() ? AFUNC_OK : AFUNC_BADGLOBAL;
}

}  // namespace veltra
