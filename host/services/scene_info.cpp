// "LW Scene Info 3": the scene's frames per second. The module keeps the record, not a copy, so
// it is refreshed at every look-up and every item query.

#include "host/services/service_tables.h"

namespace veltra::host {

namespace {

LWSceneInfo sceneInfo = {30.0};

}  // namespace

void refreshSceneInfo(const Scene& scene) { sceneInfo.framesPerSecond = scene.fps; }

void registerSceneInfo(Services& services) { services.registerTable(LWSCENEINFO_GLOBAL, &sceneInfo); }

}  // namespace veltra::host
