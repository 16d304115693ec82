// "LW Object Info 4": the meshes of the scene's objects, one record per fetch, answered
// over the item's current geometry (see services.h for a frozen and an unfrozen mesh).

#include "host/services/service_tables.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace veltra::host {

namespace {

// Point and polygon ids: index + 1, so that 0 stays "none".
void* idOfIndex(std::size_t index) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(index) + 1); }
long indexOfId(const void* id) { return static_cast<long>(reinterpret_cast<std::uintptr_t>(id)) - 1; }

LWID polygonTypeCode(PolygonType t) {
    switch (t) {
    case PolygonType::Face: return LWPOLTYPE_FACE;
    case PolygonType::Patch: return LWPOLTYPE_PTCH;
    case PolygonType::Curve: return LWPOLTYPE_CURV;
    case PolygonType::Bone: return LWPOLTYPE_BONE;
    case PolygonType::Metaball: return LWPOLTYPE_MBAL;
    case PolygonType::Text: return LWID_('T', 'E', 'X', 'T');
    }
    return 0;
}

}  // namespace

struct ObjectInfoTable {
    static HostMesh* mesh(LWMeshInfoID id) {
        if (!activeHost() || !id) return nullptr;
        if (id == activeHost()->lastMeshId_) return activeHost()->lastMesh_;
        auto it = activeHost()->meshes_.find(id);
        if (it == activeHost()->meshes_.end()) return nullptr;
        activeHost()->lastMeshId_ = id;
        activeHost()->lastMesh_ = it->second.get();
        return it->second.get();
    }
    static void forgetLastMesh() {
        activeHost()->lastMeshId_ = nullptr;
        activeHost()->lastMesh_ = nullptr;
    }
    // The mesh's item must be in the active scene, so that a mesh outliving its scene answers
    // nothing; the item's geometry is read afresh at every call (the item may get another).
    static const Mesh* geometry(HostMesh* m) {
        if (!m || !m->item || !activeHost()) return nullptr;
        if (m->foundIn != activeHost()->scene_) {
            if (!activeHost()->scene_->holds(m->item)) return nullptr;
            m->foundIn = activeHost()->scene_;
        }
        return m->item->mesh.get();
    }
    static const std::array<float, 3>* position(HostMesh* m, LWPntID pnt) {
        const Mesh* g = geometry(m);
        if (!g) return nullptr;
        const long i = indexOfId(pnt);
        if (i < 0 || static_cast<std::size_t>(i) >= g->points.size()) return nullptr;
        const double now = m->frozen ? activeHost()->scene_->time() : 0.0;
        if (m->positions.size() != g->points.size() || !(m->cachedTime == now)) {
            m->positions.clear();
            m->positions.reserve(g->points.size());
            for (const Vec3& p : g->points) {
                const Vec3 w = m->frozen ? m->item->motion.toWorld(p, now) : p;
                m->positions.push_back({static_cast<float>(w.x), static_cast<float>(w.y), static_cast<float>(w.z)});
            }
            m->cachedTime = now;
        }
        return &m->positions[static_cast<std::size_t>(i)];
    }
    static const Polygon* polygon(HostMesh* m, LWPolID pol) {
        const Mesh* g = geometry(m);
        if (!g) return nullptr;
        const long i = indexOfId(pol);
        if (i < 0 || static_cast<std::size_t>(i) >= g->polygons.size()) return nullptr;
        return &g->polygons[static_cast<std::size_t>(i)];
    }

