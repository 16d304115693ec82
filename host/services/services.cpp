/*
 * Implements the host's function tables: a module asks for a table by name through globalLookup
 * and then calls plain functions that act on the active Services object. Those functions turn
 * handles back into host objects by looking in its stores (meshes, envelopes, particle systems,
 * monitors, open files) or in its scene, so an unknown handle gets a null, zero or error answer or
 * is ignored. The tables are static and shared; the scene values in them are refreshed at look-ups
 * and scene changes. A Services object must exist before the module asks for anything.
 */
#include "host/services/services.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace veltra::host {

// One mesh given to the module: the function record it sees together with the host's own state.
// The address of `info` is both the handle and the key in meshes_, so the object has to stay at
// one heap address.
struct HostMesh {
    LWMeshInfo info{};
    const Item* item = nullptr;
    // The scene in which `item` was last found. While the active scene is this one the item is
    // known to be in it: a scene removing an item has the handles forget it first
    // (Services::forgetItem, which clears `item`).
    const Scene* foundIn = nullptr;
    // True answers world positions at the scene's current time, false the points as the mesh
    // stores them.
    bool frozen = true;
    // NaN equals nothing, so the first position request finds the cache out of date and fills it.
    double cachedTime = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::array<float, 3>> positions;
    // Set by pntVSelect and read by pntVGet; it points into the weight maps of the item's mesh.
    const WeightMap* selected = nullptr;
};

namespace {

Services* gActive = nullptr;

// Point and polygon ids: index + 1, so that 0 stays "none".
void* idOfIndex(std::size_t index) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(index) + 1); }
// Undoes idOfIndex: id 1 gives index 0, and null gives -1, which the range tests of the callers
// reject.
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

int itemTypeCode(ItemType t) {
    switch (t) {
    case ItemType::Object: return LWI_OBJECT;
    case ItemType::Light: return LWI_LIGHT;
    case ItemType::Camera: return LWI_CAMERA;
    case ItemType::Bone: return LWI_BONE;
    }
    return -1;
}

// `out` is written only when the answer is true, so a caller must test the answer before it reads
// the type.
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

// Every table's functions; a friend of Services so that they reach its stores.
struct ServiceTables {
    // Every item look-up also brings the frames-per-second record up to date, so that a
    // module reading it after a scene change (it keeps the record, not a copy) sees the new rate.
    static Item* item(LWItemID id) {
        if (!gActive) return nullptr;
        sceneInfo.framesPerSecond = gActive->scene_->fps;
        return gActive->scene_->findItem(id);
    }

    // ---- "LW Object Info 4" and the meshes it hands out ----
    static HostMesh* mesh(LWMeshInfoID id) {
        if (!gActive || !id) return nullptr;
        // The last mesh found is remembered, so a run of calls on one handle skips the map.
        // Whatever removes a mesh must clear this pair too, as meshDestroy and setScene do, or a
        // freed object would be answered here.
        if (id == gActive->lastMeshId_) return gActive->lastMesh_;
        auto it = gActive->meshes_.find(id);
        if (it == gActive->meshes_.end()) return nullptr;
        gActive->lastMeshId_ = id;
        gActive->lastMesh_ = it->second.get();
        return it->second.get();
    }
    // Uses gActive without a test, so the caller has to make sure that a host is active.
    static void forgetLastMesh() {
        gActive->lastMeshId_ = nullptr;
        gActive->lastMesh_ = nullptr;
    }
    // The mesh's item must be in the active scene, so that a mesh outliving its scene answers
    // nothing; the item's geometry is read afresh at every call (the item may get another).
    static const Mesh* geometry(HostMesh* m) {
        if (!m || !m->item || !gActive) return nullptr;
        // The scene is searched once per mesh and scene; after that, comparing the two pointers is
        // enough.
        if (m->foundIn != gActive->scene_) {
            if (!gActive->scene_->holds(m->item)) return nullptr;
            m->foundIn = gActive->scene_;
        }
        return m->item->mesh.get();
    }
    static const std::array<float, 3>* position(HostMesh* m, LWPntID pnt) {
        const Mesh* g = geometry(m);
        if (!g) return nullptr;
        const long i = indexOfId(pnt);
        if (i < 0 || static_cast<std::size_t>(i) >= g->points.size()) return nullptr;
        // Unfrozen points do not depend on time, so a constant 0.0 serves as their cache key and
        // they are not copied again when the scene time moves.
        const double now = m->frozen ? gActive->scene_->time() : 0.0;
        // All points are converted together. A frozen mesh asked for 100 points at time 0.5
        // converts the list at the first request and reuses it for the other 99; a request at time
        // 1.0 converts it again.
        if (m->positions.size() != g->points.size() || !(m->cachedTime == now)) {
            m->positions.clear();
            for (const Vec3& p : g->points) {
                const Vec3 w = m->frozen ? m->item->motion.toWorld(p, now) : p;
                m->positions.push_back({static_cast<float>(w.x), static_cast<float>(w.y), static_cast<float>(w.z)});
            }
            m->cachedTime = now;
        }
        // Points into the cache, which the next rebuild replaces, so pntOtherPos copies the three
        // values at once.
        return &m->positions[static_cast<std::size_t>(i)];
    }
    static const Polygon* polygon(HostMesh* m, LWPolID pol) {
        const Mesh* g = geometry(m);
        if (!g) return nullptr;
        const long i = indexOfId(pol);
        if (i < 0 || static_cast<std::size_t>(i) >= g->polygons.size()) return nullptr;
        return &g->polygons[static_cast<std::size_t>(i)];
    }

