#pragma once
// The stand-in host's panel service ("LWXPanel"): headless view panels built by the module from
// its control, data and hint tables, driven from tests and the CLI the way an artist drives the
// real panels: read a value, type a value, press a button, pick a popup entry, click a preview.
//
// How the host behaves (choices the service's contract leaves open):
// - Values are reached through the module's get and set callbacks on the instance given with
//   viewInst. The panel shows what get answered at the last read: at viewInst, at every
//   viewRefresh and open, and for the edited value after each set; formSet overrides a shown
//   value until the next read.
// - Setting a value calls set with a pointer of the get form, then re-reads the shown values
//   (only that value for LWXPRC_DFLT / LWXPRC_DRAW, all of them for LWXPRC_FULL), then delivers
//   the change notification (cid, vid, LWXPEVENT_VALUE). A set answering LWXPRC_NONE changed
//   nothing: no notification follows.
// - Envelope values ("-env" data types: get answers the LWVParmID) are edited by the host
//   itself at the scene's current time (a key there when the envelope is keyed), without set;
//   the change notification follows as for any value.
// - Pressing a button calls its click callback, then delivers the change notification
//   (cid, cid, LWXPEVENT_HIT). Choosing a tab delivers (tab group, tab group, LWXPEVENT_VALUE).
// - A control listed by an enable hint is usable only while the hint's value, read through get,
//   is non-zero (an unreadable value counts as zero); a disabled control gives the hint's text
//   as the reason. An enable hint may name a group: it then covers the group's controls.
// - A preview control has a drawing area of 200 x 60 pixels unless the caller sets another
//   size; a drawing starts from the panel's grey (96, 96, 96). Previews of an open panel are
//   drawn again after every operation that changed a value they are redrawn for; clicks are
//   delivered only inside the area (the host knows the area's size before any drawing).
// - Work the module asks for while one of its callbacks runs (viewRefresh, destroy) is done when
//   the callback returns; a panel destroyed that way is released then.
// - Destroying a panel (the module's destroy, or the host closing it) delivers its destroy
//   notification once. Destroying the service releases the remaining panels without
//   notifications (the module may already be gone); call destroyAll() first while it is loaded.
//
// The service is one object made active on construction, like `Services`, and provides its
// table to it under "LWXPanel". Operations on panels report faults of the caller (an unknown
// label, a value that does not parse, a click outside the preview) by throwing PanelError; no
// exception ever crosses into the module.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/services/png_image.h"
#include "module/host_interface.h"

namespace veltra::host {

class Services;

class PanelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value in the form the get callback answers it.
struct PanelValue {
    enum class Kind { None, Integer, Number, Vector, Text, Envelope };
    Kind kind = Kind::None;
    int integer = 0;
    double number[3] = {0.0, 0.0, 0.0};  // Number: [0]; Vector (colours): all three
    std::string text;
    LWVParmID envelope = nullptr;

    static PanelValue ofInteger(int v);
    static PanelValue ofNumber(double v);
    static PanelValue ofVector(double x, double y, double z);
    static PanelValue ofText(std::string v);
};

struct EnableState {
    bool enabled = true;
    std::string reason;  // the enable hint's text while disabled
};

class PanelService;

// One view panel. Its address is the LWXPanelID the module holds.
class Panel {
public:
    struct Control {
        unsigned cid = 0;
        std::string label;
        std::string ctrlClass;
    };
    struct DataDesc {
        unsigned vid = 0;
        std::string name;
        std::string dataType;
    };
    struct Group {
        unsigned id = 0;
        std::string label;
        std::vector<unsigned> members;  // control ids in order
    };
    struct EnableRule {
        unsigned valueId = 0;
        std::vector<unsigned> ids;  // controls or groups
        std::string reason;
    };
    struct Preview {
        int width = 200;
        int height = 60;
        RgbImage image;
        int draws = 0;  // drawing callbacks completed
    };

