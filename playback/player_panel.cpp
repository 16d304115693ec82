#include "playback/player_panel.h"

#include <cstdint>

#include "emitter/emitter_handler.h"
#include "module/host_services.h"
#include "module/servers.h"
#include "playback/playback_state.h"
#include "playback/player.h"
#include "records/control_requests.h"
#include "records/module_settings.h"

namespace veltra {

namespace {

constexpr const char* kPanelTitle = "Quarv's Veltra Generator";
constexpr const char* kInformationOnly = "Information only";

// The list ends at the 0, so an added id goes before it.
const unsigned int kInformationControls[] = {kPlayerStartFrameId, kPlayerEndFrameId, 0};

// "Load Particle", then the panel reads the loaded range again so "Start Frame" and "End
// Frame" show the new file.
void loadButton(LWXPanelID panel, unsigned int control) {
    // With reload 0 and no player given, the loader asks for a file and finds the player in the
    // panel's user data, which buildPlayerPanel must have set.
    loadParticleMovements(panel, control, 0, nullptr);
    const LWXPanelFuncs* panels = hostServices.panelFuncs;
    if (panel && panels && panels->viewRefresh) panels->viewRefresh(panel);
}

// The host destroyed the panel: it is no longer there to refresh.
void panelDestroyed(LWXPanelID panel) {
    // If panel A was built, then B, destroying A must leave B remembered; hence the comparison.
    if (playbackState.playerPanel == panel) playbackState.playerPanel = nullptr;
}

// Switching "Show LW Particles" off empties the particle systems the module fills; either way
// the host is told the instance changed, and the control centre shows the same switch.
void setShowHostParticles(PlayerInstance& player, const void* value) {
    const std::int32_t v = *static_cast<const std::int32_t*>(value);
    moduleSettings.showHostParticles = v;
    if (v == 0) clearHostParticleSystems();
    if (LWInstUpdate* update = hostServices.instUpdate) update(LWCUSTOMOBJ_HCLASS, &player);
    refreshControlCentre();
}

// ---- the rows, in the order the panel shows its controls ----

using Row = PlayerPanelRow;
using F = ValueForm;
using P = PlayerInstance;

// "Start Frame" and "End Frame" show the loaded range; the value they are enabled by has no
// control and is always 0.
constexpr Row kRows[] = {
    {kPlayerFrameOffsetId, "Start Frame Offset", "integer", "Start Frame Offset", "integer",
     F::integer, {.integer = &P::frameOffset}},
    {kPlayerLoadButtonId, "Load Particle", "vButton", "Load Particle", "vButton", F::none, {}},
    {kPlayerShowHostId, "Show LW Particles", "iBoolean", "Show LW Particles", "integer",
     F::integer, {.moduleWide = &moduleSettings.showHostParticles, .set = &setShowHostParticles}},
    {kPlayerStartFrameId, "Start Frame", "integer", "Start Frame", "integer", F::integer,
     {.integer = &P::firstFrame, .shownOnly = true}},
    {kPlayerEndFrameId, "End Frame", "integer", "End Frame", "integer", F::integer,
     {.integer = &P::lastFrame, .shownOnly = true}},
    {kPlayerInfoOnlyId, nullptr, nullptr, nullptr, nullptr, F::integer,
     {.moduleWide = &playbackState.playerInfoOnly, .shownOnly = true}},
};

constexpr auto kTables = panelTables<controlCount(kRows)>(kRows);

}  // namespace

std::span<const PlayerPanelRow> playerPanelRows() noexcept { return kRows; }

void* playerPanelGet(void* instance, unsigned int id) noexcept {
    auto* player = static_cast<PlayerInstance*>(instance);
    const Row* row = findRow(kRows, id);
    if (!player || !row) return nullptr;
    return valueAddress(row->access, *player);
}

int playerPanelSet(void* instance, unsigned int id, void* value) noexcept {
    auto* player = static_cast<PlayerInstance*>(instance);
    const Row* row = findRow(kRows, id);
    if (player && value && row) (void)storeValue(row->access, *player, value);
    return LWXPRC_FULL;
}

LWXPanelID buildPlayerPanel(PlayerInstance* player) noexcept {
    const LWXPanelFuncs* panels = hostServices.panelFuncs;
    if (!panels || !panels->create) return nullptr;
    LWXPanelID panel = panels->create(LWXP_VIEW, kTables.controls.data());
    if (!panel) return nullptr;

    LWXPanelHint hints[5] = {};
    hints[0].kind = LWXPH_TITLE;
    hints[0].text = kPanelTitle;
    hints[1].kind = LWXPH_BUTTON;
    hints[1].id = kPlayerLoadButtonId;
    hints[1].buttonClick = loadButton;
    hints[2].kind = LWXPH_ENABLE;
    hints[2].id = kPlayerInfoOnlyId;
    hints[2].ids = kInformationControls;
    hints[2].text = kInformationOnly;
    hints[3].kind = LWXPH_DESTROY_NOTIFY;
    hints[3].destroyNotify = panelDestroyed;
    hints[4].kind = LWXPH_END;
    if (panels->hint) panels->hint(panel, hints);
    if (panels->setData) panels->setData(panel, 0, player);
    if (panels->describe) {
        panels->describe(panel, kTables.data.data(), playerPanelGet, playerPanelSet);
    }
    if (panels->viewInst) panels->viewInst(panel, player);
    playbackState.playerPanel = panel;
    return panel;
}

// On failure `ui` is left unchanged.
int setUpPlayerInterface(LWInterface* ui) {
    if (!ui) return AFUNC_BADGLOBAL;
    LWXPanelID panel = buildPlayerPanel(static_cast<PlayerInstance*>(ui->inst));
    if (!panel) return AFUNC_BADGLOBAL;
    ui->panel = panel;
    ui->options = nullptr;
    ui->command = nullptr;
    return AFUNC_OK;
}

}  // namespace veltra