    // Makes a new handle at each call, even for the same item, so every handle has its own frozen
    // state, cache and selected map. It lives until meshDestroy or a change of scene.
    static LWMeshInfoID meshInfo(LWItemID id, int frozen) {
        Item* it = item(id);
        if (!it || !it->mesh) return nullptr;
        auto m = std::make_unique<HostMesh>();
        m->item = it;
        m->frozen = frozen != 0;
        LWMeshInfo& info = m->info;
        // The functions below find their object by looking up the handle, not through priv.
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
        // Taken before the object moves into the map; the move passes on ownership and leaves the
        // heap address as it is.
        LWMeshInfoID handle = &m->info;
        gActive->meshes_.emplace(handle, std::move(m));
        return handle;
    }
    static void meshDestroy(LWMeshInfoID id) {
        if (!gActive || !id) return;
        // The remembered pair is compared and cleared before the erase frees the mesh it points
        // to.
        if (id == gActive->lastMeshId_) forgetLastMesh();
        gActive->meshes_.erase(id);
    }
    static int numPoints(LWMeshInfoID id) {
        const Mesh* g = geometry(mesh(id));
        return g ? static_cast<int>(g->points.size()) : 0;
    }
    static int numPolygons(LWMeshInfoID id) {
        const Mesh* g = geometry(mesh(id));
        return g ? static_cast<int>(g->polygons.size()) : 0;
    }
    // A nonzero answer from the visitor ends the walk and is passed on. 0 means that all points
    // were visited, or that there was no mesh or no visitor.
    static int scanPoints(LWMeshInfoID id, LWPntScanFunc* visit, void* userData) {
        const Mesh* g = geometry(mesh(id));
        if (!g || !visit) return 0;
        const std::size_t n = g->points.size();
        for (std::size_t i = 0; i < n; ++i)
            if (int r = visit(userData, idOfIndex(i))) return r;
        return 0;
    }
    // Works as scanPoints does. Polygon ids are counted separately from point ids, so the same id
    // can stand for a point or a polygon; the function that receives it decides which.
    static int scanPolys(LWMeshInfoID id, LWPolScanFunc* visit, void* userData) {
        const Mesh* g = geometry(mesh(id));
        if (!g || !visit) return 0;
        const std::size_t n = g->polygons.size();
        for (std::size_t i = 0; i < n; ++i)
            if (int r = visit(userData, idOfIndex(i))) return r;
        return 0;
    }
    // An unknown mesh or point gives zeros, so the caller's array does not keep old values.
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
        // The address of the map itself is the id that pntVSelect compares later. The const_cast
        // only suits the handle type; the functions here do not write through it.
        return const_cast<WeightMap*>(g->findWeightMap(name));
    }
    static int pntVSelect(LWMeshInfoID id, LWVMapID vmap) {
        HostMesh* m = mesh(id);
        const Mesh* g = geometry(m);
        if (!g) return 0;
        // Cleared first, so a failed selection leaves no map selected and pntVGet then answers 0
        // instead of reading the former one. The id is only compared with the addresses of this
        // mesh's maps, so a map of another mesh is not accepted.
        m->selected = nullptr;
        for (const WeightMap& w : g->weightMaps)
            if (&w == vmap) m->selected = &w;
        return m->selected ? 1 : 0;
    }
    static int pntVGet(LWMeshInfoID id, LWPntID pnt, float* values) {
        HostMesh* m = mesh(id);
        const Mesh* g = geometry(m);
        // geometry answers null for a null mesh, so once g is set m can be used as well.
        if (!g || !m->selected || !values) return 0;
        const long i = indexOfId(pnt);
        if (i < 0 || static_cast<std::size_t>(i) >= m->selected->values.size()) return 0;
        const auto& v = m->selected->values[static_cast<std::size_t>(i)];
        // A point that is not in the map answers 0 and leaves values alone; a point with the
        // weight 0.0 answers 1 and writes it.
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
        // Vertices are stored as point indices: a stored 4 goes out as id 5, the same id
        // scanPoints gives for that point.
        return idOfIndex(static_cast<std::size_t>(p->vertices[static_cast<std::size_t>(index)]));
    }

    // ---- "LW Item Info 3" ----
    static LWItemID first(int type, LWItemID parent) {
        ItemType t;
        // The type is converted last, and t is read only if that worked. Asking for the items
        // below a parent answers null, whatever the type.
        if (!gActive || parent || !itemTypeOfCode(type, t)) return nullptr;
        const Item* it = gActive->scene_->firstItem(t);
        return it ? Scene::idOf(*it) : nullptr;
    }
    static LWItemID next(LWItemID id) {
        Item* it = item(id);
        const Item* after = it ? gActive->scene_->nextItem(*it) : nullptr;
        return after ? Scene::idOf(*after) : nullptr;
    }
    // The text belongs to the item and is not copied, so the pointer holds only while the item and
    // its name stay as they are.
    static const char* name(LWItemID id) {
        Item* it = item(id);
        return it ? it->name.c_str() : nullptr;
    }
    static int type(LWItemID id) {
        Item* it = item(id);
        return it ? itemTypeCode(it->type) : -1;
    }
    // Both position codes answer the world position, whereas rotation comes from the item's own
    // motion. An unknown item or code leaves v at its default, which is still written out.
    static void param(LWItemID id, int which, LWTime time, double out[3]) {
        if (!out) return;
        Item* it = item(id);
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
        Item* it = item(id);
        return it ? gActive->channelGroup(*it) : nullptr;
    }
    // The index counts from 1 and only within the class. With servers of classes A, B, A in that
    // order, class A and index 2 give the third entry.
    static const char* server(LWItemID id, const char* className, int index) {
        Item* it = item(id);
        if (!it || !className || index < 1) return nullptr;
        int seen = 0;
        for (const AttachedServer& s : it->servers)
            if (s.className == className && ++seen == index) return s.name.c_str();
        return nullptr;
    }

    // ---- "LWVParmFuncs 2" ----
    static Envelope* env(LWVParmID id) { return gActive ? gActive->envelope(id) : nullptr; }
    static LWVParmID vpCreate(int valueType, int /*textureType*/) {
        if (!gActive) return nullptr;
        if (valueType != LWVP_FLOAT && valueType != LWVP_FLOAT_XYZ && valueType != LWVP_PERCENT && valueType != LWVP_DIST)
            return nullptr;
        gActive->envelopes_.push_back(std::make_unique<Envelope>(valueType));
        // The store holds pointers, so an envelope keeps its address, and with it its id, when the
        // vector grows.
        return Services::idOf(*gActive->envelopes_.back());
    }
    static void vpDestroy(LWVParmID id) {
        if (!gActive || !id) return;
        auto& v = gActive->envelopes_;
        // remove_if closes the gap and keeps the order of the others; an unknown id erases
        // nothing.
        v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& e) { return Services::idOf(*e) == id; }), v.end());
    }
    // Only stores what it is given, with null texts kept as empty ones. The group id can be traced
    // back to its item with itemOfChannelGroup.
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
    // The answer is an error text, so null means success; the same holds for vpLoad and vpSave.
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

    // ---- "Particle Services" ----
    static ParticleSystem* psys(LWPSysID id) { return gActive ? gActive->particleSystem(id) : nullptr; }
    static ParticleBuffer* pbuf(LWPSBufID id) {
        if (!gActive || !id) return nullptr;
        // A buffer is valid while its system lives; find it among the live systems' buffers.
        for (const auto& s : gActive->systems_)
            for (const auto& b : s->buffers())
                if (reinterpret_cast<LWPSBufID>(b.get()) == id) return b.get();
        return nullptr;
    }
    static LWPSysID psCreate(int flags, int type) {
        if (!gActive) return nullptr;
        gActive->systems_.push_back(std::make_unique<ParticleSystem>(flags, type));
        return reinterpret_cast<LWPSysID>(gActive->systems_.back().get());
    }
    // The system's buffers and its attachment list go with it, so pbuf no longer finds the buffer
    // ids that were handed out for it.
    static void psDestroy(LWPSysID id) {
        if (!gActive || !id) return;
        auto& v = gActive->systems_;
        v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& s) { return reinterpret_cast<LWPSysID>(s.get()) == id; }),
                v.end());
    }
    // Removes the particles only: the system, its buffers and its attachments stay, so ids the
    // module holds remain usable.
    static void psCleanup(LWPSysID id) {
        if (ParticleSystem* s = psys(id)) s->clear();
    }
    static int psAttach(LWPSysID id, LWItemID itemId) {
        ParticleSystem* s = psys(id);
        if (!s || !item(itemId)) return 0;
        // Attaching an item twice keeps one entry and still answers 1.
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
    // The answer is a list ended by null and kept in the host object. The next call clears and
    // refills it, so the module must use or copy it before asking about another item. An item
    // without systems gets null, not an empty list.
    static LWPSysID* psGetPSys(LWItemID itemId) {
        if (!gActive) return nullptr;
        auto& list = gActive->psysList_;
        list.clear();
        for (ParticleSystem* s : gActive->particleSystemsOf(itemId)) list.push_back(reinterpret_cast<LWPSysID>(s));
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
        // -1 marks an unknown system, because 0 is the index of the first particle.
        return s ? s->add() : -1;
    }
    static void psRemParticle(LWPSysID id, int index) {
        if (ParticleSystem* s = psys(id)) s->remove(index);
    }

    // ---- "Info Messages 2" ----
    static void error(const char* line1, const char* line2) {
        if (!gActive) return;
        HostMessage m;
        m.line1 = line1 ? line1 : "";
        // Keeps a missing second line apart from one that was given but is empty.
        m.hasLine2 = line2 != nullptr;
        m.line2 = line2 ? line2 : "";
        if (gActive->echoMessages_) {
            std::fprintf(stderr, "Error: %s\n", m.line1.c_str());
            if (m.hasLine2) std::fprintf(stderr, "       %s\n", m.line2.c_str());
        }
        // The message is recorded whether or not it was also printed.
        gActive->messages_.push_back(std::move(m));
    }

    // ---- "LWLMonFuncs" ----
    static MonitorRecord* monitor(LWLMonID id) {
        if (!gActive || !id) return nullptr;
        auto it = gActive->monitorsLive_.find(id);
        // The live monitor holds an index into the log, not a pointer, so it still finds its
        // record after the log has grown.
        return it == gActive->monitorsLive_.end() ? nullptr : &gActive->monitorLog_[it->second->record];
    }
    // With `now` false the bar is subject to the time limit below; a finished bar is drawn in
    // either case. Without a progress stream nothing is drawn.
    static void drawBar(const MonitorRecord& r, bool finished, bool now = true) {
        std::FILE* out = gActive->progressStream_;
        if (!out) return;
        const auto clock = std::chrono::steady_clock::now();
        // lastBar_ changes only when a bar is drawn, so for steps at 0, 40, 80 and 120 ms after a
        // long pause the first and the last are drawn. The time is shared by all monitors.
        if (!now && !finished && clock - gActive->lastBar_ < std::chrono::milliseconds(100)) return;
        gActive->lastBar_ = clock;
        // A total of 0 would divide by zero below.
        const unsigned total = r.total ? r.total : 1;
        // Whole-number arithmetic: step 5 of 20 gives 5 * 30 / 20 = 7 marks and 23 blanks. The cap
        // keeps the bar at 30 marks, and the blank count from going below zero, when the progress
        // passes the total.
        const unsigned filled = std::min(30u, r.progress * 30u / total);
        // The carriage return goes back to the start of the line to draw over the former bar, and
        // the closing escape code erases what a longer text left behind it.
        std::fprintf(out, "\r%s [%.*s%*s] %u/%u %s\033[K", r.title.c_str(), static_cast<int>(filled),
                     "##############################", static_cast<int>(30 - filled), "", std::min(r.progress, r.total),
                     r.total, r.text.c_str());
        if (finished) std::fputc('\n', out);
        std::fflush(out);
    }
    static LWLMonID lmCreate() {
        if (!gActive) return nullptr;
        auto m = std::make_unique<Services::Monitor>();
        // Read before the entry is added, so it is the new entry's own position: with two records
        // in the log the new one gets 2.
        m->record = gActive->monitorLog_.size();
        gActive->monitorLog_.emplace_back();
        LWLMonID id = reinterpret_cast<LWLMonID>(m.get());
        gActive->monitorsLive_.emplace(id, std::move(m));
        return id;
    }
    static void lmSetup(LWLMonID id, const char* title, unsigned /*flags*/, const char* /*history*/) {
        if (MonitorRecord* r = monitor(id)) r->title = title ? title : "";
    }
    // Can be called again on the same monitor: progress starts from 0 while the count of steps
    // goes on.
    static void lmInit(LWLMonID id, unsigned total, const char* text) {
        MonitorRecord* r = monitor(id);
        if (!r) return;
        r->total = total;
        r->progress = 0;
        r->text = text ? text : "";
        r->initialised = true;
        drawBar(*r, false);
    }
    static int lmStep(LWLMonID id, unsigned increment, const char* text) {
        MonitorRecord* r = monitor(id);
        if (!r) return 0;
        r->progress += increment;
        ++r->steps;
        // A null text keeps the one shown before.
        if (text) r->text = text;
        // The step that reaches the total is drawn at once, so the time limit cannot hold back the
        // full bar.
        drawBar(*r, false, r->progress >= r->total);
        ++gActive->stepCalls_;
        // Calls are counted over all monitors, and the test is for equality: with cancelAtStep_ at
        // 3, the third call answers 1 and the fourth 0 again. The flag, in contrast, cancels every
        // step for as long as it is set. An answer of 1 tells the module to stop.
        if ((gActive->cancelAtStep_ > 0 && gActive->stepCalls_ == gActive->cancelAtStep_) ||
            (gActive->cancelFlag_ && *gActive->cancelFlag_)) {
            r->cancelled = true;
            return 1;
        }
        return 0;
    }
    static void lmDone(LWLMonID id) {
        MonitorRecord* r = monitor(id);
        if (!r) return;
        r->done = true;
        drawBar(*r, true);
    }
    // Only the live entry is erased. The record stays in the log, where the host can still see how
    // the monitor ended, while later calls with this id find nothing.
    static void lmDestroy(LWLMonID id) {
        MonitorRecord* r = monitor(id);
        if (!r) return;
        r->destroyed = true;
        gActive->monitorsLive_.erase(id);
    }

    // ---- "Instance Update" ----
    static int instUpdate(const char* className, void* instance) {
        if (!gActive) return 0;
        // Logged before the callback runs, so the callback already finds its own update in the
        // list. The log stores a null class name as empty text; the callback gets it as given.
        gActive->instanceUpdates_.push_back({className ? className : "", instance});
        if (gActive->onInstanceUpdate) gActive->onInstanceUpdate(className, instance);
        return 1;
    }

    // ---- "Scene Objects 4" ----
    static int numVMaps(LWID type) {
        if (!gActive || type != LWVMAP_WGHT) return 0;
        return static_cast<int>(gActive->scene_->weightMapNames().size());
    }
    static const char* vmapName(LWID type, int index) {
        if (!gActive || type != LWVMAP_WGHT || index < 0) return nullptr;
        // The names are copied into the host object so that the returned text outlives this call.
        // The next call that gets this far replaces the list, so the module must not keep the
        // pointer.
        gActive->vmapNames_ = gActive->scene_->weightMapNames();
        if (static_cast<std::size_t>(index) >= gActive->vmapNames_.size()) return nullptr;
        return gActive->vmapNames_[static_cast<std::size_t>(index)].c_str();
    }

    // ---- "File IO" ----
    static LWSaveState* fileOpenSave(const char* fileName, int ioMode) {
        if (!gActive || !fileName || !*fileName) return nullptr;
        const std::filesystem::path file = gActive->fileInContent(fileName);
        // Refuse up front a file whose folder does not exist, as opening it would.
        const std::filesystem::path parent = file.parent_path();
        // The parent is empty for a bare file name without a content folder, which means the
        // current directory and needs no test.
        if (!parent.empty() && !std::filesystem::is_directory(parent)) return nullptr;
        auto s = std::make_unique<FileSaveState>(file, ioMode);
        if (!s->opened()) return nullptr;
        // The pointer the module gets is also the key under which closing finds the file again; it
        // is read before s is moved into the map.
        LWSaveState* state = s->state();
        gActive->fileSaves_.emplace(state, std::move(s));
        return state;
    }
    // The host's own close answers nothing, so it tells the user of a failure itself; the
    // checked close of "File IO Status" answers it and leaves the telling to the caller.
    static void fileCloseSave(LWSaveState* state) {
        // Only 0, a failed write, is reported; -1, a state that is not in the store, passes
        // silently.
        if (closeFileSave(state) == 0) error("Cannot write the file", nullptr);
    }
    static int fileCloseSaveChecked(LWSaveState* state) { return closeFileSave(state) == 1 ? 1 : 0; }
    // 1 written, 0 failed, -1 not a state of ours.
    static int closeFileSave(LWSaveState* state) {
        if (!gActive || !state) return -1;
        auto it = gActive->fileSaves_.find(state);
        if (it == gActive->fileSaves_.end()) return -1;
        // Closed before the entry is erased, because the answer has to be read while the object
        // still exists. The entry goes even after a failure, so a second close of the same state
        // answers -1.
        const bool written = it->second->close();
        if (!written) ++gActive->failedFileWrites_;
        gActive->fileSaves_.erase(it);
        return written ? 1 : 0;
    }
    static LWLoadState* fileOpenLoad(const char* fileName, int ioMode) {
        if (!gActive || !fileName) return nullptr;
        auto s = openFileLoadState(gActive->fileInContent(fileName), ioMode);
        if (!s) {
            // Keeps the name as the module gave it, without the content folder.
            gActive->unreadFiles_.emplace_back(fileName);
            return nullptr;
        }
        LWLoadState* state = s->state();
        gActive->fileLoads_.emplace(state, std::move(s));
        return state;
    }
    static void fileCloseLoad(LWLoadState* state) {
        if (gActive && state) gActive->fileLoads_.erase(state);
    }

    static LWObjectFuncs objectFuncs;
    static LWItemInfo itemInfo;
    static LWVParmFuncs vparmFuncs;
    static LWPSysFuncs psysFuncs;
    static LWSceneInfo sceneInfo;
    static LWInterfaceInfo interfaceInfo;
    static LWMessageFuncs messageFuncs;
    static LWLMonFuncs lmonFuncs;
    static LWSceneObjects sceneObjects;
    static LWFileIOFuncs fileIOFuncs;
    static LWFileIOStatus fileIOStatus;

    static void* globalLookup(const char* name, int /*useFlags*/) {
        return gActive && name ? gActive->lookup(name) : nullptr;
    }
};

