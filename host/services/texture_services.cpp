/*
 * Gives the module C function tables for envelopes and textures, and adapts a loaded module's
 * activation into the callbacks that texture code uses. The table functions have no object
 * parameter, so they reach the current service through one file-wide pointer that the constructor
 * sets and the destructor clears. Handles are the addresses of objects the service owns, and a
 * lookup in its lists checks them before use. A texture is activated, created and initialised in
 * one call, told of a new time when evaluation needs it, and cleaned up before it is destroyed.
 */
#include "host/services/texture_services.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/services/module_loader.h"
#include "host/services/services.h"

namespace veltra::host {
namespace {
TextureServices* gActive = nullptr;
}  // namespace

// The callbacks keep a pointer to the module and the global function, not copies of the module, so
// the module must outlive the returned servers. An empty string means the activation succeeded.
TextureServers moduleTextureServers(const Module& module, GlobalFunc* global) {
    TextureServers servers;
    const Module* m = &module;
    servers.activateHandler = [m, global](const std::string& name, TextureHandlerRecords& records) {
        const Activation a = m->activate(LWTEXTURE_HCLASS, name, LWTEXTURE_HVERSION, global, &records.handler);
        return a.ok() ? std::string() : a.message;
    };
    servers.activateInterface = [m, global](const std::string& name, LWInterface& ui) {
        const Activation a = m->activate(LWTEXTURE_ICLASS, name, LWTEXTURE_IVERSION, global, &ui);
        return a.ok() ? std::string() : a.message;
    };
    servers.destroyPanel = [global](LWXPanelID panel) {
        // The panel functions are asked for at each call, so nothing is held between calls.
        auto* panels = static_cast<const LWXPanelFuncs*>(global(LWXPANELFUNCS_GLOBAL, GFUSE_TRANSIENT));
        if (panels && panels->destroy && panel) panels->destroy(panel);
    };
    return servers;
}

// The C tables; every function reaches the active TextureServices and never throws.
struct TextureTables {
    static LWEnvelopeID envCreate(LWChanGroupID group, const char* name, int valueType) noexcept {
        if (!gActive) return nullptr;
        try {
            auto e = std::make_unique<RawEnvelope>(valueType);
            e->envelope.channelName = name ? name : "";
            e->envelope.group = group;
            gActive->envelopes_.push_back(std::move(e));
            // The envelope is on the heap, so this handle stays valid while the list grows.
            return reinterpret_cast<LWEnvelopeID>(gActive->envelopes_.back().get());
        } catch (...) {
            // An exception leaving a noexcept function would end the program, so it becomes a null
            // handle.
            return nullptr;
        }
    }
    static void envDestroy(LWEnvelopeID id) noexcept {
        if (!gActive || !id) return;
        auto& list = gActive->envelopes_;
        // Compares addresses only; an unknown handle removes nothing.
        std::erase_if(list, [id](const auto& e) { return reinterpret_cast<LWEnvelopeID>(e.get()) == id; });
    }
    static double envEvaluate(LWEnvelopeID id, LWTime time) noexcept {
        const RawEnvelope* e = gActive ? gActive->envelope(id) : nullptr;
        if (!e) return 0.0;
        // The envelope gets room for three values, but only the first is returned; it stays 0 if
        // nothing is written.
        double v[3] = {0.0, 0.0, 0.0};
        e->envelope.value(time, v);
        return v[0];
    }

