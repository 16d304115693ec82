#include "texture/opacity_panel.h"

#include "module/host_services.h"
#include "module/servers.h"
#include "texture/opacity_texture.h"

namespace veltra {

namespace {

constexpr const char* kNoDataObject = "(none)";

// ---- the rows, in the order the panel shows its controls ----

using Row = OpacityPanelRow;
using F = ValueForm;
using T = OpacityTexture;

// The mode has no control: it is kept in the scene block, and get and set still answer it.
constexpr Row kRows[] = {
    {kDataObjectId, "Data Object", "iPopChoice", "Data Object", "integer", F::integer,
     {.integer = &T::dataObjectIndex}},
    {kParticleRangeId, "Particle Range", "distance", "Particle Range", "distance", F::real,
     {.real = &T::particleRange}},
    {kOpacityModeId, nullptr, nullptr, nullptr, nullptr, F::integer, {.integer = &T::mode}},
};

// Tables handed to the panel service; they stay valid while any panel lives.
constexpr auto kTables = panelTables<controlCount(kRows)>(kRows);

int popCount(LWXPanelID, unsigned int) noexcept { return dataObjectEntryCount(); }
const char* popName(LWXPanelID, unsigned int, int index) noexcept {
    return dataObjectEntryName(index);
}

// Addresses of the values the panel shows: int32 for the ids 0x9901 and 0x9903, double for
// the range. Null for other ids and without an instance.
void* getValue(void* instance, unsigned int vid) noexcept {
    const Row* row = findRow(kRows, vid);
    if (!instance || !row) return nullptr;
    return valueAddress(row->access, *static_cast<OpacityTexture*>(instance));
}

// Stores a value given in the get form. The chosen data object is resolved at the next new
// time, as the host announces one before it renders.
int setValue(void* instance, unsigned int vid, void* value) noexcept {
    const Row* row = findRow(kRows, vid);
    if (!instance || !value || !row) return LWXPRC_NONE;
    return storeValue(row->access, *static_cast<OpacityTexture*>(instance), value) ? LWXPRC_DFLT
                                                                                   : LWXPRC_NONE;
}

}  // namespace

std::span<const OpacityPanelRow> opacityPanelRows() noexcept { return kRows; }

int dataObjectEntryCount() noexcept {
    const LWItemInfo* items = hostServices.itemInfo;
    int count = 1;
    if (!items) return count;
    for (LWItemID item = items->first(LWI_OBJECT, nullptr); item; item = items->next(item)) {
        ++count;
    }
    return count;
}

const char* dataObjectEntryName(int index) noexcept {
    const LWItemInfo* items = hostServices.itemInfo;
    if (index <= 0 || !items) return kNoDataObject;
    LWItemID item = items->first(LWI_OBJECT, nullptr);
    if (!item) return kNoDataObject;
    for (int step = 1; step < index; ++step) {
        const LWItemID following = items->next(item);
        if (!following) break;
        item = following;
    }
    const char* name = items->name(item);
    return name ? name : kNoDataObject;
}

// Builds the panel for ui->inst. Without a panel (the service could not build one) the host
// simply shows none; that is not a failed activation.
int setUpOpacityInterface(LWInterface* ui) {
    const LWXPanelFuncs* panels = hostServices.panelFuncs;
    if (!panels) return AFUNC_BADGLOBAL;
    LWXPanelID panel = panels->create(LWXP_VIEW, kTables.controls.data());
    if (panel) {
        LWXPanelHint hints[3] = {};
        hints[0].kind = LWXPH_TITLE;
        hints[0].text = "Opacity";
        hints[1].kind = LWXPH_POP_FUNCS;
        hints[1].id = kDataObjectId;
        hints[1].popCount = popCount;
        hints[1].popName = popName;
        hints[2].kind = LWXPH_END;
        panels->hint(panel, hints);
        panels->describe(panel, kTables.data.data(), getValue, setValue);
        panels->viewInst(panel, ui->inst);
        panels->setData(panel, 0, ui->inst);
    }
    ui->panel = panel;
    ui->options = nullptr;
    ui->command = nullptr;
    return AFUNC_OK;
}

}  // namespace veltra