// The tables are filled by position, so the functions must stand in the order of the structure's
// fields; two of the same type that swap places would still compile.
LWObjectFuncs ServiceTables::objectFuncs = {&ServiceTables::meshInfo};
LWItemInfo ServiceTables::itemInfo = {&first, &next, &name, &type, &param, &chanGroup, &server};
LWVParmFuncs ServiceTables::vparmFuncs = {&vpCreate, &vpDestroy, &vpSetup, &vpSetVal, &vpGetVal, &vpCopy, &vpLoad, &vpSave};
LWPSysFuncs ServiceTables::psysFuncs = {&psCreate,      &psDestroy,   &psCleanup,     &psAttach,      &psDetach,
                                        &psGetPSys,     &psGetBufferID, &psGetPCount, &psGetParticle, &psSetParticle,
                                        &psAddParticle, &psRemParticle};
// These values and the ones below hold only until refreshRecords copies in those of the scene.
LWSceneInfo ServiceTables::sceneInfo = {30.0};
LWInterfaceInfo ServiceTables::interfaceInfo = {0, 60};
LWMessageFuncs ServiceTables::messageFuncs = {&error};
LWLMonFuncs ServiceTables::lmonFuncs = {&lmCreate, &lmSetup, &lmInit, &lmStep, &lmDone, &lmDestroy};
LWSceneObjects ServiceTables::sceneObjects = {&numVMaps, &vmapName};
LWFileIOFuncs ServiceTables::fileIOFuncs = {&fileOpenSave, &fileCloseSave, &fileOpenLoad, &fileCloseLoad};
LWFileIOStatus ServiceTables::fileIOStatus = {&fileCloseSaveChecked};

