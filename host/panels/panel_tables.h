#pragma once
// The C table of the panel service ("LWXPanel"), the one the module calls: it builds a panel
// from the module's control, data and hint tables and answers the module's refreshes. Every
// entry catches everything: nothing crosses into the module. Only host/panels/ includes this.

#include "host/panels/panels.h"
#include "module/host_interface.h"

namespace veltra::host {

// What a preview's drawing callback draws into; LWXPDrAreaID points at one of these.
struct DrawArea {
    RgbImage* image = nullptr;
};

// The entries of the table, friends of Panel and PanelService.
struct PanelTables {
    static Panel* live(LWXPanelID id);
    static LWXPanelID create(int type, const LWXPanelControl* controls);
    static void destroy(LWXPanelID id);
    static void describe(LWXPanelID id, const LWXPanelDataDesc* data, LWXPanelGetFunc* get, LWXPanelSetFunc* set);
    static void hint(LWXPanelID id, const LWXPanelHint* hints);
    static void apply(Panel& p, const LWXPanelHint& h);
    static void viewInst(LWXPanelID id, void* instance);
    static void viewRefresh(LWXPanelID id);
    static void setData(LWXPanelID id, unsigned vid, void* data);
    static void* getData(LWXPanelID id, unsigned vid);
    static void formSet(LWXPanelID id, unsigned cid, const void* value);
    static int open(LWXPanelID id);
    static void drawRGBPixel(LWXPDrAreaID area, int r, int g, int b, int x, int y);

    // The table itself, with its drawing functions.
    static const LWXPanelFuncs funcs;
};

}  // namespace veltra::host
