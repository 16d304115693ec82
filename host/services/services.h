#pragma once
// The stand-in host's service tables, fetched by name through the global lookup, over one
// scene. The tables are plain C function tables (the module calls them without a context
// argument), so they reach the one active `Services` object: constructing a `Services` makes
// it the active host, destroying it ends that; two cannot be active at once.
//
// The host's own tables, one file each, register themselves under their names when a
// `Services` is made: "LW Object Info 4" (object_info.cpp), "LW Item Info 3" (item_info.cpp),
// "LWVParmFuncs 2" (vparm_funcs.cpp), "Particle Services" (particle_services.cpp), "LW Scene
// Info 3" (scene_info.cpp), "LW Interface Info 3" (interface_info.cpp), "Info Messages 2"
// (info_messages.cpp), "LWLMonFuncs" (progress_monitors.cpp), "Instance Update"
// (instance_update.cpp), "Scene Objects 4" (scene_objects.cpp), "File IO" and "File IO Status"
// (file_io.cpp). Later pieces add their own tables with provide() (panels, file dialogs, shelf,
// images, textures), which a provided name's table takes precedence over. Any name can be
// withheld, so that tests reach the module's "missing service" paths; a withheld or unknown
// name answers null, every other name the same table every time.
//
// Host choices the header leaves open:
// - a mesh fetched frozen answers world positions at the scene's current time (recomputed when
//   the time changes); fetched unfrozen, the item's local (undeformed) positions;
// - point and polygon ids are index + 1 within their mesh; vertex maps are weight maps only
//   (dimension 1);
// - Item Info has no parenting: first() with a parent answers null, LWIP_POSITION equals
//   LWIP_W_POSITION;
// - particle attach / detach answer 1 when done, 0 for an unknown system or item (or a detach
//   of a system not attached there); getPSys answers null for an item without systems;
// - type() of an unknown item answers -1;
// - the "LW Scene Info 3" record is refreshed at every lookup and every item query (the module
//   keeps the record); the "LW Interface Info 3" record is a snapshot refreshed at each lookup.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/services/envelopes.h"
#include "host/services/particles.h"
#include "host/model/scene.h"
#include "host/services/states.h"
#include "module/host_interface.h"

namespace veltra::host {

struct HostMessage {
    std::string line1;
    std::string line2;  // empty when the module gave none
    bool hasLine2 = false;
};

// One progress window as the module drove it.
struct MonitorRecord {
    std::string title;
    unsigned total = 0;
    unsigned progress = 0;  // sum of the increments stepped
    int steps = 0;          // calls to step
    std::string text;       // the last text shown
    bool initialised = false;
    bool done = false;
    bool destroyed = false;
    bool cancelled = false;  // a step answered 1
};

struct InstanceUpdate {
    std::string className;
    void* instance = nullptr;
};

struct HostMesh;  // one fetched mesh (service_tables.h)

class Services {
public:
    explicit Services(Scene& scene);
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // The active host, or null.
    static Services* active() { return active_; }
    // The global lookup to hand to the module's activations.
    static GlobalFunc* globalFunc();
    void* lookup(const char* name) const;

    void withhold(const std::string& name) { withheld_.insert(name); }
    void restore(const std::string& name) { withheld_.erase(name); }
    // The names the lookup answered null for (withheld or unknown), in the order asked: the
    // loader names them when an activation fails.
    const std::vector<std::string>& unansweredNames() const { return unanswered_; }
    // Adds (or replaces) a table answered by name; a null table removes it.
    void provide(const std::string& name, void* table);

    Scene& scene() const { return *scene_; }
    // Points every service at another scene; meshes fetched from the old one are released.
    void setScene(Scene& scene);
    // Brings the scene and interface records up to date (fps, preview range); the lookup does
    // it too.
    void refreshRecords() const;

    // The channel group of an item (stable for the item's life).
    LWChanGroupID channelGroup(const Item& item);
    Item* itemOfChannelGroup(LWChanGroupID group) const;

    // Envelopes the module created and has not destroyed, in creation order.
    std::vector<Envelope*> envelopes() const;
    Envelope* envelope(LWVParmID id) const;
    static LWVParmID idOf(const Envelope& e) { return reinterpret_cast<LWVParmID>(const_cast<Envelope*>(&e)); }

    ParticleSystem* particleSystem(LWPSysID id) const;
    std::vector<ParticleSystem*> particleSystemsOf(LWItemID item) const;