Services::Services(Scene& scene) : scene_(&scene) {
    if (gActive) std::fprintf(stderr, "veltra host: a second host was made active; the first is replaced\n");
    gActive = this;
    // The bar depends on carriage returns and an erase code, so stderr is chosen for it only when
    // it is a terminal.
    if (isatty(fileno(stderr))) progressStream_ = stderr;
    refreshRecords();
}

Services::~Services() {
    // A host that was replaced must not clear the pointer of its successor.
    if (gActive == this) gActive = nullptr;
}

Services* Services::active() { return gActive; }
GlobalFunc* Services::globalFunc() { return &ServiceTables::globalLookup; }

// A null table withdraws the entry, after which lookup falls back to the built-in table of that
// name, if there is one. Only the pointer is stored, so the table has to outlive its entry.
void Services::provide(const std::string& name, void* table) {
    if (table) provided_[name] = table;
    else provided_.erase(name);
}

// Mesh handles and channel groups refer to items of the old scene, so they are dropped before the
// new one is set. The remembered mesh has to go along with meshes_. Envelopes, particle systems,
// monitors and open files stay.
void Services::setScene(Scene& scene) {
    meshes_.clear();
    lastMeshId_ = nullptr;
    lastMesh_ = nullptr;
    channelGroups_.clear();
    scene_ = &scene;
    refreshRecords();
}

