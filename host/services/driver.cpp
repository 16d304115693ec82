#include "host/services/driver.h"

#include <algorithm>
#include <memory>

#include "host/services/states.h"

namespace veltra::host {
namespace {

// The drawing access used when the caller gives none: every call is discarded.
struct DiscardAccess {
    static void setColor(void*, const float*) {}
    static void setPattern(void*, int) {}
    static void point(void*, const double*, int) {}
    static void line(void*, const double*, const double*, int) {}
    static void circle(void*, const double*, double, int) {}
    // The callbacks above ignore their first argument, so a null data pointer is enough here.
    static LWCustomObjAccess make(int view) {
        return {view, nullptr, &setColor, &setPattern, &point, &line, &circle};
    }
};

// The interface class that goes with a handler class.
std::string interfaceClassOf(const std::string& handlerClass) {
    if (handlerClass == LWCUSTOMOBJ_HCLASS) return LWCUSTOMOBJ_ICLASS;
    if (handlerClass == LWTEXTURE_HCLASS) return LWTEXTURE_ICLASS;
    // An empty name means the class has no interface counterpart; create refuses such classes, so
    // an instance made there always has one.
    return {};
}

// What the module showed in the error box since `from`, as one text.
std::string messagesSince(const Services& services, std::size_t from) {
    std::string out;
    const auto& all = services.messages();
    // The caller takes the message count before a call and passes it as `from`. Two messages, "a"
    // with second line "b" and then "c", come out as "a b / c".
    for (std::size_t i = from; i < all.size(); ++i) {
        if (!out.empty()) out += " / ";
        out += all[i].line1;
        if (all[i].hasLine2) out += " " + all[i].line2;
    }
    return out;
}

Driver* gCommandTarget = nullptr;  // the driver whose generic issued commands reach

}  // namespace

std::string viewTypeName(int view) {
    switch (view) {
    case LWVIEW_XY: return "front";
    case LWVIEW_XZ: return "top";
    case LWVIEW_ZY: return "side";
    case LWVIEW_PERSP: return "perspective";
    default: return "view " + std::to_string(view);
    }
}

namespace {

// Leaves s.instance and s.handler as they were. The caller must clear them or erase the entry, or
// a second call would destroy the same instance again.
void destroyInstance(AttachedServer& s) {
    if (!s.instance || !s.handler) return;
    closePanelsOf(s.instance);
    if (s.handler->inst.destroy) s.handler->inst.destroy(s.instance);
}

}  // namespace

Driver::Driver(const Module& module, Services& services, GlobalFunc* global)
    : module_(&module), services_(&services), scene_(&services.scene()), global_(global) {}

Driver::~Driver() {
    for (const auto& itemPtr : scene().items()) {
        for (AttachedServer& s : itemPtr->servers) {
            destroyInstance(s);
            // The entries belong to the scene, which outlives the driver, so they stay listed but
            // without an instance; a later driver can instantiate them again.
            s.instance = nullptr;
            s.handler.reset();
        }
    }
    // Another driver may have run a generic since, and its claim must stay.
    if (gCommandTarget == this) gCommandTarget = nullptr;
}

std::string Driver::describe(const Item& item, const AttachedServer& server) const {
    return server.className + " \"" + server.name + "\" on \"" + item.name + "\"";
}

DriverResult Driver::attach(Item& item, const std::string& className, const std::string& name) {
    item.servers.push_back({className, name, nullptr, nullptr});
    return create(item, item.servers.size() - 1, true);
}

DriverResult Driver::instantiate(Item& item, std::size_t index) {
    if (index >= item.servers.size()) {
        DriverResult r;
        // Indexes count from 0 but the text counts from 1: index 2 is reported as server 3.
        r.message = "\"" + item.name + "\" has no server " + std::to_string(index + 1);
        return r;
    }
    if (item.servers[index].instance) {
        DriverResult r;
        r.ok = true;
        r.server = &item.servers[index];
        r.index = index;
        return r;
    }
    return create(item, index, false);
}

DriverResult Driver::create(Item& item, std::size_t index, bool removeOnFailure) {
    DriverResult r;
    r.index = index;
    AttachedServer& server = item.servers[index];
    // The message's subject ("class "name" on "item""), spelled out only when it fails: an
    // item's name and the server's names stay as they are while it is made.
    auto what = [&] { return describe(item, server); };
    auto fail = [&](std::string message) {
        r.ok = false;
        r.message = std::move(message);
        server.handler.reset();
        if (removeOnFailure) {
            item.servers.erase(item.servers.begin() + static_cast<std::ptrdiff_t>(index));
        } else {
            r.server = &server;
        }
        return r;
    };
    if (server.className != LWCUSTOMOBJ_HCLASS && server.className != LWTEXTURE_HCLASS)
        return fail(what() + ": the host attaches only custom objects and textures to items");

    auto h = std::make_shared<ServerHandler>();
    h->className = server.className;
    h->name = server.name;
    h->inst.priv = Scene::idOf(item);
    void* local = nullptr;
    if (h->isCustomObject()) {
        h->custom = {&h->inst, &h->item, &h->rend, nullptr, nullptr};
        local = &h->custom;
    } else {
        h->texture = {&h->inst, &h->item, &h->rend, nullptr, nullptr};
        local = &h->texture;
    }
    const Activation a = module_->activate(server.className, server.name, kHandlerVersion, global_, local);
    r.code = a.code;
    if (!a.ok()) return fail(what() + ": " + a.message);
    if (!h->inst.create) return fail(what() + ": the activation filled no create callback");

    const std::size_t shown = services_->messages().size();
    LWError error = nullptr;
    void* instance = h->inst.create(h->inst.priv, Scene::idOf(item), &error);
    if (!instance) {
        std::string why = error ? error : messagesSince(*services_, shown);
        if (why.empty()) why = "create answered no instance";
        return fail(what() + ": " + why);
    }
    server.instance = instance;
    server.handler = std::move(h);
    r.ok = true;
    r.server = &server;
    return r;
}

DriverResult Driver::remove(Item& item, std::size_t index) {
    DriverResult r;
    if (index >= item.servers.size()) {
        r.message = "\"" + item.name + "\" has no server " + std::to_string(index + 1);
        return r;
    }
    AttachedServer& s = item.servers[index];
    // Must come before the erase, since the entry holds both the instance and the destroy
    // callback.
    destroyInstance(s);
    item.servers.erase(item.servers.begin() + static_cast<std::ptrdiff_t>(index));
    r.ok = true;
    r.index = index;
    return r;
}

std::vector<ItemId> Driver::removeItem(Item& item) {
    // An item of another scene is left untouched, servers included.
    if (!scene().holds(&item)) return {};
    while (!item.servers.empty()) remove(item, item.servers.size() - 1);
    // Takes the item itself, so it runs while the scene still holds it; the renumbering below
    // needs the pairs that the removal answers.
    services_->forgetItem(item);
    const std::vector<ItemId> pairs = scene().removeItem(item);
    services_->renumberItems(pairs);
    // Collected after the removal and after the services are renumbered, so only surviving
    // instances are told, and the services already use the new ids when changeID runs.
    for (auto [it, server] : liveServers()) {
        ServerHandler& h = *server->handler;
        if (h.item.changeID) h.item.changeID(server->instance, pairs.data());
    }
    return pairs;
}

// The result is a snapshot of plain pointers into the scene. It is good only while no item or
// server is added or removed, so the loops over it rely on the callbacks leaving those lists
// alone.
std::vector<std::pair<Item*, AttachedServer*>> Driver::liveServers() const {
    std::vector<std::pair<Item*, AttachedServer*>> out;
    for (const auto& itemPtr : scene().items())
        for (AttachedServer& s : itemPtr->servers)
            if (s.instance && s.handler) out.emplace_back(itemPtr.get(), &s);
    return out;
}

std::vector<std::string> Driver::announceTime(int frame, double time) {
    // Scene time and service records are brought up to date before the first newTime, because an
    // instance may read them from inside that callback.
    scene().setTime(time);
    services_->refreshRecords();
    std::vector<std::string> errors;
    for (auto [item, server] : liveServers()) {
        ServerHandler& h = *server->handler;
        if (!h.rend.newTime) continue;
        // An error is noted and the walk goes on, so one failing instance does not keep the others
        // from hearing the time.
        if (LWError e = h.rend.newTime(server->instance, frame, time)) errors.push_back(describe(*item, *server) + ": " + e);
    }
    return errors;
}

std::vector<std::string> Driver::goToFrame(int frame) {
    // Set first so that scene().time() on the next line is the time of this frame; announceTime
    // then goes through setTime, which is why the frame is set once more afterwards.
    scene().setFrame(frame);
    std::vector<std::string> errors = announceTime(frame, scene().time());
    scene().setFrame(frame);  // the frame itself, not only its time
    draw();
    return errors;
}

void Driver::draw() {
    for (auto [item, server] : liveServers()) {
        ServerHandler& h = *server->handler;
        if (!h.isCustomObject() || !h.custom.evaluate) continue;
        for (int view : kDrawViews) {
            // The instance may be destroyed by nothing here, but a factory may look at the
            // server; it is read afresh per view.
            const LWCustomObjAccess* access = factory_ ? factory_(*item, *server, view) : nullptr;
            // Made afresh for each view because the record carries the view type, which evaluate
            // can read even when the drawing goes nowhere.
            const LWCustomObjAccess discard = DiscardAccess::make(view);
            h.custom.evaluate(server->instance, access ? access : &discard);
        }
    }
}

std::vector<std::string> Driver::play(int first, int last, const std::function<bool(int)>& afterFrame) {
    std::vector<std::string> errors;
    for (int f = first; f <= last; ++f) {
        auto e = goToFrame(f);
        errors.insert(errors.end(), e.begin(), e.end());
        // Errors do not stop the run, only afterFrame does. For play(3, 5) with afterFrame
        // answering false at 4, frames 3 and 4 are shown and 5 is not.
        if (afterFrame && !afterFrame(f)) break;
    }
    return errors;
}

std::vector<std::string> Driver::init(int mode) {
    std::vector<std::string> errors;
    for (auto [item, server] : liveServers()) {
        ServerHandler& h = *server->handler;
        if (!h.rend.init) continue;
        if (LWError e = h.rend.init(server->instance, mode)) errors.push_back(describe(*item, *server) + ": " + e);
    }
    return errors;
}

void Driver::cleanup() {
    for (auto [item, server] : liveServers()) {
        ServerHandler& h = *server->handler;
        if (h.rend.cleanup) h.rend.cleanup(server->instance);
    }
}

InterfaceResult Driver::openInterface(Item& item, std::size_t index) {
    InterfaceResult out;
    DriverResult& r = out.result;
    r.index = index;
    if (index >= item.servers.size()) {
        r.message = "\"" + item.name + "\" has no server " + std::to_string(index + 1);
        return out;
    }
    AttachedServer& server = item.servers[index];
    r.server = &server;
    if (!server.instance || !server.handler) {
        r.message = describe(item, server) + ": no instance to show a panel for";
        return out;
    }
    ServerHandler& h = *server.handler;
    // The activation fills a local record that is copied to the handler only on success, so a
    // refusal leaves the interface from an earlier call in place.
    LWInterface ui{};
    // Set before the activation, which needs to know the instance the panel is for.
    ui.inst = server.instance;
    const std::string interfaceClass = interfaceClassOf(server.className);
    const Activation a = module_->activate(interfaceClass, server.name, kInterfaceVersion, global_, &ui);
    r.code = a.code;
    if (!a.ok()) {
        r.message = describe(item, server) + ": " + a.message;
        return out;
    }
    h.ui = ui;
    h.hasInterface = true;
    out.panel = ui.panel;
    r.ok = true;
    return out;
}

bool Driver::saveBlock(const AttachedServer& server, std::string& block, std::string* error) const {
    if (!server.instance || !server.handler || !server.handler->inst.save) {
        if (error) *error = server.className + " \"" + server.name + "\": no instance to save";
        return false;
    }
    MemorySaveState state(LWIO_ASCII);
    if (LWError e = server.handler->inst.save(server.instance, state.state())) {
        if (error) *error = server.className + " \"" + server.name + "\": " + e;
        return false;
    }
    // Reached only after save succeeded; on either failure the caller's block keeps its old text.
    block = state.text();
    return true;
}

bool Driver::loadBlock(AttachedServer& server, const std::string& block, std::string* error) const {
    if (!server.instance || !server.handler || !server.handler->inst.load) {
        if (error) *error = server.className + " \"" + server.name + "\": no instance to load into";
        return false;
    }
    MemoryLoadState state(block, LWIO_ASCII);
    if (LWError e = server.handler->inst.load(server.instance, state.state())) {
        if (error) *error = server.className + " \"" + server.name + "\": " + e;
        return false;
    }
    return true;
}

DriverResult Driver::runGeneric(const std::string& name) {
    DriverResult r;
    // Stays set after this function returns, so a command function the module kept still works
    // until another driver runs a generic or this one is destroyed.
    gCommandTarget = this;
    // The command function reads the name from the driver when it is called, so a command issued
    // later is listed under the generic run last.
    currentGeneric_ = name;
    LWLayoutGeneric generic{};
    // evaluate is a plain function pointer and its lambda can capture nothing; the driver travels
    // through data. A stale pointer is only compared with gCommandTarget, not followed.
    generic.data = this;
    generic.evaluate = [](void* data, const char* command) -> int {
        auto* d = static_cast<Driver*>(data);
        // A module may keep the function past the driver's life: only the live driver answers.
        if (!d || d != gCommandTarget || !command) return 0;
        d->commands_.push_back({d->currentGeneric_, command});
        return d->commandHook ? d->commandHook(command) : 0;
    };
    const Activation a = module_->activate(LWLAYOUTGENERIC_CLASS, name, kLayoutGenericVersion, global_, &generic);
    r.code = a.code;
    r.ok = a.ok();
    if (!r.ok) r.message = a.message;
    return r;
}

}  // namespace veltra::host
