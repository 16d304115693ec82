#pragma once
// The colour gradient editor of the emitter panel's "Color" tab. The preview strip shows the
// gradient as it colours the particles (column x is the colour at age x / width), one marker
// per key and the selected key in green. Clicks on the strip edit the gradient:
//   - the top band (y < 11) adds a key at the clicked age in the current "Color";
//   - the bottom band (y > height - 11) removes the key whose marker is under the click (less
//     than 6 pixels from the key's column), never the starting key;
//   - anything in between selects the nearest key, whose colour and age the "Color" control and
//     the "Age" slider then edit.
// Every edit marks the emitter's particle colours in the cached frames for recomputation, so
// the viewport shows the new colours without simulating again.
//
// Each operation works on one emitter instance and the panel showing it (null: no panel to
// refresh). The panel callbacks take the instance from the panel's user data.

#include "module/host_interface.h"

namespace veltra {

class ColorKey;
class ObjectInstance;

// Preview geometry, pixels: the black bands above and below the gradient and the half width
// within which a bottom-band click hits a key's marker.
inline constexpr int kPreviewTopBand = 11;
inline constexpr int kPreviewBottomBand = 11;
inline constexpr int kMarkerHitDistance = 6;

// Paints the preview, width × height pixels, through the host's drawRGBPixel, and remembers the
// size for the click callback. Without an area, an instance or the drawing functions it only
// remembers the size. Pixels outside the area are not drawn.
void drawPreview(const ObjectInstance* instance, LWXPDrAreaID area, int width, int height) noexcept;

// A click at pixel (x, y) of the preview as drawn last. Before the preview has been drawn its
// width is unknown, so the click is ignored (nothing changes). Clicks left of the strip count
// as age 0, right of it as age 1.
void previewClicked(ObjectInstance& instance, LWXPanelID panel, int x, int y) noexcept;

// keyAge and keyColor from the selected key; the panel is refreshed and the host told. Nothing
// when selectedKey names no key.
void loadSelectedKey(ObjectInstance& instance, LWXPanelID panel) noexcept;

// Adds a key at `age` in keyColor and selects it; refuses an age already present with the
// error "Color with the same age already exist" (gradient unchanged). True when added.
bool addKeyAt(ObjectInstance& instance, LWXPanelID panel, double age) noexcept;

// Removes `key` and selects the starting key; the starting key is refused with the error
// "You cannot remove starting color" (gradient unchanged). True when removed.
bool removeKey(ObjectInstance& instance, LWXPanelID panel, ColorKey* key) noexcept;

// After the "Age" slider moved: the selected key takes keyColor and moves to keyAge (the
// selection follows it); the starting key keeps age 0, so keyAge snaps back to 0.
void applyKeyEdit(ObjectInstance& instance, LWXPanelID panel) noexcept;

// "Clear gradient": a new gradient of one black starting key, selected, with keyColor black
// and keyAge 0.
void clearGradient(ObjectInstance& instance, LWXPanelID panel) noexcept;

// Host callbacks of the preview control and the "Clear gradient" button; the instance is the
// panel's user data.
void gradientPreviewDraw(LWXPanelID panel, unsigned int cid, LWXPDrAreaID area, int width,
                         int height) noexcept;
void gradientPreviewMouse(LWXPanelID panel, unsigned int cid, int x, int y) noexcept;
void clearGradientButton(LWXPanelID panel, unsigned int cid) noexcept;

}  // namespace veltra
