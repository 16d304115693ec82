/*
 * Keeps a module's panels as data and lets the host read, set, press, click, draw and print them
 * as text. The module builds a panel through a C function table: it creates the controls,
 * describes their values, adds hints and hands over an instance. Values travel through the
 * module's own get and set callbacks, and the last ones read are kept as the shown values. Calls
 * into the module are counted by CallbackScope; preview drawings and the release of destroyed
 * panels wait until the outermost scope ends, so that a panel isn't freed while its own code is
 * still running.
 */
#include "host/panels/panels.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

#include "host/services/services.h"

namespace veltra::host {

namespace {

// The functions in the module's table get no service pointer, so they find the service here. With
// none active they do nothing or answer null or 0.
PanelService* gActive = nullptr;

// A module handing over an id or string list without its terminator would otherwise run on
// forever; no real panel comes near this many entries.
constexpr int kListLimit = 100000;

const Rgb kPanelGrey{96, 96, 96};

// What a preview's drawing callback draws into; LWXPDrAreaID points at one of these.
struct DrawArea {
    // Not owned: it points at the preview's image for the length of one drawing callback.
    RgbImage* image = nullptr;
};

// Copies a list that ends with 0, which is why 0 can't be an id in it. A null list gives an empty
// one.
std::vector<unsigned> idList(const unsigned* ids) {
    std::vector<unsigned> list;
    for (int i = 0; ids && i < kListLimit && ids[i] != 0; ++i) list.push_back(ids[i]);
    return list;
}

std::vector<std::string> stringList(const char* const* strings) {
    std::vector<std::string> list;
    for (int i = 0; strings && i < kListLimit && strings[i]; ++i) list.emplace_back(strings[i]);
    return list;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool contains(const std::vector<unsigned>& list, unsigned id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Keeps six significant digits: 0.1234567 reads 0.123457. Meant for text shown to people, not for
// passing values on.
std::string formatNumber(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

std::string hexId(unsigned id) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "#0x%x", id);
    return buffer;
}

// Parses the whole text as a number; false for trailing rubbish, empty text, NaN or infinity.
bool parseDouble(const std::string& text, double& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but doesn't clear it on success, so an old ERANGE would
    // otherwise refuse a good number. A text such as 1e999 is refused this way, and `out` keeps
    // its value on failure.
    errno = 0;
    double v = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool parseInt(const std::string& text, int& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 10 throughout: "010" is 10, while "0x10" stops at the x and is refused, as is "3.0".
    // The explicit limits matter where long is wider than int.
    long v = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    out = static_cast<int>(v);
    return true;
}

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Numbers separated by blanks or commas; a trailing '%' on a number divides it by 100 when
// `percent` allows it.
bool parseNumbers(const std::string& text, bool percent, std::vector<double>& out) {
    std::string spaced = text;
    // Commas become blanks, so "1,2", "1, 2" and "1,,2" read alike.
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::istringstream in(spaced);
    std::string token;
    out.clear();
    while (in >> token) {
        double scale = 1.0;
        // With `percent` set, "50%, 25" gives 0.5 and 25: a number without the sign is taken as it
        // stands. A lone "%" keeps its sign and then fails to parse.
        if (percent && token.size() > 1 && token.back() == '%') {
            token.pop_back();
            scale = 0.01;
        }
        double v = 0.0;
        if (!parseDouble(token, v)) return false;
        out.push_back(v * scale);
    }
    return !out.empty();
}

enum class Form { None, Integer, Number, Vector, Text, Envelope };

// The memory form of a data type, as get answers it.
Form formOf(const std::string& type) {
    // The suffix is tested first, so that an animated type such as "float3-env" is read as an
    // envelope and not as a plain value.
    if (endsWith(type, "-env")) return Form::Envelope;
    if (type == "integer" || type == "iBoolean" || type == "iPopChoice" || type == "iSlider" || type == "iChoice")
        return Form::Integer;
    if (type == "float" || type == "percent" || type == "distance" || type == "angle" || type == "time")
        return Form::Number;
    if (type == "color" || type == "float3" || type == "distance3" || type == "percent3") return Form::Vector;
    if (type == "string" || type == "sInfo" || type == "sFileName") return Form::Text;
    return Form::None;
}

}  // namespace

PanelValue PanelValue::ofInteger(int v) {
    PanelValue p;
    p.kind = Kind::Integer;
    p.integer = v;
    return p;
}
PanelValue PanelValue::ofNumber(double v) {
    PanelValue p;
    p.kind = Kind::Number;
    p.number[0] = v;
    return p;
}
PanelValue PanelValue::ofVector(double x, double y, double z) {
    PanelValue p;
    p.kind = Kind::Vector;
    p.number[0] = x;
    p.number[1] = y;
    p.number[2] = z;
    return p;
}
PanelValue PanelValue::ofText(std::string v) {
    PanelValue p;
    p.kind = Kind::Text;
    p.text = std::move(v);
    return p;
}

// ---------------------------------------------------------------------------------------------
// The C table the module calls. Every entry catches everything: nothing crosses into the module.

struct PanelTables {
    // The lookup behind the entries that take a panel id. An id the active service doesn't hold
    // gives null, and the entry then returns without effect.
    static Panel* live(LWXPanelID id) { return gActive ? gActive->panel(id) : nullptr; }

    // Builds the panel completely before the service takes it, so an early return or an exception
    // frees it and leaves the service unchanged. The list ends at a cid of 0, labels and classes
    // are copied, and a null one becomes an empty text.
    static LWXPanelID create(int type, const LWXPanelControl* controls) {
        if (!gActive || type != LWXP_VIEW || !controls) return nullptr;
        try {
            auto panel = std::unique_ptr<Panel>(new Panel(*gActive));
            panel->type_ = type;
            for (int i = 0; i < kListLimit && controls[i].cid != 0; ++i) {
                if (panel->control(controls[i].cid)) return nullptr;  // ids name controls: no repeats
                panel->controls_.push_back({controls[i].cid, controls[i].label ? controls[i].label : "",
                                            controls[i].ctrlClass ? controls[i].ctrlClass : ""});
            }
            // Indexing the map is enough to create a preview with its default size. A drawing hint
            // does the same for controls of other classes.
            for (const auto& c : panel->controls_)
                if (c.ctrlClass == "dThumbnail") panel->previews_[c.cid];
            Panel* raw = panel.get();
            gActive->panels_.push_back(std::move(panel));
            ++gActive->created_;
            return raw->id();
        } catch (...) {
            return nullptr;
        }
    }

    static void destroy(LWXPanelID id) {
        try {
            if (Panel* p = live(id)) gActive->destroyPanel(*p);
        } catch (...) {
        }
    }

    // Replaces the earlier description and callbacks as a whole. A module may describe its data
    // before or after it sets the instance: whichever comes second triggers the first reading of
    // the values.
    static void describe(LWXPanelID id, const LWXPanelDataDesc* data, LWXPanelGetFunc* get, LWXPanelSetFunc* set) {
        Panel* p = live(id);
        if (!p) return;
        try {
            p->data_.clear();
            for (int i = 0; data && i < kListLimit && data[i].vid != 0; ++i)
                p->data_.push_back(
                    {data[i].vid, data[i].name ? data[i].name : "", data[i].dataType ? data[i].dataType : ""});
            p->get_ = get;
            p->set_ = set;
            if (p->instance_) p->readAllShown();
        } catch (...) {
        }
    }

    // Hints are applied in list order and add to those of earlier calls. If one throws, those
    // before it stay in force.
    static void hint(LWXPanelID id, const LWXPanelHint* hints) {
        Panel* p = live(id);
        if (!p || !hints) return;
        try {
            for (int i = 0; i < kListLimit && hints[i].kind != LWXPH_END; ++i) apply(*p, hints[i]);
        } catch (...) {
        }
    }

    static void apply(Panel& p, const LWXPanelHint& h) {
        switch (h.kind) {
            case LWXPH_TITLE: p.title_ = h.text ? h.text : ""; break;
            case LWXPH_CHANGE_NOTIFY:
                if (h.changeNotify) p.changeNotify_.push_back(h.changeNotify);
                break;
            case LWXPH_DESTROY_NOTIFY:
                if (h.destroyNotify) p.destroyNotify_.push_back(h.destroyNotify);
                break;
            // Naming a group again extends it: the label changes only when a text comes along, and
            // new members go to the end. Members 1, 2 followed by 2, 3 leave 1, 2, 3.
            case LWXPH_GROUP: {
                auto it = std::find_if(p.groups_.begin(), p.groups_.end(), [&](const Panel::Group& g) { return g.id == h.id; });
                if (it == p.groups_.end()) {
                    p.groups_.push_back({h.id, {}, {}});
                    it = p.groups_.end() - 1;
                }
                if (h.text) it->label = h.text;
                for (unsigned m : idList(h.ids))
                    if (!contains(it->members, m)) it->members.push_back(m);
                break;
            }
            case LWXPH_TABS:
                // A panel has one set of tabs; a later hint replaces it. The ids name groups,
                // which may be hinted afterwards because they are looked up when needed.
                p.tabGroup_ = h.id;
                p.tabs_ = idList(h.ids);
                break;
            case LWXPH_LAYOUT_MARK:
                if (!contains(p.marks_, h.id)) p.marks_.push_back(h.id);
                break;
            case LWXPH_BUTTON: p.buttons_[h.id] = h.buttonClick; break;
            // Rules pile up rather than replace one another; enableState demands that each rule
            // covering a control is met.
            case LWXPH_ENABLE: p.enables_.push_back({h.id, idList(h.ids), h.text ? h.text : ""}); break;
            case LWXPH_POP_STRINGS: p.popStrings_[h.id] = stringList(h.strings); break;
            case LWXPH_POP_FUNCS: p.popFuncs_[h.id] = {h.popCount, h.popName}; break;
            case LWXPH_DRAW:
                p.drawFuncs_[h.id] = h.draw;
                p.previews_[h.id];
                break;
            case LWXPH_MOUSE: p.mouseFuncs_[h.id] = h.mouse; break;
            case LWXPH_REDRAW:
                // h.id is the preview and the list holds the values whose change makes it out of
                // date; markDependentPreviews reads this.
                for (unsigned v : idList(h.ids))
                    if (!contains(p.redrawOn_[h.id], v)) p.redrawOn_[h.id].push_back(v);
                break;
            case LWXPH_RANGE: p.ranges_[h.id] = {h.min, h.max, h.step}; break;
            case LWXPH_HIDDEN:
                if (!contains(p.hidden_, h.id)) p.hidden_.push_back(h.id);
                break;
            // Unknown kinds are counted and skipped, so the rest of the list still applies.
            default: ++p.ignoredHints_; break;
        }
    }

    // Changing the instance reads the shown values again from the new one, without notifying the
    // module of a change.
    static void viewInst(LWXPanelID id, void* instance) {
        Panel* p = live(id);
        if (!p) return;
        try {
            p->instance_ = instance;
            p->readAllShown();
        } catch (...) {
        }
    }

    static void viewRefresh(LWXPanelID id) {
        Panel* p = live(id);
        if (!p) return;
        try {
            ++p->refreshes_;
            p->readAllShown();
            // A closed panel queues no drawings here; opening it queues them all.
            if (p->open_)
                for (const auto& [cid, preview] : p->previews_)
                    if (!contains(p->previewsToDraw_, cid)) p->previewsToDraw_.push_back(cid);
            // At depth 0 no scope is left whose end would draw the previews, so it is done here.
            // Otherwise the outermost scope does it.
            if (gActive->depth_ == 0) gActive->finishPending();
        } catch (...) {
        }
    }

    static void setData(LWXPanelID id, unsigned vid, void* data) {
        Panel* p = live(id);
        if (!p) return;
        try {
            // The host stores the pointer and hands it back; what it points at stays the module's.
            p->userData_[vid] = data;
        } catch (...) {
        }
    }

    static void* getData(LWXPanelID id, unsigned vid) {
        Panel* p = live(id);
        return p ? p->userData(vid) : nullptr;
    }

    // Changes what the panel shows and nothing else: the module's set callback isn't called and no
    // change is notified. The value is read in the control's own memory form, so a control without
    // a described value gets an empty one.
    static void formSet(LWXPanelID id, unsigned cid, const void* value) {
        Panel* p = live(id);
        if (!p || !p->control(cid)) return;
        try {
            p->shown_[cid] = p->convert(cid, value);
        } catch (...) {
        }
    }

    // Answers 1 on success and 0 for an unknown panel or an exception. Previews are queued after
    // the panel is marked open, since finishPending drops the queue of a closed one.
    static int open(LWXPanelID id) {
        Panel* p = live(id);
        if (!p) return 0;
        try {
            p->open_ = true;
            p->readAllShown();
            for (const auto& [cid, preview] : p->previews_)
                if (!contains(p->previewsToDraw_, cid)) p->previewsToDraw_.push_back(cid);
            if (gActive->depth_ == 0) gActive->finishPending();
            return 1;
        } catch (...) {
            return 0;
        }
    }

    static void drawRGBPixel(LWXPDrAreaID area, int r, int g, int b, int x, int y) {
        auto* a = reinterpret_cast<DrawArea*>(area);
        if (!a || !a->image) return;
        // Components are clamped before they narrow to a byte: 300 becomes 255 and -5 becomes 0,
        // where a bare cast would wrap round.
        auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
        a->image->set(x, y, {clamp(r), clamp(g), clamp(b)});
    }
};

namespace {
const LWXPDrawFuncs kDrawFuncs{&PanelTables::drawRGBPixel};
// Filled by position, so the entries must keep the order of the fields in LWXPanelFuncs.
const LWXPanelFuncs kPanelFuncs{&kDrawFuncs,           &PanelTables::create,   &PanelTables::destroy,
                                &PanelTables::describe, &PanelTables::hint,     &PanelTables::viewInst,
                                &PanelTables::viewRefresh, &PanelTables::setData, &PanelTables::getData,
                                &PanelTables::formSet,  &PanelTables::open};
}  // namespace

// ---------------------------------------------------------------------------------------------
// The service

PanelService::CallbackScope::CallbackScope(PanelService& s) : service(s) { ++service.depth_; }
// The outermost scope catches up on what was put off: at depth 2 a scope just counts down to 1,
// and the one that reaches 0 draws the queued previews and frees destroyed panels. Code that holds
// a Panel across a module callback needs a scope around it.
PanelService::CallbackScope::~CallbackScope() {
    if (--service.depth_ == 0) service.finishPending();
}

PanelService::PanelService(Services& services) : services_(&services) {
    if (gActive) std::fprintf(stderr, "veltra host: a second panel service was made active; the first is replaced\n");
    gActive = this;
    services.provide(LWXPANELFUNCS_GLOBAL, const_cast<LWXPanelFuncs*>(&kPanelFuncs));
}

PanelService::~PanelService() {
    // The table is withdrawn only while the same Services object is active; comparing the pointers
    // first avoids using one that has been replaced.
    if (Services::active() == services_) services_->provide(LWXPANELFUNCS_GLOBAL, nullptr);
    if (gActive == this) gActive = nullptr;
}

PanelService* PanelService::active() { return gActive; }
const LWXPanelFuncs* PanelService::table() const { return &kPanelFuncs; }

std::vector<Panel*> PanelService::panels() const {
    std::vector<Panel*> list;
    for (const auto& p : panels_) list.push_back(p.get());
    return list;
}

// Finds panels still listed in panels_, among them one whose destroy notifications are running. A
// panel waiting in released_ is no longer found.
Panel* PanelService::panel(LWXPanelID id) const {
    for (const auto& p : panels_)
        if (p->id() == id) return p.get();
    return nullptr;
}

Panel* PanelService::panelTitled(const std::string& title) const {
    // Searches from the newest panel back, so among equal titles the one created last is found.
    for (auto it = panels_.rbegin(); it != panels_.rend(); ++it)
        if ((*it)->title() == title) return it->get();
    return nullptr;
}

void PanelService::destroy(LWXPanelID id) {
    if (Panel* p = panel(id)) destroyPanel(*p);
}

// Takes the front panel afresh each time, because a destroy notification may remove other panels
// and no iterator would survive that.
void PanelService::destroyAll() {
    while (!panels_.empty()) destroyPanel(*panels_.front());
}

void PanelService::destroyPanel(Panel& panel) {
    // A module that destroys its panel again from within a destroy notification ends here, so the
    // notifications run once.
    if (panel.destroyed_) return;
    panel.destroyed_ = true;
    panel.open_ = false;
    CallbackScope scope(*this);  // the panel is released when the outermost scope ends
    // The module finds its instance through the panel's user data while it is notified, so the
    // panel stays reachable until every destroy notification has run.
    for (auto* notify : panel.destroyNotify_) notify(panel.id());
    // Searched after the notifications, not before: they may create or destroy other panels and so
    // move the entries of panels_.
    auto it = std::find_if(panels_.begin(), panels_.end(), [&](const auto& p) { return p.get() == &panel; });
    if (it == panels_.end()) return;
    // Ownership moves instead of ending, because a Panel method further up the call stack may
    // still be using the object. finishPending frees it.
    released_.push_back(std::move(*it));
    panels_.erase(it);
}

void PanelService::finishPending() {
    // Drawing opens scopes and may reach table functions that call this again; the running call
    // already takes care of their requests.
    if (finishing_) return;
    finishing_ = true;
    // Runs from a scope's destructor: nothing may leave it.
    try {
        // A drawing callback that refreshes its own panel asks for another drawing; a few rounds
        // settle any sane module without looping forever on one that always asks.
        for (int round = 0; round < 4; ++round) {
            bool drew = false;
            // Goes by index because a drawing callback may create a panel and make panels_
            // reallocate. The Panel itself stays where it is, being held by a unique_ptr.
            for (std::size_t i = 0; i < panels_.size(); ++i) {
                Panel* p = panels_[i].get();
                std::vector<unsigned> pending;
                // The queue is emptied before drawing, so that requests made by a drawing callback
                // collect for the next round. For a closed panel the queue is dropped.
                pending.swap(p->previewsToDraw_);
                if (!p->open_) continue;
                for (unsigned cid : pending) {
                    if (p->destroyed_) break;
                    struct Nested {
                        int& depth;
                        explicit Nested(int& d) : depth(d) { ++depth; }
                        ~Nested() { --depth; }
                    } nested(depth_);  // the drawing's own scope must not finish again
                    p->drawNow(cid);
                    drew = true;
                }
            }
            if (!drew) break;
        }
    } catch (...) {
    }
    // Comes after the drawing rounds, since the loop may still hold a pointer to a panel that was
    // destroyed while it was being drawn.
    released_.clear();
    finishing_ = false;
}

// ---------------------------------------------------------------------------------------------
// Panel

void* Panel::userData(unsigned id) const {
    auto it = userData_.find(id);
    return it == userData_.end() ? nullptr : it->second;
}

const Panel::Control* Panel::control(unsigned cid) const {
    for (const auto& c : controls_)
        if (c.cid == cid) return &c;
    return nullptr;
}

// A control and its value are tied together by having the same id, so callers pass a cid here as
// well.
const Panel::DataDesc* Panel::desc(unsigned vid) const {
    for (const auto& d : data_)
        if (d.vid == vid) return &d;
    return nullptr;
}

bool Panel::isHidden(unsigned cid) const { return contains(hidden_, cid); }

const Panel::Group* Panel::groupOf(unsigned cid) const {
    for (const auto& g : groups_)
        if (contains(g.members, cid)) return &g;
    return nullptr;
}

// The described type wins if its memory form is known; otherwise the control's class may supply
// one. A described type that formOf doesn't know on a control of class "iSlider" thus counts as
// "iSlider", an integer. A control without a description gives an empty type, whatever its class.
std::string Panel::dataType(unsigned cid) const {
    const DataDesc* d = desc(cid);
    if (d && formOf(d->dataType) != Form::None) return d->dataType;
    const Control* c = control(cid);
    if (d && c && formOf(c->ctrlClass) != Form::None) return c->ctrlClass;
    return d ? d->dataType : std::string{};
}

// Tries exact labels first, then "#<id>", then "Group/Label", and goes on only while nothing has
// matched. One match is the answer; none or several throw, and the message for several lists their
// group paths so that the caller can be more exact.
unsigned Panel::find(const std::string& label) const {
    std::vector<unsigned> matches;
    for (const auto& c : controls_)
        if (c.label == label) matches.push_back(c.cid);
    // "#<id>" names a control by its id, unless some label reads exactly so.
    if (matches.empty() && label.size() > 1 && label[0] == '#') {
        const char* begin = label.c_str() + 1;
        char* end = nullptr;
        // Base 0 accepts decimal and hexadecimal, so "#16" and "#0x10" name the same control and
        // the text made by hexId can be used here.
        unsigned long id = std::strtoul(begin, &end, 0);
        if (end != begin && *end == '\0' && control(static_cast<unsigned>(id))) return static_cast<unsigned>(id);
        throw PanelError("no control " + label + " in panel \"" + title_ + "\"");
    }
    if (matches.empty()) {
        // "Group/Label": every split at a '/' is tried, so labels holding '/' still work.
        for (std::size_t slash = label.find('/'); slash != std::string::npos; slash = label.find('/', slash + 1)) {
            // "A/B/C" is tried as group "A" with label "B/C", then as group "A/B" with label "C".
            std::string group = label.substr(0, slash), name = label.substr(slash + 1);
            for (const auto& g : groups_) {
                if (g.label != group) continue;
                for (unsigned m : g.members) {
                    const Control* c = control(m);
                    // Two splits or two groups can lead to the same control; it must count once,
                    // or a clear name would be reported as ambiguous.
                    if (c && c->label == name && !contains(matches, m)) matches.push_back(m);
                }
            }
        }
    }
    if (matches.size() == 1) return matches.front();
    if (matches.empty()) throw PanelError("no control \"" + label + "\" in panel \"" + title_ + "\"");
    std::string names;
    for (unsigned m : matches) {
        const Group* g = groupOf(m);
        names += (names.empty() ? "" : ", ") + (g ? g->label + "/" : std::string{}) + control(m)->label;
    }
    throw PanelError("\"" + label + "\" names several controls in panel \"" + title_ + "\": " + names);
}

// Gives the shortest readable name: the label alone if no other control has it, "Group/Label" if
// it is repeated and the control has a group, and the hexadecimal id if there is no label.
std::string Panel::pathOf(unsigned cid) const {
    const Control* c = control(cid);
    if (!c) return hexId(cid);
    if (c->label.empty()) return hexId(cid);
    int same = 0;
    for (const auto& other : controls_) same += other.label == c->label ? 1 : 0;
    const Group* g = groupOf(cid);
    return same > 1 && g ? g->label + "/" + c->label : c->label;
}

// Reads the module's memory by the control's form, so the described type must match what is stored
// there: an int, a double, three doubles in a row or a text ending in NUL. A null address or an
// unknown form gives a default value.
PanelValue Panel::convert(unsigned cid, const void* address) const {
    PanelValue v;
    if (!address) return v;
    switch (formOf(dataType(cid))) {
        case Form::Integer:
            v.kind = PanelValue::Kind::Integer;
            v.integer = *static_cast<const int*>(address);
            break;
        case Form::Number:
            v.kind = PanelValue::Kind::Number;
            v.number[0] = *static_cast<const double*>(address);
            break;
        case Form::Vector: {
            const auto* d = static_cast<const double*>(address);
            v.kind = PanelValue::Kind::Vector;
            v.number[0] = d[0];
            v.number[1] = d[1];
            v.number[2] = d[2];
            break;
        }
        case Form::Text:
            v.kind = PanelValue::Kind::Text;
            v.text = static_cast<const char*>(address);
            break;
        case Form::Envelope:
            v.kind = PanelValue::Kind::Envelope;
            // Here the address is the envelope's id itself, not a pointer to one, so it is cast
            // and not followed.
            v.envelope = static_cast<LWVParmID>(const_cast<void*>(address));
            break;
        case Form::None: break;
    }
    return v;
}

// Asks the module for the current value; shown() answers the last one read instead. The result is
// converted before the scope ends, so that drawings started by its end can't change the module's
// buffer first.
PanelValue Panel::read(unsigned cid) const {
    if (!get_ || !desc(cid)) return {};
    PanelService::CallbackScope scope(*service_);
    return convert(cid, get_(instance_, cid));
}

PanelValue Panel::shown(unsigned cid) const {
    auto it = shown_.find(cid);
    return it == shown_.end() ? PanelValue{} : it->second;
}

void Panel::readShown(unsigned cid) { shown_[cid] = read(cid); }

void Panel::readAllShown() {
    for (const auto& d : data_) {
        // The get callback may destroy this panel. The object still exists, but the module must
        // not be asked for more of its values.
        if (destroyed_) return;
        // Data without a control of the same id has nowhere to be shown and is skipped.
        if (control(d.vid)) readShown(d.vid);
    }
}

void Panel::notifyChange(unsigned cid, unsigned vid, int event) {
    PanelService::CallbackScope scope(*service_);
    // A listener may destroy the panel; the ones after it are then left out.
    for (auto* notify : changeNotify_) {
        if (destroyed_) return;
        notify(id(), cid, vid, event);
    }
}

// Queues and doesn't draw. The drawing follows when the outermost scope ends, so several changes
// within one scope cost one drawing per preview.
void Panel::markDependentPreviews(unsigned vid) {
    if (!open_) return;
    for (const auto& [preview, values] : redrawOn_)
        if ((preview == vid || contains(values, vid)) && !contains(previewsToDraw_, preview))
            previewsToDraw_.push_back(preview);
}

// Checks the rules in the order they were hinted; the first one covering the control whose value
// is off decides and supplies the reason. Values are read live from the module, not taken from the
// shown ones.
EnableState Panel::enableState(unsigned cid) const {
    if (!control(cid)) throw PanelError("no control " + hexId(cid) + " in panel \"" + title_ + "\"");
    for (const auto& rule : enables_) {
        // A rule names controls or groups. If group 5 holds control 7, a rule for 5 covers 7, but
        // a group inside group 5 isn't followed further.
        bool covers = contains(rule.ids, cid);
        for (unsigned id : rule.ids) {
            if (covers) break;
            for (const auto& g : groups_)
                if (g.id == id && contains(g.members, cid)) covers = true;
        }
        if (!covers) continue;
        PanelValue v = read(rule.valueId);
        // Stays false for a value that can't be read, so the rule then disables the control.
        bool on = false;
        switch (v.kind) {
            case PanelValue::Kind::Integer: on = v.integer != 0; break;
            case PanelValue::Kind::Number: on = v.number[0] != 0.0; break;
            case PanelValue::Kind::Vector: on = v.number[0] != 0.0 || v.number[1] != 0.0 || v.number[2] != 0.0; break;
            case PanelValue::Kind::Text: on = !v.text.empty(); break;
            case PanelValue::Kind::Envelope: {
                Envelope* e = service_->services().envelope(v.envelope);
                double values[3] = {0, 0, 0};
                // Sampled at the scene's current time, so the same rule can enable a control at
                // one frame and disable it at another.
                if (e) e->value(service_->services().scene().time(), values);
                on = values[0] != 0.0 || values[1] != 0.0 || values[2] != 0.0;
                break;
            }
            case PanelValue::Kind::None: break;
        }
        if (!on) return {false, rule.reason};
    }
    return {};
}

// A fixed list from a hint takes precedence; otherwise the module is asked for the count and then
// for each name. A position in the result is the integer value of the choice.
std::vector<std::string> Panel::popupEntries(unsigned cid) const {
    if (auto it = popStrings_.find(cid); it != popStrings_.end()) return it->second;
    std::vector<std::string> entries;
    auto it = popFuncs_.find(cid);
    if (it == popFuncs_.end() || !it->second.count) return entries;
    PanelService::CallbackScope scope(*service_);
    int count = it->second.count(id(), cid);
    for (int i = 0; i < count && i < kListLimit; ++i) {
        const char* name = it->second.name ? it->second.name(id(), cid, i) : nullptr;
        // A missing name becomes an empty entry instead of being left out, which would shift the
        // indexes of those after it.
        entries.emplace_back(name ? name : "");
    }
    return entries;
}

// Turns typed text into a value of the control's form and passes it to the other overload, which
// does the checks on state and range and calls the module. Throws PanelError if the text doesn't
// fit.
int Panel::set(unsigned cid, const std::string& rawText) {
    const Control* c = control(cid);
    if (!c) throw PanelError("no control " + hexId(cid) + " in panel \"" + title_ + "\"");
    std::string text = trim(rawText);
    std::string type = dataType(cid);
    Form form = formOf(type);
    // Decides whether a "%" sign is understood. On such a control "50%" becomes 0.5, while a plain
    // "50" stays 50.
    bool percent = c->ctrlClass.find("percent") != std::string::npos || type.find("percent") != std::string::npos;
    auto fail = [&](const std::string& expected) {
        return PanelError("\"" + rawText + "\" is not " + expected + " for \"" + pathOf(cid) + "\"");
    };
    std::vector<double> numbers;
    switch (form) {
        case Form::Integer: {
            int v = 0;
            if (c->ctrlClass == "iBoolean") {
                if (text == "on" || text == "true" || text == "yes" || text == "1") return set(cid, PanelValue::ofInteger(1));
                if (text == "off" || text == "false" || text == "no" || text == "0") return set(cid, PanelValue::ofInteger(0));
                throw fail("on or off");
            }
            if (c->ctrlClass == "iPopChoice") {
                std::vector<std::string> entries = popupEntries(cid);
                // Entry names come before numbers: if an entry is itself called "2", that text
                // picks the entry and not index 2. Of equal names the first is taken.
                for (std::size_t i = 0; i < entries.size(); ++i)
                    if (entries[i] == text) return set(cid, PanelValue::ofInteger(static_cast<int>(i)));
                if (parseInt(text, v)) return set(cid, PanelValue::ofInteger(v));
                std::string list;
                for (const auto& e : entries) list += (list.empty() ? "" : ", ") + ("\"" + e + "\"");
                throw fail("one of " + (list.empty() ? std::string("its entries (none)") : list));
            }
            if (!parseInt(text, v)) throw fail("a whole number");
            return set(cid, PanelValue::ofInteger(v));
        }
        case Form::Number:
            if (!parseNumbers(text, percent, numbers) || numbers.size() != 1) throw fail("a number");
            return set(cid, PanelValue::ofNumber(numbers[0]));
        case Form::Vector:
            if (!parseNumbers(text, percent, numbers) || numbers.size() != 3) throw fail("three numbers");
            return set(cid, PanelValue::ofVector(numbers[0], numbers[1], numbers[2]));
        // Passes the untrimmed text, because blanks at either end may belong to it.
        case Form::Text: return set(cid, PanelValue::ofText(rawText));
        case Form::Envelope: {
            // "float3-env" takes three numbers and the other envelope types take one.
            int components = type == "float3-env" ? 3 : 1;
            if (!parseNumbers(text, percent, numbers) || static_cast<int>(numbers.size()) != components)
                throw fail(components == 3 ? "three numbers" : "a number");
            return components == 3 ? set(cid, PanelValue::ofVector(numbers[0], numbers[1], numbers[2]))
                                   : set(cid, PanelValue::ofNumber(numbers[0]));
        }
        case Form::None: break;
    }
    throw PanelError("\"" + pathOf(cid) + "\" holds no value that can be set");
}

// Checks, hands over, reads back, then notifies. The control must exist, have a described value
// and be enabled, unless enforceEnableRules is off. Envelopes are changed directly by the host;
// other forms go through the module's set callback, whose return code decides how much is read
// again.
int Panel::set(unsigned cid, const PanelValue& value) {
    const Control* c = control(cid);
    if (!c) throw PanelError("no control " + hexId(cid) + " in panel \"" + title_ + "\"");
    if (!desc(cid)) throw PanelError("\"" + pathOf(cid) + "\" has no described value");
    if (EnableState e = enableState(cid); enforceEnableRules && !e.enabled)
        throw PanelError("\"" + pathOf(cid) + "\" is disabled: " + e.reason);
    PanelService::CallbackScope scope(*service_);  // keeps this panel alive to the end
    Form form = formOf(dataType(cid));
    auto wrongKind = [&] { return PanelError("a value of the wrong kind for \"" + pathOf(cid) + "\""); };

    // The module's set callback plays no part here: get names the envelope, and the host sets its
    // value at the scene's current time.
    if (form == Form::Envelope) {
        PanelValue current = read(cid);
        Envelope* envelope = current.envelope ? service_->services().envelope(current.envelope) : nullptr;
        if (!envelope) throw PanelError("\"" + pathOf(cid) + "\" has no envelope of this host");
        double values[3] = {value.number[0], value.number[1], value.number[2]};
        // A single number fills all three slots so that `values` is fully defined; an envelope of
        // three components still refuses it just below.
        if (value.kind == PanelValue::Kind::Number) values[1] = values[2] = values[0];
        else if (value.kind != PanelValue::Kind::Vector) throw wrongKind();
        if (envelope->components() == 3 && value.kind != PanelValue::Kind::Vector) throw wrongKind();
        envelope->setValue(service_->services().scene().time(), values);
        readShown(cid);
        markDependentPreviews(cid);
        notifyChange(cid, cid, LWXPEVENT_VALUE);
        return LWXPRC_DFLT;
    }
    if (!set_) throw PanelError("panel \"" + title_ + "\" has no set callback");

    // The module is given the address of one of these locals, so it is good for the length of the
    // set call and must be copied there.
    int integer = 0;
    double numbers[3] = {0, 0, 0};
    std::string text;
    void* address = nullptr;
    switch (form) {
        case Form::Integer: {
            if (value.kind != PanelValue::Kind::Integer) throw wrongKind();
            integer = value.integer;
            // A range with min above max is ignored. Within 0..10, a value of 12 is refused if
            // refuseOutOfRange is on and becomes 10 otherwise.
            if (auto r = ranges_.find(cid); r != ranges_.end() && r->second.min <= r->second.max) {
                if (refuseOutOfRange && (integer < r->second.min || integer > r->second.max))
                    throw PanelError(std::to_string(integer) + " is outside " + std::to_string(r->second.min) + ".." +
                                     std::to_string(r->second.max) + ", the range of \"" + pathOf(cid) + "\"");
                integer = std::clamp(integer, r->second.min, r->second.max);
            }
            if (c->ctrlClass == "iPopChoice") {
                std::vector<std::string> entries = popupEntries(cid);
                // An empty list proves nothing about the index, so the check is left out then.
                if (!entries.empty() && (integer < 0 || integer >= static_cast<int>(entries.size())))
                    throw PanelError("entry " + std::to_string(integer) + " is not in the popup \"" + pathOf(cid) +
                                     "\" (" + std::to_string(entries.size()) + " entries)");
            }
            address = &integer;
            break;
        }
        case Form::Number:
            if (value.kind != PanelValue::Kind::Number) throw wrongKind();
            numbers[0] = value.number[0];
            address = numbers;
            break;
        case Form::Vector:
            if (value.kind != PanelValue::Kind::Vector) throw wrongKind();
            if (refuseOutOfRange && (c->ctrlClass == "color" || dataType(cid) == "color"))
                for (int k = 0; k < 3; ++k)
                    if (!(value.number[k] >= 0.0 && value.number[k] <= 1.0))
                        throw PanelError("the colour component " + formatNumber(value.number[k]) + " is outside 0..1, the range of \"" +
                                         pathOf(cid) + "\"");
            std::copy(value.number, value.number + 3, numbers);
            address = numbers;
            break;
        case Form::Text:
            if (value.kind != PanelValue::Kind::Text) throw wrongKind();
            // A copy of its own, because the callback takes a writable address and the caller's
            // value is const.
            text = value.text;
            address = text.data();
            break;
        default: throw PanelError("\"" + pathOf(cid) + "\" holds no value that can be set");
    }
    int rc = set_(instance_, cid, address);
    // LWXPRC_NONE means nothing more to do: the shown value stays and nobody is notified. After a
    // destroy the object is still alive, thanks to the scope, but its module data may be gone.
    if (destroyed_ || rc == LWXPRC_NONE) return rc;
    // LWXPRC_FULL says that other values may have changed with this one, so everything is read
    // again and an open panel redraws its previews.
    if (rc == LWXPRC_FULL) {
        ++refreshes_;
        readAllShown();
        if (open_)
            for (const auto& [preview, p] : previews_)
                if (!contains(previewsToDraw_, preview)) previewsToDraw_.push_back(preview);
    } else {
        // Read back from the module instead of kept from `value`, since the module may have
        // adjusted it.
        readShown(cid);
    }
    markDependentPreviews(cid);
    // Comes after the shown values are up to date, so that a listener looking at the panel sees
    // the new state.
    notifyChange(cid, cid, LWXPEVENT_VALUE);
    return rc;
}

void Panel::open() { PanelTables::open(id()); }

// A control counts as a button by its class or by a click hint. Without a click function it still
// sends the hit event; with one, the function runs first and the event is left out if it destroyed
// the panel.
void Panel::press(unsigned cid) {
    const Control* c = control(cid);
    if (!c) throw PanelError("no control " + hexId(cid) + " in panel \"" + title_ + "\"");
    auto button = buttons_.find(cid);
    if (c->ctrlClass != "vButton" && button == buttons_.end())
        throw PanelError("\"" + pathOf(cid) + "\" is not a button");
    if (EnableState e = enableState(cid); enforceEnableRules && !e.enabled)
        throw PanelError("\"" + pathOf(cid) + "\" is disabled: " + e.reason);
    PanelService::CallbackScope scope(*service_);
    if (button != buttons_.end() && button->second) button->second(id(), cid);
    if (!destroyed_) notifyChange(cid, cid, LWXPEVENT_HIT);
}

// Tells the listeners about the tab group but doesn't record which tab was chosen, and print()
// goes on listing all the tabs.
void Panel::chooseTab(const std::string& tabLabel) {
    for (unsigned tab : tabs_)
        for (const auto& g : groups_)
            if (g.id == tab && g.label == tabLabel) {
                notifyChange(tabGroup_, tabGroup_, LWXPEVENT_VALUE);
                return;
            }
    throw PanelError("no tab \"" + tabLabel + "\" in panel \"" + title_ + "\"");
}

void Panel::requirePreview(unsigned cid) const {
    if (!previews_.count(cid))
        throw PanelError("\"" + pathOf(cid) + "\" is not a preview control of panel \"" + title_ + "\"");
}

// Drops the old image, whose size no longer fits. It stays empty until the next drawing, which
// this doesn't ask for.
void Panel::setPreviewSize(unsigned cid, int width, int height) {
    requirePreview(cid);
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        throw PanelError("a preview cannot be " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    Preview& p = previews_[cid];
    p.width = width;
    p.height = height;
    p.image = RgbImage();
}

const Panel::Preview* Panel::preview(unsigned cid) const {
    auto it = previews_.find(cid);
    return it == previews_.end() ? nullptr : &it->second;
}

// Starts from a fresh grey image each time, so nothing of an earlier drawing shows through.
// Without a drawing function the grey remains and the drawing isn't counted.
void Panel::drawNow(unsigned cid) {
    Preview& p = previews_[cid];
    p.image = RgbImage(p.width, p.height, kPanelGrey);
    auto draw = drawFuncs_.find(cid);
    if (draw == drawFuncs_.end() || !draw->second) return;
    // Lives on this stack frame, so the id given to the module is good only during the callback.
    DrawArea area{&p.image};
    PanelService::CallbackScope scope(*service_);
    draw->second(id(), cid, reinterpret_cast<LWXPDrAreaID>(&area), p.width, p.height);
    ++p.draws;
}

// Draws at once, even if the panel is closed. The reference leads into the stored preview, so a
// later drawing or a new size changes what it shows.
const RgbImage& Panel::drawPreview(unsigned cid) {
    requirePreview(cid);
    PanelService::CallbackScope scope(*service_);
    drawNow(cid);
    return previews_[cid].image;
}

void Panel::writePreviewPng(unsigned cid, const std::string& path) {
    const RgbImage& image = drawPreview(cid);
    if (std::string error = writePng(path, image); !error.empty()) throw PanelError(error);
}

// Positions run from 0 to size minus 1: in a preview 100 wide, x = 99 is the last one accepted.
// The size tested is the preview's current setting, so no drawing is needed first. A preview
// without a mouse function ignores the click.
void Panel::click(unsigned cid, int x, int y) {
    requirePreview(cid);
    const Preview& p = previews_[cid];
    if (x < 0 || y < 0 || x >= p.width || y >= p.height)
        throw PanelError("(" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the preview \"" +
                         pathOf(cid) + "\" of " + std::to_string(p.width) + " x " + std::to_string(p.height) +
                         " pixels");
    if (EnableState e = enableState(cid); enforceEnableRules && !e.enabled)
        throw PanelError("\"" + pathOf(cid) + "\" is disabled: " + e.reason);
    auto mouse = mouseFuncs_.find(cid);
    if (mouse == mouseFuncs_.end() || !mouse->second) return;
    PanelService::CallbackScope scope(*service_);
    mouse->second(id(), cid, x, y);
}

// Formats the shown value, not a fresh one from the module; an envelope is the exception in that
// its curve is sampled now.
std::string Panel::valueText(unsigned cid) const {
    const Control* c = control(cid);
    PanelValue v = shown(cid);
    bool percent = c && (c->ctrlClass.find("percent") != std::string::npos);
    // The reverse of reading "25%" in set: 0.25 is multiplied by 100 and shown as 25%.
    auto number = [&](double d) { return percent ? formatNumber(d * 100.0) + "%" : formatNumber(d); };
    switch (v.kind) {
        case PanelValue::Kind::Integer:
            if (c && c->ctrlClass == "iBoolean") return v.integer ? "on" : "off";
            if (c && c->ctrlClass == "iPopChoice") {
                std::vector<std::string> entries = popupEntries(cid);
                // An index outside the list, or a popup without entries, falls through to the
                // plain number.
                if (v.integer >= 0 && v.integer < static_cast<int>(entries.size())) return entries[static_cast<std::size_t>(v.integer)];
            }
            return std::to_string(v.integer);
        case PanelValue::Kind::Number: return number(v.number[0]);
        case PanelValue::Kind::Vector:
            return number(v.number[0]) + " " + number(v.number[1]) + " " + number(v.number[2]);
        case PanelValue::Kind::Text: return "\"" + v.text + "\"";
        case PanelValue::Kind::Envelope: {
            Envelope* e = service_->services().envelope(v.envelope);
            if (!e) return "(unknown envelope)";
            double values[3] = {0, 0, 0};
            int n = e->value(service_->services().scene().time(), values);
            std::string s = number(values[0]);
            if (n == 3) s += " " + number(values[1]) + " " + number(values[2]);
            if (!e->keys().empty()) s += " (" + std::to_string(e->keys().size()) + " keys)";
            return s;
        }
        case PanelValue::Kind::None: break;
    }
    return {};
}

// Needs the id of an existing control, as the pointer is used without a test; print() checks this
// before it calls.
std::string Panel::lineFor(unsigned cid) const {
    const Control* c = control(cid);
    std::string line = c->label.empty() ? hexId(cid) : c->label;
    if (c->ctrlClass == "vButton" || buttons_.count(cid)) line += " [button]";
    else if (auto p = previews_.find(cid); p != previews_.end())
        line += " [preview " + std::to_string(p->second.width) + "x" + std::to_string(p->second.height) + "]";
    else line += ": " + valueText(cid);
    EnableState e = enableState(cid);
    if (!e.enabled) line += "  (disabled: " + e.reason + ")";
    return line;
}

std::string Panel::print() const {
    // Held for the whole text, so that drawings and releases set off by the callbacks below wait
    // until the panel has been printed.
    PanelService::CallbackScope scope(*service_);
    std::string out = "Panel \"" + title_ + "\"" + (open_ ? " (open)" : "") + "\n";
    std::vector<unsigned> printed;
    auto printControl = [&](unsigned cid, const std::string& indent) {
        // A control can be a member of several groups; it is printed at the first place that
        // reaches it. Hidden controls are left out along with their layout mark.
        if (!control(cid) || isHidden(cid) || contains(printed, cid)) return;
        printed.push_back(cid);
        out += indent + lineFor(cid) + "\n";
        if (contains(marks_, cid)) out += indent + "----\n";
    };
    auto isGroup = [&](unsigned id) {
        return std::any_of(groups_.begin(), groups_.end(), [&](const Group& g) { return g.id == id; });
    };
    std::vector<unsigned> printedGroups;
    // A std::function and not a plain lambda, because it calls itself by name for nested groups.
    std::function<void(const Group&, const std::string&, int)> printGroup = [&](const Group& g, const std::string& indent, int depth) {
        // Groups may name each other as members; remembering those printed ends such a circle, and
        // the depth limit bounds long chains.
        if (contains(printedGroups, g.id) || depth > 8) return;
        printedGroups.push_back(g.id);
        out += indent + "[" + g.label + "]\n";
        for (unsigned m : g.members) {
            // If an id names both a group and a control, the group wins here.
            if (isGroup(m)) {
                for (const auto& inner : groups_)
                    if (inner.id == m) printGroup(inner, indent + "  ", depth + 1);
            } else {
                printControl(m, indent + "  ");
            }
        }
    };
    auto inAnyGroup = [&](unsigned cid) {
        return std::any_of(groups_.begin(), groups_.end(), [&](const Group& g) { return contains(g.members, cid); });
    };
    // Controls outside any group come first, then the tabs in their own order, then the remaining
    // groups.
    for (const auto& c : controls_)
        if (!inAnyGroup(c.cid)) printControl(c.cid, "  ");
    if (!tabs_.empty()) {
        std::string names;
        for (unsigned t : tabs_)
            for (const auto& g : groups_)
                if (g.id == t) names += (names.empty() ? "" : " | ") + g.label;
        out += "  Tabs: " + names + "\n";
        for (unsigned t : tabs_)
            for (const auto& g : groups_)
                if (g.id == t) printGroup(g, "  ", 0);
    }
    for (const auto& g : groups_)
        if (!contains(tabs_, g.id)) printGroup(g, "  ", 0);
    return out;
}

}  // namespace veltra::host
