#include "emitter/gradient_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "emitter/emitter_panel.h"
#include "module/host_services.h"
#include "module/progress_monitor.h"
#include "records/color_gradient.h"
#include "records/object_instance.h"

namespace veltra {

namespace {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
// The selected key's markers: (0, 0.9, 0) as bytes.
constexpr Rgb kSelectedGreen{0, 229, 0};

// A colour component 0..1 as a pixel byte: × 255 truncated toward zero. Components outside
// 0..1 (the last key's colour is evaluated unclamped) are held to the byte range.
int pixelByte(double component) {
    if (!(component > 0.0)) return 0;  // NaN too
    if (component >= 1.0) return 255;
    return static_cast<int>(component * 255.0);
}

Rgb pixelColor(double red, double green, double blue) {
    return {pixelByte(red), pixelByte(green), pixelByte(blue)};
}

// Pixel painting clipped to the preview; the host clips too, but a pixel outside the strip
// must never reach another control.
class PreviewPainter {
public:
    PreviewPainter(const LWXPDrawFuncs& draw, LWXPDrAreaID area, int width, int height)
        : draw_(draw), area_(area), width_(width), height_(height) {}

    void pixel(const Rgb& c, int x, int y) const {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        draw_.drawRGBPixel(area_, c.r, c.g, c.b, x, y);
    }
    // Columns x0..x1 of row y.
    void row(const Rgb& c, int x0, int x1, int y) const {
        for (int x = x0; x <= x1; ++x) pixel(c, x, y);
    }
    // Rows y0..y1 of column x.
    void column(const Rgb& c, int x, int y0, int y1) const {
        for (int y = y0; y <= y1; ++y) pixel(c, x, y);
    }