    // Every failing step returns null before the texture is listed, and its records are freed with
    // it.
    static LWTextureID texCreate(int returnType, const char* name) noexcept {
        if (!gActive || !name || !gActive->servers_.activateHandler) return nullptr;
        try {
            auto t = std::make_unique<HostTexture>();
            t->name = name;
            t->returnType = returnType;
            t->records = std::make_unique<TextureHandlerRecords>();
            if (!gActive->servers_.activateHandler(t->name, *t->records).empty()) return nullptr;
            LWInstanceFuncs& inst = t->records->inst;
            if (!inst.create) return nullptr;
            LWError error = nullptr;
            // The context is null here, whereas a surface layer passes itself.
            t->instance = inst.create(inst.priv, nullptr, &error);
            if (!t->instance) return nullptr;
            // Initialised at once for rendering, which release later pairs with cleanup. What init
            // returns is not looked at.
            if (t->records->rend.init) t->records->rend.init(t->instance, LWINIT_RENDER);
            gActive->textures_.push_back(std::move(t));
            return reinterpret_cast<LWTextureID>(gActive->textures_.back().get());
        } catch (...) {
            return nullptr;
        }
    }
    // Cleanup comes before destroy because both need the live instance. Clearing the instance
    // makes a second call do nothing.
    static void release(HostTexture& t) noexcept {
        if (!t.instance) return;
        if (t.records->rend.cleanup) t.records->rend.cleanup(t.instance);
        if (t.records->inst.destroy) t.records->inst.destroy(t.instance);
        t.instance = nullptr;
    }
    static void texDestroy(LWTextureID id) noexcept {
        HostTexture* t = gActive ? gActive->texture(id) : nullptr;
        if (!t) return;
        release(*t);
        // Searched afresh after release, since the module's callbacks may have changed the list in
        // the meantime.
        std::erase_if(gActive->textures_, [t](const auto& p) { return p.get() == t; });
    }
    static double texEvaluate(LWTextureID id, LWTime time, LWTextureAccess* access) noexcept {
        HostTexture* t = gActive ? gActive->texture(id) : nullptr;
        if (!t || !access || !t->records->handler.evaluate) return 0.0;
        // Evaluations at an unchanged time share one newTime call. The timeKnown flag makes the
        // first evaluation count as a change whatever lastTime holds.
        if (!t->timeKnown || t->lastTime != time) {
            t->timeKnown = true;
            t->lastTime = time;
            if (t->records->rend.newTime) {
                const double fps = gActive->services_->scene().fps;
                // Rounds to the nearest frame: at 30 frames per second, time 0.51 gives 15.3 and
                // so frame 15, while the exact time is passed beside it.
                const auto frame = static_cast<LWFrame>(std::lround(time * fps));
                t->records->rend.newTime(t->instance, frame, time);
            }
        }
        return t->records->handler.evaluate(t->instance, access);
    }
};

namespace {
const LWEnvelopeFuncs kEnvelopeFuncs = {&TextureTables::envCreate, &TextureTables::envDestroy,
                                        &TextureTables::envEvaluate};
const LWTextureFuncs kTextureFuncs = {&TextureTables::texCreate, &TextureTables::texDestroy,
                                      &TextureTables::texEvaluate};
}  // namespace

// The newest service becomes the one the tables reach. The tables are constants of the file, so
// the pointers provided here do not depend on this object's life; the cast only fits provide's
// parameter.
TextureServices::TextureServices(Services& services, TextureServers servers)
    : services_(&services), servers_(std::move(servers)) {
    if (gActive) std::fprintf(stderr, "veltra host: a second texture service was made active; the first is replaced\n");
    gActive = this;
    services.provide(LWENVELOPEFUNCS_GLOBAL, const_cast<LWEnvelopeFuncs*>(&kEnvelopeFuncs));
    services.provide(LWTEXTUREFUNCS_GLOBAL, const_cast<LWTextureFuncs*>(&kTextureFuncs));
}

TextureServices::~TextureServices() {
    // Done while this service is still reachable, so a texture's destroy can call the tables, for
    // instance to give back its envelopes.
    destroyAll();
    // The services object is called only if it is still the active one; otherwise the pointer is
    // just compared.
    if (Services::active() == services_) {
        services_->provide(LWENVELOPEFUNCS_GLOBAL, nullptr);
        services_->provide(LWTEXTUREFUNCS_GLOBAL, nullptr);
    }
    // Leaves the pointer alone when a later service has taken over.
    if (gActive == this) gActive = nullptr;
}

TextureServices* TextureServices::active() { return gActive; }
const LWEnvelopeFuncs* TextureServices::envelopeTable() { return &kEnvelopeFuncs; }
const LWTextureFuncs* TextureServices::textureTable() { return &kTextureFuncs; }

std::vector<RawEnvelope*> TextureServices::envelopes() const {
    std::vector<RawEnvelope*> out;
    for (const auto& e : envelopes_) out.push_back(e.get());
    return out;
}

// A linear search that turns a handle into an object only after finding it in the list; null or
// unknown handles give null.
RawEnvelope* TextureServices::envelope(LWEnvelopeID id) const {
    for (const auto& e : envelopes_)
        if (id && reinterpret_cast<LWEnvelopeID>(e.get()) == id) return e.get();
    return nullptr;
}

std::vector<HostTexture*> TextureServices::textures() const {
    std::vector<HostTexture*> out;
    for (const auto& t : textures_) out.push_back(t.get());
    return out;
}

HostTexture* TextureServices::texture(LWTextureID id) const {
    for (const auto& t : textures_)
        if (id && reinterpret_cast<LWTextureID>(t.get()) == id) return t.get();
    return nullptr;
}

void TextureServices::destroyAll() {
    // A texture's destroy may reach back into the table; take the list out first.
    auto list = std::move(textures_);
    textures_.clear();
    // A texDestroy call arriving during this loop finds no entry and returns, so no texture is
    // released twice. Envelopes are not touched here.
    for (auto& t : list) TextureTables::release(*t);
}

}  // namespace veltra::host
