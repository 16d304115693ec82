#pragma once
// The control centre (server "Veltra Control Center", class "LayoutGeneric"): one non-modal panel
// that lists the scene's object items by kind, selects them in the host, attaches, edits and
// detaches the module's custom objects, copies settings between items of one kind, starts,
// stops and resets the simulation and switches the module-wide display options. It computes
// nothing itself: everything it does is a module-wide switch or a command text for the host.
//
// Its state is `controlRequests` (records/control_requests.h), which is also the panel's view
// instance. Every callback here runs on the host's interface thread and never throws.

#include <cstdint>
#include <span>

#include "core/string.h"
#include "module/host_interface.h"
#include "module/panel_rows.h"
#include "records/control_requests.h"

namespace veltra {

// Controls of the panel, in their order.
inline constexpr unsigned int ccEnableVeltra = 0x8002;        // "Enable Veltra"
inline constexpr unsigned int ccLastComputedFrame = kControlLastComputedFrame;  // 0x801b
inline constexpr unsigned int ccResetSimulation = 0x8004;     // "Reset Simulation"
inline constexpr unsigned int ccStartStop = 0x8018;           // "START/STOP Simulation"
inline constexpr unsigned int ccSelection = 0x8003;           // "Selection"
inline constexpr unsigned int ccObject = 0x8005;              // "Object"
inline constexpr unsigned int ccChangeSettings = 0x8012;      // "Change Settings"
inline constexpr unsigned int ccCopySettings = 0x8007;        // "Copy Settings"
inline constexpr unsigned int ccPasteSettings = 0x8008;       // "Paste Settings"
inline constexpr unsigned int ccIncludeGradient = 0x800c;     // "Include Gradient"
inline constexpr unsigned int ccDetachPlugin = 0x800d;        // "Detach plugin"
inline constexpr unsigned int ccPluginType = 0x8013;          // "Plugin Type"
inline constexpr unsigned int ccAttachPlugin = 0x800e;        // "Attach plugin"
inline constexpr unsigned int ccShowHostParticles = kControlShowHostParticles;  // 0x8016
inline constexpr unsigned int ccShowVortexes = 0x8015;        // "Show Vortexes"
inline constexpr unsigned int ccShowWindVector = 0x8017;      // "Show Wind Vector"
inline constexpr unsigned int ccShowCollisionMesh = 0x801a;   // "Show Collision Mesh"
inline constexpr unsigned int ccSelectedId = 0x8014;          // "----selected id----"
inline constexpr unsigned int ccEnablePaste = 0x8019;         // "----enable paste----"

inline constexpr const char* kControlCentreTitle = "Veltra Control Center";
inline constexpr const char* kNoItemSelected = "No item selected";
inline constexpr const char* kNothingToPaste = "Nothing to paste";
inline constexpr const char* kNoObjectEntry = "(none)";
inline constexpr int kPluginTypeCount = 4;

// The custom-object server that defines kind 1..4 (kind 0 and other values: null).
const char* kindServer(std::int32_t kind) noexcept;
// The server at index 0..3 of "Plugin Type" (other values: null).
const char* pluginTypeServer(std::int32_t index) noexcept;

// The 1-based index, among the item's servers of class "CustomObjHandler", of the first one
// named exactly `name`; 0 when none is (or the host answers no name first).
int serverIndex(LWItemID item, const char* name) noexcept;
// Kinds 1..4: the item carries that kind's server. Kind 0: it carries none of the four.
bool isOfKind(LWItemID item, std::int32_t kind) noexcept;

// "0x" and eight upper-case hexadecimal digits of the item id (the low 32 bits, unsigned).
String itemIdText(LWItemID item);

// Runs one command text in the host's command interpreter through the generic's evaluate; the
// answer is not looked at. Nothing happens before an activation kept the function.
void sendCommand(const char* command) noexcept;
// "SelectItem " and the item id.
void selectItem(LWItemID item) noexcept;

// The "Object" popup: the number of object items of the current kind (at least 1, so that
// "(none)" shows for an empty kind), and the name of entry `index` (the last item of the kind
// past the end), which also becomes `selectedItem`; "(none)" and no selectedItem without one.
int objectCount() noexcept;
const char* objectName(int index) noexcept;

// One row per control of the panel, in their order: the host's control and value tables are
// made from these, and get and set follow them.
using ControlCentreRow = PanelRow<ValueAccess<ControlRequests>>;
std::span<const ControlCentreRow> controlCentreRows() noexcept;

// The panel's value access on its view instance (the control-centre state).
void* controlCentreGet(void* state, unsigned int id) noexcept;
int controlCentreSet(void* state, unsigned int id, void* value) noexcept;

// Whether a player has been copied, so that "Paste Settings" has a source for the "Players"
// kind. The players' state belongs to the playback room above this one, which defines this
// (playback/playback_state.cpp).
bool playerCopySourceKept() noexcept;

// The buttons.
void resetSimulationPressed() noexcept;
void startStopPressed() noexcept;
void changeSettingsPressed() noexcept;
void copySettingsPressed() noexcept;
void pasteSettingsPressed() noexcept;
void attachPluginPressed() noexcept;
void detachPluginPressed() noexcept;

// Change notification of the whole panel: a new kind or a new entry selects its item.
void onPanelChange(LWXPanelID panel, unsigned int cid, unsigned int vid, int event) noexcept;
// The host destroyed the panel: later refreshes do nothing, and with no emitter, player or
// vortex controller left the shared progress monitor goes too.
void controlCentreClosed(LWXPanelID panel) noexcept;

// Builds the panel on the control-centre state and opens it; null when the panel service is
// missing or cannot build it.
LWXPanelID openControlCentre() noexcept;

}  // namespace veltra