    int width() const { return width_; }
    int height() const { return height_; }

private:
    const LWXPDrawFuncs& draw_;
    LWXPDrAreaID area_;
    int width_;
    int height_;
};

// The three shapes of one key at column x: the top marker (a downward arrow head outlined in
// white), the bottom marker (a square outlined in white) and the key line between them with a
// white pixel column on each side.
void drawKeyShapes(const PreviewPainter& p, int x, const Rgb& k) {
    const int h = p.height();
    // Top marker, narrowing from 9 pixels wide in rows 1-2 to 1 pixel in row 9.
    p.row(k, x - 4, x + 4, 1);
    p.row(k, x - 4, x + 4, 2);
    p.row(k, x - 3, x + 3, 3);
    p.row(k, x - 3, x + 3, 4);
    p.row(k, x - 2, x + 2, 5);
    p.row(k, x - 2, x + 2, 6);
    p.row(k, x - 1, x + 1, 7);
    p.row(k, x - 1, x + 1, 8);
    p.pixel(k, x, 9);
    p.row(kWhite, x - 5, x + 5, 0);
    for (int half = 5, y = 1; half >= 1; --half, y += 2) {
        p.pixel(kWhite, x - half, y);
        p.pixel(kWhite, x + half, y);
        p.pixel(kWhite, x - half, y + 1);
        p.pixel(kWhite, x + half, y + 1);
    }
    p.pixel(kWhite, x, 10);

    // Bottom marker: rows h-9..h-1, columns x-4..x+4, with a white frame.
    for (int y = h - 9; y <= h - 1; ++y) p.row(k, x - 4, x + 4, y);
    p.row(kWhite, x - 4, x + 4, h - 1);
    p.row(kWhite, x - 4, x + 4, h - 9);
    p.column(kWhite, x - 4, h - 9, h - 1);
    p.column(kWhite, x + 4, h - 9, h - 1);

    // Key line.
    p.column(k, x, 11, h - 10);
    p.column(kWhite, x - 1, 11, h - 10);
    p.column(kWhite, x + 1, 11, h - 10);
}

int keyColumn(const ColorKey& key, int width) {
    return static_cast<int>(static_cast<double>(width) * key.age);
}

ObjectInstance* instanceOf(LWXPanelID panel) {
    const LWXPanelFuncs* xp = hostServices.panelFuncs;
    if (!panel || !xp || !xp->getData) return nullptr;
    return static_cast<ObjectInstance*>(xp->getData(panel, 0));
}

void refreshPanel(LWXPanelID panel) {
    const LWXPanelFuncs* xp = hostServices.panelFuncs;
    if (panel && xp && xp->viewRefresh) xp->viewRefresh(panel);
}

// Makes `instance` the panel's user data again (what the callbacks read it from).
void rebindPanel(ObjectInstance& instance, LWXPanelID panel) {
    const LWXPanelFuncs* xp = hostServices.panelFuncs;
    if (panel && xp && xp->setData) xp->setData(panel, 0, &instance);
}

void showAgeSlider(ObjectInstance& instance, LWXPanelID panel) {
    const LWXPanelFuncs* xp = hostServices.panelFuncs;
    if (panel && xp && xp->formSet) xp->formSet(panel, emitter_panel_id::age, &instance.ageSlider);
}

void selectKeyAge(ObjectInstance& instance, double age) {
    instance.keyAge = age;
    instance.ageSlider = static_cast<std::int32_t>(age * 1000.0);
}

}  // namespace

void drawPreview(const ObjectInstance* instance, LWXPDrAreaID area, int width, int height) noexcept {
    emitterPanelState.previewWidth = width;
    emitterPanelState.previewHeight = height;
    const LWXPanelFuncs* xp = hostServices.panelFuncs;
    if (!area || !instance || !xp || !xp->drawf || !xp->drawf->drawRGBPixel) return;
    if (width <= 0 || height <= 0) return;
    try {
        const PreviewPainter p(*xp->drawf, area, width, height);
        const auto mixing = static_cast<ColorMixing>(instance->colorMixing);
        const ColorKey* start = instance->gradient.get();

        // 1. The gradient as the particles take it, column by column.
        for (int x = 0; x < width; ++x) {
            const std::unique_ptr<Vector3> c = evaluateColumn(start, x, width, mixing);
            const Rgb rgb = c ? pixelColor(c->x, c->y, c->z) : kBlack;
            p.column(rgb, x, kPreviewTopBand, height - 1 - kPreviewBottomBand);
        }
        // 2. The black bands that carry the markers.
        for (int x = 0; x < width; ++x) {
            p.column(kBlack, x, 0, kPreviewTopBand);
            p.column(kBlack, x, height - 1 - kPreviewBottomBand, height - 1);
        }
        // 3. Every key in its own colour, then 4. the selected key again in green.
        for (const ColorKey* k = start; k; k = k->next.get()) {
            drawKeyShapes(p, keyColumn(*k, width), pixelColor(k->red, k->green, k->blue));
        }
        if (const ColorKey* selected = keyAt(start, instance->selectedKey)) {
            drawKeyShapes(p, keyColumn(*selected, width), kSelectedGreen);
        }
    } catch (...) {
        // Out of memory while evaluating: the strip stays partly drawn.
    }
}

void previewClicked(ObjectInstance& instance, LWXPanelID panel, int x, int y) noexcept {
    const int width = emitterPanelState.previewWidth;
    const int height = emitterPanelState.previewHeight;
    // Nothing was shown yet: no size to turn the pixel into an age.
    if (width <= 0) return;

    instance.useColorGradient = 1;
    const int column = std::clamp(x, 0, width);
    const double age = static_cast<double>(column) / static_cast<double>(width);

    if (y < kPreviewTopBand) {
        if (addKeyAt(instance, panel, age)) {
            selectKeyAge(instance, age);
            showAgeSlider(instance, panel);
            refreshPanel(panel);
        }
    } else if (y > height - kPreviewBottomBand) {
        ColorKey* key = keyAt(instance.gradient.get(), nearestKeyIndex(instance.gradient.get(), age));
        // Compared in pixels: the same rule as |key age - age| < 6 / width, without the
        // rounding of the divisions deciding a click exactly 6 pixels away.
        if (key && std::fabs(key->age * width - column) < kMarkerHitDistance) {
            removeKey(instance, panel, key);
        }
    } else {
        instance.selectedKey = nearestKeyIndex(instance.gradient.get(), age);
        refreshPanel(panel);
        loadSelectedKey(instance, panel);
    }
}

void loadSelectedKey(ObjectInstance& instance, LWXPanelID panel) noexcept {
    const ColorKey* key = keyAt(instance.gradient.get(), instance.selectedKey);
    if (!key) return;
    selectKeyAge(instance, key->age);
    instance.keyColor = {key->red, key->green, key->blue};
    rebindPanel(instance, panel);
    refreshPanel(panel);
    tellHostInstanceChanged(&instance);
}

bool addKeyAt(ObjectInstance& instance, LWXPanelID panel, double age) noexcept {
    ColorKey* key = nullptr;
    try {
        if (!instance.gradient) instance.gradient = std::make_unique<ColorKey>();
        key = instance.gradient->addKey(age);
    } catch (...) {
        return false;
    }
    if (!key) {
        showError("Color with the same age already exist");
        return false;
    }
    key->red = instance.keyColor[0];
    key->green = instance.keyColor[1];
    key->blue = instance.keyColor[2];
    instance.selectedKey = key->indexOf();
    refreshPanel(panel);
    markEmitterColorsDirty(instance);
    tellHostInstanceChanged(&instance);
    return true;
}

bool removeKey(ObjectInstance& instance, LWXPanelID panel, ColorKey* key) noexcept {
    if (!key) return false;
    if (!key->prev) {
        showError("You cannot remove starting color");
        return false;
    }
    removeKey(key);
    instance.selectedKey = 0;
    loadSelectedKey(instance, panel);
    markEmitterColorsDirty(instance);
    tellHostInstanceChanged(&instance);
    return true;
}

void applyKeyEdit(ObjectInstance& instance, LWXPanelID panel) noexcept {
    ColorKey* key = keyAt(instance.gradient.get(), instance.selectedKey);
    if (!key) return;
    key->red = instance.keyColor[0];
    key->green = instance.keyColor[1];
    key->blue = instance.keyColor[2];
    if (!key->prev) {
        // The starting key is pinned at age 0: only its colour can change.
        selectKeyAge(instance, 0.0);
    } else {
        key->setAge(instance.keyAge);
        instance.selectedKey = key->indexOf();
    }
    markEmitterColorsDirty(instance);
    refreshPanel(panel);
}

void clearGradient(ObjectInstance& instance, LWXPanelID panel) noexcept {
    try {
        instance.gradient = std::make_unique<ColorKey>();
    } catch (...) {
        // Keep the old gradient rather than leave the emitter without one.
        return;
    }
    instance.selectedKey = 0;
    instance.keyColor = {0.0, 0.0, 0.0};
    instance.keyAge = 0.0;
    instance.ageSlider = 0;
    refreshPanel(panel);
    rebindPanel(instance, panel);
    tellHostInstanceChanged(&instance);
    markEmitterColorsDirty(instance);
}

void gradientPreviewDraw(LWXPanelID panel, unsigned int, LWXPDrAreaID area, int width,
                         int height) noexcept {
    drawPreview(instanceOf(panel), area, width, height);
}

void gradientPreviewMouse(LWXPanelID panel, unsigned int, int x, int y) noexcept {
    if (ObjectInstance* instance = instanceOf(panel)) previewClicked(*instance, panel, x, y);
}

void clearGradientButton(LWXPanelID panel, unsigned int) noexcept {
    if (ObjectInstance* instance = instanceOf(panel)) clearGradient(*instance, panel);
}

}  // namespace veltra
