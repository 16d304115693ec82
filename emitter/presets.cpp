#include "emitter/presets.h"

#include <cmath>
#include <cstdint>

#include "core/vector3.h"
#include "emitter/emitter_panel.h"
#include "emitter/emitter_persistence.h"
#include "module/host_services.h"
#include "records/color_gradient.h"
#include "records/control_requests.h"
#include "records/object_instance.h"
#include "sim/particle_store.h"

namespace veltra {

namespace {

// Colours of the particles in a picture while "Use Color Gradient" is off: the frame before
// lighter, so that the shown frame stands out where both overlap.
constexpr float kPreviousFrameGreen[3] = {0.0f, 0.9f, 0.0f};
constexpr float kShownFrameGreen[3] = {0.0f, 0.7f, 0.0f};

ObjectInstance* instanceOf(LWXPanelID panel) {
    const LWXPanelFuncs* xp = hostServices.panelFuncs;
    if (!panel || !xp || !xp->getData) return nullptr;
    return static_cast<ObjectInstance*>(xp->getData(panel, 0));
}

// The shelf table when it can serve this emitter's subscription, otherwise null.
const LWShelfFuncs* shelfOf(const ObjectInstance& in) {
    const LWShelfFuncs* shelf = hostServices.shelfFuncs;
    return in.shelfClient && shelf ? shelf : nullptr;
}

bool shelfOpen(const LWShelfFuncs& shelf, LWShelfCltID client) {
    return shelf.isOpen && shelf.isOpen(client) != 0;
}

void openShelf(const LWShelfFuncs& shelf, LWShelfCltID client) {
    if (!shelfOpen(shelf, client) && shelf.open) shelf.open(client);
}

// A new float RGB picture from the image service, or null.
Picture newPicture(int width, int height) {
    const LWImageUtil* images = hostServices.imageUtil;
    if (!images || !images->create || !images->setPixel) return Picture(nullptr, {images});
    return Picture(images->create(width, height, LWIMTYP_RGBFP), PictureRelease{images});
}

// The same, every pixel black: the host's new pictures need not be.
Picture blackPicture(int width, int height) {
    Picture picture = newPicture(width, height);
    if (!picture) return picture;
    constexpr float black[3] = {0.0f, 0.0f, 0.0f};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.get_deleter().images->setPixel(picture.get(), x, y, black);
    return picture;
}

// Smallest x and y of the shown frame's particles and the larger of their two extents: the
// front view's origin (bottom left) and the length that fills the picture.
struct FrontView {
    double minX = 0.0;
    double minY = 0.0;
    double extent = 0.0;
    bool any = false;  // false when no particle has a finite position

    explicit FrontView(const ParticleBlock& block) {
        double maxX = 0.0, maxY = 0.0;
        for (std::int32_t i = 0; i < block.count; ++i) {
            const Vector3& p = block.particles[i].position;
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
            if (!any) {
                minX = maxX = p.x;
                minY = maxY = p.y;
                any = true;
                continue;
            }
            minX = std::fmin(minX, p.x);
            maxX = std::fmax(maxX, p.x);
            minY = std::fmin(minY, p.y);
            maxY = std::fmax(maxY, p.y);
        }
        extent = std::fmax(maxX - minX, maxY - minY);
    }

