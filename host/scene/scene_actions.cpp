/*
 * Carries out the scene file's actions, most of them by working the module's own panels: it sets
 * controls, presses buttons and checks what came of it. runSceneActions turns each JSON entry into
 * an Action before the first one runs, so a mistake in the last entry stops the call with nothing
 * done. A Runner then takes the actions of the asked phase in list order; they share one
 * ControlCentre session, while each preset action opens the emitter's panel for itself. The first
 * fault ends the call, and actions already done are not undone.
 */
#include "host/scene/scene_actions.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "host/services/commands.h"
#include "host/panels/panels.h"

namespace veltra::host {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Used both as the name the generic is run by and as the title its panel is looked up by.
constexpr const char* kControlCentre = "Veltra Control Center";
constexpr const char* kEmitterServer = "VeltraGenerator";

// A fault of one action: the place in the file ("actions[2].from") and what is wrong there.
struct ActionFault : std::runtime_error {
    ActionFault(std::string where, const std::string& fault) : std::runtime_error(fault), place(std::move(where)) {}
    std::string place;
};

// The kinds whose settings the control centre copies: the "Selection" entry and the server.
struct CopyKind {
    const char* name;       // as the scene file writes it
    const char* selection;  // the control centre's "Selection" entry
    const char* server;
    const char* noun;       // for messages
};
// The emitter has to stay first, because the gradient handling tests for &kCopyKinds[0]. The
// selection texts are set on the control as they stand, spelling included, so they have to match
// its entries.
constexpr CopyKind kCopyKinds[] = {
    {"emitter", "Emitters", "VeltraGenerator", "emitter"},
    {"collision", "Colision Objects", "VeltraCollision", "collision object"},
    {"player", "Players", "VeltraPlayer", "player"},
};

enum class ActionType { CopySettings, Reset, Start, SavePreset, ApplyPreset, RemoveItem };

// One entry of "actions", checked.
struct Action {
    std::string place;  // "actions[2]"
    ActionType type = ActionType::Reset;
    std::string name;  // "copySettings", ...
    std::string phase = kBeforeRun;
    // Points into kCopyKinds; set for copySettings, where parsing does not let it stay null.
    const CopyKind* kind = nullptr;
    // The item pointers are borrowed from the scene. They stay valid when an earlier action
    // removes the item, as the scene keeps the record, but the item is then out of host order, so
    // the steps that use them check again.
    Item* from = nullptr;
    Item* to = nullptr;
    Item* emitter = nullptr;
    Item* removed = nullptr;
    bool includeGradient = true;
    bool gradientOnly = false;
    // At most one of these two is set. With neither, applyPreset takes the last preset on the
    // shelf.
    std::optional<std::size_t> presetNumber;  // from 1
    std::optional<std::string> presetName;
};

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The list index of the item's server of that name with a live instance; -1 when the item has
// none (or the module refused it).
int liveServerIndex(const Item& item, const std::string& server) {
    // i counts the servers of other classes too, because the driver is later given this same index
    // into item.servers.
    for (std::size_t i = 0; i < item.servers.size(); ++i) {
        const AttachedServer& s = item.servers[i];
        if (s.className == LWCUSTOMOBJ_HCLASS && s.name == server && s.instance) return static_cast<int>(i);
    }
    return -1;
}

// Unlike liveServerIndex this ignores the instance, which lets itemWithServer tell a server the
// module refused from one that is not attached at all.
bool listsServer(const Item& item, const std::string& server) {
    for (const AttachedServer& s : item.servers)
        if (s.className == LWCUSTOMOBJ_HCLASS && s.name == server) return true;
    return false;
}

// The item a key names, carrying a live server of that name.
Item* itemWithServer(const json& entry, const std::string& key, const std::string& place, const Scene& scene,
                     const char* server, const char* noun) {
    const std::string at = place + "." + key;
    if (!entry.contains(key)) throw ActionFault(at, std::string("missing: the name of the ") + noun);
    const json& v = entry[key];
    if (!v.is_string() || v.get<std::string>().empty()) throw ActionFault(at, "expected an item name");
    const std::string name = v.get<std::string>();
    // Finds the first item of that name in host order; a later item with the same name cannot be
    // addressed.
    Item* item = scene.findItemByName(name);
    if (!item) throw ActionFault(at, "no item " + inQuotes(name) + " in the scene");
    if (liveServerIndex(*item, server) < 0) {
        if (listsServer(*item, server))
            throw ActionFault(at, inQuotes(name) + "'s " + server + " was refused by the module");
        throw ActionFault(at, inQuotes(name) + " has no " + noun + " (" + server + ")");
    }
    return item;
}

bool boolean(const json& entry, const std::string& key, const std::string& place, bool fallback) {
    // A value that is present has to be a JSON boolean: 1 or "true" is a fault, not a guess.
    if (!entry.contains(key)) return fallback;
    if (!entry[key].is_boolean()) throw ActionFault(place + "." + key, "expected true or false");
    return entry[key].get<bool>();
}

// Checks one entry against the scene.
Action parseAction(const json& entry, std::size_t index, const Scene& scene) {
    Action a;
    a.place = "actions[" + std::to_string(index) + "]";
    if (!entry.is_object()) throw ActionFault(a.place, "expected an object such as {\"action\": \"reset\"}");
    if (!entry.contains("action")) throw ActionFault(a.place + ".action", "missing");
    if (!entry["action"].is_string()) throw ActionFault(a.place + ".action", "expected the action's name");
    a.name = entry["action"].get<std::string>();

    // The keys this action accepts, extended below according to its name. They are checked before
    // the other values are read, so a misspelt optional key such as "gradientonly" is reported
    // instead of quietly leaving the default in force.
    std::vector<std::string> keys = {"action", "when"};
    if (a.name == "copySettings") {
        a.type = ActionType::CopySettings;
        keys.insert(keys.end(), {"kind", "from", "to", "includeGradient"});
    } else if (a.name == "reset") {
        a.type = ActionType::Reset;
    } else if (a.name == "start") {
        a.type = ActionType::Start;
    } else if (a.name == "savePreset") {
        a.type = ActionType::SavePreset;
        keys.insert(keys.end(), {"emitter", "gradientOnly"});
    } else if (a.name == "applyPreset") {
        a.type = ActionType::ApplyPreset;
        keys.insert(keys.end(), {"emitter", "preset"});
    } else if (a.name == "removeItem") {
        a.type = ActionType::RemoveItem;
        keys.push_back("item");
    } else {
        throw ActionFault(a.place + ".action", "unknown action " + inQuotes(a.name) +
                                                   " (known: copySettings, reset, start, savePreset, applyPreset, removeItem)");
    }
    for (const auto& [key, unused] : entry.items()) {
        bool known = false;
        for (const std::string& k : keys) known = known || k == key;
        if (!known) throw ActionFault(a.place + "." + key, "unknown key of " + a.name + " (known: " + joined(keys) + ")");
    }

    if (entry.contains("when")) {
        const json& w = entry["when"];
        if (!w.is_string() || (w.get<std::string>() != kBeforeRun && w.get<std::string>() != kAfterRun))
            throw ActionFault(a.place + ".when", "expected \"beforeRun\" or \"afterRun\"");
        a.phase = w.get<std::string>();
    }

    switch (a.type) {
        case ActionType::CopySettings: {
            const std::string at = a.place + ".kind";
            if (!entry.contains("kind")) throw ActionFault(at, "missing: emitter, collision or player");
            // A value that is not a string is turned into its JSON text so that the message can
            // show it: 3 becomes "3", which matches no kind.
            const std::string kind = entry["kind"].is_string() ? entry["kind"].get<std::string>() : entry["kind"].dump();
            for (const CopyKind& k : kCopyKinds)
                if (kind == k.name) a.kind = &k;
            if (!a.kind) {
                if (kind == "vortex")
                    throw ActionFault(at, "the control centre does not paste vortex controllers' settings "
                                          "(it copies those of emitters, collision objects and players)");
                throw ActionFault(at, "unknown kind " + inQuotes(kind) + " (known: emitter, collision, player)");
            }
            a.from = itemWithServer(entry, "from", a.place, scene, a.kind->server, a.kind->noun);
            a.to = itemWithServer(entry, "to", a.place, scene, a.kind->server, a.kind->noun);
            if (a.from == a.to) throw ActionFault(a.place + ".to", "the same item as \"from\"");
            // The key's presence is the fault, even with the value false, since the other kinds
            // have no gradient to leave out.
            if (entry.contains("includeGradient") && a.kind != &kCopyKinds[0])
                throw ActionFault(a.place + ".includeGradient", "only emitters have a gradient");
            a.includeGradient = boolean(entry, "includeGradient", a.place, true);
            break;
        }
        case ActionType::SavePreset:
            a.emitter = itemWithServer(entry, "emitter", a.place, scene, kEmitterServer, "emitter");
            a.gradientOnly = boolean(entry, "gradientOnly", a.place, false);
            break;
        case ActionType::ApplyPreset:
            a.emitter = itemWithServer(entry, "emitter", a.place, scene, kEmitterServer, "emitter");
            if (entry.contains("preset")) {
                const json& p = entry["preset"];
                // 0, negative numbers and fractions such as 1.5 pass both tests by and end in the
                // fault, and so does an empty name.
                if (p.is_number_integer() && p.get<long long>() >= 1)
                    a.presetNumber = static_cast<std::size_t>(p.get<long long>());
                else if (p.is_string() && !p.get<std::string>().empty())
                    a.presetName = p.get<std::string>();
                else
                    throw ActionFault(a.place + ".preset", "expected the preset's number on the shelf (from 1) or its name");
            }
            break;
        case ActionType::RemoveItem: {
            const std::string at = a.place + ".item";
            if (!entry.contains("item")) throw ActionFault(at, "missing: the name of the item to remove");
            if (!entry["item"].is_string() || entry["item"].get<std::string>().empty())
                throw ActionFault(at, "expected an item name");
            const std::string name = entry["item"].get<std::string>();
            a.removed = scene.findItemByName(name);
            if (!a.removed) throw ActionFault(at, "no item " + inQuotes(name) + " in the scene");
            break;
        }
        case ActionType::Reset:
        case ActionType::Start: break;
    }
    return a;
}

// The control centre while the actions of one call run: the generic's panel, and the host's
// command interpreter carrying out the commands its buttons send. The driver's own command hook
// comes back when the session ends, and the panel is closed.
class ControlCentre {
public:
    ControlCentre(Driver& driver, PanelService& panels) : driver_(driver), panels_(panels) {}
    ~ControlCentre() {
        // The panel goes first, while the interpreter still exists, so a command sent during the
        // closing can still be carried out. A panel that a button has closed already is no longer
        // found by its id and is left alone.
        if (panel_ && panels_.panel(panel_)) panels_.destroy(panel_);
        interpreter_.reset();
        // Without the flag, a session that did not open the centre would overwrite the driver's
        // hook with the empty previousHook_. interpreter_ cannot serve as the test, as it has just
        // been reset.
        if (interpreterMade_) driver_.commandHook = std::move(previousHook_);
    }
    ControlCentre(const ControlCentre&) = delete;
    ControlCentre& operator=(const ControlCentre&) = delete;

