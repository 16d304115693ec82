#pragma once
// A test-local "LWXPanel" service: keeps what the module gives a panel (controls, value
// descriptions, hints, user data, the view instance and its get / set) and plays the host's part
// of the round trips the emitter panel relies on: setting a value (set, then the change
// notification), pressing a button, opening a popup, drawing the preview into a pixel canvas
// and clicking on it. It records refreshes and formSet calls.

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "module/host_interface.h"

namespace veltra::test {

// The pixels of one drawn preview; every pixel starts at (-1, -1, -1), "not drawn".
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<std::array<int, 3>> pixels;
    int outsideWrites = 0;  // pixels the module tried to draw outside the area

    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w * h), {-1, -1, -1}) {}
    std::array<int, 3> at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

class FakePanel {
public:
    std::vector<LWXPanelControl> controls;
    std::vector<LWXPanelDataDesc> values;
    std::vector<LWXPanelHint> hints;
    std::map<unsigned int, void*> userData;
    void* viewInstance = nullptr;
    LWXPanelGetFunc* get = nullptr;
    LWXPanelSetFunc* set = nullptr;
    int refreshes = 0;
    std::vector<std::pair<unsigned int, int>> formSets;  // (control, integer value shown)
    bool destroyed = false;

    LWXPanelID id() { return reinterpret_cast<LWXPanelID>(this); }

    // Every hint of that kind (and, when target is non-zero, about that id), in order.
    std::vector<const LWXPanelHint*> hintsOf(int kind, unsigned int target = 0) const {
        std::vector<const LWXPanelHint*> out;
        for (const LWXPanelHint& h : hints) {
            if (h.kind == kind && (target == 0 || h.id == target)) out.push_back(&h);
        }
        return out;
    }
    const LWXPanelHint* firstHint(int kind, unsigned int target = 0) const {
        auto all = hintsOf(kind, target);
        return all.empty() ? nullptr : all.front();
    }
    const LWXPanelControl* control(unsigned int cid) const {
        for (const LWXPanelControl& c : controls) {
            if (c.cid == cid) return &c;
        }
        return nullptr;
    }
    const LWXPanelDataDesc* value(unsigned int vid) const {
        for (const LWXPanelDataDesc& d : values) {
            if (d.vid == vid) return &d;
        }
        return nullptr;
    }

    void* read(unsigned int vid) const { return get ? get(viewInstance, vid) : nullptr; }
    int readInt(unsigned int vid) const { return *static_cast<const int*>(read(vid)); }
    double readDouble(unsigned int vid) const { return *static_cast<const double*>(read(vid)); }

    // The host's round trip for a value the user entered: set, then the change notification.
    int write(unsigned int vid, void* value, int event = LWXPEVENT_VALUE) {
        const int rc = set ? set(viewInstance, vid, value) : -1;
        notifyChange(vid, event);
        return rc;
    }
    int writeInt(unsigned int vid, int v) { return write(vid, &v); }
    int writeDouble(unsigned int vid, double v) { return write(vid, &v); }

    void notifyChange(unsigned int cid, int event) {
        for (const LWXPanelHint* h : hintsOf(LWXPH_CHANGE_NOTIFY)) h->changeNotify(id(), cid, cid, event);
    }

    // Whether a control is usable: every enable rule naming it has a non-zero value. The text of
    // the first rule that greys it goes to *why.
    bool enabled(unsigned int cid, std::string* why = nullptr) const {
        for (const LWXPanelHint* h : hintsOf(LWXPH_ENABLE)) {
            for (const unsigned int* p = h->ids; p && *p; ++p) {
                if (*p != cid) continue;
                if (readInt(h->id) == 0) {
                    if (why) *why = h->text ? h->text : "";
                    return false;
                }
            }
        }
        return true;
    }

    bool press(unsigned int cid) {
        const LWXPanelHint* h = firstHint(LWXPH_BUTTON, cid);
        if (!h || !h->buttonClick) return false;
        h->buttonClick(id(), cid);
        notifyChange(cid, LWXPEVENT_HIT);
        return true;
    }

    // The entries of a popup as the host lists them.
    std::vector<std::string> popup(unsigned int cid) const {
        std::vector<std::string> out;
        if (const LWXPanelHint* h = firstHint(LWXPH_POP_FUNCS, cid)) {
            const int n = h->popCount(const_cast<FakePanel*>(this)->id(), cid);
            for (int i = 0; i < n; ++i) {
                const char* s = h->popName(const_cast<FakePanel*>(this)->id(), cid, i);
                out.emplace_back(s ? s : "<null>");
            }
        } else if (const LWXPanelHint* s = firstHint(LWXPH_POP_STRINGS, cid)) {
            for (const char* const* p = s->strings; p && *p; ++p) out.emplace_back(*p);
        }
        return out;
    }

