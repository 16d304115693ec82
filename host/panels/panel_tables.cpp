#include "host/panels/panel_tables.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "host/panels/panel_forms.h"

namespace veltra::host {

using namespace panel_forms;

namespace {

PanelService* service() { return PanelService::active(); }

}  // namespace

Panel* PanelTables::live(LWXPanelID id) { return service() ? service()->panel(id) : nullptr; }

LWXPanelID PanelTables::create(int type, const LWXPanelControl* controls) {
    if (!service() || type != LWXP_VIEW || !controls) return nullptr;
    try {
        auto panel = std::unique_ptr<Panel>(new Panel(*service()));
        panel->type_ = type;
        for (int i = 0; i < kListLimit && controls[i].cid != 0; ++i) {
            if (panel->control(controls[i].cid)) return nullptr;  // ids name controls: no repeats
            panel->controls_.push_back({controls[i].cid, controls[i].label ? controls[i].label : "",
                                        controls[i].ctrlClass ? controls[i].ctrlClass : ""});
        }
        for (const auto& c : panel->controls_)
            if (c.ctrlClass == "dThumbnail") panel->previews_[c.cid];
        Panel* raw = panel.get();
        service()->panels_.push_back(std::move(panel));
        ++service()->created_;
        return raw->id();
    } catch (...) {
        return nullptr;
    }
}

void PanelTables::destroy(LWXPanelID id) {
    try {
        if (Panel* p = live(id)) service()->destroyPanel(*p);
    } catch (...) {
    }
}

void PanelTables::describe(LWXPanelID id, const LWXPanelDataDesc* data, LWXPanelGetFunc* get, LWXPanelSetFunc* set) {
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

void PanelTables::hint(LWXPanelID id, const LWXPanelHint* hints) {
    Panel* p = live(id);
    if (!p || !hints) return;
    try {
        for (int i = 0; i < kListLimit && hints[i].kind != LWXPH_END; ++i) apply(*p, hints[i]);
    } catch (...) {
    }
}

void PanelTables::apply(Panel& p, const LWXPanelHint& h) {
    switch (h.kind) {
        case LWXPH_TITLE: p.title_ = h.text ? h.text : ""; break;
        case LWXPH_CHANGE_NOTIFY:
            if (h.changeNotify) p.changeNotify_.push_back(h.changeNotify);
            break;
        case LWXPH_DESTROY_NOTIFY:
            if (h.destroyNotify) p.destroyNotify_.push_back(h.destroyNotify);
            break;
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
            p.tabGroup_ = h.id;
            p.tabs_ = idList(h.ids);
            break;
        case LWXPH_LAYOUT_MARK:
            if (!contains(p.marks_, h.id)) p.marks_.push_back(h.id);
            break;
        case LWXPH_BUTTON: p.buttons_[h.id] = h.buttonClick; break;
        case LWXPH_ENABLE: p.enables_.push_back({h.id, idList(h.ids), h.text ? h.text : ""}); break;
        case LWXPH_POP_STRINGS: p.popStrings_[h.id] = stringList(h.strings); break;
        case LWXPH_POP_FUNCS: p.popFuncs_[h.id] = {h.popCount, h.popName}; break;
        case LWXPH_DRAW:
            p.drawFuncs_[h.id] = h.draw;
            p.previews_[h.id];
            break;
        case LWXPH_MOUSE: p.mouseFuncs_[h.id] = h.mouse; break;
        case LWXPH_REDRAW:
            for (unsigned v : idList(h.ids))
                if (!contains(p.redrawOn_[h.id], v)) p.redrawOn_[h.id].push_back(v);
            break;
        case LWXPH_RANGE: p.ranges_[h.id] = {h.min, h.max, h.step}; break;
        case LWXPH_HIDDEN:
            if (!contains(p.hidden_, h.id)) p.hidden_.push_back(h.id);
            break;
        default: ++p.ignoredHints_; break;
    }
}

void PanelTables::viewInst(LWXPanelID id, void* instance) {
    Panel* p = live(id);
    if (!p) return;
    try {
        p->instance_ = instance;
        p->readAllShown();
    } catch (...) {
    }
}

void PanelTables::viewRefresh(LWXPanelID id) {
    Panel* p = live(id);
    if (!p) return;
    try {
        ++p->refreshes_;
        p->readAllShown();
        if (p->open_)
            for (const auto& [cid, preview] : p->previews_)
                if (!contains(p->previewsToDraw_, cid)) p->previewsToDraw_.push_back(cid);
        if (service()->depth_ == 0) service()->finishPending();
    } catch (...) {
    }
}

void PanelTables::setData(LWXPanelID id, unsigned vid, void* data) {
    Panel* p = live(id);
    if (!p) return;
    try {
        p->userData_[vid] = data;
    } catch (...) {
    }
}

void* PanelTables::getData(LWXPanelID id, unsigned vid) {
    Panel* p = live(id);
    return p ? p->userData(vid) : nullptr;
}

void PanelTables::formSet(LWXPanelID id, unsigned cid, const void* value) {
    Panel* p = live(id);
    if (!p || !p->control(cid)) return;
    try {
        p->shown_[cid] = p->convert(cid, value);
    } catch (...) {
    }
}

int PanelTables::open(LWXPanelID id) {
    Panel* p = live(id);
    if (!p) return 0;
    try {
        p->open_ = true;
        p->readAllShown();
        for (const auto& [cid, preview] : p->previews_)
            if (!contains(p->previewsToDraw_, cid)) p->previewsToDraw_.push_back(cid);
        if (service()->depth_ == 0) service()->finishPending();
        return 1;
    } catch (...) {
        return 0;
    }
}

void PanelTables::drawRGBPixel(LWXPDrAreaID area, int r, int g, int b, int x, int y) {
    auto* a = reinterpret_cast<DrawArea*>(area);
    if (!a || !a->image) return;
    auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    a->image->set(x, y, {clamp(r), clamp(g), clamp(b)});
}

namespace {
const LWXPDrawFuncs kDrawFuncs{&PanelTables::drawRGBPixel};
}  // namespace

const LWXPanelFuncs PanelTables::funcs{&kDrawFuncs,           &PanelTables::create,   &PanelTables::destroy,
                                       &PanelTables::describe, &PanelTables::hint,     &PanelTables::viewInst,
                                       &PanelTables::viewRefresh, &PanelTables::setData, &PanelTables::getData,
                                       &PanelTables::formSet,  &PanelTables::open};

}  // namespace veltra::host