    // The panel, opened by the first call (a button may close it: it is looked up afresh).
    Panel& panel(const std::string& place) {
        if (!interpreter_) {
            // Saved before the interpreter is made, so that what comes back later is the hook from
            // before the session. The interpreter in turn is made before the generic runs, so that
            // it is there for commands sent while the panel opens.
            previousHook_ = driver_.commandHook;
            interpreter_ = std::make_unique<CommandInterpreter>(driver_);
            interpreterMade_ = true;
        }
        // Null means the panel was not opened yet or has been closed since; both cases go on to
        // open it. Holding the id rather than a Panel pointer is what makes a closed panel
        // noticeable.
        if (Panel* p = panel_ ? panels_.panel(panel_) : nullptr) return *p;
        const DriverResult r = driver_.runGeneric(kControlCentre);
        if (!r.ok) throw ActionFault(place, std::string("the module did not open the control centre: ") + r.message);
        Panel* p = panels_.panelTitled(kControlCentre);
        if (!p) throw ActionFault(place, "the control centre opened no panel");
        panel_ = p->id();
        return *p;
    }
    // Valid only after panel() has been called, which makes the interpreter; the actions here
    // fetch the panel first.
    CommandInterpreter& interpreter() { return *interpreter_; }
    // The first command the host refused since `seen` refusals, as a fault.
    void checkRefusals(std::size_t seen, const std::string& place) const {
        if (!interpreter_) return;
        // `seen` is the count from before the action, so with 2 seen and 3 now, refusals[2] is
        // reported. Refusals of earlier actions are not blamed on this one.
        const auto& refusals = interpreter_->refusals();
        if (refusals.size() > seen)
            throw ActionFault(place, "the host refused " + inQuotes(refusals[seen].command) + ": " + refusals[seen].reason);
    }
    // Answers 0 before the interpreter exists, so a count taken ahead of the first panel() also
    // covers refusals that come while the centre opens.
    std::size_t refusalCount() const { return interpreter_ ? interpreter_->refusals().size() : 0; }

private:
    Driver& driver_;
    PanelService& panels_;
    std::unique_ptr<CommandInterpreter> interpreter_;
    bool interpreterMade_ = false;
    std::function<int(const std::string&)> previousHook_;
    LWXPanelID panel_ = nullptr;
};

// An emitter's panel, opened as its "Edit" would, and closed again (which also closes the shelf
// window its buttons opened).
class EmitterPanel {
public:
    EmitterPanel(Driver& driver, PanelService& panels, Item& item, const std::string& place) : panels_(panels) {
        // Looked up afresh rather than kept from parsing, since an earlier action may have removed
        // the item or changed its servers.
        const int index = liveServerIndex(item, kEmitterServer);
        if (index < 0) throw ActionFault(place, inQuotes(item.name) + " has no emitter any more");
        // Kept so that applyPreset can tell whether the shelf's context is this emitter.
        instance_ = item.servers[static_cast<std::size_t>(index)].instance;
        const InterfaceResult r = driver.openInterface(item, static_cast<std::size_t>(index));
        if (!r.result.ok || !panels.panel(r.panel))
            throw ActionFault(place, "the emitter's panel of " + inQuotes(item.name) + " did not open: " + r.result.message);
        panel_ = r.panel;
    }
    ~EmitterPanel() {
        if (panels_.panel(panel_)) panels_.destroy(panel_);
    }
    EmitterPanel(const EmitterPanel&) = delete;
    EmitterPanel& operator=(const EmitterPanel&) = delete;

