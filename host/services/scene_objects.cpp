// "Scene Objects 4": the names of the scene's vertex maps (weight maps only).

#include "host/services/service_tables.h"

namespace veltra::host {

struct SceneObjectsTable {
    static int numVMaps(LWID type) {
        if (!activeHost() || type != LWVMAP_WGHT) return 0;
        return static_cast<int>(activeHost()->scene_->weightMapNames().size());
    }
    static const char* vmapName(LWID type, int index) {
        if (!activeHost() || type != LWVMAP_WGHT || index < 0) return nullptr;
        activeHost()->vmapNames_ = activeHost()->scene_->weightMapNames();
        if (static_cast<std::size_t>(index) >= activeHost()->vmapNames_.size()) return nullptr;
        return activeHost()->vmapNames_[static_cast<std::size_t>(index)].c_str();
    }

    static LWSceneObjects table;
};

LWSceneObjects SceneObjectsTable::table = {&numVMaps, &vmapName};

void registerSceneObjects(Services& services) { services.registerTable(LWSCENEOBJECTS_GLOBAL, &SceneObjectsTable::table); }

}  // namespace veltra::host