    // The item is leaving the scene: the mesh handles fetched for it answer nothing from now on.
    void forgetItem(const Item& item);
    // The scene renumbered its items (`pairs` as Scene::removeItem answers them): particle
    // systems stay attached to their items under the new ids, and leave a removed item.
    void renumberItems(const std::vector<ItemId>& pairs);
    std::size_t particleSystemCount() const { return systems_.size(); }

    // Messages shown through "Info Messages 2". They are also printed on stderr unless echo is
    // off.
    const std::vector<HostMessage>& messages() const { return messages_; }
    void clearMessages() { messages_.clear(); }
    void setEchoMessages(bool echo) { echoMessages_ = echo; }
    bool echoMessages() const { return echoMessages_; }

    // Files the module saved through "File IO" that could not be written whole (a failed write,
    // flush or rename): a run that baked or exported counts them to know it failed.
    int failedFileWrites() const { return failedFileWrites_; }
    // Why the last of them failed, in the system's words; empty when none failed.
    const std::string& lastFileWriteFailure() const { return lastFileWriteFailure_; }

    // Progress windows. cancelAtStep(n): the n-th step call (counted over all windows from
    // now, 1-based) answers 1, as if the user pressed cancel; 0 never cancels.
    void cancelAtStep(int n) {
        cancelAtStep_ = n;
        stepCalls_ = 0;
    }
    const std::vector<MonitorRecord>& monitors() const { return monitorLog_; }
    // Where the progress bar is drawn; null for nowhere. Default: stderr when it is a
    // terminal, otherwise nowhere. The bar is drawn again at most ten times a second (and
    // whenever a window opens or closes), so a window stepped once per particle costs a few
    // lines of output, not one per step.
    void setProgressStream(std::FILE* stream) { progressStream_ = stream; }
    // Told of a progress window whenever its bar is drawn (as often as the bar, whether or not a
    // stream draws it), `finished` when the window is done: a caller's own progress display.
    using ProgressListener = std::function<void(const MonitorRecord& window, bool finished)>;
    void setProgressListener(ProgressListener listener) { progressListener_ = std::move(listener); }
    // The user's cancel (the run's Ctrl-C): while *flag is non-zero, every step of a progress
    // window answers 1, as the window's cancel button does. Null: no such flag.
    void setCancelFlag(const volatile std::sig_atomic_t* flag) { cancelFlag_ = flag; }
    // Called at every step of a progress window, before the window looks at its cancel: the
    // window's title and how many steps it has taken (1-based). A hook that waits here holds
    // the work at a step it cannot pass.
    std::function<void(const std::string& title, int steps)> onProgressStep;
    // The hold for the Ctrl-C tests of the programs over this host, which must know the signal
    // lands inside a given piece of work however loaded the machine: with
    // VELTRA_HOST_HOLD_AT="<window title>@<step>[;<window title>@<step>...]" in the environment
    // when the host is made, the first time a window so titled takes that step it says so on
    // stderr ("held at step N of "title" until Ctrl-C") and waits there until the cancel flag is
    // raised (at most a minute), which the step then answers as a cancel. Each hold is held once.
    // Not for users: without the variable nothing ever waits.
    struct TestHold {
        std::string title;
        int step = 1;
    };

    // The content folder, as a host keeps one for a scene: "File IO" opens a relative file name
    // there (empty: in the current folder), so that a scene naming its files relative to
    // itself still finds them once its folder has moved.
    void setContentFolder(std::filesystem::path folder) { contentFolder_ = std::move(folder); }
    const std::filesystem::path& contentFolder() const { return contentFolder_; }
    // The file a "File IO" name opens.
    std::filesystem::path fileInContent(const char* fileName) const;
    // The names "File IO" was asked to open for reading and could not, in order (as the module
    // gave them; the module says nothing when a scene's file is missing).
    const std::vector<std::string>& unreadFiles() const { return unreadFiles_; }
    // The files "File IO" opened for reading (a player's bake), in order.
    const std::vector<std::filesystem::path>& readFiles() const { return readFiles_; }

    // "Instance Update" calls, in order; the hook (if set) is called for each.
    const std::vector<InstanceUpdate>& instanceUpdates() const { return instanceUpdates_; }
    std::function<void(const char* className, void* instance)> onInstanceUpdate;

    std::size_t liveMeshCount() const { return meshes_.size(); }