    // Draws a preview control into a new canvas of that size.
    std::unique_ptr<Canvas> draw(unsigned int cid, int width, int height) {
        auto canvas = std::make_unique<Canvas>(width, height);
        if (const LWXPanelHint* h = firstHint(LWXPH_DRAW, cid)) {
            h->draw(id(), cid, reinterpret_cast<LWXPDrAreaID>(canvas.get()), width, height);
        }
        return canvas;
    }
    void click(unsigned int cid, int x, int y) {
        if (const LWXPanelHint* h = firstHint(LWXPH_MOUSE, cid)) h->mouse(id(), cid, x, y);
    }
};

// The service table; one active instance at a time (the table has no context argument).
class FakePanelService {
public:
    FakePanelService() {
        active_ = this;
        draw_.drawRGBPixel = &drawRGBPixel;
        table_.drawf = &draw_;
        table_.create = &create;
        table_.destroy = &destroy;
        table_.describe = &describe;
        table_.hint = &hint;
        table_.viewInst = &viewInst;
        table_.viewRefresh = &viewRefresh;
        table_.setData = &setData;
        table_.getData = &getData;
        table_.formSet = &formSet;
        table_.open = &open;
    }
    ~FakePanelService() { active_ = nullptr; }
    FakePanelService(const FakePanelService&) = delete;
    FakePanelService& operator=(const FakePanelService&) = delete;

    LWXPanelFuncs* table() { return &table_; }
    std::vector<std::unique_ptr<FakePanel>> panels;
    bool refuseCreate = false;

    static FakePanel* of(LWXPanelID id) { return reinterpret_cast<FakePanel*>(id); }

private:
    static LWXPanelID create(int, const LWXPanelControl* controls) {
        if (active_->refuseCreate) return nullptr;
        auto panel = std::make_unique<FakePanel>();
        for (const LWXPanelControl* c = controls; c && c->cid; ++c) panel->controls.push_back(*c);
        active_->panels.push_back(std::move(panel));
        return active_->panels.back()->id();
    }
    static void destroy(LWXPanelID id) {
        FakePanel* p = of(id);
        for (const LWXPanelHint* h : p->hintsOf(LWXPH_DESTROY_NOTIFY)) h->destroyNotify(id);
        p->destroyed = true;
    }
    static void describe(LWXPanelID id, const LWXPanelDataDesc* data, LWXPanelGetFunc* get,
                         LWXPanelSetFunc* set) {
        FakePanel* p = of(id);
        for (const LWXPanelDataDesc* d = data; d && d->vid; ++d) p->values.push_back(*d);
        p->get = get;
        p->set = set;
    }
    static void hint(LWXPanelID id, const LWXPanelHint* hints) {
        for (const LWXPanelHint* h = hints; h && h->kind != LWXPH_END; ++h) of(id)->hints.push_back(*h);
    }
    static void viewInst(LWXPanelID id, void* instance) { of(id)->viewInstance = instance; }
    static void viewRefresh(LWXPanelID id) {
        FakePanel* p = of(id);
        ++p->refreshes;
        for (const LWXPanelDataDesc& d : p->values) (void)p->read(d.vid);  // the host reads all
    }
    static void setData(LWXPanelID id, unsigned int key, void* data) { of(id)->userData[key] = data; }
    static void* getData(LWXPanelID id, unsigned int key) {
        auto& m = of(id)->userData;
        auto it = m.find(key);
        return it == m.end() ? nullptr : it->second;
    }
    static void formSet(LWXPanelID id, unsigned int cid, const void* value) {
        of(id)->formSets.emplace_back(cid, *static_cast<const int*>(value));
    }
    static int open(LWXPanelID) { return 1; }
    static void drawRGBPixel(LWXPDrAreaID area, int r, int g, int b, int x, int y) {
        Canvas* c = reinterpret_cast<Canvas*>(area);
        if (x < 0 || y < 0 || x >= c->width || y >= c->height) {
            ++c->outsideWrites;
            return;
        }
        c->pixels[static_cast<std::size_t>(y * c->width + x)] = {r, g, b};
    }

    static inline FakePanelService* active_ = nullptr;
    LWXPDrawFuncs draw_{};
    LWXPanelFuncs table_{};
};

}  // namespace veltra::test