    Panel& get(const std::string& place) const {
        Panel* p = panels_.panel(panel_);
        if (!p) throw ActionFault(place, "the emitter's panel closed");
        return *p;
    }
    void* instance() const { return instance_; }

private:
    PanelService& panels_;
    LWXPanelID panel_ = nullptr;
    void* instance_ = nullptr;
};

// Runs the checked actions of one phase.
class Runner {
public:
    // Making the runner opens nothing: the control centre's panel comes up with the first action
    // that asks for it.
    Runner(SceneActionContext& context, std::vector<std::string>* report)
        : c_(context), report_(report), centre_(context.driver, context.host.panels) {}

    void run(const Action& a) {
        try {
            switch (a.type) {
                case ActionType::CopySettings: copySettings(a); break;
                case ActionType::Reset: reset(a); break;
                case ActionType::Start: start(a); break;
                case ActionType::SavePreset: savePreset(a); break;
                case ActionType::ApplyPreset: applyPreset(a); break;
                case ActionType::RemoveItem: removeItem(a); break;
            }
        } catch (const PanelError& e) {
            // Adds the action's place, which the general handler in runSceneActions could not
            // name. An ActionFault passes this handler by and keeps its own, finer place.
            throw ActionFault(a.place, e.what());
        }
    }

private:
    void say(const Action& a, const std::string& line) {
        if (report_) report_->push_back(a.name + ": " + line);
    }
    // Texts the module answered to new times, kept in the report.
    void keepFaults(const Action& a, const std::vector<std::string>& faults) {
        for (const std::string& f : faults) say(a, f);
    }