    // Forgets what the records above kept (messages, unanswered names, files not read, closed
    // progress windows, instance updates), as a long-lived host that keeps no history does: a
    // fuzzer's one host answers millions of inputs. Progress windows still open keep their records.
    void forgetRecords() {
        messages_.clear();
        unanswered_.clear();
        unreadFiles_.clear();
        readFiles_.clear();
        instanceUpdates_.clear();
        if (monitorsLive_.empty()) monitorLog_.clear();
    }

private:
    // The table files (service_tables.h): each fills its service's table over these stores.
    friend struct ObjectInfoTable;
    friend struct ItemInfoTable;
    friend struct VParmTable;
    friend struct ParticleTable;
    friend struct MessageTable;
    friend struct MonitorTable;
    friend struct InstanceUpdateTable;
    friend struct SceneObjectsTable;
    friend struct FileIOTable;
    friend void registerObjectInfo(Services&);
    friend void registerItemInfo(Services&);
    friend void registerVParmFuncs(Services&);
    friend void registerParticleServices(Services&);
    friend void registerSceneInfo(Services&);
    friend void registerInterfaceInfo(Services&);
    friend void registerInfoMessages(Services&);
    friend void registerProgressMonitors(Services&);
    friend void registerInstanceUpdate(Services&);
    friend void registerSceneObjects(Services&);
    friend void registerFileIO(Services&);

    // Adds one of the host's own tables under its name (the table files' register functions).
    void registerTable(const char* name, void* table);

    static inline Services* active_ = nullptr;

    Scene* scene_;
    // Looked up by the module's own text, without a std::string made of it: the lookup runs
    // a dozen times for every instance made. Hashed rather than ordered, so that a lookup
    // compares its name with at most the one of equal hash and length.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using TableMap = std::unordered_map<std::string, void*, NameHash, std::equal_to<>>;
    std::set<std::string, std::less<>> withheld_;
    TableMap provided_;
    TableMap tables_;  // the host's own tables, by service name
    mutable std::vector<std::string> unanswered_;

    std::unordered_map<const void*, std::unique_ptr<HostMesh>> meshes_;
    // The mesh handle looked up last and its record: the module calls a mesh's functions in long
    // runs on one handle (several per polygon of a scan), and they skip the look-up in meshes_.
    // Cleared whenever a record leaves meshes_, so that a given-back handle answers nothing.
    const void* lastMeshId_ = nullptr;
    HostMesh* lastMesh_ = nullptr;
    // In the order they were made. A given-back envelope leaves a null slot, so that giving
    // back the oldest (as an instance does, in the order it made them) moves none of the rest;
    // the slots are closed up once they are half the list, or all of it.
    std::vector<std::unique_ptr<Envelope>> envelopes_;
    std::size_t envelopeGaps_ = 0;  // null slots in envelopes_
    // The same envelopes by address, for the look-up of a handle: the module makes dozens per
    // instance and names each in several calls, so a search through envelopes_ would grow with
    // the square of their number. Kept in step by adoptEnvelope / dropEnvelope.
    std::vector<Envelope*> envelopeIndex_;
    LWVParmID adoptEnvelope(std::unique_ptr<Envelope> e);
    void dropEnvelope(LWVParmID id);
    std::vector<std::unique_ptr<ParticleSystem>> systems_;
    std::vector<LWPSysID> psysList_;  // answer of the last getPSys
    std::map<const Item*, std::unique_ptr<char>> channelGroups_;
    std::vector<HostMessage> messages_;
    bool echoMessages_ = true;

    struct Monitor {
        std::size_t record = 0;  // index into monitorLog_
    };
    std::unordered_map<const void*, std::unique_ptr<Monitor>> monitorsLive_;
    std::vector<MonitorRecord> monitorLog_;
    int cancelAtStep_ = 0;
    int stepCalls_ = 0;
    std::FILE* progressStream_ = nullptr;
    ProgressListener progressListener_;
    const volatile std::sig_atomic_t* cancelFlag_ = nullptr;
    std::chrono::steady_clock::time_point lastBar_{};  // when the bar was last drawn
    std::vector<TestHold> testHolds_;  // not yet held

    std::vector<InstanceUpdate> instanceUpdates_;
    std::vector<std::string> vmapNames_;  // answer of the last Scene Objects call

    std::filesystem::path contentFolder_;
    std::vector<std::string> unreadFiles_;
    std::vector<std::filesystem::path> readFiles_;
    std::unordered_map<const void*, std::unique_ptr<FileSaveState>> fileSaves_;
    int failedFileWrites_ = 0;
    std::string lastFileWriteFailure_;
    std::unordered_map<const void*, std::unique_ptr<MemoryLoadState>> fileLoads_;
};

}  // namespace veltra::host
