#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/model/scene.h"
#include "host/services/services.h"
#include "module/host_services.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
#include "tests/support/test_helpers.h"

namespace veltra {
namespace {

using host::Scene;
using host::Services;

// A stand-in scene whose services the module has acquired, as after a handler activation.
class InstanceFixture : public ::testing::Test {
protected:
    // The reset comes first because the tables fetched below are stored in the module-wide
    // hostServices, so a later reset would throw them away. A failed ASSERT here is fatal, and the
    // test body is then skipped instead of running with a missing table.
    void SetUp() override {
        resetHostServices();
        moduleSettings.resetForTests();
        services = std::make_unique<Services>(scene);
        services->setEchoMessages(false);
        // The instance reaches the host through three of the common tables only.
        GlobalFunc* lookup = Services::globalFunc();
        hostServices.vparmFuncs = fetchService<LWVParmFuncs>(lookup, LWVPARMFUNCS_GLOBAL);
        hostServices.itemInfo = fetchService<LWItemInfo>(lookup, LWITEMINFO_GLOBAL);
        hostServices.objectFuncs = fetchService<LWObjectFuncs>(lookup, LWOBJECTFUNCS_GLOBAL);
        ASSERT_TRUE(hostServices.vparmFuncs && hostServices.itemInfo && hostServices.objectFuncs);
    }
    // The module's pointers are dropped before the services they came from are destroyed. Records
    // made by a test are locals of its body, so they are already gone by now and were destroyed
    // while the host was still there.
    void TearDown() override {
        resetHostServices();
        services.reset();
    }

    // The order of the calls matters to the wind tests, which pick an object by its place in the
    // scene. A single key at time 0 is enough to hold the object in place.
    host::Item& addObject(const char* name, host::Vec3 position) {
        host::Item& item = scene.addItem(name);
        item.motion.position.setKey(0.0, position);
        return item;
    }

    // The instance of an emitter on `item`, with its envelopes created as the emitter's
    // create does.
    std::unique_ptr<ObjectInstance> emitterOn(host::Item& item) {
        // The item is set before the envelopes are created, because they belong to that item's
        // channel group. EXPECT is used since a fatal assertion needs a function returning void.
        auto instance = std::make_unique<ObjectInstance>();
        instance->itemId = Scene::idOf(item);
        EXPECT_TRUE(instance->createEnvelopes());
        return instance;
    }

    host::Envelope& envelope(const ObjectInstance& instance, EnvelopeIndex index) {
        host::Envelope* e = services->envelope(instance.envelopes[index]);
        EXPECT_NE(e, nullptr);
        return *e;
    }

