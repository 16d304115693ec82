#pragma once
// The emitter's panel: one host view panel bound to the emitter's ObjectInstance (the panel's
// user data and its view instance). "Enable Veltra" stands above five tabs (Particle,
// Environment, Vortex, Simulation, Color); every value is read through one get callback and
// written through one set callback. The "Color" tab's gradient preview is the gradient editor
// (emitter/gradient_editor.h).
//
// Values and the forms get answers (and set receives): int* for the "integer" values and the
// switches, double* for "float" (the percent controls), double[3] red, green, blue for the
// colour, the LWVParmID itself for the "-env" controls (the host edits the envelope, set is
// never needed for them), null for buttons and unknown ids.

#include <cstdint>
#include <span>
#include <vector>

#include "module/host_interface.h"
#include "module/panel_rows.h"

namespace veltra {

class ObjectInstance;

// Control (and value) ids of the emitter panel. A control shows the value of the same id.
namespace emitter_panel_id {
inline constexpr unsigned int enableVeltra = 0x8037;
inline constexpr unsigned int startFrame = 0x8003;
inline constexpr unsigned int endFrame = 0x8004;
inline constexpr unsigned int lifeSpan = 0x8005;
inline constexpr unsigned int birthRate = 0x8006;
inline constexpr unsigned int dissolve = 0x8007;
inline constexpr unsigned int appear = 0x8038;
inline constexpr unsigned int heatPower = 0x8009;
inline constexpr unsigned int vortexProbability = 0x800a;
inline constexpr unsigned int vortexArea = 0x800b;
inline constexpr unsigned int vectNormInfluence = 0x800c;
inline constexpr unsigned int vortexLifeSpan = 0x800d;
inline constexpr unsigned int wind = 0x800e;
inline constexpr unsigned int randomSeed = 0x800f;
inline constexpr unsigned int vortexSpin = 0x8018;
inline constexpr unsigned int heatPropagation = 0x8019;
inline constexpr unsigned int vortexRadius = 0x801a;
inline constexpr unsigned int inertia = 0x801b;
inline constexpr unsigned int moveVortexesLikeParticles = 0x801c;
inline constexpr unsigned int maxSpeed = 0x801d;
inline constexpr unsigned int areaVariation = 0x801e;
inline constexpr unsigned int lifeSpanVariation = 0x801f;
inline constexpr unsigned int spinVariation = 0x8020;
inline constexpr unsigned int presets = 0x8023;
inline constexpr unsigned int addPreset = 0x8024;
inline constexpr unsigned int bakeParticles = 0x8025;
inline constexpr unsigned int showHostParticles = 0x8026;
inline constexpr unsigned int expand = 0x8027;
inline constexpr unsigned int keyColor = 0x8028;
inline constexpr unsigned int gradientPreview = 0x802a;
inline constexpr unsigned int showColorInViewports = 0x802b;
inline constexpr unsigned int useColorGradient = 0x802c;
inline constexpr unsigned int colorMixing = 0x802d;
inline constexpr unsigned int clearGradient = 0x802e;
inline constexpr unsigned int addGradientToPresets = 0x802f;
inline constexpr unsigned int weightMap = 0x8030;
inline constexpr unsigned int showVortexes = 0x8031;
inline constexpr unsigned int showWindVectors = 0x8036;
inline constexpr unsigned int emitterVelocity = 0x8039;
inline constexpr unsigned int age = 0x8029;
inline constexpr unsigned int windObject = 0x8032;
inline constexpr unsigned int noWindObject = 0x8033;
inline constexpr unsigned int localWind = 0x803a;
inline constexpr unsigned int windPower = 0x803e;
inline constexpr unsigned int autoRange = 0x8034;
inline constexpr unsigned int autoRangeOff = 0x8035;
inline constexpr unsigned int objectSize = 0x803b;
inline constexpr unsigned int propagation = 0x803c;
inline constexpr unsigned int weightCutOff = 0x803d;
inline constexpr unsigned int pfxExport = 0x803f;

// Groups and the tab group.
inline constexpr unsigned int tabs = 0x8010;
inline constexpr unsigned int simulationGroup = 0x8011;
inline constexpr unsigned int particleGroup = 0x8012;
inline constexpr unsigned int environmentGroup = 0x8013;
inline constexpr unsigned int colorGroup = 0x8014;
inline constexpr unsigned int vortexGroup = 0x8016;
}  // namespace emitter_panel_id

// Module-wide state of the emitter panel and its gradient preview: the one emitter panel
// tracked at a time (the last one built) and the preview's size at its last drawing, which the
// click callback needs to turn a pixel into an age. The panel service table itself is
// hostServices.panelFuncs.
struct EmitterPanelState {
    LWXPanelID panel = nullptr;  // the emitter panel open now, null when none
    // Every emitter panel built and not yet destroyed: the destroy of an emitter finds the
    // panels that still name it (a host may destroy the instance before its panel).
    std::vector<LWXPanelID> openPanels;
    int previewWidth = 0;        // pixels; 0 until the preview has been drawn
    int previewHeight = 0;