    void choose(Panel& centre, const Action& a, const Item& item, const std::string& key) {
        centre.set("Selection", a.kind->selection);
        centre.set("Object", item.name);
        // Compares records, not names, so it also catches the centre picking another item that
        // bears the same name.
        if (centre_.interpreter().selected() != &item)
            throw ActionFault(a.place + "." + key, "the control centre did not select " + inQuotes(item.name));
    }

    // Works the centre as a user would: select the source, copy, select the target, paste.
    // Refusals are checked after each press, so that a fault is put on "from" or "to" according to
    // the half that failed.
    void copySettings(const Action& a) {
        const std::size_t refusals = centre_.refusalCount();
        Panel* centre = &centre_.panel(a.place);
        choose(*centre, a, *a.from, "from");
        centre->press("Copy Settings");
        // Fetched again because the press may have closed the panel, which would leave the old
        // pointer dangling.
        centre = &centre_.panel(a.place);
        centre_.checkRefusals(refusals, a.place + ".from");
        choose(*centre, a, *a.to, "to");
        // An enabled paste button is taken as the sign that the module holds a copy of this kind.
        if (!centre->enableState("Paste Settings").enabled)
            throw ActionFault(a.place + ".from", inQuotes(a.from->name) + "'s " + a.kind->noun + " did not take the copy");
        // Set for each emitter paste, also when the file leaves the key out, so that the outcome
        // does not hang on what an earlier action left in the control.
        if (a.kind == &kCopyKinds[0]) centre->set("Include Gradient", a.includeGradient ? "on" : "off");
        centre->press("Paste Settings");
        centre_.checkRefusals(refusals, a.place + ".to");
        // The paste waits for the target's next new time: the button's "GoToFrame" gives one,
        // and the host's time after it another, as a host that queues the command does.
        keepFaults(a, c_.driver.goToFrame(c_.scene.frame()));
        std::string line = a.kind->noun + std::string(" settings of ") + a.from->name + " pasted onto " + a.to->name;
        if (a.kind == &kCopyKinds[0]) line += a.includeGradient ? ", gradient included" : ", gradient left as it was";
        say(a, line);
    }

