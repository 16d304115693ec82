#include "emitter/emitter_panel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "emitter/emitter_handler.h"
#include "emitter/gradient_editor.h"
#include "emitter/presets.h"
#include "module/host_services.h"
#include "module/servers.h"
#include "records/color_gradient.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
#include "sim/particle_store.h"

namespace veltra {

namespace {

namespace id = emitter_panel_id;

// ---- hints: id lists and texts, valid for the module's life ----

constexpr unsigned int simulationControls[] = {id::startFrame, id::endFrame,      id::autoRange,
                                               id::randomSeed, id::bakeParticles, id::pfxExport, 0};
// As in the other lists, the closing 0 is the only sign of the end, so 0 can't serve as a control
// id.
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
// These are ids of groups, not of controls: each needs its own LWXPH_GROUP hint in panelHints.
constexpr unsigned int tabGroups[] = {id::particleGroup, id::environmentGroup, id::vortexGroup,
                                      id::simulationGroup, id::colorGroup, 0};

// While Auto Range is on, isFrameInRange overwrites both frames with the preview range and typed
// values would be lost, so the two controls are enabled only while it is off.
constexpr unsigned int rangeControls[] = {id::startFrame, id::endFrame, 0};
// Both controls depend on a chosen map: index 0, "(none)", disables them.
constexpr unsigned int weightMapControls[] = {id::propagation, id::weightCutOff, 0};
// Follows windObjectIndex in the same way: 0 disables the two, any object enables them.
constexpr unsigned int windObjectControls[] = {id::localWind, id::windPower, 0};
// clearGradient belongs to the colour group but not to this list, so switching the gradient off
// doesn't disable that button.
constexpr unsigned int gradientControls[] = {id::keyColor,   id::age,
                                             id::gradientPreview, id::showColorInViewports,
                                             id::colorMixing, id::addGradientToPresets, 0};
// A new mixing choice changes how the gradient looks, but storeValue only marks the particle
// colours; this list is what gets the preview redrawn.
constexpr unsigned int previewRedrawOn[] = {id::colorMixing, 0};

// The position in this list is the value kept in colorMixing (soft 0, hard 1, linear 2), so a new
// order would change the meaning of settings already stored.
constexpr const char* colorMixingChoices[] = {"soft", "hard", "linear", nullptr};

// Entry 0 of both scene popups, which is why 0 in weightMapIndex or windObjectIndex stands for no
// choice.
constexpr const char* noneChoice = "(none)";

// ---- popups over the scene ----

int weightMapCount(LWXPanelID, unsigned int) {
    const LWSceneObjects* so = hostServices.sceneObjects;
    const int maps = so && so->numVMaps ? so->numVMaps(LWVMAP_WGHT) : 0;
    // One more than the number of maps, for "(none)": 3 maps give 4 entries, indexes 0 to 3. A
    // missing scene service or a negative count still leaves that one entry.
    return std::max(maps, 0) + 1;
}

// Turns a popup index into the host's map name. The popup is shifted by one, so index 1 asks the
// host for map 0. Null for "(none)" and when the host can't be asked; setWeightMap relies on that
// null to recognise an index without a map.
const char* weightMapName(int index) {
    const LWSceneObjects* so = hostServices.sceneObjects;
    if (index <= 0 || !so || !so->vmapName) return nullptr;
    return so->vmapName(LWVMAP_WGHT, index - 1);
}

const char* weightMapChoice(LWXPanelID, unsigned int, int index) {
    if (index == 0) return noneChoice;
    const char* name = weightMapName(index);
    // An index without a name shows as an empty line, so the popup gets a string in every case.
    return name ? name : "";
}

// The k-th object item of the scene in the host's order (k from 1), or null.
LWItemID objectAt(int k) {
    const LWItemInfo* ii = hostServices.itemInfo;
    if (k <= 0 || !ii || !ii->first || !ii->next) return nullptr;
    LWItemID item = ii->first(LWI_OBJECT, nullptr);
    // Takes k - 1 steps from the first object: k = 3 calls next twice. The test of item ends the
    // walk early, with null, when the scene has fewer objects.
    for (int i = 1; item && i < k; ++i) item = ii->next(item);
    return item;
}

// Counts the same list that objectAt walks, so the last entry always resolves: 4 objects give 5
// entries, and index 4 is the fourth object. Nothing is filtered out, not even the emitter's own
// item, because a gap would shift the places that windObjectIndex stores.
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
    // The walk restarts from the first object for each entry asked for.
    LWItemID item = objectAt(index);
    const char* name = item && ii && ii->name ? ii->name(item) : nullptr;
    return name ? name : "";
}

// ---- hint records ----

LWXPanelHint hint(int kind, unsigned int target) {
    // Value initialisation leaves the members that a kind doesn't use at zero or null; the helpers
    // below fill in just their own.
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
// Only the address of `ids` is kept, so pass an array with static lifetime that ends with 0, never
// a local one.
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
// The two functions must agree: `name` has to answer each index from 0 up to one less than what
// `count` returns.
LWXPanelHint popupHint(unsigned int target, LWXPanelPopCountFunc* count, LWXPanelPopNameFunc* name) {
    LWXPanelHint h = hint(LWXPH_POP_FUNCS, target);
    h.popCount = count;
    h.popName = name;
    return h;
}

void bakeButton(LWXPanelID panel, unsigned int cid) { kEmitterFileButtons.bake(panel, cid); }
void pfxButton(LWXPanelID panel, unsigned int cid) { kEmitterFileButtons.pfxExport(panel, cid); }

// Collects the records that lay out the panel and connect its callbacks. The records point to
// static lists, texts and functions, so the vector can be returned by value. A control added to
// the tables also has to join one of the id lists above if it is to appear inside a tab.
std::vector<LWXPanelHint> panelHints() {
    std::vector<LWXPanelHint> h;
    // 1. Title and change notification.
    h.push_back(textHint(LWXPH_TITLE, 0, "Quarv's Veltra Generator"));
    LWXPanelHint change = hint(LWXPH_CHANGE_NOTIFY, 0);
    change.changeNotify = &emitterPanelChanged;
    h.push_back(change);

    // 2. Simulation.
    h.push_back(listHint(LWXPH_GROUP, id::simulationGroup, "Simulation", simulationControls));
    // A layout mark names a control of the group pushed just before it, so the marks move together
    // with their group.
    h.push_back(hint(LWXPH_LAYOUT_MARK, id::autoRange));
    h.push_back(hint(LWXPH_LAYOUT_MARK, id::randomSeed));
    h.push_back(buttonHint(id::bakeParticles, &bakeButton));
    h.push_back(buttonHint(id::pfxExport, &pfxButton));
    // An enable hint acts on a value that isn't zero, while these controls need the opposite of
    // Auto Range. Hence the hidden negation: autoRange 1 makes autoRangeOff 0, which disables both
    // frame fields.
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
    // The slider works in thousandths of the age: position 250 is age 0.25. setAge clamps to the
    // same limits, so change both together.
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
    // Without this notification a closed panel would stay in openPanels, and forgetEmitterPanelsOf
    // would later ask the host about a dead handle.
    LWXPanelHint destroy = hint(LWXPH_DESTROY_NOTIFY, 0);
    destroy.destroyNotify = &emitterPanelDestroyed;
    h.push_back(destroy);
    // The user never sees the two negations and emitterPanelSet refuses them, as formOf gives them
    // no form. They change only along with the setting they mirror.
    h.push_back(hint(LWXPH_HIDDEN, id::noWindObject));
    h.push_back(hint(LWXPH_HIDDEN, id::autoRangeOff));

    // The host gets the array without a length, so this record must stay last.
    h.push_back(hint(LWXPH_END, 0));
    return h;
}

// ---- helpers of set ----

// The tracked panel when it shows `instance` (the gradient editor refreshes it), else null.
LWXPanelID panelShowing(const ObjectInstance& instance) {
    const LWXPanelFuncs* xp = hostServices.panelFuncs;
    LWXPanelID panel = emitterPanelState.panel;
    if (!panel || !xp || !xp->getData) return nullptr;
    // The tracked panel is the last one built and may belong to another emitter, so its data slot
    // is compared with the instance. An edit made in an older panel therefore gets null here.
    return xp->getData(panel, 0) == &instance ? panel : nullptr;
}

// The switches whose "off" also empties the host's particle systems the module fills.
void setHostSwitch(std::int32_t& setting, std::int32_t value, ObjectInstance& instance) {
    setting = value;
    if (value == 0) clearHostParticleSystems();
    tellHostInstanceChanged(&instance);
}

std::int32_t intValue(const void* value) { return *static_cast<const std::int32_t*>(value); }

// ---- named hooks of the rows: values with effects when stored, or computed when read ----

void setSimulationEnabled(ObjectInstance& in, const void* value) {
    setHostSwitch(moduleSettings.simulationEnabled, intValue(value), in);
}

void setShowHostParticles(ObjectInstance& in, const void* value) {
    setHostSwitch(moduleSettings.showHostParticles, intValue(value), in);
}

void setColorMixing(ObjectInstance& in, const void* value) {
    in.colorMixing = intValue(value);
    markEmitterColorsDirty(in);
}

// The popup's index; an index that names no weight map (and "(none)") clears the name. The
// name is allocated: this may throw, and the set callback catches it.
void setWeightMap(ObjectInstance& in, const void* value) {
    std::int32_t index = intValue(value);
    const char* name = weightMapName(index);
    if (!name) index = 0;
    in.setWeightMapName(name);
    in.weightMapIndex = index;
}

// The hidden negation follows the popup, for the enable rule of the wind controls.
void setWindObject(ObjectInstance& in, const void* value) {
    in.windObjectIndex = std::max(intValue(value), 0);
    in.noWindObject = in.windObjectIndex == 0 ? 1 : 0;
}

// The hidden negation follows the switch, for the enable rule of the frame range.
void setAutoRange(ObjectInstance& in, const void* value) {
    const std::int32_t on = intValue(value);
    in.autoRange = on;
    in.autoRangeOff = on == 0 ? 1 : 0;
}

// "Color" is the selected key's colour: it goes into the key as well.
void* keyColor(ObjectInstance& in) { return in.keyColor.data(); }
void setKeyColor(ObjectInstance& in, const void* value) {
    const double* rgb = static_cast<const double*>(value);
    in.keyColor = {rgb[0], rgb[1], rgb[2]};
    if (ColorKey* key = keyAt(in.gradient.get(), in.selectedKey)) {
        key->red = rgb[0];
        key->green = rgb[1];
        key->blue = rgb[2];
    }
    markEmitterColorsDirty(in);
}

// "Age" is the selected key's age in thousandths, read from the key's age each time.
void* ageSlider(ObjectInstance& in) {
    in.ageSlider = static_cast<std::int32_t>(in.keyAge * 1000.0);
    return &in.ageSlider;
}
void setAge(ObjectInstance& in, const void* value) {
    const std::int32_t slider = std::clamp(intValue(value), 0, 1000);
    in.ageSlider = slider;
    in.keyAge = static_cast<double>(slider) / 1000.0;
    applyKeyEdit(in, panelShowing(in));
    markEmitterColorsDirty(in);
}

// The envelope behind an "-env" control.
template <EnvelopeIndex E>
void* envelope(ObjectInstance& in) {
    return in.envelopes[E];
}

// ---- the rows, in the order the panel shows its controls ----

using Row = EmitterPanelRow;
using F = ValueForm;
using I = ObjectInstance;

// The switches are described under the name "integer"; a few values carry a name of their own
// ("Size variations", "Start color", the lower-case colour switches).
constexpr Row kRows[] = {
    {id::enableVeltra, "Enable Veltra", "iBoolean", "integer", "integer", F::integer,
     {.moduleWide = &moduleSettings.simulationEnabled, .set = &setSimulationEnabled}},
    {id::startFrame, "Start Frame", "integer", "Start Frame", "integer", F::integer,
     {.integer = &I::startFrame}},
    {id::endFrame, "End Frame", "integer", "End Frame", "integer", F::integer,
     {.integer = &I::endFrame}},
    {id::lifeSpan, "Life Span", "float-env", "Life Span", "float-env", F::envelope,
     {.get = &envelope<EnvelopeIndex::lifeSpan>}},
    {id::birthRate, "Birth Rate", "float-env", "Birth Rate", "float-env", F::envelope,
     {.get = &envelope<EnvelopeIndex::birthRate>}},
    {id::dissolve, "Dissolve", "percent", "Dissolve", "float", F::real, {.real = &I::dissolve}},
    {id::appear, "Appear", "integer", "Appear", "integer", F::integer, {.integer = &I::appear}},
    {id::heatPower, "Heat Power", "percent-env", "Heat Power", "percent-env", F::envelope,
     {.get = &envelope<EnvelopeIndex::heatPower>}},
    {id::vortexProbability, "Vortexes probability", "percent-env", "Vortexes probability",
     "percent-env", F::envelope, {.get = &envelope<EnvelopeIndex::turbulences>}},
    {id::vortexArea, "Vortex Area", "distance-env", "Vortex Area", "distance-env", F::envelope,
     {.get = &envelope<EnvelopeIndex::turbulenceSize>}},
    {id::vectNormInfluence, "Vect. norm. influence", "percent-env", "Vect. norm. influence",
     "percent-env", F::envelope, {.get = &envelope<EnvelopeIndex::vectNormInfluence>}},
    {id::vortexLifeSpan, "Life Span", "float-env", "Life Span", "float-env", F::envelope,
     {.get = &envelope<EnvelopeIndex::turbulenceLifeSpan>}},
    {id::wind, "Wind", "float3-env", "Wind", "float3-env", F::envelope,
     {.get = &envelope<EnvelopeIndex::wind>}},
    {id::randomSeed, "Random Seed", "integer", "Random Seed", "integer", F::integer,
     {.integer = &I::randomSeed}},
    {id::vortexSpin, "Spin", "percent-env", "Spin", "percent-env", F::envelope,
     {.get = &envelope<EnvelopeIndex::turbulenceSpin>}},
    {id::heatPropagation, "Propagation with Heat (up)", "percent-env",
     "Propagation with Heat (up)", "percent-env", F::envelope,
     {.get = &envelope<EnvelopeIndex::turbulenceSpeed>}},
    {id::vortexRadius, "Vortex Radius", "distance-env", "Vortex Radius", "distance-env",
     F::envelope, {.get = &envelope<EnvelopeIndex::turbulenceSwirl>}},
    {id::inertia, "Inertness", "percent-env", "Inertness", "percent-env", F::envelope,
     {.get = &envelope<EnvelopeIndex::inertia>}},
    {id::moveVortexesLikeParticles, "Move Vortexes like particles", "iBoolean", "integer",
     "integer", F::integer, {.integer = &I::moveVortexesLikeParticles}},
    {id::maxSpeed, "Max Speed", "percent-env", "Max Speed", "percent-env", F::envelope,
     {.get = &envelope<EnvelopeIndex::maxSpeed>}},
    {id::areaVariation, "Area variations", "percent", "Size variations", "float", F::real,
     {.real = &I::areaVariation}},
    {id::lifeSpanVariation, "Life Span variations", "percent", "Life Span variations", "float",
     F::real, {.real = &I::lifeSpanVariation}},
    {id::spinVariation, "Spin variations", "percent", "Spin variations", "float", F::real,
     {.real = &I::spinVariation}},
    {id::presets, "Presets", "vButton", "Presets", "vButton", F::none, {}},
    {id::addPreset, "Add preset", "vButton", "Add preset", "vButton", F::none, {}},
    {id::bakeParticles, "Bake Particles", "vButton", "Bake Particles", "vButton", F::none, {}},
    {id::showHostParticles, "Show LW Particles", "iBoolean", "integer", "integer", F::integer,
     {.moduleWide = &moduleSettings.showHostParticles, .set = &setShowHostParticles}},
    {id::expand, "Expand particles", "percent-env", "Expand particles", "percent-env",
     F::envelope, {.get = &envelope<EnvelopeIndex::expand>}},
    {id::keyColor, "Color", "color", "Start color", "color", F::color,
     {.get = &keyColor, .set = &setKeyColor}},
    {id::gradientPreview, "", "dThumbnail", "", "dThumbnail", F::none, {}},
    {id::showColorInViewports, "Show Color in Viewports", "iBoolean", "Show color in Viewports",
     "integer", F::integer, {.integer = &I::showColorInViewports}},
    {id::useColorGradient, "Use Color Gradient", "iBoolean", "Use color gradient", "integer",
     F::integer, {.integer = &I::useColorGradient}},
    {id::colorMixing, "Color Mixing", "iPopChoice", "Color mixing", "integer", F::integer,
     {.integer = &I::colorMixing, .set = &setColorMixing}},
    {id::clearGradient, "Clear gradient", "vButton", "Clear gradient", "vButton", F::none, {}},
    {id::addGradientToPresets, "Add Gradient to Presets", "vButton", "Add Gradient to Presets",
     "vButton", F::none, {}},
    {id::weightMap, "Emission WeightMap", "iPopChoice", "Emission WeightMap", "integer",
     F::integer, {.integer = &I::weightMapIndex, .set = &setWeightMap}},
    {id::showVortexes, "Show Vortexes", "iBoolean", "integer", "integer", F::integer,
     {.moduleWide = &moduleSettings.showVortexes}},
    {id::showWindVectors, "Show Wind Vectors", "iBoolean", "integer", "integer", F::integer,
     {.moduleWide = &moduleSettings.showWindVectors}},
    {id::emitterVelocity, "Get Velocity from Emitter", "percent-env", "Get Velocity from Emitter",
     "percent-env", F::envelope, {.get = &envelope<EnvelopeIndex::emitterVelocity>}},
    {id::age, "Age", "iSlider", "Age", "integer", F::integer,
     {.get = &ageSlider, .set = &setAge}},
    {id::windObject, "Wind controlled by object", "iPopChoice", "Wind controlled by object",
     "integer", F::integer, {.integer = &I::windObjectIndex, .set = &setWindObject}},
    {id::noWindObject, "---wind obj negative---", "iBoolean", "integer", "integer", F::integer,
     {.integer = &I::noWindObject, .shownOnly = true}},
    {id::localWind, "Local wind", "iBoolean", "integer", "integer", F::integer,
     {.integer = &I::localWind}},
    {id::windPower, "Manual Wind Velocity", "distance-env", "Manual Wind Velocity", "distance-env",
     F::envelope, {.get = &envelope<EnvelopeIndex::windPower>}},
    {id::autoRange, "Auto Range", "iBoolean", "integer", "integer", F::integer,
     {.integer = &I::autoRange, .set = &setAutoRange}},
    {id::autoRangeOff, "---Auto Range negative---", "iBoolean", "integer", "integer",
     F::integer, {.integer = &I::autoRangeOff, .shownOnly = true}},
    {id::objectSize, "Object Size", "distance-env", "Object Size", "distance-env", F::envelope,
     {.get = &envelope<EnvelopeIndex::objectSize>}},
    {id::propagation, "Propagation", "integer", "Propagation", "integer", F::integer,
     {.integer = &I::propagation}},
    {id::weightCutOff, "Weight Cut off", "iBoolean", "integer", "integer", F::integer,
     {.integer = &I::weightCutOff}},
    {id::pfxExport, "PFX Export", "vButton", "PFX Export", "vButton", F::none, {}},
};

constexpr auto kTables = panelTables<controlCount(kRows)>(kRows);

}  // namespace

// ---- shared helpers ----

double wholeCount(double value) noexcept {
    // NaN and infinities pass unchanged. Other values go to the nearest whole number, halves away
    // from zero: 12.4 gives 12, 12.5 gives 13.
    if (!std::isfinite(value)) return value;
    return std::round(value);
}

void tellHostInstanceChanged(ObjectInstance* instance) noexcept {
    // The host knows the emitter by its handler class and by the pointer that create returned, so
    // exactly that pointer is passed.
    if (instance && hostServices.instUpdate) hostServices.instUpdate(LWCUSTOMOBJ_HCLASS, instance);
}

void markEmitterColorsDirty(const ObjectInstance& instance) noexcept {
    // Without a chain no frame has been computed and there is nothing to mark. The item id can be
    // null after changeID, when the emitter's item was removed.
    if (simulationStore.frameChain && instance.itemId) {
        simulationStore.frameChain->markColorsDirty(1, instance.itemId);
    }
}

// ---- callbacks ----

std::span<const EmitterPanelRow> emitterPanelRows() noexcept { return kRows; }

void* emitterPanelGet(void* instance, unsigned int vid) noexcept {
    auto* in = static_cast<ObjectInstance*>(instance);
    const Row* row = findRow(kRows, vid);
    if (!in || !row) return nullptr;
    return valueAddress(row->access, *in);  // null for buttons and the preview
}

int emitterPanelSet(void* instance, unsigned int vid, void* value) noexcept {
    auto* in = static_cast<ObjectInstance*>(instance);
    const Row* row = findRow(kRows, vid);
    if (!in || !value || !row) return LWXPRC_NONE;
    try {
        return storeValue(row->access, *in, value) ? LWXPRC_FULL : LWXPRC_NONE;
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
        auto* parm = static_cast<LWVParmID>(emitterPanelGet(in, cid));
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
    // Runs even when the emitter is already gone, because the handle is dead either way. If it was
    // the tracked panel, none is tracked until another is built, even while older ones are open.
    std::erase(emitterPanelState.openPanels, panel);
    if (emitterPanelState.panel == panel) emitterPanelState.panel = nullptr;
}

// releaseInstance calls this before it deletes the emitter. Each panel showing it loses both
// references, the data slot and the viewed instance, so later callbacks get null and return. The
// panels stay in openPanels, since they still exist until the host destroys them.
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
        LWXPanelID panel = xp->create(LWXP_VIEW, kTables.controls.data());
        if (!panel) return nullptr;
        xp->hint(panel, hints.data());
        xp->setData(panel, 0, instance);
        xp->describe(panel, kTables.data.data(), &emitterPanelGet, &emitterPanelSet);
        xp->viewInst(panel, instance);
        emitterPanelState.openPanels.push_back(panel);
        emitterPanelState.panel = panel;
        return panel;
    } catch (...) {
        return nullptr;
    }
}

int setUpEmitterInterface(LWInterface* ui) {
    // `inst` must be a pointer that create answered, because it is cast without a check.
    ui->panel = buildEmitterPanel(static_cast<ObjectInstance*>(ui->inst));
    ui->options = nullptr;
    ui->command = nullptr;
    // A null panel means that panel functions were missing, creation failed or memory ran out; all
    // three are reported with the same code.
    return ui->panel ? AFUNC_OK : AFUNC_BADGLOBAL;
}

}  // namespace veltra