// Can be const because it writes to the static tables and not to the object; lookup, itself const,
// relies on this.
void Services::refreshRecords() const {
    ServiceTables::sceneInfo.framesPerSecond = scene_->fps;
    ServiceTables::interfaceInfo.previewStart = scene_->previewStart;
    ServiceTables::interfaceInfo.previewEnd = scene_->previewEnd;
}

void* Services::lookup(const char* name) const {
    if (!name) return nullptr;
    const std::string n = name;
    // The order sets the precedence: a withheld name answers null even if a table was provided for
    // it, and a provided table replaces the built-in one.
    if (withheld_.count(n)) return nullptr;
    if (auto it = provided_.find(n); it != provided_.end()) return it->second;
    refreshRecords();
    if (n == LWOBJECTFUNCS_GLOBAL) return &ServiceTables::objectFuncs;
    if (n == LWITEMINFO_GLOBAL) return &ServiceTables::itemInfo;
    if (n == LWVPARMFUNCS_GLOBAL) return &ServiceTables::vparmFuncs;
    if (n == LWPSYSFUNCS_GLOBAL) return &ServiceTables::psysFuncs;
    if (n == LWSCENEINFO_GLOBAL) return &ServiceTables::sceneInfo;
    if (n == LWINTERFACEINFO_GLOBAL) return &ServiceTables::interfaceInfo;
    if (n == LWMESSAGEFUNCS_GLOBAL) return &ServiceTables::messageFuncs;
    if (n == LWLMONFUNCS_GLOBAL) return &ServiceTables::lmonFuncs;
    if (n == LWSCENEOBJECTS_GLOBAL) return &ServiceTables::sceneObjects;
    if (n == LWFILEIOFUNCS_GLOBAL) return &ServiceTables::fileIOFuncs;
    if (n == LWFILEIOSTATUS_GLOBAL) return &ServiceTables::fileIOStatus;
    // This service is a single function instead of a table, so its own address is the answer.
    if (n == LWINSTUPDATE_GLOBAL) return reinterpret_cast<void*>(&ServiceTables::instUpdate);
    return nullptr;
}

