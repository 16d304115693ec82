#include "emitter/emitter_panel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "emitter/emitter_handler.h"
#include "emitter/gradient_editor.h"
#include "emitter/module_settings.h"
#include "emitter/object_instance.h"
#include "emitter/presets.h"
#include "module/host_services.h"
#include "module/servers.h"
#include "playback/particle_file.h"
#include "playback/pfx_export.h"
#include "sim/color_gradient.h"
#include "sim/particle_store.h"

namespace veltra {

namespace {

namespace id = emitter_panel_id;

// ---- controls and values ----

constexpr LWXPanelControl controls[] = {
    {id::enableVeltra, "Enable Veltra", "iBoolean"},
    {id::startFrame, "Start Frame", "integer"},
    {id::endFrame, "End Frame", "integer"},
    {id::lifeSpan, "Life Span", "float-env"},
    {id::birthRate, "Birth Rate", "float-env"},
    {id::dissolve, "Dissolve", "percent"},
    {id::appear, "Appear", "integer"},
    {id::heatPower, "Heat Power", "percent-env"},
    {id::vortexProbability, "Vortexes probability", "percent-env"},
    {id::vortexArea, "Vortex Area", "distance-env"},
    {id::vectNormInfluence, "Vect. norm. influence", "percent-env"},
    {id::vortexLifeSpan, "Life Span", "float-env"},
    {id::wind, "Wind", "float3-env"},
    {id::randomSeed, "Random Seed", "integer"},
    {id::vortexSpin, "Spin", "percent-env"},
    {id::heatPropagation, "Propagation with Heat (up)", "percent-env"},
    {id::vortexRadius, "Vortex Radius", "distance-env"},
    {id::inertia, "Inertness", "percent-env"},
    {id::moveVortexesLikeParticles, "Move Vortexes like particles", "iBoolean"},
    {id::maxSpeed, "Max Speed", "percent-env"},
    {id::areaVariation, "Area variations", "percent"},
    {id::lifeSpanVariation, "Life Span variations", "percent"},
    {id::spinVariation, "Spin variations", "percent"},
    {id::presets, "Presets", "vButton"},
    {id::addPreset, "Add preset", "vButton"},
    {id::bakeParticles, "Bake Particles", "vButton"},
    {id::showHostParticles, "Show LW Particles", "iBoolean"},
    {id::expand, "Expand particles", "percent-env"},
    {id::keyColor, "Color", "color"},
    {id::gradientPreview, "", "dThumbnail"},
    {id::showColorInViewports, "Show Color in Viewports", "iBoolean"},
    {id::useColorGradient, "Use Color Gradient", "iBoolean"},
    {id::colorMixing, "Color Mixing", "iPopChoice"},
    {id::clearGradient, "Clear gradient", "vButton"},
    {id::addGradientToPresets, "Add Gradient to Presets", "vButton"},
    {id::weightMap, "Emission WeightMap", "iPopChoice"},
    {id::showVortexes, "Show Vortexes", "iBoolean"},
    {id::showWindVectors, "Show Wind Vectors", "iBoolean"},
    {id::emitterVelocity, "Get Velocity from Emitter", "percent-env"},
    {id::age, "Age", "iSlider"},
    {id::windObject, "Wind controlled by object", "iPopChoice"},
    {id::noWindObject, "---wind obj negative---", "iBoolean"},
    {id::localWind, "Local wind", "iBoolean"},
    {id::windPower, "Manual Wind Velocity", "distance-env"},
    {id::autoRange, "Auto Range", "iBoolean"},
    {id::autoRangeOff, "---Auto Range negative---", "iBoolean"},
    {id::objectSize, "Object Size", "distance-env"},
    {id::propagation, "Propagation", "integer"},
    {id::weightCutOff, "Weight Cut off", "iBoolean"},
    {id::pfxExport, "PFX Export", "vButton"},
    {0, nullptr, nullptr},
};

// The value descriptions, in the order of the controls. The switches are declared under the
// name "integer"; a few values carry a name of their own ("Size variations", "Start color",
// the lower-case colour switches).
constexpr LWXPanelDataDesc values[] = {
    {id::enableVeltra, "integer", "integer"},
    {id::startFrame, "Start Frame", "integer"},
    {id::endFrame, "End Frame", "integer"},
    {id::lifeSpan, "Life Span", "float-env"},
    {id::birthRate, "Birth Rate", "float-env"},
    {id::dissolve, "Dissolve", "float"},
    {id::appear, "Appear", "integer"},
    {id::heatPower, "Heat Power", "percent-env"},
    {id::vortexProbability, "Vortexes probability", "percent-env"},
    {id::vortexArea, "Vortex Area", "distance-env"},
    {id::vectNormInfluence, "Vect. norm. influence", "percent-env"},
    {id::vortexLifeSpan, "Life Span", "float-env"},
    {id::wind, "Wind", "float3-env"},
    {id::randomSeed, "Random Seed", "integer"},
    {id::vortexSpin, "Spin", "percent-env"},
    {id::heatPropagation, "Propagation with Heat (up)", "percent-env"},
    {id::vortexRadius, "Vortex Radius", "distance-env"},
    {id::inertia, "Inertness", "percent-env"},
    {id::moveVortexesLikeParticles, "integer", "integer"},
    {id::maxSpeed, "Max Speed", "percent-env"},
    {id::areaVariation, "Size variations", "float"},
    {id::lifeSpanVariation, "Life Span variations", "float"},
    {id::spinVariation, "Spin variations", "float"},
    {id::presets, "Presets", "vButton"},
    {id::addPreset, "Add preset", "vButton"},
    {id::bakeParticles, "Bake Particles", "vButton"},
    {id::showHostParticles, "integer", "integer"},
    {id::expand, "Expand particles", "percent-env"},
    {id::keyColor, "Start color", "color"},
    {id::gradientPreview, "", "dThumbnail"},
    {id::showColorInViewports, "Show color in Viewports", "integer"},
    {id::useColorGradient, "Use color gradient", "integer"},
    {id::colorMixing, "Color mixing", "integer"},
    {id::clearGradient, "Clear gradient", "vButton"},
    {id::addGradientToPresets, "Add Gradient to Presets", "vButton"},
    {id::weightMap, "Emission WeightMap", "integer"},
    {id::showVortexes, "integer", "integer"},
    {id::showWindVectors, "integer", "integer"},
    {id::emitterVelocity, "Get Velocity from Emitter", "percent-env"},
    {id::age, "Age", "integer"},
    {id::windObject, "Wind controlled by object", "integer"},
    {id::noWindObject, "integer", "integer"},
    {id::localWind, "integer", "integer"},
    {id::windPower, "Manual Wind Velocity", "distance-env"},
    {id::autoRange, "integer", "integer"},
    {id::autoRangeOff, "integer", "integer"},
    {id::objectSize, "Object Size", "distance-env"},
    {id::propagation, "Propagation", "integer"},
    {id::weightCutOff, "integer", "integer"},
    {id::pfxExport, "PFX Export", "vButton"},
    {0, nullptr, nullptr},
};

// The envelope behind each "-env" control.
struct EnvelopeControl {
    unsigned int cid;
    EnvelopeIndex envelope;
};
constexpr EnvelopeControl envelopeControls[] = {
    {id::birthRate, EnvelopeIndex::birthRate},
    {id::lifeSpan, EnvelopeIndex::lifeSpan},
    {id::maxSpeed, EnvelopeIndex::maxSpeed},
    {id::inertia, EnvelopeIndex::inertia},
    {id::heatPower, EnvelopeIndex::heatPower},
    {id::vortexProbability, EnvelopeIndex::turbulences},
    {id::vortexSpin, EnvelopeIndex::turbulenceSpin},
    {id::vortexArea, EnvelopeIndex::turbulenceSize},
    {id::heatPropagation, EnvelopeIndex::turbulenceSpeed},
    {id::vortexRadius, EnvelopeIndex::turbulenceSwirl},
    {id::vortexLifeSpan, EnvelopeIndex::turbulenceLifeSpan},
    {id::expand, EnvelopeIndex::expand},
    {id::vectNormInfluence, EnvelopeIndex::vectNormInfluence},
    {id::wind, EnvelopeIndex::wind},
    {id::emitterVelocity, EnvelopeIndex::emitterVelocity},
    {id::objectSize, EnvelopeIndex::objectSize},
    {id::windPower, EnvelopeIndex::windPower},
};

const EnvelopeControl* envelopeControl(unsigned int cid) {
    for (const EnvelopeControl& e : envelopeControls) {
        if (e.cid == cid) return &e;
    }
    return nullptr;
}

// ---- hints: id lists and texts, valid for the module's life ----

constexpr unsigned int simulationControls[] = {id::startFrame, id::endFrame,      id::autoRange,
                                               id::randomSeed, id::bakeParticles, id::pfxExport, 0};
constexpr unsigned int particleControls[] = {
    id::weightMap,  id::weightCutOff,    id::propagation,   id::birthRate,
    id::lifeSpan,   id::lifeSpanVariation, id::maxSpeed,    id::inertia,
    id::emitterVelocity, id::appear,     id::dissolve,      id::showHostParticles,
    id::showVortexes, id::showWindVectors, 0};
constexpr unsigned int environmentControls[] = {
    id::objectSize, id::heatPower,  id::expand,    id::vectNormInfluence,
    id::windObject, id::windPower,  id::localWind, id::wind, 0};
constexpr unsigned int vortexControls[] = {
    id::vortexProbability, id::vortexSpin,   id::spinVariation,
    id::vortexArea,        id::areaVariation, id::vortexRadius,
    id::heatPropagation,   id::vortexLifeSpan, id::moveVortexesLikeParticles, 0};
constexpr unsigned int colorControls[] = {
    id::useColorGradient, id::keyColor,            id::age,          id::gradientPreview,
    id::colorMixing,      id::addGradientToPresets, id::clearGradient, id::showColorInViewports, 0};
constexpr unsigned int tabGroups[] = {id::particleGroup, id::environmentGroup, id::vortexGroup,
                                      id::simulationGroup, id::colorGroup, 0};

constexpr unsigned int rangeControls[] = {id::startFrame, id::endFrame, 0};
constexpr unsigned int weightMapControls[] = {id::propagation, id::weightCutOff, 0};
constexpr unsigned int windObjectControls[] = {id::localWind, id::windPower, 0};
constexpr unsigned int gradientControls[] = {id::keyColor,   id::age,
                                             id::gradientPreview, id::showColorInViewports,
                                             id::colorMixing, id::addGradientToPresets, 0};
constexpr unsigned int previewRedrawOn[] = {id::colorMixing, 0};

constexpr const char* colorMixingChoices[] = {"soft", "hard", "linear", nullptr};

constexpr const char* noneChoice = "(none)";

// ---- popups over the scene ----

int weightMapCount(LWXPanelID, unsigned int) {
    const LWSceneObjects* so = hostServices.sceneObjects;
    const int maps = so && so->numVMaps ? so->numVMaps(LWVMAP_WGHT) : 0;
    return std::max(maps, 0) + 1;
}

const char* weightMapName(int index) {
    const LWSceneObjects* so = hostServices.sceneObjects;
    if (index <= 0 || !so || !so->vmapName) return nullptr;
    return so->vmapName(LWVMAP_WGHT, index - 1);
}

const char* weightMapChoice(LWXPanelID, unsigned int, int index) {
    if (index == 0) return noneChoice;
    const char* name = weightMapName(index);
    return name ? name : "";
}

// The k-th object item of the scene in the host's order (k from 1), or null.
LWItemID objectAt(int k) {
    const LWItemInfo* ii = hostServices.itemInfo;
    if (k <= 0 || !ii || !ii->first || !ii->next) return nullptr;
    LWItemID item = ii->first(LWI_OBJECT, nullptr);
    for (int i = 1; item && i < k; ++i) item = ii->next(item);
    return item;
}

int objectCount(LWXPanelID, unsigned int) {
    const LWItemInfo* ii = hostServices.itemInfo;
    int count = 0;
    if (ii && ii->first && ii->next) {
        for (LWItemID item = ii->first(LWI_OBJECT, nullptr); item; item = ii->next(item)) ++count;
    }
    return count + 1;
}

const char* objectChoice(LWXPanelID, unsigned int, int index) {
    if (index == 0) return noneChoice;
    const LWItemInfo* ii = hostServices.itemInfo;
    LWItemID item = objectAt(index);
    const char* name = item && ii && ii->name ? ii->name(item) : nullptr;
    return name ? name : "";
}

// ---- hint records ----

LWXPanelHint hint(int kind, unsigned int target) {
    LWXPanelHint h{};
    h.kind = kind;
    h.id = target;
    return h;
}
LWXPanelHint textHint(int kind, unsigned int target, const char* text) {
    LWXPanelHint h = hint(kind, target);
    h.text = text;
    return h;
}
LWXPanelHint listHint(int kind, unsigned int target, const char* text, const unsigned int* ids) {
    LWXPanelHint h = textHint(kind, target, text);
    h.ids = ids;
    return h;
}
LWXPanelHint buttonHint(unsigned int target, LWXPanelBtnClickFunc* click) {
    LWXPanelHint h = hint(LWXPH_BUTTON, target);
    h.buttonClick = click;
    return h;
}
LWXPanelHint popupHint(unsigned int target, LWXPanelPopCountFunc* count, LWXPanelPopNameFunc* name) {
    LWXPanelHint h = hint(LWXPH_POP_FUNCS, target);
    h.popCount = count;
    h.popName = name;
    return h;
}

void bakeButton(LWXPanelID panel, unsigned int cid) { saveParticleMovements(panel, cid); }
void pfxButton(LWXPanelID panel, unsigned int cid) { exportPfx(panel, cid); }

std::vector<LWXPanelHint> panelHints() {
    std::vector<LWXPanelHint> h;
    // 1. Title and change notification.
    h.push_back(textHint(LWXPH_TITLE, 0, "Quarv's Veltra Generator"));
    LWXPanelHint change = hint(LWXPH_CHANGE_NOTIFY, 0);
    change.changeNotify = &emitterPanelChanged;
    h.push_back(change);

    // 2. Simulation.
    h.push_back(listHint(LWXPH_GROUP, id::simulationGroup, "Simulation", simulationControls));
    h.push_back(hint(LWXPH_LAYOUT_MARK, id::autoRange));
    h.push_back(hint(LWXPH_LAYOUT_MARK, id::randomSeed));
    h.push_back(buttonHint(id::bakeParticles, &bakeButton));
    h.push_back(buttonHint(id::pfxExport, &pfxButton));
    h.push_back(listHint(LWXPH_ENABLE, id::autoRangeOff, "Autorange is turned on", rangeControls));

    // 3. Particle, with the two popups over the scene.
    h.push_back(listHint(LWXPH_GROUP, id::particleGroup, "Particle", particleControls));
    h.push_back(hint(LWXPH_LAYOUT_MARK, id::lifeSpanVariation));
    h.push_back(hint(LWXPH_LAYOUT_MARK, id::dissolve));
    h.push_back(hint(LWXPH_LAYOUT_MARK, id::propagation));
    h.push_back(listHint(LWXPH_ENABLE, id::weightMap, "No Weight Map Selected", weightMapControls));
    h.push_back(popupHint(id::weightMap, &weightMapCount, &weightMapChoice));
    h.push_back(popupHint(id::windObject, &objectCount, &objectChoice));

    // 4. Environment.
    h.push_back(listHint(LWXPH_GROUP, id::environmentGroup, "Environment", environmentControls));
    h.push_back(hint(LWXPH_LAYOUT_MARK, id::vectNormInfluence));
    h.push_back(hint(LWXPH_LAYOUT_MARK, id::objectSize));
    h.push_back(hint(LWXPH_LAYOUT_MARK, id::objectSize));
    h.push_back(hint(LWXPH_LAYOUT_MARK, id::localWind));
    h.push_back(listHint(LWXPH_ENABLE, id::windObject, "No wind controlled by object",
                         windObjectControls));

    // 5. Vortex.
    h.push_back(listHint(LWXPH_GROUP, id::vortexGroup, "Vortex", vortexControls));
    h.push_back(hint(LWXPH_LAYOUT_MARK, id::vortexRadius));

    // 6. Color: the gradient editor.
    h.push_back(listHint(LWXPH_GROUP, id::colorGroup, "Color", colorControls));
    LWXPanelHint draw = hint(LWXPH_DRAW, id::gradientPreview);
    draw.draw = &gradientPreviewDraw;
    h.push_back(draw);
    LWXPanelHint mouse = hint(LWXPH_MOUSE, id::gradientPreview);
    mouse.mouse = &gradientPreviewMouse;
    h.push_back(mouse);
    h.push_back(listHint(LWXPH_REDRAW, id::gradientPreview, nullptr, previewRedrawOn));
    LWXPanelHint mixing = hint(LWXPH_POP_STRINGS, id::colorMixing);
    mixing.strings = colorMixingChoices;
    h.push_back(mixing);
    LWXPanelHint range = hint(LWXPH_RANGE, id::age);
    range.min = 0;
    range.max = 1000;
    range.step = 1;
    h.push_back(range);
    h.push_back(listHint(LWXPH_ENABLE, id::useColorGradient, "Color Gradient is disabled",
                         gradientControls));
    h.push_back(buttonHint(id::addGradientToPresets, &addGradientPresetButton));
    h.push_back(buttonHint(id::clearGradient, &clearGradientButton));

    // 7. Tabs; "Enable Veltra", in no group, stands above them.
    h.push_back(listHint(LWXPH_TABS, id::tabs, nullptr, tabGroups));

    // 8. The preset buttons, the destroy notification and the hidden negations.
    h.push_back(buttonHint(id::presets, &presetsButton));
    h.push_back(buttonHint(id::addPreset, &addPresetButton));
    LWXPanelHint destroy = hint(LWXPH_DESTROY_NOTIFY, 0);
    destroy.destroyNotify = &emitterPanelDestroyed;
    h.push_back(destroy);
    h.push_back(hint(LWXPH_HIDDEN, id::noWindObject));
    h.push_back(hint(LWXPH_HIDDEN, id::autoRangeOff));

    h.push_back(hint(LWXPH_END, 0));
    return h;
}

// ---- helpers of set ----

// The tracked panel when it shows `instance` (the gradient editor refreshes it), else null.
LWXPanelID panelShowing(const ObjectInstance& instance) {
    const LWXPanelFuncs* xp = hostServices.panelFuncs;
    LWXPanelID panel = emitterPanelState.panel;
    if (!panel || !xp || !xp->getData) return nullptr;
    return xp->getData(panel, 0) == &instance ? panel : nullptr;
}

void setHostSwitch(std::int32_t& setting, std::int32_t value, ObjectInstance& instance) {
    setting = value;
    if (value == 0) clearHostParticleSystems();
    tellHostInstanceChanged(&instance);
}

void setWeightMap(ObjectInstance& instance, std::int32_t index) {
    const char* name = weightMapName(index);
    if (!name) index = 0;  // "(none)", or an index that names no weight map
    instance.setWeightMapName(name);
    instance.weightMapIndex = index;
}

void setKeyColor(ObjectInstance& instance, const double* rgb) {
    instance.keyColor = {rgb[0], rgb[1], rgb[2]};
    if (ColorKey* key = keyAt(instance.gradient.get(), instance.selectedKey)) {
        key->red = rgb[0];
        key->green = rgb[1];
        key->blue = rgb[2];
    }
    markEmitterColorsDirty(instance);
}

void setAge(ObjectInstance& instance, std::int32_t slider) {
    slider = std::clamp(slider, 0, 1000);
    instance.ageSlider = slider;
    instance.keyAge = static_cast<double>(slider) / 1000.0;
    applyKeyEdit(instance, panelShowing(instance));
    markEmitterColorsDirty(instance);
}

// A value from the host, read in the form of its id: an int, a double or a double[3].
enum class ValueForm { none, integer, real, color };

struct PanelValue {
    std::int32_t i = 0;
    double d = 0.0;
    const double* rgb = nullptr;
};

int storeValue(ObjectInstance& in, unsigned int vid, const PanelValue& v) {
    const std::int32_t i = v.i;
    const double d = v.d;
    ModuleSettings& m = moduleSettings;
    switch (vid) {
    case id::startFrame: in.startFrame = i; break;
    case id::endFrame: in.endFrame = i; break;
    case id::dissolve: in.dissolve = d; break;
    case id::randomSeed: in.randomSeed = i; break;
    case id::moveVortexesLikeParticles: in.moveVortexesLikeParticles = i; break;
    case id::areaVariation: in.areaVariation = d; break;
    case id::lifeSpanVariation: in.lifeSpanVariation = d; break;
    case id::spinVariation: in.spinVariation = d; break;
    case id::appear: in.appear = i; break;
    case id::localWind: in.localWind = i; break;
    case id::propagation: in.propagation = i; break;
    case id::weightCutOff: in.weightCutOff = i; break;
    case id::showColorInViewports: in.showColorInViewports = i; break;
    case id::useColorGradient: in.useColorGradient = i; break;
    case id::colorMixing:
        in.colorMixing = i;
        markEmitterColorsDirty(in);
        break;
    case id::keyColor: setKeyColor(in, v.rgb); break;
    case id::age: setAge(in, i); break;
    case id::weightMap: setWeightMap(in, i); break;
    case id::windObject:
        in.windObjectIndex = std::max(i, 0);
        in.noWindObject = in.windObjectIndex == 0 ? 1 : 0;
        break;
    case id::autoRange:
        in.autoRange = i;
        in.autoRangeOff = i == 0 ? 1 : 0;
        break;
    case id::enableVeltra: setHostSwitch(m.simulationEnabled, i, in); break;
    case id::showHostParticles: setHostSwitch(m.showHostParticles, i, in); break;
    case id::showVortexes: m.showVortexes = i; break;
    case id::showWindVectors: m.showWindVectors = i; break;
    default: return LWXPRC_NONE;
    }
    return LWXPRC_FULL;
}

ValueForm formOf(unsigned int vid) {
    switch (vid) {
    case id::dissolve:
    case id::areaVariation:
    case id::lifeSpanVariation:
    case id::spinVariation: return ValueForm::real;
    case id::keyColor: return ValueForm::color;
    case id::startFrame:
    case id::endFrame:
    case id::randomSeed:
    case id::moveVortexesLikeParticles:
    case id::appear:
    case id::localWind:
    case id::propagation:
    case id::weightCutOff:
    case id::showColorInViewports:
    case id::useColorGradient:
    case id::colorMixing:
    case id::age:
    case id::weightMap:
    case id::windObject:
    case id::autoRange:
    case id::enableVeltra:
    case id::showHostParticles:
    case id::showVortexes:
    case id::showWindVectors: return ValueForm::integer;
    default: return ValueForm::none;
    }
}

}  // namespace

// ---- shared helpers ----

double wholeCount(double value) noexcept {
    if (!std::isfinite(value)) return value;
    return std::round(value);
}

void tellHostInstanceChanged(ObjectInstance* instance) noexcept {
    if (instance && hostServices.instUpdate) hostServices.instUpdate(LWCUSTOMOBJ_HCLASS, instance);
}

void markEmitterColorsDirty(const ObjectInstance& instance) noexcept {
    if (simulationStore.frameChain && instance.itemId) {
        simulationStore.frameChain->markColorsDirty(1, instance.itemId);
    }
}

// ---- callbacks ----

void* emitterPanelGet(void* instance, unsigned int vid) noexcept {
    auto* in = static_cast<ObjectInstance*>(instance);
    if (!in) return nullptr;
    if (const EnvelopeControl* e = envelopeControl(vid)) return in->envelopes[e->envelope];
    ModuleSettings& m = moduleSettings;
    switch (vid) {
    case id::enableVeltra: return &m.simulationEnabled;
    case id::showHostParticles: return &m.showHostParticles;
    case id::showVortexes: return &m.showVortexes;
    case id::showWindVectors: return &m.showWindVectors;
    case id::startFrame: return &in->startFrame;
    case id::endFrame: return &in->endFrame;
    case id::dissolve: return &in->dissolve;
    case id::appear: return &in->appear;
    case id::randomSeed: return &in->randomSeed;
    case id::moveVortexesLikeParticles: return &in->moveVortexesLikeParticles;
    case id::areaVariation: return &in->areaVariation;
    case id::lifeSpanVariation: return &in->lifeSpanVariation;
    case id::spinVariation: return &in->spinVariation;
    case id::keyColor: return in->keyColor.data();
    case id::showColorInViewports: return &in->showColorInViewports;
    case id::useColorGradient: return &in->useColorGradient;
    case id::colorMixing: return &in->colorMixing;
    case id::weightMap: return &in->weightMapIndex;
    case id::age:
        in->ageSlider = static_cast<std::int32_t>(in->keyAge * 1000.0);
        return &in->ageSlider;
    case id::windObject: return &in->windObjectIndex;
    case id::noWindObject: return &in->noWindObject;
    case id::localWind: return &in->localWind;
    case id::autoRange: return &in->autoRange;
    case id::autoRangeOff: return &in->autoRangeOff;
    case id::propagation: return &in->propagation;
    case id::weightCutOff: return &in->weightCutOff;
    default: return nullptr;  // buttons, the preview, unknown ids
    }
}

int emitterPanelSet(void* instance, unsigned int vid, void* value) noexcept {
    auto* in = static_cast<ObjectInstance*>(instance);
    if (!in || !value) return LWXPRC_NONE;
    PanelValue v;
    switch (formOf(vid)) {
    case ValueForm::none: return LWXPRC_NONE;
    case ValueForm::integer: v.i = *static_cast<const int*>(value); break;
    case ValueForm::real: v.d = *static_cast<const double*>(value); break;
    case ValueForm::color: v.rgb = static_cast<const double*>(value); break;
    }
    try {
        return storeValue(*in, vid, v);
    } catch (...) {
        // Only the weight-map name is allocated; without memory for it the map stays unnamed.
    }
    return LWXPRC_NONE;
}

void emitterPanelChanged(LWXPanelID panel, unsigned int cid, unsigned int, int event) noexcept {
    const LWXPanelFuncs* xp = hostServices.panelFuncs;
    if (!panel || !xp) return;
    if (cid == id::tabs) {
        if (xp->viewRefresh) xp->viewRefresh(panel);
        return;
    }
    auto* in = xp->getData ? static_cast<ObjectInstance*>(xp->getData(panel, 0)) : nullptr;
    if (!in) return;

    // The three counts stay whole numbers, whatever the user typed or dragged.
    if (cid == id::birthRate || cid == id::lifeSpan || cid == id::vortexLifeSpan) {
        const LWVParmFuncs* vp = hostServices.vparmFuncs;
        LWVParmID parm = in->envelopes[envelopeControl(cid)->envelope];
        if (vp && parm) {
            double v[3] = {0.0, 0.0, 0.0};
            vp->getVal(parm, in->time, v);
            const double whole = wholeCount(v[0]);
            if (whole != v[0]) vp->setVal(parm, in->time, &whole);
        }
    }
    if (event == LWXPEVENT_VALUE || event == LWXPEVENT_HIT) tellHostInstanceChanged(in);
}

void emitterPanelDestroyed(LWXPanelID panel) noexcept {
    const LWXPanelFuncs* xp = hostServices.panelFuncs;
    // Null when the emitter was destroyed first (forgetEmitterPanelsOf).
    auto* in = panel && xp && xp->getData ? static_cast<ObjectInstance*>(xp->getData(panel, 0))
                                          : nullptr;
    if (in) closePresetShelf(*in);
    std::erase(emitterPanelState.openPanels, panel);
    if (emitterPanelState.panel == panel) emitterPanelState.panel = nullptr;
}

void forgetEmitterPanelsOf(const ObjectInstance& instance) noexcept {
    const LWXPanelFuncs* xp = hostServices.panelFuncs;
    if (!xp || !xp->getData) return;
    for (LWXPanelID panel : emitterPanelState.openPanels) {
        if (xp->getData(panel, 0) != &instance) continue;
        if (xp->setData) xp->setData(panel, 0, nullptr);
        if (xp->viewInst) xp->viewInst(panel, nullptr);
    }
}

LWXPanelID buildEmitterPanel(ObjectInstance* instance) noexcept {
    const LWXPanelFuncs* xp = hostServices.panelFuncs;
    if (!xp || !xp->create || !xp->hint || !xp->describe || !xp->setData || !xp->viewInst) {
        return nullptr;
    }
    try {
        const std::vector<LWXPanelHint> hints = panelHints();
        LWXPanelID panel = xp->create(LWXP_VIEW, controls);
        if (!panel) return nullptr;
        xp->hint(panel, hints.data());
        xp->setData(panel, 0, instance);
        xp->describe(panel, values, &emitterPanelGet, &emitterPanelSet);
        xp->viewInst(panel, instance);
        emitterPanelState.openPanels.push_back(panel);
        emitterPanelState.panel = panel;
        return panel;
    } catch (...) {
        return nullptr;
    }
}

int setUpEmitterInterface(LWInterface* ui) {
    ui->panel = buildEmitterPanel(static_cast<ObjectInstance*>(ui->inst));
    ui->options = nullptr;
    ui->command = nullptr;
    return ui->panel ? AFUNC_OK : AFUNC_BADGLOBAL;
}

}  // namespace veltra
