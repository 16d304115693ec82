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
    return buildInterfacePanel(ui, {vortexPanelControls, vortexPanelData, vortexPanelGet, vortexPanelSet, vortexPanelHints});
}

}  // namespace veltra
