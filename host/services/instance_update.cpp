// "Instance Update": the module asks for an instance to be redrawn; recorded in order.

#include "host/services/service_tables.h"

namespace veltra::host {

struct InstanceUpdateTable {
    static int instUpdate(const char* className, void* instance) {
        if (!activeHost()) return 0;
        activeHost()->instanceUpdates_.push_back({className ? className : "", instance});
        if (activeHost()->onInstanceUpdate) activeHost()->onInstanceUpdate(className, instance);
        return 1;
    }
};

void registerInstanceUpdate(Services& services) {
    services.registerTable(LWINSTUPDATE_GLOBAL, reinterpret_cast<void*>(&InstanceUpdateTable::instUpdate));
}

}  // namespace veltra::host