// The id is the address of a one-byte tag made at the first request; the byte's content means
// nothing. An item keeps the same id until setScene clears the tags.
LWChanGroupID Services::channelGroup(const Item& item) {
    auto& slot = channelGroups_[&item];
    if (!slot) slot = std::make_unique<char>();
    return reinterpret_cast<LWChanGroupID>(slot.get());
}

Item* Services::itemOfChannelGroup(LWChanGroupID group) const {
    for (const auto& [item, tag] : channelGroups_)
        if (reinterpret_cast<LWChanGroupID>(tag.get()) == group) return const_cast<Item*>(item);
    return nullptr;
}

std::filesystem::path Services::fileInContent(const char* fileName) const {
    const std::filesystem::path file(fileName ? fileName : "");
    // With the content folder "/data", "Scenes/a.lws" becomes "/data/Scenes/a.lws", while
    // "/tmp/a.lws" and an empty name stay as they are.
    return file.is_relative() && !file.empty() && !contentFolder_.empty() ? contentFolder_ / file : file;
}

// The pointers are in order of creation and still owned by the host, so each holds until its
// envelope is destroyed.
std::vector<Envelope*> Services::envelopes() const {
    std::vector<Envelope*> out;
    for (const auto& e : envelopes_) out.push_back(e.get());
    return out;
}

