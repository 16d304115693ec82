// "Particle Services": the host particle systems the module fills, attached to items.

#include "host/services/service_tables.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace veltra::host {

struct ParticleTable {
    static ParticleSystem* psys(LWPSysID id) { return activeHost() ? activeHost()->particleSystem(id) : nullptr; }
    static ParticleBuffer* pbuf(LWPSBufID id) {
        if (!activeHost() || !id) return nullptr;
        // A buffer is valid while its system lives: it is one of a live system's buffers, which
        // lie in one array per system (a handle is compared with the array's bounds and its
        // place in it, not with every buffer in turn: the module calls this for every value of
        // every particle it hands over).
        const auto at = reinterpret_cast<std::uintptr_t>(id);
        for (const auto& s : activeHost()->systems_) {
            const std::vector<ParticleBuffer>& buffers = s->buffers();
            if (buffers.empty()) continue;
            const auto first = reinterpret_cast<std::uintptr_t>(buffers.data());
            if (at < first || at >= first + buffers.size() * sizeof(ParticleBuffer)) continue;
            if ((at - first) % sizeof(ParticleBuffer) != 0) return nullptr;
            return s->bufferAt((at - first) / sizeof(ParticleBuffer));
        }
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
