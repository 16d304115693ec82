#include "host/scene/scene_servers.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "host/services/envelopes.h"
#include "host/services/services.h"

namespace veltra::host {
namespace {

using nlohmann::json;

// Being noreturn, it lets callers go on after a failed test without a return of their own: code
// below a check may rely on what was checked.
[[noreturn]] void fail(const std::string& file, const std::string& place, const std::string& fault) {
    throw SceneFileError(file + ": " + place + ": " + fault);
}

// A panel while a scene's values are typed into it: the enable rules off (the file's key order
// is not the order an artist clicks in) and values outside a control's own range refused
// instead of brought into it. Both are given back whatever happens.
class SceneTyping {
public:
    // The old flags are copied in the initializer list, before the body overwrites them, so the
    // destructor gives back what it found rather than fixed defaults.
    explicit SceneTyping(Panel& panel)
        : panel_(panel), enforce_(panel.enforceEnableRules), refuse_(panel.refuseOutOfRange) {
        panel.enforceEnableRules = false;
        panel.refuseOutOfRange = true;
    }
    ~SceneTyping() {
        panel_.enforceEnableRules = enforce_;
        panel_.refuseOutOfRange = refuse_;
    }
    // A copy would put the flags back when it died, while the first guard's scope was still
    // typing.
    SceneTyping(const SceneTyping&) = delete;
    SceneTyping& operator=(const SceneTyping&) = delete;

private:
    // Held by reference, so the panel must outlive the guard; applySceneSettings ends each guard's
    // scope before its panels are closed.
    Panel& panel_;
    bool enforce_, refuse_;
};

// Labels may hold spaces and slashes, so they are quoted in brackets instead of joined with a dot:
// settings["Birth Rate"].
std::string keyPlace(const std::string& place, const std::string& key) { return place + "[\"" + key + "\"]"; }

// The size test comes first because the subtraction is unsigned and would wrap for a tail longer
// than the text.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A number as the artist would type it: the shortest text that reads back to the same value.
std::string numberText(const json& v) { return v.dump(); }

// Whole numbers and fractions may be mixed, as in [1, 0.9, 0.6]; booleans do not count as numbers.
bool isNumberTriple(const json& v) {
    return v.is_array() && v.size() == 3 && std::all_of(v.begin(), v.end(), [](const json& c) { return c.is_number(); });
}

// The text typed into a control for a plain (non-keyed) setting.
std::string settingText(const json& value, const std::string& file, const std::string& place) {
    if (value.is_boolean()) return value.get<bool>() ? "on" : "off";
    if (value.is_number()) return numberText(value);
    if (value.is_string()) return value.get<std::string>();
    // The three parts are joined by single spaces: [0.01, 0, 0] is typed as "0.01 0 0".
    if (isNumberTriple(value)) return numberText(value[0]) + " " + numberText(value[1]) + " " + numberText(value[2]);
    fail(file, place, "expected a number, on/off, a text, [x, y, z] or {\"keys\": [...]}, found " +
                          std::string(value.type_name()));
}

// {"keys": [[frame, value], {"frame": f, "value": v}, {"time": t, "value": v}, ...]} set on the
// control's envelope.
void applyKeys(Panel& panel, unsigned cid, Services& services, const json& value, const std::string& file,
               const std::string& place) {
    // Stray keys are refused before any key is set, so a misspelt neighbour of "keys" leaves the
    // envelope untouched.
    for (const auto& [k, v] : value.items())
        if (k != "keys") fail(file, keyPlace(place, k), "unknown key; an animated setting is {\"keys\": [...]}");
    // at() finds the key because applySetting calls here only for an object that contains "keys".
    const json& keys = value.at("keys");
    const std::string keysPlace = place + ".keys";
    if (!keys.is_array() || keys.empty()) fail(file, keysPlace, "expected a list of keys");
    if (!endsWith(panel.dataType(cid), "-env"))
        fail(file, place, "\"" + panel.pathOf(cid) + "\" is not animatable: give it a single value");
    // The panel hands out an envelope id, not the envelope; a null id means the control has none
    // at present and is not looked up.
    const PanelValue current = panel.read(cid);
    Envelope* envelope = current.envelope ? services.envelope(current.envelope) : nullptr;
    if (!envelope) fail(file, place, "\"" + panel.pathOf(cid) + "\" has no envelope to key");
    const int components = envelope->components();
    const Scene& scene = services.scene();

    for (std::size_t i = 0; i < keys.size(); ++i) {
        const json& key = keys[i];
        const std::string at = keysPlace + "[" + std::to_string(i) + "]";
        double time = 0.0;
        const json* v = nullptr;
        // A pair counts in frames, not seconds: [60, 40] is the value 40 at the time of frame 60.
        if (key.is_array() && key.size() == 2 && key[0].is_number()) {
            time = scene.timeOfFrame(key[0].get<double>());
            v = &key[1];
        } else if (key.is_object() && key.contains("value") && (key.contains("frame") != key.contains("time"))) {
            // Exactly one of "frame" and "time" is present here, since the two contains() answers
            // had to differ; a key giving both or neither goes to the fault below.
            for (const auto& [k, unused] : key.items())
                if (k != "frame" && k != "time" && k != "value") fail(file, at + "." + k, "unknown key of a key");
            const json& when = key.contains("frame") ? key["frame"] : key["time"];
            if (!when.is_number()) fail(file, at + (key.contains("frame") ? ".frame" : ".time"), "expected a number");
            // Envelopes are keyed by time, so a frame is converted through the scene while a
            // "time" is passed on as it stands.
            time = key.contains("frame") ? scene.timeOfFrame(when.get<double>()) : when.get<double>();
            v = &key["value"];
        } else {
            fail(file, at, "expected [frame, value] or {\"frame\": f, \"value\": v} or {\"time\": seconds, \"value\": v}");
        }
        double values[3] = {0, 0, 0};
        if (components == 1 && v->is_number()) {
            // The single value fills all three slots, which keeps the finite test below valid for
            // either kind of envelope.
            values[0] = values[1] = values[2] = v->get<double>();
        } else if (components == 3 && isNumberTriple(*v)) {
            for (int c = 0; c < 3; ++c) values[c] = (*v)[c].get<double>();
        } else {
            fail(file, at, components == 3 ? "expected a value of three numbers [x, y, z]" : "expected a number as the value");
        }
        // JSON text cannot spell NaN or infinity, but a json value built in memory can hold them.
        if (!std::isfinite(values[0]) || !std::isfinite(values[1]) || !std::isfinite(values[2]))
            fail(file, at, "the value is not a finite number");
        // Each key is set as soon as it has been checked, so a fault in a later key leaves the
        // earlier ones on the envelope.
        envelope->setKey(time, values);
    }
}

// Whether the panel has a control the label names (plain or "Group/Label").
bool panelHas(const Panel& panel, const std::string& label) {
    // Stops at the first match, so a label shared by several controls counts as present; choosing
    // between them is left to Panel::find.
    for (const Panel::Control& c : panel.controls())
        if (c.label == label || panel.pathOf(c.cid) == label) return true;
    return false;
}

// `server` names the panel in messages: several servers' panels share one title.
void applySetting(Panel& panel, Services& services, const std::string& label, const json& value,
                  const std::string& file, const std::string& place, const std::string& server) {
    unsigned cid = 0;
    if (!server.empty() && !panelHas(panel, label) && (label.empty() || label[0] != '#'))
        fail(file, place, "the " + server + " panel has no control \"" + label + "\"");
    try {
        cid = panel.find(label);
    } catch (const PanelError& e) {
        fail(file, place, e.what());
    }
    if (value.is_object()) {
        if (!value.contains("keys")) fail(file, place, "expected {\"keys\": [...]} for an animated setting");
        applyKeys(panel, cid, services, value, file, place);
        return;
    }
    const std::string text = settingText(value, file, place);
    try {
        panel.set(cid, text);
    } catch (const PanelError& e) {
        fail(file, place, e.what());
    }
}

// Answers the first thumbnail control, or 0 for none, which applyGradient tests before it uses the
// id.
unsigned previewControl(const Panel& panel) {
    for (const Panel::Control& c : panel.controls())
        if (c.ctrlClass == "dThumbnail") return c.cid;
    return 0;
}

// The gradient: the starting key takes the colour of age 0 (black when no key is at 0), every
// other key is added by a click in the preview's top band and then placed exactly with "Age".
void applyGradient(Panel& panel, Services& services, const json& gradient, const std::string& file,
                   const std::string& place) {
    constexpr int kSteps = 1000;  // the Age slider's range: ages are kept to 1/1000
    if (!gradient.is_array() || gradient.empty()) fail(file, place, "expected a list of keys {\"age\": a, \"color\": [r, g, b]}");
    const unsigned preview = previewControl(panel);
    if (!preview || !panelHas(panel, "Clear gradient") || !panelHas(panel, "Age") || !panelHas(panel, "Color"))
        fail(file, place, "panel \"" + panel.title() + "\" has no colour gradient");

    // Each key carries its place in the file because the list is sorted later: a fault must still
    // name the entry's original index.
    struct Key {
        int step;
        std::string color;
        std::string place;
    };
    std::vector<Key> keys;
    std::set<int> steps;
    for (std::size_t i = 0; i < gradient.size(); ++i) {
        const json& k = gradient[i];
        const std::string at = place + "[" + std::to_string(i) + "]";
        if (!k.is_object()) fail(file, at, "expected {\"age\": a, \"color\": [r, g, b]}");
        for (const auto& [name, unused] : k.items())
            if (name != "age" && name != "color") fail(file, at + "." + name, "unknown key of a gradient key");
        if (!k.contains("age") || !k["age"].is_number()) fail(file, at + ".age", "expected the key's age, 0..1");
        const double age = k["age"].get<double>();
        // Written as a negated range so that NaN, which fails both comparisons, is refused as
        // well.
        if (!(age >= 0.0 && age <= 1.0)) fail(file, at + ".age", "the age " + numberText(k["age"]) + " is outside 0..1");
        if (!k.contains("color") || !isNumberTriple(k["color"]))
            fail(file, at + ".color", "expected the key's colour [r, g, b], each 0..1");
        // Rounds to the nearest step: an age of 0.25 becomes 250, and 0.1231 and 0.1234 both
        // become 123, so the second of them is refused as a duplicate.
        const int step = static_cast<int>(std::lround(age * kSteps));
        if (!steps.insert(step).second)
            fail(file, at + ".age", "another key has the age " + numberText(k["age"]) + " (ages are kept to 1/1000)");
        keys.push_back({step, settingText(k["color"], file, at + ".color"), at});
    }
    // Ascending order puts a key of step 0 first, while the starting key is still the selected
    // one. It is coloured without a click, so after any other key its colour would land in the
    // wrong place.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.step < b.step; });

    try {
        panel.set("Use Color Gradient", "on");
        panel.press("Clear gradient");  // a starting key alone, selected, black
        // One pixel of width per step makes the click position equal to the step: a key of age
        // 0.25 is clicked at x = 250.
        panel.setPreviewSize(preview, kSteps, 60);
        panel.drawPreview(preview);  // the module learns the preview's size from its drawing
    } catch (const PanelError& e) {
        fail(file, place, e.what());
    }
    for (const Key& key : keys) {
        try {
            if (key.step > 0) {
                // The module reports a refused key as a message, not as a PanelError, so the
                // message count before and after the click tells whether it was taken.
                const std::size_t before = services.messages().size();
                panel.click(preview, std::min(key.step, kSteps - 1), 5);  // the top band adds a key
                if (services.messages().size() != before)
                    fail(file, key.place, "the gradient refused the key: " + services.messages().back().line1);
                // Makes the age exact where the click could not: step 1000 is clicked at 999, the
                // last pixel, and moved to 1000 here.
                panel.set("Age", std::to_string(key.step));
            }
        } catch (const PanelError& e) {
            fail(file, key.place, e.what());
        }
        try {
            panel.set("Color", key.color);  // into the selected key
        } catch (const PanelError& e) {
            fail(file, key.place + ".color", e.what());
        }
    }
}

}  // namespace

std::vector<SceneServer> attachSceneServers(const LoadedScene& loaded, Driver& driver) {
    const std::string file = loaded.file.string();
    std::vector<SceneServer> out;
    // Runs parallel to out: blocks[k] belongs to out[k], so both must grow together. An empty text
    // stands for no block, also when the entry gave an empty one.
    std::vector<std::string> blocks;

    // Every entry is checked before the first server is attached.
    for (std::size_t i = 0; i < loaded.objects.size(); ++i) {
        const SceneObjectEntry& object = loaded.objects[i];
        const std::string listPlace = "objects[" + std::to_string(i) + "].servers";
        if (object.servers.is_null()) continue;
        if (!object.servers.is_array()) fail(file, listPlace, "expected a list of servers");
        for (std::size_t j = 0; j < object.servers.size(); ++j) {
            const json& e = object.servers[j];
            const std::string place = listPlace + "[" + std::to_string(j) + "]";
            if (!e.is_object()) fail(file, place, "expected an object naming its \"server\"");
            for (const auto& [key, unused] : e.items())
                if (key != "server" && key != "name" && key != "class" && key != "settings" && key != "gradient" &&
                    key != "block")
                    fail(file, place + "." + key,
                         "unknown key of a server (known: server, class, settings, gradient, block)");
            if (e.contains("server") && e.contains("name")) fail(file, place, "give \"server\" or \"name\", not both");
            // Falls back to "server" when neither key is given, so the fault points at the
            // preferred spelling.
            const char* nameKey = e.contains("name") ? "name" : "server";
            if (!e.contains(nameKey) || !e[nameKey].is_string() || e[nameKey].get<std::string>().empty())
                fail(file, place + "." + nameKey, "expected the server's name, such as \"VeltraGenerator\"");
            SceneServer s;
            s.item = object.item;
            s.place = place;
            s.name = e[nameKey].get<std::string>();
            s.className = LWCUSTOMOBJ_HCLASS;
            if (e.contains("class")) {
                if (!e["class"].is_string()) fail(file, place + ".class", "expected a text");
                s.className = e["class"].get<std::string>();
            }
            // Looked up before attaching so that a name the module does not offer is a fault of
            // the file, not a refusal by the module.
            if (!driver.module().findServer(s.className, s.name)) {
                std::string known;
                for (const ServerEntry& k : driver.module().servers())
                    if (k.className == s.className) known += (known.empty() ? "" : ", ") + ("\"" + k.name + "\"");
                fail(file, place + "." + nameKey,
                     "the module has no " + s.className + " \"" + s.name + "\"" +
                         (known.empty() ? std::string() : " (it has " + known + ")"));
            }
            if (e.contains("settings")) {
                if (!e["settings"].is_object()) fail(file, place + ".settings", "expected an object of settings by panel label");
                s.settings = e["settings"];
            }
            // Taken unchecked; applyGradient examines its shape once the panel is open, so a
            // malformed gradient is found only after attaching.
            if (e.contains("gradient")) s.gradient = e["gradient"];
            if (e.contains("block") && !e["block"].is_string())
                fail(file, place + ".block", "expected the text of a scene block");
            blocks.push_back(e.contains("block") ? e["block"].get<std::string>() : std::string());
            out.push_back(std::move(s));
        }
    }

    // From here on servers really change. A refused attach is recorded and the loop goes on,
    // leaving that entry's block unloaded; a refused block throws, and this function does not
    // detach the servers attached so far.
    for (std::size_t k = 0; k < out.size(); ++k) {
        SceneServer& s = out[k];
        const DriverResult r = driver.attach(*s.item, s.className, s.name);
        if (!r.ok) {
            s.refusal = r.message;
            continue;
        }
        s.attached = true;
        // applySceneSettings opens the interface by this index, so the item's server list must not
        // be reordered or shortened between the two calls.
        s.index = r.index;
        if (!blocks[k].empty()) {
            std::string error;
            if (!driver.loadBlock(*r.server, blocks[k], &error)) fail(file, s.place + ".block", error);
        }
    }
    return out;
}

void applyPanelSettings(Panel& panel, Services& services, const json& settings, const std::string& file,
                        const std::string& place, const std::string& server) {
    const SceneTyping typing(panel);
    for (const auto& [label, value] : settings.items())
        applySetting(panel, services, label, value, file, keyPlace(place, label), server);
}

namespace {

// The control centre's panel, opened for the module-wide switches no server's panel shows (a
// scene of players or collision objects alone), and closed again.
class ControlCentrePanel {
public:
    ControlCentrePanel(Driver& driver, PanelService& panels) : driver_(driver), panels_(panels) {}
    ~ControlCentrePanel() {
        if (id_ && panels_.panel(id_)) panels_.destroy(id_);
    }
    ControlCentrePanel(const ControlCentrePanel&) = delete;
    ControlCentrePanel& operator=(const ControlCentrePanel&) = delete;
    // The panel, or null when the module does not open it.
    Panel* get() {
        if (Panel* p = id_ ? panels_.panel(id_) : nullptr) return p;
        if (tried_) return nullptr;
        tried_ = true;
        if (!driver_.runGeneric(kControlCentreTitle).ok) return nullptr;
        Panel* p = panels_.panelTitled(kControlCentreTitle);
        if (p) id_ = p->id();
        return p;
    }

private:
    static constexpr const char* kControlCentreTitle = "Veltra Control Center";
    Driver& driver_;
    PanelService& panels_;
    LWXPanelID id_ = nullptr;
    bool tried_ = false;
};

}  // namespace

void applySceneSettings(const LoadedScene& loaded, Driver& driver, PanelService& panels,
                        const std::vector<SceneServer>& servers) {
    const std::string file = loaded.file.string();
    Services& services = *Services::active();
    if (!loaded.settings.is_null() && !loaded.settings.is_object())
        fail(file, "settings", "expected an object of settings by panel label");

    // One open panel per attached server, closed again whatever happens.
    struct Opened {
        const SceneServer* server;
        LWXPanelID id;
    };
    std::vector<Opened> opened;
    struct Closer {
        PanelService& panels;
        std::vector<Opened>& opened;
        ~Closer() {
            for (const Opened& o : opened)
                if (panels.panel(o.id)) panels.destroy(o.id);
        }
    } closer{panels, opened};

    for (const SceneServer& s : servers) {
        if (!s.attached) continue;
        const InterfaceResult r = driver.openInterface(*s.item, s.index);
        if (r.result.ok && r.panel && panels.panel(r.panel)) {
            opened.push_back({&s, r.panel});
        } else if (!s.settings.is_null() || !s.gradient.is_null()) {
            fail(file, s.place, "its panel could not be opened: " + r.result.message);
        }
    }
    auto panelOf = [&](const Opened& o) -> Panel& {
        Panel* p = panels.panel(o.id);
        if (!p) fail(file, o.server->place, "its panel was closed while the settings were applied");
        return *p;
    };

    if (loaded.settings.is_object()) {
        ControlCentrePanel controlCentre(driver, panels);
        for (const auto& [label, value] : loaded.settings.items()) {
            bool applied = false;
            for (const Opened& o : opened) {
                Panel& panel = panelOf(o);
                if (!panelHas(panel, label)) continue;
                applyPanelSettings(panel, services, json{{label, value}}, file, "settings", "");
                applied = true;
            }
            // A module-wide switch ("Enable Veltra", "Show Vortexes") holds for the scene even
            // when no server's panel shows it: the control centre has them all.
            if (!applied) {
                Panel* centre = controlCentre.get();
                if (centre && panelHas(*centre, label)) {
                    applyPanelSettings(*centre, services, json{{label, value}}, file, "settings", "");
                    applied = true;
                }
            }
            if (!applied)
                fail(file, keyPlace("settings", label),
                     opened.empty() ? "the scene has no server whose panel could take it"
                                    : "no panel of the scene's servers has a control of that label");
        }
    }
    for (const Opened& o : opened) {
        if (!o.server->settings.is_null())
            applyPanelSettings(panelOf(o), services, o.server->settings, file, o.server->place + ".settings", o.server->name);
        if (!o.server->gradient.is_null()) {
            Panel& panel = panelOf(o);
            const SceneTyping typing(panel);
            applyGradient(panel, services, o.server->gradient, file, o.server->place + ".gradient");
        }
    }
}

}  // namespace veltra::host
