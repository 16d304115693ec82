// The stand-in host's panel service: the service object and its panels' structure (controls,
// groups, labels), reading values and notifying the module of changes, enable rules, popups,
// buttons, tabs, previews and the panel printed as text. The C table the module calls is in
// panel_tables.cpp, the reading and typing of values in panel_values.cpp.

#include "host/panels/panels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "host/panels/panel_forms.h"
#include "host/panels/panel_tables.h"
#include "host/services/driver.h"
#include "host/services/services.h"

namespace veltra::host {

using namespace panel_forms;

namespace {

// The functions in the module's table get no service pointer, so they find the service here. With
// none active they do nothing or answer null or 0.
PanelService* gActive = nullptr;

const Rgb kPanelGrey{96, 96, 96};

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
    services.provide(LWXPANELFUNCS_GLOBAL, const_cast<LWXPanelFuncs*>(&PanelTables::funcs));
}

PanelService::~PanelService() {
    // The table is withdrawn only while the same Services object is active; comparing the pointers
    // first avoids using one that has been replaced.
    if (Services::active() == services_) services_->provide(LWXPANELFUNCS_GLOBAL, nullptr);
    if (gActive == this) gActive = nullptr;
}

PanelService* PanelService::active() { return gActive; }
const LWXPanelFuncs* PanelService::table() const { return &PanelTables::funcs; }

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

// The host closes an instance's panels before it destroys the instance, as the real host closes
// an interface whose server goes: a panel left open would reach the freed instance through its
// get, set and destroy callbacks.
void closePanelsOf(void* instance) {
    PanelService* panels = PanelService::active();
    if (!panels || !instance) return;
    for (Panel* p : panels->panels())
        if (p->instance() == instance || p->userData() == instance) panels->destroy(p->id());
}

}  // namespace veltra::host