// The id is only compared with the addresses of live envelopes and never followed, so an unknown
// one gives null.
Envelope* Services::envelope(LWVParmID id) const {
    if (!id) return nullptr;
    for (const auto& e : envelopes_)
        if (idOf(*e) == id) return e.get();
    return nullptr;
}

ParticleSystem* Services::particleSystem(LWPSysID id) const {
    if (!id) return nullptr;
    for (const auto& s : systems_)
        if (reinterpret_cast<LWPSysID>(s.get()) == id) return s.get();
    return nullptr;
}

// Must be called before the item is freed. The handles stay in the store, but geometry answers
// null for them from now on, so numPoints, for example, gives 0 until the module destroys them.
void Services::forgetItem(const Item& item) {
    for (auto& [id, mesh] : meshes_)
        if (mesh->item == &item) mesh->item = nullptr;
}

// `pairs` lists old and new ids in turn and ends at a null old id or at the end of the vector.
// Writing ids as numbers, pairs 7, 9, 8, 0 turn the attachments 7, 8, 5 into 9, 5: 7 is replaced,
// 8 is dropped for its null new id, and 5 has no pair and stays.
void Services::renumberItems(const std::vector<ItemId>& pairs) {
    for (auto& s : systems_) {
        std::vector<LWItemID> attached;
        for (LWItemID id : s->attachedTo) {
            LWItemID now = id;
            for (std::size_t i = 0; i + 1 < pairs.size() && pairs[i]; i += 2) {
                // Compares the old id, not the replaced one, so two items can trade ids: with 7 to
                // 9 and 9 to 7, each is changed once.
                if (pairs[i] == id) {
                    now = pairs[i + 1];
                    break;
                }
            }
            if (now) attached.push_back(now);
        }
        s->attachedTo = std::move(attached);
    }
}

// Answers the systems in order of creation, not of attachment; psGetPSys passes this order on to
// the module.
std::vector<ParticleSystem*> Services::particleSystemsOf(LWItemID item) const {
    std::vector<ParticleSystem*> out;
    if (!item) return out;
    for (const auto& s : systems_)
        if (std::find(s->attachedTo.begin(), s->attachedTo.end(), item) != s->attachedTo.end()) out.push_back(s.get());
    return out;
}

}  // namespace veltra::host
