// "Particle Services": the host particle systems the module fills, attached to items.

#include "host/services/service_tables.h"

#include <algorithm>
#include <memory>

namespace veltra::host {

struct ParticleTable {
    static ParticleSystem* psys(LWPSysID id) { return activeHost() ? activeHost()->particleSystem(id) : nullptr; }
    static ParticleBuffer* pbuf(LWPSBufID id) {
        if (!activeHost() || !id) return nullptr;
        // A buffer is valid while its system lives; find it among the live systems' buffers.
        for (const auto& s : activeHost()->systems_)
            for (const auto& b : s->buffers())
                if (static_cast<const void*>(&b) == static_cast<const void*>(id)) return s->buffer(b.flag);  // flags are one buffer each
        return nullptr;
    }
    static LWPSysID psCreate(int flags, int type) {
        if (!activeHost()) return nullptr;
        activeHost()->systems_.push_back(std::make_unique<ParticleSystem>(flags, type));
        return reinterpret_cast<LWPSysID>(activeHost()->systems_.back().get());
    }
    static void psDestroy(LWPSysID id) {
        if (!activeHost() || !id) return;
        auto& v = activeHost()->systems_;
        v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& s) { return reinterpret_cast<LWPSysID>(s.get()) == id; }),
                v.end());
    }
    static void psCleanup(LWPSysID id) {
        if (ParticleSystem* s = psys(id)) s->clear();
    }
    static int psAttach(LWPSysID id, LWItemID itemId) {
        ParticleSystem* s = psys(id);
        if (!s || !itemOf(itemId)) return 0;
        if (std::find(s->attachedTo.begin(), s->attachedTo.end(), itemId) == s->attachedTo.end())
            s->attachedTo.push_back(itemId);
        return 1;
    }
    static int psDetach(LWPSysID id, LWItemID itemId) {
        ParticleSystem* s = psys(id);
        if (!s) return 0;
        auto it = std::find(s->attachedTo.begin(), s->attachedTo.end(), itemId);
        if (it == s->attachedTo.end()) return 0;
        s->attachedTo.erase(it);
        return 1;
    }
    static LWPSysID* psGetPSys(LWItemID itemId) {
        if (!activeHost()) return nullptr;
        auto& list = activeHost()->psysList_;
        list.clear();
        for (ParticleSystem* s : activeHost()->particleSystemsOf(itemId)) list.push_back(reinterpret_cast<LWPSysID>(s));
        if (list.empty()) return nullptr;
        list.push_back(nullptr);
        return list.data();
    }
    static LWPSBufID psGetBufferID(LWPSysID id, int flag) {
        ParticleSystem* s = psys(id);
        return s ? reinterpret_cast<LWPSBufID>(s->buffer(flag)) : nullptr;
    }
    static int psGetPCount(LWPSysID id) {
        ParticleSystem* s = psys(id);
        return s ? s->count() : 0;
    }
    static void psGetParticle(LWPSBufID id, int index, void* data) {
        if (ParticleBuffer* b = pbuf(id)) ParticleSystem::read(*b, index, data);
    }
    static void psSetParticle(LWPSBufID id, int index, const void* data) {
        if (ParticleBuffer* b = pbuf(id)) ParticleSystem::write(*b, index, data);
    }
    static int psAddParticle(LWPSysID id) {
        ParticleSystem* s = psys(id);
        return s ? s->add() : -1;
    }
    static void psRemParticle(LWPSysID id, int index) {
        if (ParticleSystem* s = psys(id)) s->remove(index);
    }

    static LWPSysFuncs table;
};

LWPSysFuncs ParticleTable::table = {&psCreate,      &psDestroy,     &psCleanup,   &psAttach,      &psDetach,
                                     &psGetPSys,     &psGetBufferID, &psGetPCount, &psGetParticle, &psSetParticle,
                                     &psAddParticle, &psRemParticle};

void registerParticleServices(Services& services) { services.registerTable(LWPSYSFUNCS_GLOBAL, &ParticleTable::table); }

}  // namespace veltra::host