    static LWMeshInfoID meshInfo(LWItemID id, int frozen) {
        Item* it = itemOf(id);
        if (!it || !it->mesh) return nullptr;
        auto m = std::make_unique<HostMesh>();
        m->item = it;
        m->frozen = frozen != 0;
        LWMeshInfo& info = m->info;
        info.priv = m.get();
        info.destroy = &meshDestroy;
        info.numPoints = &numPoints;
        info.numPolygons = &numPolygons;
        info.scanPoints = &scanPoints;
        info.scanPolys = &scanPolys;
        info.pntOtherPos = &pntOtherPos;
        info.pntVLookup = &pntVLookup;
        info.pntVSelect = &pntVSelect;
        info.pntVGet = &pntVGet;
        info.polType = &polType;
        info.polSize = &polSize;
        info.polVertex = &polVertex;
        LWMeshInfoID handle = &m->info;
        activeHost()->meshes_.emplace(handle, std::move(m));
        return handle;
    }
    static void meshDestroy(LWMeshInfoID id) {
        if (!activeHost() || !id) return;
        if (id == activeHost()->lastMeshId_) forgetLastMesh();
        activeHost()->meshes_.erase(id);
    }
    static int numPoints(LWMeshInfoID id) {
        const Mesh* g = geometry(mesh(id));
        return g ? static_cast<int>(g->points.size()) : 0;
    }
    static int numPolygons(LWMeshInfoID id) {
        const Mesh* g = geometry(mesh(id));
        return g ? static_cast<int>(g->polygons.size()) : 0;
    }
    static int scanPoints(LWMeshInfoID id, LWPntScanFunc* visit, void* userData) {
        const Mesh* g = geometry(mesh(id));
        if (!g || !visit) return 0;
        const std::size_t n = g->points.size();
        for (std::size_t i = 0; i < n; ++i)
            if (int r = visit(userData, idOfIndex(i))) return r;
        return 0;
    }
    static int scanPolys(LWMeshInfoID id, LWPolScanFunc* visit, void* userData) {
        const Mesh* g = geometry(mesh(id));
        if (!g || !visit) return 0;
        const std::size_t n = g->polygons.size();
        for (std::size_t i = 0; i < n; ++i)
            if (int r = visit(userData, idOfIndex(i))) return r;
        return 0;
    }
    static void pntOtherPos(LWMeshInfoID id, LWPntID pnt, float out[3]) {
        if (!out) return;
        const auto* p = position(mesh(id), pnt);
        if (!p) {
            out[0] = out[1] = out[2] = 0.0f;
            return;
        }
        out[0] = (*p)[0];
        out[1] = (*p)[1];
        out[2] = (*p)[2];
    }
    static LWVMapID pntVLookup(LWMeshInfoID id, LWID type, const char* name) {
        const Mesh* g = geometry(mesh(id));
        if (!g || type != LWVMAP_WGHT || !name) return nullptr;
        return const_cast<WeightMap*>(g->findWeightMap(name));
    }
    static int pntVSelect(LWMeshInfoID id, LWVMapID vmap) {
        HostMesh* m = mesh(id);
        const Mesh* g = geometry(m);
        if (!g) return 0;
        m->selected = nullptr;
        for (const WeightMap& w : g->weightMaps)
            if (&w == vmap) m->selected = &w;
        return m->selected ? 1 : 0;
    }
    static int pntVGet(LWMeshInfoID id, LWPntID pnt, float* values) {
        HostMesh* m = mesh(id);
        const Mesh* g = geometry(m);
        if (!g || !m->selected || !values) return 0;
        const long i = indexOfId(pnt);
        if (i < 0 || static_cast<std::size_t>(i) >= m->selected->values.size()) return 0;
        const auto& v = m->selected->values[static_cast<std::size_t>(i)];
        if (!v) return 0;
        values[0] = *v;
        return 1;
    }
    static LWID polType(LWMeshInfoID id, LWPolID pol) {
        const Polygon* p = polygon(mesh(id), pol);
        return p ? polygonTypeCode(p->type) : 0;
    }
    static int polSize(LWMeshInfoID id, LWPolID pol) {
        const Polygon* p = polygon(mesh(id), pol);
        return p ? static_cast<int>(p->vertices.size()) : 0;
    }
    static LWPntID polVertex(LWMeshInfoID id, LWPolID pol, int index) {
        const Polygon* p = polygon(mesh(id), pol);
        if (!p || index < 0 || static_cast<std::size_t>(index) >= p->vertices.size()) return nullptr;
        return idOfIndex(static_cast<std::size_t>(p->vertices[static_cast<std::size_t>(index)]));
    }

    static LWObjectFuncs table;
};

LWObjectFuncs ObjectInfoTable::table = {&ObjectInfoTable::meshInfo};

void registerObjectInfo(Services& services) { services.registerTable(LWOBJECTFUNCS_GLOBAL, &ObjectInfoTable::table); }

}  // namespace veltra::host