    void reset(const Action& a) {
        const std::size_t refusals = centre_.refusalCount();
        centre_.panel(a.place).press("Reset Simulation");
        centre_.checkRefusals(refusals, a.place);
        // The frame is read after the press, so the report names the one the reset left the scene
        // at.
        say(a, "the computed frames were dropped; back at frame " + std::to_string(c_.scene.frame()));
    }

    // Plays from the current frame to the end of the preview range, one frame at a time, and
    // leaves the playback stopped. It has to cope with a button that toggles: the interpreter's
    // playing() decides whether a press is needed, not the number of presses made.
    void start(const Action& a) {
        const std::size_t refusals = centre_.refusalCount();
        Panel* centre = &centre_.panel(a.place);
        centre->press("START/STOP Simulation");
        // A control centre that believed it was playing took the press as STOP: press again.
        if (!centre_.interpreter().playing()) {
            centre = &centre_.panel(a.place);
            centre->press("START/STOP Simulation");
        }
        centre_.checkRefusals(refusals, a.place);
        if (!centre_.interpreter().playing()) throw ActionFault(a.place, "the control centre did not start playback");
        // Read once playback has started, so the count begins at whatever frame the press left the
        // scene on.
        const int first = c_.scene.frame();
        const int end = c_.scene.previewEnd;
        int played = 0;
        bool cancelled = false;
        // At or past the end no window is made, which also keeps end - first positive for the
        // unsigned total. From frame 0 to 60 the total is 60 steps, not 61, as frame 0 is already
        // the current one.
        if (end > first) {
            // Frame by frame under the host's progress window, as the host's play shows it; a
            // cancel there stops the playback at the frame reached.
            const auto* monitor = static_cast<const LWLMonFuncs*>(c_.host.services.lookup(LWLMONFUNCS_GLOBAL));
            // The window is optional: without the monitor global, or when create gives none, the
            // frames play just the same but cannot be cancelled.
            LWLMonID bar = monitor ? monitor->create() : nullptr;
            if (bar) {
                monitor->setup(bar, "Playing Frames", 0, nullptr);
                monitor->init(bar, static_cast<unsigned>(end - first), "");
            }
            // Any answer other than 1 from advance ends the loop. A frame is counted before the
            // window is asked about a cancel, so the frame at which the cancel came is part of
            // `played`.
            while (!cancelled && centre_.interpreter().advance(1) == 1) {
                ++played;
                const std::string text = "Frame: " + std::to_string(c_.scene.frame());
                if (bar && monitor->step(bar, 1, text.c_str())) cancelled = true;
            }
            if (bar) {
                monitor->done(bar);
                monitor->destroy(bar);
            }
        }
        // The host stops at the end of the range; the control centre's button is set back to
        // START with it.
        if (centre_.interpreter().playing()) centre_.panel(a.place).press("START/STOP Simulation");
        centre_.checkRefusals(refusals, a.place);
        // Reaching the end is tested before the cancel, so a cancel on the very last frame is
        // reported as the end of the range. A start at frame 10 cancelled after 5 frames is
        // reported as ending at frame 15.
        if (played == 0)
            say(a, "nothing to play: frame " + std::to_string(first) + " is at the end of the preview range");
        else
            say(a, "played from frame " + std::to_string(first) + " to frame " + std::to_string(first + played) +
                       (first + played == end ? ", the end of the preview range"
                                              : cancelled ? ", cancelled there" : ", paused there"));
    }

