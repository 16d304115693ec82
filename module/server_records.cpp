#include "module/servers.h"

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

}  // namespace veltra
