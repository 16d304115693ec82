#pragma once
// The stand-in host's texture-side services: "Animation Envelopes" (raw envelopes evaluated over
// their keys) and "Texture Functions 3" (textures made by server name and evaluated through the
// texture handler that server's activation filled).
//
// Host choices the tables leave open:
// - a raw envelope holds one value: a constant while it has no keys, otherwise its keys
//   interpolated linearly and held outside them (the host's Envelope, one component); the
//   value type given at create is recorded and otherwise ignored; evaluate of an unknown
//   envelope answers 0;
// - a texture made by name is activated as a "TextureHandler" server of that name (version 5),
//   gets one instance (context null) and is put in render mode at once (init LWINIT_RENDER);
//   create answers null when the server is unknown, refuses activation or create fails. The
//   return type is recorded and otherwise ignored: the access's flags decide value or colour;
// - evaluate announces a new time to the instance whenever the time differs from the one it
//   last saw (frame = the time in frames of the scene, rounded), then calls the handler's
//   evaluate; an unknown texture, or a handler without evaluate, answers 0 and leaves the
//   access alone;
// - destroy calls cleanup and then the instance's destroy.
//
// The tables reach the one active `TextureServices` (they carry no context argument):
// constructing one makes it active and provides both tables to the services; destroying it
// withdraws them and destroys the textures still alive, so it must go before the module is
// unloaded.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/services/envelopes.h"
#include "module/host_interface.h"

namespace veltra::host {

class Module;
class Services;

// The records one texture handler activation fills; the top record points into the same
// object, so it never moves once made (keep it behind a unique_ptr).
struct TextureHandlerRecords {
    LWInstanceFuncs inst{};
    LWItemFuncs item{};
    LWRenderFuncs rend{};
    LWTextureHandler handler{};

    TextureHandlerRecords() {
        handler.inst = &inst;
        handler.item = &item;
        handler.rend = &rend;
    }
    TextureHandlerRecords(const TextureHandlerRecords&) = delete;
    TextureHandlerRecords& operator=(const TextureHandlerRecords&) = delete;
};

// Where texture servers come from. Each function answers an empty text on success, otherwise
// why the server cannot be used (which server, what the module answered).
struct TextureServers {
    // Activates the handler named `name`, filling `records`.
    std::function<std::string(const std::string& name, TextureHandlerRecords& records)> activateHandler;
    // Activates the interface named `name` for the instance in ui.inst; the module fills ui.
    std::function<std::string(const std::string& name, LWInterface& ui)> activateInterface;
    // Closes a panel an interface stored, before its instance goes (may be empty).
    std::function<void(LWXPanelID panel)> destroyPanel;
};

// The texture servers of a loaded module: "TextureHandler" version 5 and "TextureInterface"
// version 4, activated with `global`; panels are closed through the "LWXPanel" table `global`
// answers. The module must outlive the answer.
TextureServers moduleTextureServers(const Module& module, GlobalFunc* global);

// One texture made through "Texture Functions 3".
struct HostTexture {
    std::string name;
    int returnType = 0;
    std::unique_ptr<TextureHandlerRecords> records;
    LWInstance instance = nullptr;
    bool timeKnown = false;
    double lastTime = 0.0;  // the time of the last new time announced
};

// One raw envelope made through "Animation Envelopes".
struct RawEnvelope {
    explicit RawEnvelope(int type) : valueType(type), envelope(LWVP_FLOAT) {}
    int valueType;
    Envelope envelope;  // one component
};

class TextureServices {
public:
    // Provides both tables to `services`; textures are made from `servers` (none: every
    // texture create answers null).
    explicit TextureServices(Services& services, TextureServers servers = {});
    ~TextureServices();
    TextureServices(const TextureServices&) = delete;
    TextureServices& operator=(const TextureServices&) = delete;

    static TextureServices* active();
    static const LWEnvelopeFuncs* envelopeTable();
    static const LWTextureFuncs* textureTable();

    void setServers(TextureServers servers) { servers_ = std::move(servers); }

    // Envelopes the module made and has not destroyed, in creation order; null for an unknown id.
    std::vector<RawEnvelope*> envelopes() const;
    RawEnvelope* envelope(LWEnvelopeID id) const;
    // Textures alive, in creation order; null for an unknown id.
    std::vector<HostTexture*> textures() const;
    HostTexture* texture(LWTextureID id) const;

    // Destroys every texture still alive through its handler (the module must be loaded).
    void destroyAll();

private:
    friend struct TextureTables;
    Services* services_;
    TextureServers servers_;
    std::vector<std::unique_ptr<RawEnvelope>> envelopes_;
    std::vector<std::unique_ptr<HostTexture>> textures_;
};

}  // namespace veltra::host