    // Declared before the services because they are built on it: members are destroyed in reverse
    // order, so the scene outlives them.
    Scene scene;
    std::unique_ptr<Services> services;
};

// ---- every setting's definition ----

// How an envelope's value becomes its field's value at a new time.
enum class ConversionKind {
    None,          // taken as it is
    NotBelowZero,  // below 0 becomes 0
    WholeCount,    // truncated toward zero; below 0 becomes 0
    NormalPush,    // below -0.9 (-90 %) becomes -0.9
    Share,         // kept within -1 .. 1
};

// One setting as the emitter's settings list defines it: its default on a new record and,
// for an animatable one, its channel, the host value type, its place among the record's 17
// envelopes and the conversion that bounds its values. Written from that list, not from the
// code, so a wrong default or a channel wired to the wrong field names itself.
struct Setting {
    // Doubles as the test's name when the table is instantiated, so it must be unique and made of
    // letters, digits and underscores.
    const char* field;
    const char* label;  // the panel's label, or what the value is when no control shows it
    // A row sets one of the five member pointers and leaves the others null. Which one is set
    // tells valueOf the record to read and the number of components to return.
    std::int32_t ObjectInstance::*i4 = nullptr;
    double ObjectInstance::*f8 = nullptr;
    Vector3 ObjectInstance::*v3 = nullptr;
    std::int32_t ModuleSettings::*moduleI4 = nullptr;
    double ModuleSettings::*moduleF8 = nullptr;
    // Integer defaults are held here too: a double represents any 32-bit integer exactly, so the
    // comparisons can be exact.
    double defaultValue = 0.0;  // for a vector, every component
    const char* channel = nullptr;  // none: not animatable
    int hostType = 0;
    // Counted from 1, so the 0 of a setting without a channel cannot be taken for the first
    // envelope. The test subtracts 1 to get the array index: WindPower, number 17, is at index 16.
    int envelopeNumber = 0;  // 1..17, the record's envelope order
    ConversionKind conversion = ConversionKind::None;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in Setting's namespace.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Setting& s, std::ostream* os) { *os << s.field; }

using OI = ObjectInstance;
using MS = ModuleSettings;
constexpr auto whole = ConversionKind::WholeCount;
constexpr auto notBelowZero = ConversionKind::NotBelowZero;
constexpr auto normalPush = ConversionKind::NormalPush;
constexpr auto share = ConversionKind::Share;
const Setting settings[] = {
    {.field = "simpleCollisions", .label = "Simple Collisions", .i4 = &OI::simpleCollisions, .defaultValue = 1},
    {.field = "windPower", .label = "Manual Wind Velocity", .f8 = &OI::windPower, .defaultValue = 0.0, .channel = "WindPower", .hostType = LWVP_DIST, .envelopeNumber = 17},
    {.field = "weightCutOff", .label = "Weight Cut off", .i4 = &OI::weightCutOff, .defaultValue = 1},
    {.field = "propagation", .label = "Propagation", .i4 = &OI::propagation, .defaultValue = 0},
    {.field = "objectSize", .label = "Object Size", .f8 = &OI::objectSize, .defaultValue = 1.0, .channel = "ObjectSize", .hostType = LWVP_DIST, .envelopeNumber = 16},
    {.field = "localWind", .label = "Local wind", .i4 = &OI::localWind, .defaultValue = 0},
    {.field = "worldPosition", .label = "offset of host particles", .v3 = &OI::worldPosition, .defaultValue = 0.0},
    {.field = "worldScale", .label = "scale of host particles", .v3 = &OI::worldScale, .defaultValue = 0.0},
    {.field = "emitterVelocity", .label = "Get Velocity from Emitter", .f8 = &OI::emitterVelocity, .defaultValue = 0.15, .channel = "EmitterVelocity", .hostType = LWVP_PERCENT, .envelopeNumber = 15, .conversion = share},
    {.field = "noWindObject", .label = "---wind obj negative---", .i4 = &OI::noWindObject, .defaultValue = 1},
    {.field = "windObjectIndex", .label = "Wind controlled by object", .i4 = &OI::windObjectIndex, .defaultValue = 0},
    {.field = "ageSlider", .label = "Age", .i4 = &OI::ageSlider, .defaultValue = 0},
    {.field = "weightMapIndex", .label = "Emission WeightMap", .i4 = &OI::weightMapIndex, .defaultValue = 0},
    {.field = "gradientOnlySave", .label = "gradient-only preset", .i4 = &OI::gradientOnlySave, .defaultValue = 0},
    {.field = "meshCentre", .label = "centre of the mesh", .v3 = &OI::meshCentre, .defaultValue = 0.0},
    {.field = "showColorInViewports", .label = "Show Color in Viewports", .i4 = &OI::showColorInViewports, .defaultValue = 1},
    {.field = "colorMixing", .label = "Color Mixing", .i4 = &OI::colorMixing, .defaultValue = 0},
    {.field = "useColorGradient", .label = "Use Color Gradient", .i4 = &OI::useColorGradient, .defaultValue = 0},
    {.field = "keyAge", .label = "age of the selected key", .f8 = &OI::keyAge, .defaultValue = 0.0},
    {.field = "selectedKey", .label = "selected key", .i4 = &OI::selectedKey, .defaultValue = 0},
    {.field = "vortexSpeedLimit", .label = "limit of the vortex step", .f8 = &OI::vortexSpeedLimit, .defaultValue = 0.0},
    {.field = "expand", .label = "Expand particles", .f8 = &OI::expand, .defaultValue = 0.04, .channel = "Expand", .hostType = LWVP_PERCENT, .envelopeNumber = 12, .conversion = normalPush},
    {.field = "killParticles", .label = "Kill Particles", .i4 = &OI::killParticles, .defaultValue = 0},
    {.field = "spareVariation", .label = "stored, no control", .f8 = &OI::spareVariation, .defaultValue = 0.3},
    {.field = "spinVariation", .label = "Spin variations", .f8 = &OI::spinVariation, .defaultValue = 0.5},
    {.field = "areaVariation", .label = "Area variations", .f8 = &OI::areaVariation, .defaultValue = 0.5},
    {.field = "maxSpeed", .label = "Max Speed", .f8 = &OI::maxSpeed, .defaultValue = 1.0, .channel = "MaxSpeed", .hostType = LWVP_PERCENT, .envelopeNumber = 3, .conversion = notBelowZero},
    {.field = "moveVortexesLikeParticles", .label = "Move Vortexes like particles", .i4 = &OI::moveVortexesLikeParticles, .defaultValue = 0},
    {.field = "skipFirstNewTime", .label = "first new time ignored", .i4 = &OI::skipFirstNewTime, .defaultValue = 1},
    {.field = "collisionEnabled", .label = "Enable Collisions", .i4 = &OI::collisionEnabled, .defaultValue = 1},
    {.field = "staticObject", .label = "Static Object", .i4 = &OI::staticObject, .defaultValue = 1},
    {.field = "inertia", .label = "Inertness", .f8 = &OI::inertia, .defaultValue = 0.9, .channel = "Inertia", .hostType = LWVP_PERCENT, .envelopeNumber = 4},
    {.field = "vortexRadius", .label = "Vortex Radius", .f8 = &OI::vortexRadius, .defaultValue = 0.1, .channel = "TurbulenceSwirl", .hostType = LWVP_PERCENT, .envelopeNumber = 10},
    {.field = "vortexSpin", .label = "Spin", .f8 = &OI::vortexSpin, .defaultValue = 0.1, .channel = "TurbulenceSpin", .hostType = LWVP_PERCENT, .envelopeNumber = 7},
    {.field = "heatPropagation", .label = "Propagation with Heat (up)", .f8 = &OI::heatPropagation, .defaultValue = 1.1, .channel = "TurbulenceSpeed", .hostType = LWVP_PERCENT, .envelopeNumber = 9, .conversion = notBelowZero},
    {.field = "vortexLifeSpan", .label = "Life Span (vortex group)", .i4 = &OI::vortexLifeSpan, .defaultValue = 90, .channel = "TurbulenceLifeSpan", .hostType = LWVP_FLOAT, .envelopeNumber = 11, .conversion = whole},
    {.field = "dissolve", .label = "Dissolve", .f8 = &OI::dissolve, .defaultValue = 0.3},
    {.field = "appear", .label = "Appear", .i4 = &OI::appear, .defaultValue = 5},
    {.field = "vectNormInfluence", .label = "Vect. norm. influence", .f8 = &OI::vectNormInfluence, .defaultValue = 0.1, .channel = "VectNormInfluence", .hostType = LWVP_PERCENT, .envelopeNumber = 13, .conversion = normalPush},
    {.field = "wind", .label = "Wind", .v3 = &OI::wind, .defaultValue = 0.0, .channel = "Wind", .hostType = LWVP_FLOAT_XYZ, .envelopeNumber = 14},
    {.field = "heatPower", .label = "Heat Power", .f8 = &OI::heatPower, .defaultValue = 0.3, .channel = "HeatPower", .hostType = LWVP_PERCENT, .envelopeNumber = 5},
    {.field = "vortexArea", .label = "Vortex Area", .f8 = &OI::vortexArea, .defaultValue = 0.4, .channel = "TurbulenceSize", .hostType = LWVP_DIST, .envelopeNumber = 8},
    {.field = "meshMin", .label = "smallest mesh point", .v3 = &OI::meshMin, .defaultValue = 0.0},
    {.field = "meshMax", .label = "largest mesh point", .v3 = &OI::meshMax, .defaultValue = 0.0},
    {.field = "time", .label = "time of the last new time", .f8 = &OI::time, .defaultValue = 0.0},
    {.field = "frame", .label = "frame of the last new time", .i4 = &OI::frame, .defaultValue = 0},
    {.field = "randomSeed", .label = "Random Seed", .i4 = &OI::randomSeed, .defaultValue = 256},
    {.field = "startFrame", .label = "Start Frame", .i4 = &OI::startFrame, .defaultValue = 0},
    {.field = "endFrame", .label = "End Frame", .i4 = &OI::endFrame, .defaultValue = 200},
    {.field = "autoRange", .label = "Auto Range", .i4 = &OI::autoRange, .defaultValue = 1},
    {.field = "autoRangeOff", .label = "---Auto Range negative---", .i4 = &OI::autoRangeOff, .defaultValue = 0},
    {.field = "birthRate", .label = "Birth Rate", .i4 = &OI::birthRate, .defaultValue = 10, .channel = "BirthRate", .hostType = LWVP_FLOAT, .envelopeNumber = 1, .conversion = whole},
    {.field = "lifeSpan", .label = "Life Span", .i4 = &OI::lifeSpan, .defaultValue = 70, .channel = "LifeSpan", .hostType = LWVP_FLOAT, .envelopeNumber = 2, .conversion = whole},
    {.field = "lifeSpanVariation", .label = "Life Span variations", .f8 = &OI::lifeSpanVariation, .defaultValue = 0.2},
    {.field = "vortexProbability", .label = "Vortexes probability", .f8 = &OI::vortexProbability, .defaultValue = 0.2, .channel = "Turbulences", .hostType = LWVP_PERCENT, .envelopeNumber = 6, .conversion = notBelowZero},
    // Module-wide, one copy for every emitter.
    {.field = "simulationEnabled", .label = "Enable Veltra", .moduleI4 = &MS::simulationEnabled, .defaultValue = 0},
    {.field = "showHostParticles", .label = "Show LW Particles", .moduleI4 = &MS::showHostParticles, .defaultValue = 0},
    {.field = "showVortexes", .label = "Show Vortexes", .moduleI4 = &MS::showVortexes, .defaultValue = 1},
    {.field = "showWindVectors", .label = "Show Wind Vectors", .moduleI4 = &MS::showWindVectors, .defaultValue = 1},
    {.field = "computeMode", .label = "compute mode, Manual", .moduleI4 = &MS::computeMode, .defaultValue = 2},
    {.field = "liveInstanceCount", .label = "live instances", .moduleI4 = &MS::liveInstanceCount, .defaultValue = 0},
    {.field = "renderingActive", .label = "rendering", .moduleI4 = &MS::renderingActive, .defaultValue = 0},
    {.field = "computeAborted", .label = "computing cancelled", .moduleI4 = &MS::computeAborted, .defaultValue = 0},
    {.field = "sceneFps", .label = "frames per second", .moduleF8 = &MS::sceneFps, .defaultValue = 0.0},
};

// The setting's value: a number, or each component of a vector.
std::vector<double> valueOf(const Setting& s, const ObjectInstance& r, const ModuleSettings& m) {
    if (s.i4) return {static_cast<double>(r.*s.i4)};
    if (s.f8) return {r.*s.f8};
    if (s.v3) return {(r.*s.v3).x, (r.*s.v3).y, (r.*s.v3).z};
    if (s.moduleI4) return {static_cast<double>(m.*s.moduleI4)};
    return {m.*s.moduleF8};
}
std::vector<double> defaultOf(const Setting& s) {
    return std::vector<double>(s.v3 ? 3 : 1, s.defaultValue);
}
// What the field holds after its envelope gave `v`.
double converted(ConversionKind c, double v) {
    switch (c) {
        case ConversionKind::None: return v;
        case ConversionKind::NotBelowZero: return v < 0 ? 0.0 : v;
        case ConversionKind::WholeCount: return v < 0 ? 0.0 : std::trunc(v);
        case ConversionKind::NormalPush: return v < kLowestNormalPush ? kLowestNormalPush : v;
        case ConversionKind::Share: return std::clamp(v, -1.0, 1.0);
    }
    return v;
}

// Each setting runs with a scene, services and record of its own, so keys set for one row cannot
// reach the next.
class SettingDefinition : public InstanceFixture, public ::testing::WithParamInterface<Setting> {};

TEST_P(SettingDefinition, HasItsDefaultItsEnvelopeAndItsRange) {
    const Setting& s = GetParam();
    SCOPED_TRACE(std::string(s.field) + ", \"" + s.label + "\"");
    {
        ObjectInstance fresh;
        const ModuleSettings start;
        EXPECT_EQ(valueOf(s, fresh, start), defaultOf(s)) << "the default";
    }
    if (!s.channel) return;

    const int index = s.envelopeNumber - 1;
    ASSERT_TRUE(index >= 0 && index < kEnvelopeCount);
    EXPECT_STREQ(kEnvelopeChannels[index].name, s.channel) << "the record's envelope " << s.envelopeNumber;
    EXPECT_EQ(kEnvelopeChannels[index].valueType, s.hostType) << "the host value type";

    host::Item& item = addObject("Emitter", {0, 0, 0});
    auto r = emitterOn(item);
    double initial[3] = {-1, -1, -1};
    const int components = envelope(*r, static_cast<EnvelopeIndex>(index)).value(0.0, initial);
    EXPECT_EQ(std::vector<double>(initial, initial + components), defaultOf(s)) << "the envelope starts at the default";

    // A value below the range and one inside it, through this envelope alone: the field takes
    // them with its conversion and every other setting keeps the value it had.
    r->evaluateAnimatedSettings(1.0);
    std::vector<std::vector<double>> before;
    for (const Setting& other : settings) before.push_back(valueOf(other, *r, moduleSettings));
    for (double probe : {-3.7, 7.9}) {
        const double key[3] = {probe, probe, probe};
        envelope(*r, static_cast<EnvelopeIndex>(index)).setKey(1.0, key);
        r->evaluateAnimatedSettings(1.0);
        EXPECT_EQ(valueOf(s, *r, moduleSettings), std::vector<double>(s.v3 ? 3 : 1, converted(s.conversion, probe)))
            << "from the envelope value " << probe;
        for (std::size_t k = 0; k < std::size(settings); ++k) {
            if (std::string(settings[k].field) == s.field) continue;
            EXPECT_EQ(valueOf(settings[k], *r, moduleSettings), before[k]) << settings[k].field << " after " << probe;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingDefinition, ::testing::ValuesIn(settings),
                         [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.field); });

TEST(SettingDefinitions, EverySettingOfTheTableIsListedOnceAndEveryEnvelopeOnce) {
    std::set<std::string> fields;
    std::set<int> envelopes;
    for (const Setting& s : settings) {
        EXPECT_TRUE(fields.insert(s.field).second) << s.field;
        if (s.channel) {
            EXPECT_TRUE(envelopes.insert(s.envelopeNumber).second) << s.field;
        }
    }
    EXPECT_EQ(envelopes.size(), static_cast<std::size_t>(kEnvelopeCount));
}

// What the settings table cannot hold: the owned gradient, the weight map's name, the random
// sources.
TEST(ObjectInstanceRecord, ANewRecordHasNoWeightMapABlackGradientAndSeededSources) {
    ObjectInstance r;
    EXPECT_EQ(r.weightMapName, nullptr);
    EXPECT_EQ(r.keyColor, (std::array<double, 3>{0.0, 0.0, 0.0}));
    ASSERT_NE(r.gradient, nullptr);
    EXPECT_EQ(keyCount(r.gradient.get()), 1) << "a new gradient is its black starting key";
    EXPECT_EQ(r.gradient->red + r.gradient->green + r.gradient->blue, 0.0);

    // Both random sources start from the record's seed, not from the clock.
    RandomGenerator reference;
    // 256 is the default of randomSeed in the settings table; a change there has to be made here
    // too.
    reference.seed(256);
    // Kept in a variable because a further call would advance the reference. Both sources must
    // give this same first word, which also shows that they are separate generators: one shared
    // between them would already be at its second word on the next line.
    const std::uint32_t first = reference.nextWord();
    EXPECT_EQ(r.particleRandom->nextWord(), first);
    EXPECT_EQ(r.vortexRandom->nextWord(), first);
}

// The sources are seeded when the record is made and again when a simulation starts over
// (reseedRandom, after a scene load set randomSeed): each time, the next draws are the stream
// of the latest seed, for both sources, for a copy taken before the first draw, and for a
// source that had already drawn from the previous seed.
TEST(ObjectInstanceRecord, BothSourcesDrawTheStreamOfTheLatestSeed) {
    auto stream = [](std::uint32_t seed, int n) {
        std::mt19937 reference = testing::referenceTwister(seed);
        std::vector<std::uint32_t> out;
        for (int i = 0; i < n; ++i) out.push_back(reference());
        return out;
    };
    auto draw = [](RandomGenerator& random, int n) {
        std::vector<std::uint32_t> out;
        for (int i = 0; i < n; ++i) out.push_back(random.nextWord());
        return out;
    };
    constexpr int kWords = 1300;  // past two regenerations

    ObjectInstance r;
    RandomGenerator takenAtCreation = *r.particleRandom;
    EXPECT_EQ(draw(takenAtCreation, kWords), stream(256u, kWords));

    std::vector<std::uint32_t> firstDraws = draw(*r.particleRandom, 5);  // drawn from seed 256
    EXPECT_EQ(firstDraws, stream(256u, 5));
    r.randomSeed = -77;  // as a loaded block sets it; the magnitude seeds
    r.reseedRandom();
    RandomGenerator takenAfterReseed = *r.vortexRandom;
    EXPECT_EQ(draw(*r.particleRandom, kWords), stream(77u, kWords));
    EXPECT_EQ(draw(*r.vortexRandom, kWords), stream(77u, kWords));
    EXPECT_EQ(draw(takenAfterReseed, kWords), stream(77u, kWords));
}

// Tested apart from the table, whose rows hold numbers and vectors but no item pointers.
TEST(ObjectInstanceRecord, ModuleSettingsStartWithoutAFirstEmitter) {
    ModuleSettings s;
    EXPECT_EQ(s.firstEmitterItem, nullptr);
}

TEST_F(InstanceFixture, EnvelopesAreCreatedInTheItemsChannelGroupWithTheirTypes) {
    host::Item& item = addObject("Emitter", {0, 0, 0});
    auto r = emitterOn(item);
    ASSERT_EQ(services->envelopes().size(), static_cast<std::size_t>(kEnvelopeCount));
    for (int i = 0; i < kEnvelopeCount; ++i) {
        host::Envelope& e = envelope(*r, static_cast<EnvelopeIndex>(i));
        EXPECT_EQ(e.channelName, kEnvelopeChannels[i].name);
        EXPECT_EQ(e.valueType(), kEnvelopeChannels[i].valueType) << e.channelName;
        EXPECT_EQ(e.ownerName, "VeltraGenerator");
        EXPECT_EQ(e.userData, r.get());
        EXPECT_EQ(e.group, services->channelGroup(item));
    }
    // Each starts at its field's value: integers as doubles, the wind as its three components.
    double v[3] = {};
    envelope(*r, EnvelopeIndex::birthRate).value(0.0, v);
    EXPECT_EQ(v[0], 10.0);
    envelope(*r, EnvelopeIndex::turbulenceSpeed).value(0.0, v);
    EXPECT_EQ(v[0], 1.1);
    EXPECT_EQ(envelope(*r, EnvelopeIndex::wind).components(), 3);
    r->destroyEnvelopes();
    EXPECT_TRUE(services->envelopes().empty());
}

// One scalar reading: the value keyed on the channel and what its field must hold afterwards.
struct Conversion {
    EnvelopeIndex channel;
    double value;
    double expected;
};

TEST_F(InstanceFixture, EnvelopeValuesAreConvertedIntoTheirFields) {
    host::Item& item = addObject("Emitter", {0, 0, 0});
    auto r = emitterOn(item);
    const Conversion cases[] = {
        {EnvelopeIndex::birthRate, -3.7, 0},  {EnvelopeIndex::birthRate, 7.9, 7},     {EnvelopeIndex::lifeSpan, -3.7, 0},
        {EnvelopeIndex::lifeSpan, 7.9, 7},    {EnvelopeIndex::turbulenceLifeSpan, 90.99, 90},
        {EnvelopeIndex::maxSpeed, -2, 0.0},   {EnvelopeIndex::inertia, -2, -2},       {EnvelopeIndex::turbulences, -0.5, 0.0},
        {EnvelopeIndex::turbulenceSpeed, -1, 0.0}, {EnvelopeIndex::heatPower, -0.3, -0.3},
        // Values far beyond any scene's stop at the module's limits: a frame step must neither
        // loop for ever, nor allocate without bound, nor overflow into NaN positions.
        {EnvelopeIndex::birthRate, 1e12, kLargestBirthRate}, {EnvelopeIndex::birthRate, 1000000.5, 1000000}, {EnvelopeIndex::birthRate, 999999.9, 999999},
        {EnvelopeIndex::lifeSpan, 1e300, kLargestLifeSpan}, {EnvelopeIndex::turbulenceLifeSpan, 3e9, kLargestLifeSpan},
        // The limits themselves, as numbers: a million frames for particles and vortices alike.
        {EnvelopeIndex::lifeSpan, 1e300, 1000000}, {EnvelopeIndex::lifeSpan, 1000000.5, 1000000}, {EnvelopeIndex::lifeSpan, 999999.9, 999999},
        {EnvelopeIndex::turbulenceLifeSpan, 3e9, 1000000}, {EnvelopeIndex::turbulenceLifeSpan, 1000000.5, 1000000},
        {EnvelopeIndex::turbulenceLifeSpan, 999999.9, 999999},
        {EnvelopeIndex::turbulences, 1e308, 100.0}, {EnvelopeIndex::turbulences, 100.5, 100.0},
        {EnvelopeIndex::turbulences, 1e308, kLargestVortexProbability}, {EnvelopeIndex::turbulences, 99.5, 99.5},
        {EnvelopeIndex::heatPower, 1e308, 1e9}, {EnvelopeIndex::heatPower, -1e308, -1e9}, {EnvelopeIndex::heatPower, 123456.789, 123456.789},
        {EnvelopeIndex::inertia, 1e20, 1e9}, {EnvelopeIndex::maxSpeed, 1e300, 1e9}, {EnvelopeIndex::turbulenceSpeed, 1e300, 1e9},
        // What the motion divides by stays away from 0, and the share of the emitter's motion a
        // particle multiplies in every frame never grows; ordinary values are left alone.
        {EnvelopeIndex::objectSize, 1e-300, kSmallestObjectSize}, {EnvelopeIndex::objectSize, -1e-300, -kSmallestObjectSize},
        {EnvelopeIndex::objectSize, 0.0, 0.0}, {EnvelopeIndex::objectSize, 0.004, 0.004}, {EnvelopeIndex::objectSize, 1e300, 1e9},
        {EnvelopeIndex::emitterVelocity, 1e9, 1.0}, {EnvelopeIndex::emitterVelocity, -7.0, -1.0},
        {EnvelopeIndex::emitterVelocity, 0.6, 0.6}, {EnvelopeIndex::emitterVelocity, 1.0, 1.0},
        {EnvelopeIndex::expand, -1.0, kLowestNormalPush}, {EnvelopeIndex::expand, -0.5, -0.5}, {EnvelopeIndex::expand, 1e12, 1e9},
        {EnvelopeIndex::vectNormInfluence, -1.0, -0.9}, {EnvelopeIndex::vectNormInfluence, -1e300, -0.9},
        {EnvelopeIndex::vectNormInfluence, 0.1, 0.1},
        // Those limits as numbers: a millionth for the size, -90 % for the pushes.
        {EnvelopeIndex::objectSize, 1e-300, 1e-6}, {EnvelopeIndex::objectSize, -5e-7, -1e-6}, {EnvelopeIndex::objectSize, 2e-6, 2e-6},
        {EnvelopeIndex::expand, -1.0, -0.9}, {EnvelopeIndex::expand, -0.89, -0.89},
    };
    auto fieldOf = [&](EnvelopeIndex channel) -> double {
        switch (channel) {
            case EnvelopeIndex::birthRate: return r->birthRate;
            case EnvelopeIndex::lifeSpan: return r->lifeSpan;
            case EnvelopeIndex::turbulenceLifeSpan: return r->vortexLifeSpan;
            case EnvelopeIndex::maxSpeed: return r->maxSpeed;
            case EnvelopeIndex::inertia: return r->inertia;
            case EnvelopeIndex::turbulences: return r->vortexProbability;
            case EnvelopeIndex::turbulenceSpeed: return r->heatPropagation;
            case EnvelopeIndex::heatPower: return r->heatPower;
            case EnvelopeIndex::objectSize: return r->objectSize;
            case EnvelopeIndex::emitterVelocity: return r->emitterVelocity;
            case EnvelopeIndex::expand: return r->expand;
            case EnvelopeIndex::vectNormInfluence: return r->vectNormInfluence;
            default: return NAN;
        }
    };
    for (const Conversion& c : cases) {
        envelope(*r, c.channel).setKey(2.0, &c.value);
        r->evaluateAnimatedSettings(2.0);
        EXPECT_EQ(fieldOf(c.channel), c.expected) << kEnvelopeChannels[c.channel].name << " " << c.value;
    }
}

TEST_F(InstanceFixture, AnimatedSettingsFollowTheirKeysOverTime) {
    host::Item& item = addObject("Emitter", {0, 0, 0});
    auto r = emitterOn(item);
    const double low = 0.2, high = 0.6;
    envelope(*r, EnvelopeIndex::heatPower).setKey(0.0, &low);
    envelope(*r, EnvelopeIndex::heatPower).setKey(1.0, &high);
    const double windKey[3] = {1, 2, 3};
    envelope(*r, EnvelopeIndex::wind).setKey(0.0, windKey);
    r->evaluateAnimatedSettings(0.5);
    EXPECT_DOUBLE_EQ(r->heatPower, 0.4) << "half way between the keys";
    EXPECT_EQ(r->wind, Vector3(1, 2, 3));
    // The wind is taken from its envelope afresh at each new time, not accumulated.
    r->evaluateAnimatedSettings(0.5);
    EXPECT_EQ(r->wind, Vector3(1, 2, 3));
}

TEST_F(InstanceFixture, WindObjectAddsItsPositionOverTheObjectSize) {
    host::Item& emitterItem = addObject("Emitter", {1, 0, 0});
    addObject("Wind", {0, 3, 4});
    auto r = emitterOn(emitterItem);
    const double wind[3] = {0.5, 0, 0};
    envelope(*r, EnvelopeIndex::wind).setKey(0.0, wind);
    const double size = 2.0;
    envelope(*r, EnvelopeIndex::objectSize).setKey(0.0, &size);

    r->windObjectIndex = 2;  // the second object in host order
    r->evaluateAnimatedSettings(0.0);
    EXPECT_EQ(r->wind, Vector3(0.5, 1.5, 2.0)) << "(0.5, 0, 0) + (0, 3, 4) / 2";

    r->localWind = 1;  // measured from the emitter at (1, 0, 0)
    r->evaluateAnimatedSettings(0.0);
    EXPECT_EQ(r->wind, Vector3(0.0, 1.5, 2.0));

    r->localWind = 0;
    const double power = 5.0;
    envelope(*r, EnvelopeIndex::windPower).setKey(0.0, &power);
    r->evaluateAnimatedSettings(0.0);
    EXPECT_NEAR((r->wind - Vector3(0.5, 0, 0)).length(), 2.5, 1e-12) << "length 5 / objectSize";

    const double zero = 0.0;
    envelope(*r, EnvelopeIndex::objectSize).setKey(0.0, &zero);
    r->evaluateAnimatedSettings(0.0);
    EXPECT_EQ(r->wind, Vector3(0.5, 0, 0)) << "objectSize 0 adds nothing";

    r->windObjectIndex = 3;  // past the last object
    envelope(*r, EnvelopeIndex::objectSize).setKey(0.0, &size);
    r->evaluateAnimatedSettings(0.0);
    EXPECT_EQ(r->wind, Vector3(0.5, 0, 0));
    // A tiny object size dividing the object's share divides by the smallest object size, and a
    // huge wind stops at the limit of every animated value, instead of giving infinities and
    // NaN positions.
    r->windObjectIndex = 2;
    const double tiny = 1e-300;
    envelope(*r, EnvelopeIndex::objectSize).setKey(0.0, &tiny);
    r->evaluateAnimatedSettings(0.0);
    EXPECT_EQ(r->objectSize, kSmallestObjectSize);
    EXPECT_EQ(r->wind, Vector3(0.5, 3.0 / kSmallestObjectSize, 4.0 / kSmallestObjectSize)) << "(0, 3, 4) / 1e-6";
    const double huge[3] = {1e308, -1e308, 0};
    envelope(*r, EnvelopeIndex::wind).setKey(0.0, huge);
    r->windObjectIndex = 0;
    r->evaluateAnimatedSettings(0.0);
    EXPECT_EQ(r->wind, Vector3(kLargestSettingMagnitude, -kLargestSettingMagnitude, 0));
}

TEST_F(InstanceFixture, MeshBoundsSpanTheFrozenPoints) {
    host::Item& item = addObject("Emitter", {10, 0, 0});
    item.mesh = std::make_unique<host::Mesh>();
    // No point is a corner of the box: the smallest x, y and z come from three different points,
    // so each axis has to be searched on its own.
    item.mesh->points = {{-1, 0, 2}, {3, -4, 0.5}, {0, 5, -6}};
    auto r = emitterOn(item);
    r->meshInfo = hostServices.objectFuncs->meshInfo(r->itemId, 1);
    ASSERT_NE(r->meshInfo, nullptr);
    r->updateMeshBounds();
    EXPECT_EQ(r->meshMin, Vector3(9, -4, -6)) << "world positions: moved by (10, 0, 0)";
    EXPECT_EQ(r->meshMax, Vector3(13, 5, 2));
    EXPECT_EQ(r->meshCentre, Vector3(11, 0.5, -2));
    // The test obtained the mesh info and so releases it. Clearing the pointer then puts the
    // record in the state without a mesh for the second half.
    r->meshInfo->destroy(r->meshInfo);
    r->meshInfo = nullptr;

    // Without a mesh the previous bounds stay and the centre is taken from them again.
    r->meshMin = Vector3(0, 0, 0);
    r->updateMeshBounds();
    // The largest point is still (13, 5, 2) from the first call, so the centre is half of it once
    // the smallest has been set to the origin.
    EXPECT_EQ(r->meshCentre, Vector3(6.5, 2.5, 1));
}

// All coordinates are positive, so a search starting from zero bounds would leave the smallest
// point at the origin; the bounds have to start from a mesh point.
TEST_F(InstanceFixture, SinglePointMeshGivesEqualBounds) {
    host::Item& item = addObject("Emitter", {0, 0, 0});
    item.mesh = std::make_unique<host::Mesh>();
    item.mesh->points = {{1, 2, 3}};
    auto r = emitterOn(item);
    r->meshInfo = hostServices.objectFuncs->meshInfo(r->itemId, 1);
    r->updateMeshBounds();
    EXPECT_EQ(r->meshMin, Vector3(1, 2, 3));
    EXPECT_EQ(r->meshMax, Vector3(1, 2, 3));
    EXPECT_EQ(r->meshCentre, Vector3(1, 2, 3));
    r->meshInfo->destroy(r->meshInfo);
}

TEST_F(InstanceFixture, EnvelopeCreationFailsWithoutTheService) {
    host::Item& item = addObject("Emitter", {0, 0, 0});
    // Taking away this one table is enough to make creation fail. The next test is not affected,
    // as SetUp fetches all three again.
    hostServices.vparmFuncs = nullptr;
    // Built by hand because emitterOn expects the creation to succeed.
    ObjectInstance r;
    r.itemId = Scene::idOf(item);
    EXPECT_FALSE(r.createEnvelopes());
    // Without envelopes the fields keep their values.
    r.evaluateAnimatedSettings(1.0);
    // The default birth rate from the settings table: evaluating a record that has no envelopes
    // must leave it alone, not set it to 0.
    EXPECT_EQ(r.birthRate, 10);
}

}  // namespace
}  // namespace veltra
