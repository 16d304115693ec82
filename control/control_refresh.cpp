// The control room's side of the requests record (records/control_requests.h): the frame
// "Last Computed Frame" shows, and pushing it (with "Show LW Particles") into an open panel.

#include "records/control_requests.h"

#include <new>

#include "module/host_services.h"
#include "records/module_settings.h"
#include "sim/particle_store.h"

namespace veltra {

std::int32_t lastComputedFrame() noexcept {
    if (const FrameNode* head = simulationStore.frameChain.get()) {
        return lastComputedFor(head, nullptr)->frame;
    }
    const LWInterfaceInfo* info = currentInterfaceInfo();
    return info ? info->previewStart : 0;
}

void refreshControlCentre() noexcept {
    ControlRequests& r = controlRequests;
    try {
        r.lastFrameText = String(lastComputedFrame());
    } catch (const std::bad_alloc&) {
        return;  // the old text stays shown
    }
    const LWXPanelFuncs* panels = hostServices.panelFuncs;
    if (!r.panel || !panels) return;
    if (panels->formSet) {
        panels->formSet(r.panel, kControlLastComputedFrame, r.lastFrameText.c_str());
        panels->formSet(r.panel, kControlShowHostParticles, &moduleSettings.showHostParticles);
    }
    if (panels->viewRefresh) panels->viewRefresh(r.panel);
}

}  // namespace veltra