    // Shortens a path inside the output folder and shows others in full. With the folder out,
    // out/shelf/a becomes shelf/a, while other/a would come out as ../other/a and is shown as
    // given. The empty test has to precede *rel.begin(), since an empty path has no first part.
    std::string shownPath(const fs::path& p) const {
        std::error_code ec;
        const fs::path rel = c_.outDir.empty() ? p : fs::relative(p, c_.outDir, ec);
        return (ec || rel.empty() || *rel.begin() == "..") ? p.string() : rel.string();
    }

    void savePreset(const Action& a) {
        Shelf& shelf = c_.host.shelf;
        if (!shelf.error().empty()) throw ActionFault(a.place, "the preset shelf cannot be used: " + shelf.error());
        // The press is judged by the shelf's size before and after: no growth means that the
        // module had nothing to save. A new preset is then read from the end of the list.
        const std::size_t before = shelf.presets().size();
        EmitterPanel panel(c_.driver, c_.host.panels, *a.emitter, a.place);
        const char* button = a.gradientOnly ? "Add Gradient to Presets" : "Add preset";
        try {
            panel.get(a.place).press(button);
        } catch (const PanelError& e) {
            // Names the gradientOnly key when that key chose the button, so that the message leads
            // to the entry's own setting.
            throw ActionFault(a.place + (a.gradientOnly ? ".gradientOnly" : ""), e.what());
        }
        if (shelf.presets().size() <= before) {
            if (a.gradientOnly) throw ActionFault(a.place, inQuotes(a.emitter->name) + " has no colour gradient to add");
            throw ActionFault(a.place, inQuotes(a.emitter->name) +
                                           " has no computed frame to picture yet: save the preset with \"when\": \"afterRun\"");
        }
        const ShelfPreset& p = shelf.presets().back();
        say(a, std::string(a.gradientOnly ? "the gradient" : "the settings") + " of " + a.emitter->name +
                   " added to the shelf as " + inQuotes(p.name) + " (" + shownPath(shelf.folder() / p.data) + ")");
    }

    // Chooses the preset by number, by name or as the last on the shelf, makes the emitter the
    // shelf's context through its panel, and then lets the shelf apply it. The choice is settled
    // before the panel opens, so a wrong number or name changes nothing.
    void applyPreset(const Action& a) {
        Shelf& shelf = c_.host.shelf;
        if (!shelf.error().empty()) throw ActionFault(a.place, "the preset shelf cannot be used: " + shelf.error());
        const auto& presets = shelf.presets();
        std::size_t index = 0;
        const std::string at = a.place + ".preset";
        if (presets.empty())
            throw ActionFault(a.presetNumber || a.presetName ? at : a.place,
                              "the shelf " + shelf.folder().string() + " holds no preset");
        if (a.presetNumber) {
            // Parsing has made sure the number is at least 1, so the subtraction below cannot
            // wrap. With 3 presets, number 3 gives index 2 and number 4 is refused.
            if (*a.presetNumber > presets.size())
                throw ActionFault(at, "the shelf holds " + std::to_string(presets.size()) +
                                          (presets.size() == 1 ? " preset" : " presets"));
            index = *a.presetNumber - 1;
        } else if (a.presetName) {
            // The list's size stands for "not found". The loop does not stop at a match: of
            // several presets with one name the last is taken, and `names` is complete for the
            // message.
            index = presets.size();
            std::vector<std::string> names;
            for (std::size_t i = 0; i < presets.size(); ++i) {
                if (presets[i].name == *a.presetName) index = i;
                names.push_back(inQuotes(presets[i].name));
            }
            if (index == presets.size()) throw ActionFault(at, "no preset " + inQuotes(*a.presetName) + " on the shelf (" + joined(names) + ")");
        } else {
            index = presets.size() - 1;
        }
        // A copy, so that the report does not depend on the shelf's list staying unchanged through
        // apply.
        const std::string name = presets[index].name;

        EmitterPanel panel(c_.driver, c_.host.panels, *a.emitter, a.place);
        // "Presets" makes the emitter the shelf's context when it opens the window; an open
        // window is closed first.
        if (shelf.windowOpen()) panel.get(a.place).press("Presets");
        panel.get(a.place).press("Presets");
        // apply is given only an index, so the shelf's context decides which emitter is changed.
        // Comparing instances makes sure it is the one asked for.
        if (!shelf.context() || shelf.context()->userData != panel.instance())
            throw ActionFault(a.place, inQuotes(a.emitter->name) + " did not become the shelf's context");
        // Read before apply, because a preset can change this switch. Only a change from on to off
        // is undone; an emitter that was off is left as the preset sets it.
        const bool enabled = panel.get(a.place).read("Enable Veltra").integer != 0;
        if (std::string why = shelf.apply(index); !why.empty()) throw ActionFault(at, why);
        bool switchedBack = false;
        if (enabled && panel.get(a.place).read("Enable Veltra").integer == 0) {
            panel.get(a.place).set("Enable Veltra", "on");
            switchedBack = true;
        }
        say(a, inQuotes(name) + " applied to " + a.emitter->name +
                   (switchedBack ? " (the preset switched Veltra off; switched on again as the scene has it)" : ""));
    }

