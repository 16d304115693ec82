#include "control/control_requests.h"

#include <new>

#include "emitter/module_settings.h"
#include "module/host_services.h"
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
