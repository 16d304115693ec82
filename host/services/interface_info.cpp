// "LW Interface Info 3": the preview range, a snapshot refreshed at every look-up.

#include "host/services/service_tables.h"

namespace veltra::host {

namespace {

LWInterfaceInfo interfaceInfo = {0, 60};

}  // namespace

void refreshInterfaceInfo(const Scene& scene) {
    interfaceInfo.previewStart = scene.previewStart;
    interfaceInfo.previewEnd = scene.previewEnd;
}

void registerInterfaceInfo(Services& services) { services.registerTable(LWINTERFACEINFO_GLOBAL, &interfaceInfo); }

}  // namespace veltra::host
