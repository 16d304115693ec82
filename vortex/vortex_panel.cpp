// The vortex controller's panel and its value callbacks. The callbacks run on the host's panel
// calls: they never throw and treat a null instance as "nothing to show".

#include "vortex/vortex_panel.h"

#include "module/host_services.h"
#include "module/servers.h"
#include "vortex/vortex_controller.h"

namespace veltra {

namespace {

constexpr LWXPanelHint hint(int kind, const char* text) {
    LWXPanelHint h{};
    h.kind = kind;
    h.text = text;
    return h;
}

}  // namespace

const LWXPanelHint vortexPanelHints[] = {
    hint(LWXPH_TITLE, kVortexPanelTitle),
    hint(LWXPH_END, nullptr),
};

namespace {

using Row = VortexPanelRow;
using F = ValueForm;
using V = VortexController;

// The controls, in the order the panel shows them: the controller's three envelopes.
constexpr Row kRows[] = {
    {vpArea, "Area", "distance-env", "Area", "distance-env", F::envelope,
     {.envelope = &V::areaEnvelope}},
    {vpSpin, "Spin", "percent-env", "Spin", "percent-env", F::envelope,
     {.envelope = &V::spinEnvelope}},
    {vpRadius, "Radius", "distance-env", "Radius", "distance-env", F::envelope,
     {.envelope = &V::radiusEnvelope}},
};

constexpr auto kTables = panelTables<controlCount(kRows)>(kRows);

}  // namespace

std::span<const VortexPanelRow> vortexPanelRows() noexcept { return kRows; }

void* vortexPanelGet(void* instance, unsigned int vid) {
    auto* self = static_cast<VortexController*>(instance);
    const Row* row = findRow(kRows, vid);
    if (!self || !row) return nullptr;
    return valueAddress(row->access, *self);
}

int vortexPanelSet(void*, unsigned int, void*) { return LWXPRC_FULL; }

int setUpVortexInterface(LWInterface* ui) {
    return buildInterfacePanel(ui, {kTables.controls.data(), kTables.data.data(), vortexPanelGet,
                                    vortexPanelSet, vortexPanelHints});
}

}  // namespace veltra