    // Unit tests only: no panel, no preview drawn.
    void resetForTests() { *this = EmitterPanelState{}; }
};

inline EmitterPanelState emitterPanelState;

// What the panel's two file buttons do, "Bake Particles" (write the emitter's particle-movement
// file) and "PFX Export" (write its particle paths): both are the playback room's work, so that
// room defines this table (playback/emitter_file_buttons.cpp) and the panel calls through it
// without including the room above it. Each entry is called with the button's panel and
// control id, as the host calls a button.
struct EmitterFileButtons {
    LWXPanelBtnClickFunc* bake;
    LWXPanelBtnClickFunc* pfxExport;
};
extern const EmitterFileButtons kEmitterFileButtons;

// Builds the panel for `instance` through hostServices.panelFuncs: controls, hints, the
// instance as user data and view instance, the value descriptions with get and set. The new
// panel becomes the tracked one. Null when there is no panel service or the host cannot build
// the panel.
LWXPanelID buildEmitterPanel(ObjectInstance* instance) noexcept;

// The emitter `instance` is being destroyed: every open panel that edits it stops naming it
// (user data and view instance become null), so that its buttons, its get and set callbacks
// and its destroy notification find no instance instead of the destroyed one.
void forgetEmitterPanelsOf(const ObjectInstance& instance) noexcept;

// One row per control and value of the panel, in the order the panel shows them: the host's
// control and value tables are made from these, and get and set follow them.
using EmitterPanelRow = PanelRow<ValueAccess<ObjectInstance>>;
std::span<const EmitterPanelRow> emitterPanelRows() noexcept;

// The get and set callbacks (exposed for the host and for tests). set answers LWXPRC_FULL for
// every value it stores, LWXPRC_NONE for an unknown id, a missing instance or a missing value.
void* emitterPanelGet(void* instance, unsigned int vid) noexcept;
int emitterPanelSet(void* instance, unsigned int vid, void* value) noexcept;

// The panel's change notification (tab change, the whole-number counts, "Instance Update") and
// destroy notification (closes the presets shelf window, forgets the tracked panel).
void emitterPanelChanged(LWXPanelID panel, unsigned int cid, unsigned int vid, int event) noexcept;
void emitterPanelDestroyed(LWXPanelID panel) noexcept;

// The value a count ("Birth Rate", "Life Span", the vortex "Life Span") is written back as
// after a change: the nearest whole number, halves away from zero (12.3 keeps 12, 12.5 gives
// 13).
double wholeCount(double value) noexcept;

// "Instance Update" for an emitter instance (class "CustomObjHandler"); nothing without the
// service or without an instance.
void tellHostInstanceChanged(ObjectInstance* instance) noexcept;

// Marks the emitter's particle colours in every cached frame for recomputation; nothing while
// there is no frame chain or the instance has no item.
void markEmitterColorsDirty(const ObjectInstance& instance) noexcept;

}  // namespace veltra