    LWXPanelID id() const { return reinterpret_cast<LWXPanelID>(const_cast<Panel*>(this)); }
    int type() const { return type_; }
    const std::string& title() const { return title_; }
    bool isOpen() const { return open_; }
    void* instance() const { return instance_; }
    void* userData(unsigned id = 0) const;
    int refreshCount() const { return refreshes_; }
    // While true (the default), set, press and click refuse a control an enable hint disables,
    // as the greyed control of a real panel does. Scene loading turns it off, so that settings
    // apply whatever order they are listed in.
    bool enforceEnableRules = true;
    // While false (the default), a value outside a control's own range is brought into it, as a
    // real slider does with a typed number. Scene loading turns it on: there a value outside the
    // range the panel declares (a range hint; 0..1 for each component of a "color" control) is a
    // fault of the file and set throws PanelError naming the range.
    bool refuseOutOfRange = false;

    const std::vector<Control>& controls() const { return controls_; }
    const Control* control(unsigned cid) const;
    // The control of that label. A label shared by several controls is named "Group/Label"
    // with the label of the group holding it; an empty label can be named "#<id>" (decimal or
    // 0x hexadecimal) when no label reads so. Throws PanelError naming the candidates when the
    // label is unknown or ambiguous.
    unsigned find(const std::string& label) const;
    // "Group/Label" where the label repeats, otherwise the label ("#<id>" for an empty one).
    std::string pathOf(unsigned cid) const;
    const Group* groupOf(unsigned cid) const;  // the innermost group listing the control
    const std::vector<Group>& groups() const { return groups_; }
    bool isHidden(unsigned cid) const;
    std::string dataType(unsigned cid) const;  // the described type, else the control class

    // The value read now through get; Kind::None when get answers null or nothing is described.
    PanelValue read(unsigned cid) const;
    // The value the panel shows (the last read, or the last formSet).
    PanelValue shown(unsigned cid) const;
    // Typed as the artist would: numbers; "50%" for percents; "r g b" (or "r, g, b") for
    // colours and three-component envelopes; "on"/"off" for switches; a popup's entry by name
    // or index. Answers the set callback's code (LWXPRC_DFLT for envelopes).
    int set(unsigned cid, const std::string& text);
    int set(unsigned cid, const PanelValue& value);
    // The host shows the panel (as the table's open): values read, previews drawn.
    void open();
    // A button's action may destroy the panel: look it up again (PanelService::panel) before
    // using it after a press, a set or a click.
    void press(unsigned cid);
    void chooseTab(const std::string& tabLabel);
    // The popup's entries from its strings or its count and name functions.
    std::vector<std::string> popupEntries(unsigned cid) const;
    EnableState enableState(unsigned cid) const;

    // Preview controls.
    void setPreviewSize(unsigned cid, int width, int height);
    // Draws the preview now through the module's drawing callback and answers the picture.
    const RgbImage& drawPreview(unsigned cid);
    const Preview* preview(unsigned cid) const;
    // Draws the preview and writes it as a PNG; throws PanelError when the file cannot be written.
    void writePreviewPng(unsigned cid, const std::string& path);
    // A click at pixel (x, y) of the preview: its mouse callback.
    void click(unsigned cid, int x, int y);

    // The panel as text: title, then each control (ungrouped ones first, then the tabs and the
    // other groups) with its shown value and its enabled state or the reason it is disabled.
    std::string print() const;
    // A shown value as the artist reads it.
    std::string valueText(unsigned cid) const;

    // Label forms of the operations above.
    PanelValue read(const std::string& label) const { return read(find(label)); }
    int set(const std::string& label, const std::string& text) { return set(find(label), text); }
    void press(const std::string& label) { press(find(label)); }
    std::vector<std::string> popupEntries(const std::string& label) const { return popupEntries(find(label)); }
    EnableState enableState(const std::string& label) const { return enableState(find(label)); }
    void click(const std::string& label, int x, int y) { click(find(label), x, y); }

private:
    friend class PanelService;
    friend struct PanelTables;

