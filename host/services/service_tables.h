#pragma once
// Inside the room: what the files of the service tables share. Each table file fills one
// service's table (two for "File IO") with functions over the active `Services` and registers
// it under its name with a register function below; the `Services` constructor calls every
// one of them, and the global lookup answers from what they registered.

#include <array>
#include <limits>
#include <vector>

#include "host/model/scene.h"
#include "host/services/services.h"
#include "module/host_interface.h"

namespace veltra::host {

// The active host, or null: the tables take no context argument, so they reach it here.
inline Services* activeHost() { return Services::active(); }

// One mesh handed out by "LW Object Info 4"; Services keeps them until the module gives them
// back.
struct HostMesh {
    LWMeshInfo info{};
    const Item* item = nullptr;
    // The scene in which `item` was last found. While the active scene is this one the item is
    // known to be in it: a scene removing an item has the handles forget it first
    // (Services::forgetItem, which clears `item`).
    const Scene* foundIn = nullptr;
    bool frozen = true;
    double cachedTime = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::array<float, 3>> positions;
    const WeightMap* selected = nullptr;
};

// The item of an id in the active scene, or null ("LW Item Info 3"; also refreshes the scene
// info record).
Item* itemOf(LWItemID id);
// Shows an error box through "Info Messages 2".
void showError(const char* line1, const char* line2);
// Bring the records the module keeps up to date with the scene.
void refreshSceneInfo(const Scene& scene);
void refreshInterfaceInfo(const Scene& scene);

// One per table file.
void registerObjectInfo(Services& services);
void registerItemInfo(Services& services);
void registerVParmFuncs(Services& services);
void registerParticleServices(Services& services);
void registerSceneInfo(Services& services);
void registerInterfaceInfo(Services& services);
void registerInfoMessages(Services& services);
void registerProgressMonitors(Services& services);
void registerInstanceUpdate(Services& services);
void registerSceneObjects(Services& services);
void registerFileIO(Services& services);

}  // namespace veltra::host
