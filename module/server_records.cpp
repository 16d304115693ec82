/*
 * Fills the records the host passes in for a custom object handler and for its interface panel.
 * Both functions check what they need before writing to the record, so a refusal with
 * AFUNC_BADGLOBAL leaves it unchanged.
 */
#include "module/servers.h"

#include "module/host_services.h"

namespace veltra {

int fillCustomObjectHandler(LWCustomObjHandler* handler, const CustomObjectCallbacks& callbacks) {
    if (!handler || !handler->inst) return AFUNC_BADGLOBAL;
    LWInstanceFuncs& inst = *handler->inst;
    inst.create = callbacks.instance.create;
    inst.destroy = callbacks.instance.destroy;
    inst.copy = callbacks.instance.copy;
    inst.load = callbacks.instance.load;
    inst.save = callbacks.instance.save;
    inst.descln = callbacks.instance.descln;
    // Unlike inst, the item and rend parts may be absent; their callbacks are then skipped and the
    // activation still succeeds.
    if (handler->item) {
        handler->item->useItems = callbacks.item.useItems;
        handler->item->changeID = callbacks.item.changeID;
    }
    if (handler->rend) {
        handler->rend->init = callbacks.render.init;
        handler->rend->cleanup = callbacks.render.cleanup;
        handler->rend->newTime = callbacks.render.newTime;
    }
    handler->evaluate = callbacks.evaluate;
    handler->flags = callbacks.flags;
    return AFUNC_OK;
}

int buildInterfacePanel(LWInterface* ui, const ViewPanelTables& tables) {
    // acquireHostServices does not fetch this table, so panelFuncs must have been set before this
    // call.
    const LWXPanelFuncs* xp = hostServices.panelFuncs;
    if (!ui || !xp || !xp->create) return AFUNC_BADGLOBAL;
    LWXPanelID panel = xp->create(LWXP_VIEW, tables.controls);
    if (!panel) return AFUNC_BADGLOBAL;
    if (xp->describe) xp->describe(panel, tables.data, tables.get, tables.set);
    if (xp->hint) xp->hint(panel, tables.hints);
    // The panel is tied to the instance being edited, which the host supplies in ui->inst.
    if (xp->setData) xp->setData(panel, 0, ui->inst);
    if (xp->viewInst) xp->viewInst(panel, ui->inst);
    ui->panel = panel;
    ui->options = nullptr;
    ui->command = nullptr;
    return AFUNC_OK;
}

}  // namespace veltra
