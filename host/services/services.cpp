#include "host/services/services.h"

#include <unistd.h>

#include <algorithm>
#include <functional>

#include "core/check.h"
#include "host/services/service_tables.h"
#include "host/services/table_members.h"

namespace veltra::host {

namespace {

void* globalLookup(const char* name, int /*useFlags*/) {
    Services* host = Services::active();
    return host && name ? host->lookup(name) : nullptr;
}

}  // namespace

Services::Services(Scene& scene) : scene_(&scene) {
    if (active_) std::fprintf(stderr, "veltra host: a second host was made active; the first is replaced\n");
    active_ = this;
    if (isatty(fileno(stderr))) progressStream_ = stderr;
    // Every service table of the host, each from its own file.
    registerObjectInfo(*this);
    registerItemInfo(*this);
    registerVParmFuncs(*this);
    registerParticleServices(*this);
    registerSceneInfo(*this);
    registerInterfaceInfo(*this);
    registerInfoMessages(*this);
    registerProgressMonitors(*this);
    registerInstanceUpdate(*this);
    registerSceneObjects(*this);
    registerFileIO(*this);
    refreshRecords();
}

Services::~Services() {
    if (active_ == this) active_ = nullptr;
}

GlobalFunc* Services::globalFunc() { return &globalLookup; }

void Services::registerTable(const char* name, void* table) {
    VELTRA_CHECK(everyMemberSet(name, table), "a service table of the stand-in host with a member unset");
    tables_[name] = table;
}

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

void Services::refreshRecords() const {
    refreshSceneInfo(*scene_);
    refreshInterfaceInfo(*scene_);
}

void* Services::lookup(const char* name) const {
    if (!name) return nullptr;
    const std::string_view n = name;
    if (!withheld_.empty() && withheld_.find(n) != withheld_.end()) {
        unanswered_.emplace_back(n);
        return nullptr;
    }
    if (auto it = provided_.find(n); it != provided_.end()) return it->second;
    refreshRecords();
    auto it = tables_.find(n);
    if (it != tables_.end()) return it->second;
    unanswered_.emplace_back(n);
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

std::vector<Envelope*> Services::envelopes() const {
    std::vector<Envelope*> out;
    out.reserve(envelopes_.size() - envelopeGaps_);
    for (const auto& e : envelopes_)
        if (e) out.push_back(e.get());
    return out;
}

Envelope* Services::envelope(LWVParmID id) const {
    if (!id) return nullptr;
    // Only compared with the addresses of live envelopes; a handle given back or made up is
    // never followed.
    Envelope* const wanted = reinterpret_cast<Envelope*>(id);
    const auto it = std::lower_bound(envelopeIndex_.begin(), envelopeIndex_.end(), wanted, std::less<>());
    return it != envelopeIndex_.end() && *it == wanted ? *it : nullptr;
}

LWVParmID Services::adoptEnvelope(std::unique_ptr<Envelope> e) {
    Envelope* const added = e.get();
    envelopes_.push_back(std::move(e));
    envelopeIndex_.insert(std::lower_bound(envelopeIndex_.begin(), envelopeIndex_.end(), added, std::less<>()), added);
    return idOf(*added);
}

void Services::dropEnvelope(LWVParmID id) {
    Envelope* const gone = envelope(id);
    if (!gone) return;
    envelopeIndex_.erase(std::lower_bound(envelopeIndex_.begin(), envelopeIndex_.end(), gone, std::less<>()));
    std::find_if(envelopes_.begin(), envelopes_.end(), [&](const auto& e) { return e.get() == gone; })->reset();
    if (++envelopeGaps_ * 2 > envelopes_.size()) {
        std::erase(envelopes_, nullptr);
        envelopeGaps_ = 0;
    }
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