    void removeItem(const Action& a) {
        // The name and the server count are read before the removal, which takes the servers away.
        const std::string name = a.removed->name;
        const std::size_t servers = a.removed->servers.size();
        const std::vector<ItemId> pairs = c_.driver.removeItem(*a.removed);
        if (pairs.empty()) throw ActionFault(a.place + ".item", inQuotes(name) + " was removed already");
        // The callback is optional. It gets the record after the item has left host order, which
        // works because the scene goes on owning it.
        if (c_.itemRemoved) c_.itemRemoved(*a.removed);
        // The list holds two entries per pair and a closing null. With two items renumbered it has
        // 7 entries, and 7 / 2 - 1 = 2.
        const std::size_t renumbered = pairs.size() / 2 - 1;  // the removed item's pair aside
        say(a, name + " removed" + (servers ? " with its " + std::to_string(servers) + (servers == 1 ? " server" : " servers") : "") +
                   "; " + std::to_string(renumbered) + (renumbered == 1 ? " item after it renumbered" : " items after it renumbered"));
    }

    SceneActionContext& c_;
    std::vector<std::string>* report_;
    ControlCentre centre_;
};

}  // namespace

// Answers false at the first fault, with the scene file, the place and the fault in *error.
// `error` and `report` may both be null, and the report keeps the lines of actions finished before
// a fault. An empty `when` means the phase before the run.
bool runSceneActions(const json& actions, const std::string& when, SceneActionContext& context, std::string* error,
                     std::vector<std::string>* report) {
    const std::string file = context.sceneFile.string();
    auto fail = [&](const std::string& place, const std::string& fault) {
        if (error) *error = file + ": " + place + ": " + fault;
        return false;
    };
    try {
        const std::string phase = when.empty() ? std::string(kBeforeRun) : when;
        if (phase != kBeforeRun && phase != kAfterRun)
            return fail("actions", "no phase " + inQuotes(when) + " (beforeRun or afterRun)");
        // A scene without actions is no fault. The phase is checked first, so a wrong phase name
        // is reported even then.
        if (actions.is_null()) return true;
        if (!actions.is_array()) return fail("actions", "expected a list of actions");

        std::vector<Action> checked;
        // Names are resolved against the scene as it is at this point, before any entry of this
        // call has taken effect.
        for (std::size_t i = 0; i < actions.size(); ++i) checked.push_back(parseAction(actions[i], i, context.scene));

        // Lives inside the try block, so when an action throws, the control centre is closed and
        // the driver's hook restored before a handler below runs.
        Runner runner(context, report);
        for (const Action& a : checked)
            if (a.phase == phase) runner.run(a);
        return true;
    } catch (const ActionFault& e) {
        // This handler has to come before the one for std::exception, from which ActionFault
        // derives; otherwise the place would shrink to plain "actions".
        return fail(e.place, e.what());
    } catch (const std::exception& e) {
        return fail("actions", e.what());
    } catch (...) {
        return fail("actions", "an unexpected fault");
    }
}

}  // namespace veltra::host