    explicit Panel(PanelService& service) : service_(&service) {}

    const DataDesc* desc(unsigned vid) const;
    PanelValue convert(unsigned cid, const void* address) const;
    void readShown(unsigned cid);
    void readAllShown();
    void notifyChange(unsigned cid, unsigned vid, int event);
    void markDependentPreviews(unsigned vid);
    void requirePreview(unsigned cid) const;
    void drawNow(unsigned cid);
    std::string lineFor(unsigned cid) const;

    PanelService* service_;
    int type_ = 0;
    bool open_ = false;
    bool destroyed_ = false;
    int refreshes_ = 0;
    std::string title_;
    std::vector<Control> controls_;
    std::vector<DataDesc> data_;
    LWXPanelGetFunc* get_ = nullptr;
    LWXPanelSetFunc* set_ = nullptr;
    void* instance_ = nullptr;
    std::map<unsigned, void*> userData_;
    std::map<unsigned, PanelValue> shown_;

    std::vector<Group> groups_;
    unsigned tabGroup_ = 0;
    std::vector<unsigned> tabs_;  // group ids
    std::vector<unsigned> marks_;
    std::vector<unsigned> hidden_;
    std::vector<EnableRule> enables_;
    std::vector<LWXPanelChangeNotifyFunc*> changeNotify_;
    std::vector<LWXPanelDestroyNotifyFunc*> destroyNotify_;
    std::map<unsigned, LWXPanelBtnClickFunc*> buttons_;
    std::map<unsigned, std::vector<std::string>> popStrings_;
    struct PopFuncs {
        LWXPanelPopCountFunc* count = nullptr;
        LWXPanelPopNameFunc* name = nullptr;
    };
    std::map<unsigned, PopFuncs> popFuncs_;
    std::map<unsigned, LWXPanelDrawFunc*> drawFuncs_;
    std::map<unsigned, LWXPanelMouseFunc*> mouseFuncs_;
    std::map<unsigned, std::vector<unsigned>> redrawOn_;  // preview -> values
    struct Range {
        int min = 0, max = 0, step = 0;
    };
    std::map<unsigned, Range> ranges_;
    std::map<unsigned, Preview> previews_;
    std::vector<unsigned> previewsToDraw_;
    int ignoredHints_ = 0;  // hints of kinds this host does not know
};

class PanelService {
public:
    // Provides "LWXPanel" to `services`; construct after it and destroy before it.
    explicit PanelService(Services& services);
    ~PanelService();
    PanelService(const PanelService&) = delete;
    PanelService& operator=(const PanelService&) = delete;

    static PanelService* active();
    const LWXPanelFuncs* table() const;

    // Live panels in creation order.
    std::vector<Panel*> panels() const;
    Panel* panel(LWXPanelID id) const;  // null for an unknown or destroyed handle
    // The newest live panel of that title; null when none.
    Panel* panelTitled(const std::string& title) const;
    int createdCount() const { return created_; }

    // The host closes the panel: destroy notification, then the panel is released.
    void destroy(LWXPanelID id);
    void destroyAll();

private:
    friend class Panel;
    friend struct PanelTables;

    // Module callbacks run inside one of these; work they ask for waits until the outermost
    // returns.
    struct CallbackScope {
        explicit CallbackScope(PanelService& s);
        ~CallbackScope();
        PanelService& service;
    };
    void finishPending();
    void destroyPanel(Panel& panel);
    Services& services() const { return *services_; }

    Services* services_;
    std::vector<std::unique_ptr<Panel>> panels_;
    std::vector<std::unique_ptr<Panel>> released_;  // destroyed while a callback ran
    int depth_ = 0;
    bool finishing_ = false;
    int created_ = 0;
};

}  // namespace veltra::host