    // The pixel of position p in a width × height picture; false when it is not drawn. The far
    // edges (offset = extent) land one past the last column and row and are drawn in them.
    bool pixelOf(const Vector3& p, int width, int height, int& column, int& row) const {
        const double dx = p.x - minX;
        const double dy = p.y - minY;
        double u = 0.0, v = static_cast<double>(height);
        if (extent > 0.0) {
            u = width * dx / extent;
            v = height - height * dy / extent;
        } else if (dx != 0.0 || dy != 0.0) {
            return false;  // no scale: only the shared position itself can be placed
        }
        // Also refuses a non-finite position (every comparison with NaN is false).
        if (!(u >= 0.0 && u <= width && v >= 0.0 && v <= height)) return false;
        column = static_cast<int>(u);  // truncation toward zero, u >= 0
        row = static_cast<int>(v);
        if (column == width) column = width - 1;
        if (row == height) row = height - 1;
        return true;
    }
};

void plot(const LWImageUtil& images, LWImageID picture, const FrontView& view, const ParticleBlock& block,
          int width, int height, bool ownColours, const float* green) {
    for (std::int32_t i = 0; i < block.count; ++i) {
        const Particle& particle = block.particles[i];
        int column = 0, row = 0;
        if (!view.pixelOf(particle.position, width, height, column, row)) continue;
        images.setPixel(picture, column, row, ownColours ? particle.color.data() : green);
    }
}

// Adds a preset of the block with `gradientOnly` as the save will write it, pictured by
// `picture`; nothing when there is no picture. The shelf window opens first either way.
void addPreset(ObjectInstance& in, std::int32_t gradientOnly,
               Picture (*picture)(const ObjectInstance&, int, int)) {
    const LWShelfFuncs* shelf = shelfOf(in);
    if (!shelf) return;
    openShelf(*shelf, in.shelfClient);
    in.gradientOnlySave = gradientOnly;
    Picture pic = picture(in, kPresetPictureSize, kPresetPictureSize);
    // The shelf calls presetSave from inside addPreset and keeps its own copy of the picture.
    if (pic && shelf->addPreset) shelf->addPreset(in.shelfClient, pic.get(), nullptr);
}

}  // namespace

// ---- subscription and the shelf's callbacks ----

void subscribePresetShelf(ObjectInstance& in) noexcept {
    const LWShelfFuncs* shelf = hostServices.shelfFuncs;
    if (!shelf || !shelf->subscribe) return;
    in.shelfClient = shelf->subscribe(kShelfName, kShelfSubName, &in, kShelfFlags, &presetLoadOk,
                                      &presetLoad, &presetSave);
}

void unsubscribePresetShelf(ObjectInstance& in) noexcept {
    const LWShelfFuncs* shelf = hostServices.shelfFuncs;
    if (in.shelfClient && shelf && shelf->unsubscribe) shelf->unsubscribe(in.shelfClient);
    in.shelfClient = nullptr;
}

int presetLoadOk(void*) noexcept { return 1; }

void presetLoad(void* instance, const LWLoadState* state) noexcept {
    if (!instance || !state) return;
    auto& in = *static_cast<ObjectInstance*>(instance);
    (void)loadEmitter(in, *state);  // a refusal of older data is not reported
    in.useColorGradient = 1;
    // The open emitter panel reads every value again: the preset shows at once.
    const LWXPanelFuncs* xp = hostServices.panelFuncs;
    if (emitterPanelState.panel && xp && xp->viewRefresh) xp->viewRefresh(emitterPanelState.panel);
}

void presetSave(void* instance, const LWSaveState* state) noexcept {
    if (!instance || !state) return;
    (void)saveEmitter(*static_cast<ObjectInstance*>(instance), *state);
}

// ---- pictures ----

Picture gradientPicture(const ObjectInstance& in, int width, int height) noexcept {
    if (!in.gradient) return Picture(nullptr, {hostServices.imageUtil});
    try {
        Picture picture = newPicture(width, height);  // every pixel is written below
        if (!picture) return picture;
        const LWImageUtil& images = *picture.get_deleter().images;
        const auto mixing = static_cast<ColorMixing>(in.colorMixing);
        for (int x = 0; x < width; ++x) {
            const std::unique_ptr<Vector3> c = evaluateColumn(in.gradient.get(), x, width, mixing);
            const float rgb[3] = {static_cast<float>(c->x), static_cast<float>(c->y),
                                  static_cast<float>(c->z)};
            for (int y = 0; y < height; ++y) images.setPixel(picture.get(), x, y, rgb);
        }
        return picture;
    } catch (...) {
        return Picture(nullptr, {hostServices.imageUtil});  // out of memory: no picture
    }
}

Picture particlePicture(const ObjectInstance& in, int width, int height) noexcept {
    const FrameNode* head = simulationStore.frameChain.get();
    const std::int32_t frame = controlRequests.lastEmitterFrame;
    const FrameNode* shown = findFrame(head, frame);
    const ParticleBlock* block = shown ? findBlock(shown->blocks.get(), in.itemId) : nullptr;
    if (!block || block->count <= 0 || !block->particles) return Picture(nullptr, {hostServices.imageUtil});

    Picture picture = blackPicture(width, height);
    if (!picture) return picture;
    const LWImageUtil& images = *picture.get_deleter().images;
    const FrontView view(*block);
    const bool ownColours = in.useColorGradient == 1;
    // The frame before first, so that the shown frame's particles cover it.
    const FrameNode* before = frame > head->frame ? findFrame(head, frame - 1) : nullptr;
    const ParticleBlock* previous = before ? findBlock(before->blocks.get(), in.itemId) : nullptr;
    if (previous && previous->particles)
        plot(images, picture.get(), view, *previous, width, height, ownColours, kPreviousFrameGreen);
    plot(images, picture.get(), view, *block, width, height, ownColours, kShownFrameGreen);
    return picture;
}

// ---- buttons ----

void togglePresetShelf(ObjectInstance& in) noexcept {
    const LWShelfFuncs* shelf = shelfOf(in);
    if (!shelf) return;
    if (!shelfOpen(*shelf, in.shelfClient)) {
        if (shelf->open) shelf->open(in.shelfClient);
        if (shelf->setContext) shelf->setContext(in.shelfClient);
    } else if (shelf->close) {
        shelf->close(in.shelfClient);
    }
}

void addFullPreset(ObjectInstance& in) noexcept { addPreset(in, 0, &particlePicture); }

void addGradientPreset(ObjectInstance& in) noexcept { addPreset(in, 1, &gradientPicture); }

void closePresetShelf(ObjectInstance& in) noexcept {
    const LWShelfFuncs* shelf = shelfOf(in);
    if (shelf && shelf->close && shelfOpen(*shelf, in.shelfClient)) shelf->close(in.shelfClient);
}

void presetsButton(LWXPanelID panel, unsigned int) noexcept {
    if (ObjectInstance* in = instanceOf(panel)) togglePresetShelf(*in);
}

void addPresetButton(LWXPanelID panel, unsigned int) noexcept {
    if (ObjectInstance* in = instanceOf(panel)) addFullPreset(*in);
}

void addGradientPresetButton(LWXPanelID panel, unsigned int) noexcept {
    if (ObjectInstance* in = instanceOf(panel)) addGradientPreset(*in);
}

}  // namespace veltra
