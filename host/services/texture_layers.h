#pragma once
// Texture layers on the surfaces of object items: "object X's surface carries the texture
// instance T". Each layer holds the handler records its server's activation filled and the one
// instance made for it, and drives that instance through the life the host gives a texture:
// create, load or save its scene block, init for rendering, a new time per frame, evaluate per
// shading point, cleanup, destroy. The panel is the server's "TextureInterface" activated with
// the layer's instance.
//
// Host choices:
// - layers are kept in the order they were added; an object may carry several (on one or more
//   surfaces); the renderer treats an object carrying any layer as a volume;
// - a layer's volume is its own world-space box when one is set, otherwise the bounds of the
//   object's mesh at the time rendered; an object without mesh and without box gives none;
// - create gets the layer record as its context and priv stays null;
// - destroying the collection (or remove) destroys the instances through the module, so it must
//   go before the module is unloaded.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/model/scene.h"
#include "host/services/texture_services.h"
#include "module/host_interface.h"

namespace veltra::host {

// An axis-aligned box in world coordinates (scene units).
struct Box {
    Vec3 min;
    Vec3 max;
    bool valid() const { return min.x <= max.x && min.y <= max.y && min.z <= max.z; }
    bool contains(const Vec3& p) const {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
    }
};

struct TextureLayer {
    Item* object = nullptr;
    std::string surface = "Default";
    std::string server;  // "VeltraOpacity"
    std::unique_ptr<TextureHandlerRecords> records;
    LWInstance instance = nullptr;
    // The world-space box to march instead of the object's mesh bounds.
    std::optional<Box> volume;
    // The colour the access is pre-filled with before a colour evaluation (0..1): what the gas
    // shows where the texture gives no colour of its own.
    std::array<double, 3> color{1.0, 1.0, 1.0};

    // The texture's flag bits (0 without a flags callback).
    unsigned flags() const;
    bool answersColor() const { return (flags() & LWTXTRF_COLOR) != 0; }
    // The handler's evaluate on this instance; 0 without one.
    double evaluate(LWTextureAccess& access) const;
};

class SurfaceTextures {
public:
    explicit SurfaceTextures(TextureServers servers = {}) : servers_(std::move(servers)) {}
    ~SurfaceTextures();
    SurfaceTextures(const SurfaceTextures&) = delete;
    SurfaceTextures& operator=(const SurfaceTextures&) = delete;

    // Activates the handler `server` and creates one instance for a new layer on the object's
    // surface. Null with *error set (naming the object and the server) when the activation or
    // create refused.
    TextureLayer* add(Item& object, const std::string& server, std::string* error,
                      const std::string& surface = "Default");
    // A layer over handler records already filled (a texture of the host's own, a test's fake):
    // the instance is made with the records' create. Null with *error set when create refused.
    TextureLayer* adopt(Item& object, std::unique_ptr<TextureHandlerRecords> records, const std::string& server,
                        std::string* error, const std::string& surface = "Default");
    // Destroys the layer's instance and drops it; false for a layer not held here.
    bool remove(TextureLayer* layer);

    const std::vector<std::unique_ptr<TextureLayer>>& layers() const { return layers_; }
    std::vector<TextureLayer*> layersOn(const Item& object) const;
    bool isTextured(const Item& object) const;

    // ---- scene blocks ----
    // The instance's save / load through any state; answers the error text the instance gave
    // (empty when none).
    std::string save(const TextureLayer& layer, const LWSaveState& state) const;
    std::string load(TextureLayer& layer, const LWLoadState& state) const;
    // Through a text state, as the scene file keeps it.
    std::string saveBlock(const TextureLayer& layer, std::string& block) const;
    std::string loadBlock(TextureLayer& layer, const std::string& block) const;

    // ---- the panel ----
    // Activates the layer's "TextureInterface" with ui.inst = the layer's instance; the
    // interface record the module filled is kept on the collection, and its panel is closed
    // before the layer's instance is destroyed. Null panel and *error set when the activation
    // refused (a module storing no panel is not an error).
    LWXPanelID openInterface(const TextureLayer& layer, std::string* error);

    // ---- rendering ----
    // init(mode) / newTime(frame, time) of every layer in order; the error texts, each naming
    // the object and the server.
    std::vector<std::string> init(int mode);
    std::vector<std::string> newTime(int frame, double time);
    void cleanup();

private:
    TextureLayer* created(std::unique_ptr<TextureLayer> layer, std::string* error);
    std::string describe(const TextureLayer& layer) const;
    // Closes the layer's panels, then destroys its instance.
    void release(TextureLayer& layer);

    struct OpenInterface {
        const TextureLayer* layer;
        LWInterface ui;
    };
    TextureServers servers_;
    std::vector<std::unique_ptr<TextureLayer>> layers_;
    std::vector<OpenInterface> interfaces_;
};

}  // namespace veltra::host
