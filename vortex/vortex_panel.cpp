// The vortex controller's panel and its value callbacks. The callbacks run on the host's panel
// calls: they never throw and treat a null instance as "nothing to show".

#include "vortex/vortex_panel.h"

#include "module/host_services.h"
#include "module/servers.h"
#include "vortex/vortex_controller.h"

namespace veltra {

const LWXPanelControl vortexPanelControls[] = {
    {vpArea, "Area", "distance-env"},
    {vpSpin, "Spin", "percent-env"},
    {vpRadius, "Radius", "distance-env"},
    {0, nullptr, nullptr},
};

const LWXPanelDataDesc vortexPanelData[] = {
    {vpArea, "Area", "distance-env"},
    {vpSpin, "Spin", "percent-env"},
    {vpRadius, "Radius", "distance-env"},
    {0, nullptr, nullptr},
};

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

void* vortexPanelGet(void* instance, unsigned int vid) {
    const VortexController* self = static_cast<const VortexController*>(instance);
    if (!self) return nullptr;
    switch (vid) {
        case vpArea: return self->areaEnvelope;
        case vpSpin: return self->spinEnvelope;
        case vpRadius: return self->radiusEnvelope;
        default: return nullptr;
    }
}

int vortexPanelSet(void*, unsigned int, void*) { return LWXPRC_FULL; }

int setUpVortexInterface(LWInterface* ui) {
    const LWXPanelFuncs* xp = hostServices.panelFuncs;
    if (!ui || !xp || !xp->create) return AFUNC_BADGLOBAL;
    LWXPanelID panel = xp->create(LWXP_VIEW, vortexPanelControls);
    if (!panel) return AFUNC_BADGLOBAL;
    if (xp->describe) xp->describe(panel, vortexPanelData, vortexPanelGet, vortexPanelSet);
    if (xp->hint) xp->hint(panel, vortexPanelHints);
    if (xp->setData) xp->setData(panel, 0, ui->inst);
    if (xp->viewInst) xp->viewInst(panel, ui->inst);
    ui->panel = panel;
    ui->options = nullptr;
    ui->command = nullptr;
    return AFUNC_OK;
}

}  // namespace veltra
