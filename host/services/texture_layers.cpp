/*
 * Takes texture instances from a server's activation to their destruction, calling the module
 * through the callbacks in each layer's records. Adding a layer activates the handler into fresh
 * records, creates the instance, and puts the layer in the list only once both have succeeded.
 * Saving, loading, rendering and panels then work on that instance, and a callback the server left
 * out counts as nothing to do. Removal and the destructor share one release step, which needs the
 * layer and its records still alive. Errors come back as text naming the server and the object.
 */
#include "host/services/texture_layers.h"

#include <algorithm>

#include "host/services/states.h"

namespace veltra::host {

// Without a flags callback this is 0, so answersColor() is false too.
unsigned TextureLayer::flags() const {
    if (!records || !records->handler.flags) return 0;
    return records->handler.flags(instance);
}

double TextureLayer::evaluate(LWTextureAccess& access) const {
    if (!records || !records->handler.evaluate) return 0.0;
    return records->handler.evaluate(instance, &access);
}

// Runs while the layers and their records still exist; the members are freed only after this body.
SurfaceTextures::~SurfaceTextures() {
    for (auto& layer : layers_) release(*layer);
}

// The panel handle is copied out first because erase ends the entry that holds it. The entry is
// gone before the panel is destroyed, and the instance goes last, since the panels were activated
// on it.
void SurfaceTextures::release(TextureLayer& layer) {
    for (auto it = interfaces_.begin(); it != interfaces_.end();) {
        if (it->layer != &layer) {
            ++it;
            continue;
        }
        const LWXPanelID panel = it->ui.panel;
        it = interfaces_.erase(it);
        if (panel && servers_.destroyPanel) servers_.destroyPanel(panel);
    }
    if (layer.instance && layer.records && layer.records->inst.destroy) layer.records->inst.destroy(layer.instance);
    layer.instance = nullptr;
}

std::string SurfaceTextures::describe(const TextureLayer& layer) const {
    return "texture \"" + layer.server + "\" on object \"" + (layer.object ? layer.object->name : "?") + "\"";
}

// The records belong to this call until adopt takes them, so a refused activation frees them and
// leaves the layer list unchanged. A null error pointer is allowed; the text is then dropped.
TextureLayer* SurfaceTextures::add(Item& object, const std::string& server, std::string* error,
                                   const std::string& surface) {
    auto records = std::make_unique<TextureHandlerRecords>();
    if (!servers_.activateHandler) {
        if (error) *error = "texture \"" + server + "\" on object \"" + object.name + "\": no texture servers";
        return nullptr;
    }
    const std::string refused = servers_.activateHandler(server, *records);
    if (!refused.empty()) {
        if (error) *error = "texture \"" + server + "\" on object \"" + object.name + "\": " + refused;
        return nullptr;
    }
    return adopt(object, std::move(records), server, error, surface);
}

TextureLayer* SurfaceTextures::adopt(Item& object, std::unique_ptr<TextureHandlerRecords> records,
                                     const std::string& server, std::string* error, const std::string& surface) {
    auto layer = std::make_unique<TextureLayer>();
    // These fields are filled before created runs, because the module's create receives the layer
    // as its context.
    layer->object = &object;
    layer->surface = surface;
    layer->server = server;
    layer->records = std::move(records);
    return created(std::move(layer), error);
}

// The layer is on the heap, so the address handed to create stays the same when the pointer moves
// into the list and when the list grows.
TextureLayer* SurfaceTextures::created(std::unique_ptr<TextureLayer> layer, std::string* error) {
    LWInstanceFuncs* inst = layer->records ? &layer->records->inst : nullptr;
    if (!inst || !inst->create) {
        if (error) *error = describe(*layer) + ": the server installed no create";
        return nullptr;
    }
    LWError refused = nullptr;
    layer->instance = inst->create(inst->priv, layer.get(), &refused);
    // A null instance alone decides failure; an error text that comes with an instance is ignored.
    if (!layer->instance) {
        if (error) *error = describe(*layer) + ": create failed" + (refused ? std::string(": ") + refused : "");
        return nullptr;
    }
    layers_.push_back(std::move(layer));
    return layers_.back().get();
}

bool SurfaceTextures::remove(TextureLayer* layer) {
    // Matches by address without dereferencing the argument, so null simply gives false.
    auto it = std::find_if(layers_.begin(), layers_.end(), [layer](const auto& p) { return p.get() == layer; });
    if (it == layers_.end()) return false;
    release(**it);
    layers_.erase(it);
    return true;
}

std::vector<TextureLayer*> SurfaceTextures::layersOn(const Item& object) const {
    std::vector<TextureLayer*> out;
    for (const auto& layer : layers_)
        if (layer->object == &object) out.push_back(layer.get());
    return out;
}

bool SurfaceTextures::isTextured(const Item& object) const {
    return std::any_of(layers_.begin(), layers_.end(), [&](const auto& l) { return l->object == &object; });
}

std::string SurfaceTextures::save(const TextureLayer& layer, const LWSaveState& state) const {
    if (!layer.records || !layer.records->inst.save) return "";
    const LWError e = layer.records->inst.save(layer.instance, &state);
    return e ? describe(layer) + ": " + e : "";
}

std::string SurfaceTextures::load(TextureLayer& layer, const LWLoadState& state) const {
    if (!layer.records || !layer.records->inst.load) return "";
    const LWError e = layer.records->inst.load(layer.instance, &state);
    return e ? describe(layer) + ": " + e : "";
}

// On an error the caller's block keeps its previous content.
std::string SurfaceTextures::saveBlock(const TextureLayer& layer, std::string& block) const {
    MemorySaveState state(LWIO_ASCII);
    std::string e = save(layer, *state.state());
    if (e.empty()) block = state.text();
    return e;
}

std::string SurfaceTextures::loadBlock(TextureLayer& layer, const std::string& block) const {
    MemoryLoadState state(block, LWIO_ASCII);
    return load(layer, *state.state());
}

// A null result has two meanings: with error set the activation was refused, otherwise the module
// stored no panel. Each successful call adds its own entry, even without a panel, and release goes
// through them all.
LWXPanelID SurfaceTextures::openInterface(const TextureLayer& layer, std::string* error) {
    if (!servers_.activateInterface) {
        if (error) *error = describe(layer) + ": no texture interfaces";
        return nullptr;
    }
    LWInterface ui{};
    ui.inst = layer.instance;
    const std::string refused = servers_.activateInterface(layer.server, ui);
    if (!refused.empty()) {
        if (error) *error = describe(layer) + ": " + refused;
        return nullptr;
    }
    interfaces_.push_back({&layer, ui});
    return ui.panel;
}

// A failing layer does not stop the ones after it. The records are used unchecked because created
// lets no layer into the list without them.
std::vector<std::string> SurfaceTextures::init(int mode) {
    std::vector<std::string> errors;
    for (const auto& layer : layers_) {
        if (!layer->records->rend.init) continue;
        if (const LWError e = layer->records->rend.init(layer->instance, mode)) errors.push_back(describe(*layer) + ": " + e);
    }
    return errors;
}

std::vector<std::string> SurfaceTextures::newTime(int frame, double time) {
    std::vector<std::string> errors;
    for (const auto& layer : layers_) {
        if (!layer->records->rend.newTime) continue;
        if (const LWError e = layer->records->rend.newTime(layer->instance, frame, time))
            errors.push_back(describe(*layer) + ": " + e);
    }
    return errors;
}

// Instances stay alive and the layers stay in the list; destruction is left to release.
void SurfaceTextures::cleanup() {
    for (const auto& layer : layers_)
        if (layer->records->rend.cleanup) layer->records->rend.cleanup(layer->instance);
}

}  // namespace veltra::host
