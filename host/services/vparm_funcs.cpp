// "LWVParmFuncs 2": the animated parameters (envelopes) the module creates and keeps.

#include "host/services/service_tables.h"

#include <memory>

namespace veltra::host {

struct VParmTable {
    static Envelope* env(LWVParmID id) { return activeHost() ? activeHost()->envelope(id) : nullptr; }
    static LWVParmID vpCreate(int valueType, int /*textureType*/) {
        if (!activeHost()) return nullptr;
        if (valueType != LWVP_FLOAT && valueType != LWVP_FLOAT_XYZ && valueType != LWVP_PERCENT && valueType != LWVP_DIST)
            return nullptr;
        return activeHost()->adoptEnvelope(std::make_unique<Envelope>(valueType));
    }
    static void vpDestroy(LWVParmID id) {
        if (activeHost()) activeHost()->dropEnvelope(id);
    }
    static void vpSetup(LWVParmID id, const char* channel, LWChanGroupID group, const char* owner, void* userData) {
        Envelope* e = env(id);
        if (!e) return;
        e->channelName = channel ? channel : "";
        e->group = group;
        e->ownerName = owner ? owner : "";
        e->userData = userData;
    }
    static void vpSetVal(LWVParmID id, LWTime time, const double* values) {
        if (Envelope* e = env(id)) e->setValue(time, values);
    }
    static int vpGetVal(LWVParmID id, LWTime time, double* values) {
        Envelope* e = env(id);
        return e ? e->value(time, values) : 0;
    }
    static LWError vpCopy(LWVParmID to, LWVParmID from) {
        Envelope* t = env(to);
        Envelope* f = env(from);
        if (!t || !f) return "No such animated parameter";
        t->copyFrom(*f);
        return nullptr;
    }
    static LWError vpLoad(LWVParmID id, const LWLoadState* state) {
        Envelope* e = env(id);
        if (!e || !state) return "No such animated parameter";
        return e->load(*state);
    }
    static LWError vpSave(LWVParmID id, const LWSaveState* state) {
        Envelope* e = env(id);
        if (!e || !state) return "No such animated parameter";
        e->save(*state);
        return nullptr;
    }

    static LWVParmFuncs table;
};

LWVParmFuncs VParmTable::table = {&vpCreate, &vpDestroy, &vpSetup, &vpSetVal, &vpGetVal, &vpCopy, &vpLoad, &vpSave};

void registerVParmFuncs(Services& services) { services.registerTable(LWVPARMFUNCS_GLOBAL, &VParmTable::table); }

}  // namespace veltra::host
