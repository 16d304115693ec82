#pragma once
// The emitter's presets on the host's preset shelf. The shelf stores, lists and shows the
// presets itself; the module gives it the data (the emitter's scene block, written and read
// by saveEmitter and loadEmitter) and a 128 × 128 picture of each preset.
//
// Two kinds of preset:
// - a full preset ("Add preset"): the whole block, pictured by a front view of the emitter's
//   particles at the frame of the last emitter new time;
// - a gradient preset ("Add Gradient to Presets"): only the colour gradient and its three
//   switches (the block with gradientOnlySave 1), pictured by the gradient as a strip.
// The flag travels inside the block, so a gradient preset applies as a gradient whatever the
// emitter's flag is when it is applied. Applying any preset switches "Use Color Gradient" on;
// applying a full one also switches the simulation off, as loading a scene does.
//
// Every emitter subscribes at its creation and cancels at its destruction; presets applied
// from the shelf go to the emitter whose "Presets" button made itself the shelf's context.

#include <memory>

#include "module/host_interface.h"

namespace veltra {

class ObjectInstance;

// The subscription of every emitter: name, sub-name, flags (presets go through binary states).
inline constexpr const char* kShelfName = "MasterHandler";
inline constexpr const char* kShelfSubName = "Veltra";
inline constexpr int kShelfFlags = LWSHELF_BINARY;  // 4
// Side of every preset picture, pixels.
inline constexpr int kPresetPictureSize = 128;

// Subscribes the emitter to the shelf with the callbacks below and the instance as their user
// data, keeping the subscription in shelfClient. Without the shelf service the emitter simply
// has no presets (shelfClient stays null).
void subscribePresetShelf(ObjectInstance& instance) noexcept;
// Cancels the subscription, if any, and clears shelfClient.
void unsubscribePresetShelf(ObjectInstance& instance) noexcept;

// The shelf's callbacks; `instance` is the subscribing ObjectInstance.
// load-ok: every preset may be applied, always 1.
int presetLoadOk(void* instance) noexcept;
// load: the block as a scene load reads it (a refusal of older data is not reported), then
// "Use Color Gradient" on and the open emitter panel refreshed so that it shows the preset.
void presetLoad(void* instance, const LWLoadState* state) noexcept;
// save: the block with gradientOnlySave as the button that asked for the preset set it.
void presetSave(void* instance, const LWSaveState* state) noexcept;

// A host picture, released through the image service that made it.
struct PictureRelease {
    const LWImageUtil* images = nullptr;
    void operator()(st_LWImage* picture) const noexcept {
        if (picture && images && images->destroy) images->destroy(picture);
    }
};
using Picture = std::unique_ptr<st_LWImage, PictureRelease>;

// The gradient as a horizontal strip `width` × `height` (float RGB): column x shows the
// gradient at age x / width with the emitter's colour mixing, the same in every row. Null when
// the emitter has no gradient, the image service is missing or cannot make the picture.
Picture gradientPicture(const ObjectInstance& instance, int width, int height) noexcept;

// A front view (x to the right, y up) of the emitter's particles at the frame of the last
// emitter new time, over the particles of the frame before, on black. The shown frame's
// particles fix the scale: the larger of their x and y extents fills the picture, from their
// smallest x (left) and smallest y (bottom). Particles take their own colour while "Use Color
// Gradient" is on, otherwise green (0.7 for the shown frame, 0.9 for the frame before).
//
// The far edges of that box (largest x, smallest y) map one pixel past the picture and are
// drawn in its last column and row; a particle of the frame before that lies outside the box,
// or any particle without a finite position, is not drawn. When every particle of the shown
// frame shares one position (one particle, say) there is no scale: they are drawn in the
// bottom-left pixel, and particles of the frame before elsewhere are not drawn.
//
// Null when there is no frame chain, no node for that frame, no particle of the emitter in it,
// no image service, or the picture cannot be made.
Picture particlePicture(const ObjectInstance& instance, int width, int height) noexcept;

// The panel's preset buttons, on the emitter the panel edits. Nothing without a subscription.
// "Presets": opens the shelf window and makes this emitter the shelf's context, or closes the
// window when it is open.
void togglePresetShelf(ObjectInstance& instance) noexcept;
// "Add preset": opens the shelf when closed and adds a full preset pictured by particlePicture.
// Before any frame of the emitter was computed there is no picture and nothing is added.
void addFullPreset(ObjectInstance& instance) noexcept;
// "Add Gradient to Presets": likewise with the gradient alone, pictured by gradientPicture.
void addGradientPreset(ObjectInstance& instance) noexcept;
// The panel's destroy notification: closes the shelf window when it is open.
void closePresetShelf(ObjectInstance& instance) noexcept;

// The same three buttons as panel button callbacks: the emitter is the panel's user data.
void presetsButton(LWXPanelID panel, unsigned int controlId) noexcept;
void addPresetButton(LWXPanelID panel, unsigned int controlId) noexcept;
void addGradientPresetButton(LWXPanelID panel, unsigned int controlId) noexcept;

}  // namespace veltra
