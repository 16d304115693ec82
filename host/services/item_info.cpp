// "LW Item Info 3": the scene's items, their names, types, motion and attached servers.

#include "host/services/service_tables.h"

namespace veltra::host {

namespace {

int itemTypeCode(ItemType t) {
    switch (t) {
    case ItemType::Object: return LWI_OBJECT;
    case ItemType::Light: return LWI_LIGHT;
    case ItemType::Camera: return LWI_CAMERA;
    case ItemType::Bone: return LWI_BONE;
    }
    return -1;
}

bool itemTypeOfCode(int code, ItemType& out) {
    switch (code) {
    case LWI_OBJECT: out = ItemType::Object; return true;
    case LWI_LIGHT: out = ItemType::Light; return true;
    case LWI_CAMERA: out = ItemType::Camera; return true;
    case LWI_BONE: out = ItemType::Bone; return true;
    default: return false;
    }
}

}  // namespace

struct ItemInfoTable {
    static LWItemID first(int type, LWItemID parent) {
        ItemType t;
        if (!activeHost() || parent || !itemTypeOfCode(type, t)) return nullptr;
        const Item* it = activeHost()->scene_->firstItem(t);
        return it ? Scene::idOf(*it) : nullptr;
    }
    static LWItemID next(LWItemID id) {
        Item* it = itemOf(id);
        const Item* after = it ? activeHost()->scene_->nextItem(*it) : nullptr;
        return after ? Scene::idOf(*after) : nullptr;
    }
    static const char* name(LWItemID id) {
        Item* it = itemOf(id);
        return it ? it->name.c_str() : nullptr;
    }
    static int type(LWItemID id) {
        Item* it = itemOf(id);
        return it ? itemTypeCode(it->type) : -1;
    }
    static void param(LWItemID id, int which, LWTime time, double out[3]) {
        if (!out) return;
        Item* it = itemOf(id);
        Vec3 v;
        if (it) {
            switch (which) {
            case LWIP_POSITION:
            case LWIP_W_POSITION: v = it->worldPosition(time); break;
            case LWIP_ROTATION: v = it->motion.rotation.valueAt(time); break;
            case LWIP_SCALING: v = it->worldScaling(time); break;
            default: break;
            }
        }
        out[0] = v.x;
        out[1] = v.y;
        out[2] = v.z;
    }
    static LWChanGroupID chanGroup(LWItemID id) {
        Item* it = itemOf(id);
        return it ? activeHost()->channelGroup(*it) : nullptr;
    }
    static const char* server(LWItemID id, const char* className, int index) {
        Item* it = itemOf(id);
        if (!it || !className || index < 1) return nullptr;
        int seen = 0;
        for (const AttachedServer& s : it->servers)
            if (s.className == className && ++seen == index) return s.name.c_str();
        return nullptr;
    }

    static LWItemInfo table;
};

LWItemInfo ItemInfoTable::table = {&first, &next, &name, &type, &param, &chanGroup, &server};

// Every item look-up also brings the frames-per-second record up to date, so that a module
// reading it after a scene change (it keeps the record, not a copy) sees the new rate.
Item* itemOf(LWItemID id) {
    Services* host = activeHost();
    if (!host) return nullptr;
    refreshSceneInfo(host->scene());
    return host->scene().findItem(id);
}

void registerItemInfo(Services& services) { services.registerTable(LWITEMINFO_GLOBAL, &ItemInfoTable::table); }

}  // namespace veltra::host
