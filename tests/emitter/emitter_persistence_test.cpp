#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emitter/emitter_persistence.h"
#include "emitter/module_settings.h"
#include "emitter/object_instance.h"
#include "host/services.h"
#include "host/states.h"
#include "module/host_services.h"
#include "sim/color_gradient.h"
#include "sim/particle_store.h"

namespace veltra {
namespace {

// Emitters on the stand-in host: each record has its item and its 17 envelopes, created
// through the host's own "LWVParmFuncs 2" so that envelopes are saved, loaded and copied by
// the host as in a real scene.
class EmitterPersistence : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        moduleSettings.resetForTests();
        simulationStore.resetForTests();
        resetHostServices();
        services = std::make_unique<host::Services>(scene);
        services->setEchoMessages(false);
        acquireHostServices(host::Services::globalFunc());
        ASSERT_NE(hostServices.vparmFuncs, nullptr);
    }
    void TearDown() override {
        for (auto& e : emitters) e->destroyEnvelopes();
        emitters.clear();
        services.reset();
        resetHostServices();
        simulationStore.resetForTests();
        moduleSettings.resetForTests();
    }

    ObjectInstance& newEmitter(const std::string& name) {
        host::Item& item = scene.addItem(name);
        auto e = std::make_unique<ObjectInstance>();
        e->itemId = host::Scene::idOf(item);
        EXPECT_TRUE(e->createEnvelopes());
        emitters.push_back(std::move(e));
        return *emitters.back();
    }

    host::Envelope& envelope(const ObjectInstance& e, EnvelopeIndex i) {
        host::Envelope* env = services->envelope(e.envelopes[i]);
        EXPECT_NE(env, nullptr);
        return *env;
    }
    double envelopeValue(const ObjectInstance& e, EnvelopeIndex i, double time) {
        double v[3] = {0, 0, 0};
        envelope(e, i).value(time, v);
        return v[0];
    }

    host::Scene scene;
    std::unique_ptr<host::Services> services;
    std::vector<std::unique_ptr<ObjectInstance>> emitters;
};

double atFloat(double v) { return static_cast<double>(static_cast<float>(v)); }

// Gives every stored setting a value unlike its default; doubles that a float cannot hold.
void setNonDefaults(ObjectInstance& e) {
    e.areaVariation = 0.71;
    e.moveVortexesLikeParticles = 1;
    e.collisionEnabled = 0;
    e.staticObject = 0;
    e.vortexLifeSpan = 44;
    e.startFrame = 3;
    e.endFrame = 77;
    e.dissolve = 0.3;  // the default; a float cannot hold 0.3 exactly
    e.wind = Vector3(0.1, -0.2, 0.7);
    e.randomSeed = -12345;
    e.lifeSpan = 55;
    e.lifeSpanVariation = 0.33;
    e.spareVariation = 0.9;
    e.spinVariation = 0.45;
    e.useColorGradient = 1;
    e.colorMixing = 2;
    e.showColorInViewports = 0;
    e.appear = 9;
    e.setWeightMapName("smoke_weights");
    e.weightMapIndex = 2;
    e.localWind = 1;
    e.propagation = 4;
    e.weightCutOff = 0;
    e.windObjectIndex = 3;
    e.noWindObject = 1;  // out of step on purpose: the save puts it right
    e.autoRange = 0;
    e.autoRangeOff = 0;
    e.gradient->red = 0.1;
    e.gradient->green = 0.2;
    e.gradient->blue = 0.3;
    ColorKey* mid = e.gradient->addKey(0.5);
    mid->red = 1.0;
    mid->green = 0.6;
    mid->blue = 0.05;
    ColorKey* last = e.gradient->addKey(1.0);
    last->red = 0.25;
    last->green = 0.75;
    last->blue = 0.125;
}

// Keys on every envelope: value i + 0.1 at time 0 and i + 0.6 at time 1 (i the record index).
void keyEnvelopes(ObjectInstance& e, host::Services& services) {
    for (int i = 0; i < envelopeCount; ++i) {
        host::Envelope* env = services.envelope(e.envelopes[i]);
        ASSERT_NE(env, nullptr);
        const double a[3] = {i + 0.1, i + 0.2, i + 0.3};
        const double b[3] = {i + 0.6, i + 0.7, i + 0.8};
        env->setKey(0.0, a);
        env->setKey(1.0, b);
    }
}

TEST_P(EmitterPersistence, SaveThenLoadRestoresEverySettingAtFloatPrecision) {
    ObjectInstance& source = newEmitter("source");
    setNonDefaults(source);
    keyEnvelopes(source, *services);
    moduleSettings.computeMode = 1;
    moduleSettings.showHostParticles = 1;

    host::MemorySaveState saved(GetParam());
    EXPECT_EQ(saveEmitter(source, *saved.state()), nullptr);
    EXPECT_EQ(source.noWindObject, 0);  // windObjectIndex 3
    EXPECT_EQ(source.autoRangeOff, 1);  // autoRange 0

    ObjectInstance& target = newEmitter("target");
    moduleSettings.computeMode = 2;
    moduleSettings.showHostParticles = 0;
    moduleSettings.simulationEnabled = 1;
    host::MemoryLoadState load(saved);
    EXPECT_EQ(loadEmitter(target, *load.state()), nullptr);
    EXPECT_TRUE(load.atEnd());

    EXPECT_EQ(target.dissolve, 0.30000001192092896);  // 0.3 rounded to float and widened
    EXPECT_EQ(target.areaVariation, atFloat(0.71));
    EXPECT_EQ(target.moveVortexesLikeParticles, 1);
    EXPECT_EQ(target.collisionEnabled, 0);
    EXPECT_EQ(target.staticObject, 0);
    EXPECT_EQ(target.vortexLifeSpan, 44);
    EXPECT_EQ(target.startFrame, 3);
    EXPECT_EQ(target.endFrame, 77);
    EXPECT_EQ(target.wind, Vector3(atFloat(0.1), atFloat(-0.2), atFloat(0.7)));
    EXPECT_EQ(moduleSettings.computeMode, 1);
    EXPECT_EQ(target.randomSeed, -12345);
    EXPECT_EQ(target.lifeSpan, 55);
    EXPECT_EQ(target.lifeSpanVariation, atFloat(0.33));
    EXPECT_EQ(target.spareVariation, atFloat(0.9));
    EXPECT_EQ(target.spinVariation, atFloat(0.45));
    EXPECT_EQ(target.useColorGradient, 1);
    EXPECT_EQ(target.colorMixing, 2);
    EXPECT_EQ(target.showColorInViewports, 0);
    EXPECT_EQ(moduleSettings.showHostParticles, 1);
    EXPECT_EQ(target.appear, 9);
    ASSERT_NE(target.weightMapName, nullptr);
    EXPECT_STREQ(target.weightMapName.get(), "smoke_weights");
    EXPECT_EQ(target.weightMapIndex, 2);
    EXPECT_EQ(target.localWind, 1);
    EXPECT_EQ(target.propagation, 4);
    EXPECT_EQ(target.weightCutOff, 0);
    EXPECT_EQ(target.windObjectIndex, 3);
    EXPECT_EQ(target.noWindObject, 0);
    EXPECT_EQ(target.autoRange, 0);
    EXPECT_EQ(target.autoRangeOff, 1);
    EXPECT_EQ(moduleSettings.simulationEnabled, 0);  // a scene load switches the simulation off

    // Keys at 0.0, 0.5 and 1.0 come back as exactly three keys, the first to the starting key.
    ASSERT_EQ(keyCount(target.gradient.get()), 3);
    const ColorKey* k0 = keyAt(target.gradient.get(), 0);
    const ColorKey* k1 = keyAt(target.gradient.get(), 1);
    const ColorKey* k2 = keyAt(target.gradient.get(), 2);
    EXPECT_EQ(k0->age, 0.0);
    EXPECT_EQ(k0->red, atFloat(0.1));
    EXPECT_EQ(k0->green, atFloat(0.2));
    EXPECT_EQ(k0->blue, atFloat(0.3));
    EXPECT_EQ(k1->age, 0.5);
    EXPECT_EQ(k1->red, 1.0);
    EXPECT_EQ(k1->green, atFloat(0.6));
    EXPECT_EQ(k1->blue, atFloat(0.05));
    EXPECT_EQ(k2->age, 1.0);
    EXPECT_EQ(k2->blue, 0.125);

    // All 17 envelopes, each back on its own channel with its keys.
    for (int i = 0; i < envelopeCount; ++i) {
        const auto index = static_cast<EnvelopeIndex>(i);
        const host::Envelope& got = envelope(target, index);
        EXPECT_EQ(got.channelName, envelopeChannels[i].name);
        ASSERT_EQ(got.keys().size(), 2u) << envelopeChannels[i].name;
        EXPECT_EQ(envelopeValue(target, index, 0.0), i + 0.1) << envelopeChannels[i].name;
        EXPECT_EQ(envelopeValue(target, index, 1.0), i + 0.6) << envelopeChannels[i].name;
    }
    double wind[3] = {};
    envelope(target, envWind).value(1.0, wind);
    EXPECT_EQ(wind[2], static_cast<int>(envWind) + 0.8);
}

TEST_P(EmitterPersistence, NoWeightMapIsStoredAsTheEmptyTextAndLoadsAsNone) {
    ObjectInstance& source = newEmitter("source");
    host::MemorySaveState saved(GetParam());
    saveEmitter(source, *saved.state());
    ObjectInstance& target = newEmitter("target");
    target.setWeightMapName("old_map");
    host::MemoryLoadState load(saved);
    loadEmitter(target, *load.state());
    EXPECT_EQ(target.weightMapName, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Encodings, EmitterPersistence, ::testing::Values(LWIO_BINARY, LWIO_ASCII),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == LWIO_BINARY ? std::string("Binary") : std::string("Text");
                         });

// ---- older blocks ----

class OlderBlocks : public EmitterPersistence {};

// Writes an emitter block as a module of `version` wrote it: the rows that version had, from
// `source`'s settings and envelopes.
void writeBlockOfVersion(const ObjectInstance& source, int version, host::MemorySaveState& out) {
    const std::string versionText = "1, 1, " + std::to_string(version) + ", 1469";
    out.writeStr(versionText.c_str());
    auto i4 = [&](std::int32_t v) { out.writeI4(&v, 1); };
    auto f4 = [&](double v) {
        const float f = static_cast<float>(v);
        out.writeFP(&f, 1);
    };
    auto env = [&](EnvelopeIndex i) { hostServices.vparmFuncs->save(source.envelopes[i], out.state()); };
    i4(0);
    f4(source.areaVariation);
    i4(source.moveVortexesLikeParticles);
    i4(source.collisionEnabled);
    i4(source.staticObject);
    i4(source.vortexLifeSpan);
    i4(source.startFrame);
    i4(source.endFrame);
    f4(source.dissolve);
    const float wind[3] = {static_cast<float>(source.wind.x), static_cast<float>(source.wind.y),
                           static_cast<float>(source.wind.z)};
    out.writeFP(wind, 3);
    i4(2);
    i4(source.randomSeed);
    i4(source.lifeSpan);
    f4(source.lifeSpanVariation);
    f4(source.spareVariation);
    f4(source.spinVariation);
    f4(source.areaVariation);
    for (EnvelopeIndex i : {envBirthRate, envExpand, envHeatPower, envInertia, envLifeSpan, envMaxSpeed,
                            envTurbulenceSpeed, envTurbulenceSpin, envTurbulenceSwirl, envTurbulenceSize,
                            envTurbulences, envTurbulenceLifeSpan, envVectNormInfluence, envWind}) {
        env(i);
    }
    if (version >= 16) env(envEmitterVelocity);
    if (version >= 17) env(envObjectSize);
    if (version >= 19) env(envWindPower);
    i4(1);  // the starting key only
    out.writeStr("color_data");
    f4(0.0);
    f4(0.5);
    f4(0.5);
    f4(0.5);
    i4(source.useColorGradient);
    i4(source.colorMixing);
    i4(source.showColorInViewports);
    i4(0);  // showHostParticles
    if (version >= 15) {
        i4(source.appear);
        out.writeStr(source.weightMapName ? source.weightMapName.get() : "");
        i4(source.weightMapIndex);
    }
    if (version >= 17) i4(source.localWind);
    if (version >= 18) {
        i4(source.propagation);
        i4(source.weightCutOff);
        i4(source.windObjectIndex);
        i4(source.autoRange);
    }
}

TEST_P(OlderBlocks, Version15LoadsAppearAndWeightMapAndKeepsLaterSettings) {
    ObjectInstance& old = newEmitter("old");
    setNonDefaults(old);
    keyEnvelopes(old, *services);
    host::MemorySaveState saved(GetParam());
    writeBlockOfVersion(old, 15, saved);

    ObjectInstance& target = newEmitter("target");
    const double velocityKey[1] = {0.42};
    envelope(target, envEmitterVelocity).setKey(0.0, velocityKey);
    const double sizeKey[1] = {2.5};
    envelope(target, envObjectSize).setKey(0.0, sizeKey);
    target.localWind = 0;
    target.propagation = 7;
    target.weightCutOff = 1;
    target.windObjectIndex = 0;
    target.autoRange = 1;

    host::MemoryLoadState load(saved);
    EXPECT_EQ(loadEmitter(target, *load.state()), nullptr);
    EXPECT_TRUE(load.atEnd());  // every row of the old block read, none beyond it

    EXPECT_EQ(target.appear, 9);
    ASSERT_NE(target.weightMapName, nullptr);
    EXPECT_STREQ(target.weightMapName.get(), "smoke_weights");
    EXPECT_EQ(target.weightMapIndex, 2);
    EXPECT_EQ(envelopeValue(target, envBirthRate, 1.0), static_cast<int>(envBirthRate) + 0.6);
    EXPECT_EQ(envelopeValue(target, envWind, 1.0), static_cast<int>(envWind) + 0.6);
    // Not in a version-15 block: previous envelopes and values stay.
    EXPECT_EQ(envelope(target, envEmitterVelocity).keys().size(), 1u);
    EXPECT_EQ(envelopeValue(target, envEmitterVelocity, 1.0), 0.42);
    EXPECT_EQ(envelopeValue(target, envObjectSize, 1.0), 2.5);
    EXPECT_EQ(target.localWind, 0);
    EXPECT_EQ(target.propagation, 7);
    EXPECT_EQ(target.weightCutOff, 1);
    EXPECT_EQ(target.windObjectIndex, 0);
    EXPECT_EQ(target.autoRange, 1);
    EXPECT_EQ(keyCount(target.gradient.get()), 1);
    EXPECT_EQ(target.gradient->green, 0.5);
}

TEST_P(OlderBlocks, Version18ReadsEverythingButTheWindPowerEnvelope) {
    ObjectInstance& old = newEmitter("old");
    setNonDefaults(old);
    keyEnvelopes(old, *services);
    host::MemorySaveState saved(GetParam());
    writeBlockOfVersion(old, 18, saved);

    ObjectInstance& target = newEmitter("target");
    host::MemoryLoadState load(saved);
    EXPECT_EQ(loadEmitter(target, *load.state()), nullptr);
    EXPECT_TRUE(load.atEnd());
    EXPECT_EQ(envelopeValue(target, envEmitterVelocity, 1.0), static_cast<int>(envEmitterVelocity) + 0.6);
    EXPECT_EQ(envelopeValue(target, envObjectSize, 1.0), static_cast<int>(envObjectSize) + 0.6);
    EXPECT_TRUE(envelope(target, envWindPower).keys().empty());
    EXPECT_EQ(target.localWind, 1);
    EXPECT_EQ(target.windObjectIndex, 3);
    EXPECT_EQ(target.noWindObject, 0);
    EXPECT_EQ(target.autoRange, 0);
    EXPECT_EQ(target.autoRangeOff, 1);
}

INSTANTIATE_TEST_SUITE_P(Encodings, OlderBlocks, ::testing::Values(LWIO_BINARY, LWIO_ASCII),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == LWIO_BINARY ? std::string("Binary") : std::string("Text");
                         });

// Blocks the loader refuses: their version text names a version below 14, or none at all.
class RefusedVersion : public EmitterPersistence {};

TEST_F(RefusedVersion, Version13IsRefusedWithTheTextAndNothingElseIsRead) {
    ObjectInstance& target = newEmitter("target");
    target.areaVariation = 0.125;
    moduleSettings.simulationEnabled = 1;
    moduleSettings.computeMode = 0;
    const std::string versionText = "1, 1, 13, 1469";

    host::MemorySaveState saved(LWIO_BINARY);
    saved.writeStr(versionText.c_str());
    const std::int32_t rest[3] = {0, 0, 1};  // G and two values a reader would take
    saved.writeI4(rest, 3);

    host::MemoryLoadState load(saved);
    const char* error = loadEmitter(target, *load.state());
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "Saved from older plugin version. Skipping data.");
    // Only the version text was read: 14 characters, terminator, pad byte.
    EXPECT_EQ(load.position(), 16u);
    EXPECT_EQ(target.areaVariation, 0.125);
    EXPECT_EQ(moduleSettings.simulationEnabled, 1);
    EXPECT_EQ(moduleSettings.computeMode, 0);
}

TEST(RefusedVersionText, OlderOrUnreadableTextsAreRefused) {
    struct Case {
        const char* text;
        bool refused;
    };
    const Case cases[] = {
        {"1, 1, 13, 1469", true}, {"1, 1, 14, 1469", false}, {"1, 1, 20", true},  // no third comma
        {"VeltraVParm 1", true},  {"", true},
    };
    for (const Case& c : cases) {
        moduleSettings.resetForTests();
        ObjectInstance target;
        host::MemorySaveState saved(LWIO_BINARY);
        saved.writeStr(c.text);
        host::MemoryLoadState load(saved);
        const char* error = loadEmitter(target, *load.state());
        EXPECT_EQ(error != nullptr, c.refused) << '"' << c.text << '"';
    }
    moduleSettings.resetForTests();
}

// ---- gradient presets ----

TEST_P(EmitterPersistence, GradientPresetHoldsOnlyTheGradientRows) {
    ObjectInstance& source = newEmitter("source");
    setNonDefaults(source);
    source.gradientOnlySave = 1;
    host::MemorySaveState saved(GetParam());
    saveEmitter(source, *saved.state());

    // Rows 1, 2 and 36 to 40, nothing else.
    host::MemoryLoadState read(saved);
    char text[64];
    std::int32_t i = -1;
    float f = 0.0f;
    ASSERT_GE(read.readStr(text, sizeof text), 0);
    EXPECT_STREQ(text, "1, 1, 20, 1469");
    ASSERT_EQ(read.readI4(&i, 1), 1);
    EXPECT_EQ(i, 1);
    ASSERT_EQ(read.readI4(&i, 1), 1);
    ASSERT_EQ(i, 3);
    const float ages[3] = {0.0f, 0.5f, 1.0f};
    for (float age : ages) {
        ASSERT_GE(read.readStr(text, sizeof text), 0);
        EXPECT_STREQ(text, "color_data");
        ASSERT_EQ(read.readFP(&f, 1), 1);
        EXPECT_EQ(f, age);
        float rgb[3];
        for (float& c : rgb) ASSERT_EQ(read.readFP(&c, 1), 1);
    }
    std::int32_t switches[3] = {};
    ASSERT_EQ(read.readI4(switches, 3), 3);
    EXPECT_EQ(switches[0], 1);  // useColorGradient
    EXPECT_EQ(switches[1], 2);  // colorMixing
    EXPECT_EQ(switches[2], 0);  // showColorInViewports
    EXPECT_TRUE(read.atEnd());

    // Loading it replaces the gradient and its switches and nothing else.
    ObjectInstance& target = newEmitter("target");
    target.areaVariation = 0.125;
    target.appear = 2;
    target.windObjectIndex = 1;
    target.noWindObject = 0;
    const double key[1] = {3.0};
    envelope(target, envBirthRate).setKey(0.0, key);
    moduleSettings.simulationEnabled = 1;
    moduleSettings.showHostParticles = 1;
    host::MemoryLoadState load(saved);
    EXPECT_EQ(loadEmitter(target, *load.state()), nullptr);
    EXPECT_EQ(keyCount(target.gradient.get()), 3);
    EXPECT_EQ(target.useColorGradient, 1);
    EXPECT_EQ(target.colorMixing, 2);
    EXPECT_EQ(target.showColorInViewports, 0);
    EXPECT_EQ(target.areaVariation, 0.125);
    EXPECT_EQ(target.appear, 2);
    EXPECT_EQ(target.windObjectIndex, 1);
    EXPECT_EQ(target.noWindObject, 0);
    EXPECT_EQ(envelopeValue(target, envBirthRate, 0.0), 3.0);
    EXPECT_EQ(moduleSettings.simulationEnabled, 1);
    EXPECT_EQ(moduleSettings.showHostParticles, 1);
}

// ---- data cut short ----

TEST(ShortBlock, ValuesMissingAtTheEndKeepTheirFields) {
    moduleSettings.resetForTests();
    host::MemorySaveState saved(LWIO_BINARY);
    saved.writeStr("1, 1, 20, 1469");
    const std::int32_t full = 0;
    saved.writeI4(&full, 1);
    const float area = 0.25f;
    saved.writeFP(&area, 1);
    const std::int32_t move = 1;
    saved.writeI4(&move, 1);
    // The block ends here, half-way through the settings.

    ObjectInstance target;
    target.collisionEnabled = 0;
    target.dissolve = 0.7;
    target.wind = Vector3(1, 2, 3);
    target.weightMapIndex = 4;
    target.setWeightMapName("kept");
    target.gradient->addKey(0.5);
    moduleSettings.simulationEnabled = 1;
    moduleSettings.computeMode = 1;

    host::MemoryLoadState load(saved);
    EXPECT_EQ(loadEmitter(target, *load.state()), nullptr);
    EXPECT_EQ(target.areaVariation, 0.25);
    EXPECT_EQ(target.moveVortexesLikeParticles, 1);
    EXPECT_EQ(target.collisionEnabled, 0);
    EXPECT_EQ(target.dissolve, 0.7);
    EXPECT_EQ(target.wind, Vector3(1, 2, 3));
    EXPECT_EQ(moduleSettings.computeMode, 1);
    EXPECT_EQ(target.weightMapIndex, 4);
    EXPECT_STREQ(target.weightMapName.get(), "kept");
    EXPECT_EQ(keyCount(target.gradient.get()), 2);  // no key count read: gradient kept
    EXPECT_EQ(moduleSettings.simulationEnabled, 0);  // still a full block
    moduleSettings.resetForTests();
}

TEST(ShortBlock, AGradientCutShortKeepsTheKeysReadWhole) {
    host::MemorySaveState saved(LWIO_BINARY);
    saved.writeStr("1, 1, 20, 1469");
    const std::int32_t counts[2] = {1, 1000000};  // gradient only; a count far beyond the data
    saved.writeI4(counts, 2);
    saved.writeStr("color_data");
    const float first[4] = {0.0f, 0.5f, 0.25f, 0.125f};
    for (float v : first) saved.writeFP(&v, 1);
    saved.writeStr("color_data");
    const float partial[2] = {0.5f, 1.0f};  // age and red only
    for (float v : partial) saved.writeFP(&v, 1);

    ObjectInstance target;
    target.gradient->addKey(0.3);
    target.gradient->addKey(0.6);
    target.selectedKey = 2;
    target.colorMixing = 1;
    host::MemoryLoadState load(saved);
    EXPECT_EQ(loadEmitter(target, *load.state()), nullptr);
    ASSERT_EQ(keyCount(target.gradient.get()), 1);
    EXPECT_EQ(target.gradient->red, 0.5);
    EXPECT_EQ(target.gradient->blue, 0.125);
    EXPECT_EQ(target.selectedKey, 0);  // key 2 is gone
    EXPECT_EQ(target.colorMixing, 1);
}

// ---- colours of cached frames ----

TEST_P(EmitterPersistence, LoadMarksTheEmittersColoursDirtyInEveryFrame) {
    ObjectInstance& e = newEmitter("emitter");
    ObjectInstance& other = newEmitter("other");
    simulationStore.frameChain = std::make_unique<FrameNode>(0);
    FrameNode* head = simulationStore.frameChain.get();
    head->next = std::make_unique<FrameNode>(1);
    for (FrameNode* n = head; n; n = n->next.get()) {
        n->appendBlock(other.itemId, 0)->colorsDirty = 0;
        n->appendBlock(e.itemId, 0)->colorsDirty = 0;
    }
    host::MemorySaveState saved(GetParam());
    saveEmitter(e, *saved.state());
    host::MemoryLoadState load(saved);
    loadEmitter(e, *load.state());
    for (FrameNode* n = head; n; n = n->next.get()) {
        EXPECT_EQ(findBlock(n->blocks.get(), e.itemId)->colorsDirty, 1) << "frame " << n->frame;
        EXPECT_EQ(findBlock(n->blocks.get(), other.itemId)->colorsDirty, 0) << "frame " << n->frame;
    }
}

// ---- copy ----

TEST_P(EmitterPersistence, CopyTakesTheSettingsAndEnvelopesButNotTheListedFields) {
    ObjectInstance& source = newEmitter("source");
    setNonDefaults(source);
    keyEnvelopes(source, *services);
    source.birthRate = 33;
    source.expand = 0.07;
    source.heatPower = 0.55;
    source.inertia = 0.8;
    source.vectNormInfluence = 0.22;
    source.maxSpeed = 2.0;
    source.vortexSpin = 0.3;
    source.vortexArea = 0.9;
    source.heatPropagation = 1.7;
    source.vortexRadius = 0.15;
    source.vortexProbability = 0.6;
    source.windPower = 4.0;
    source.emitterVelocity = 0.5;
    source.objectSize = 3.0;
    source.keyAge = 0.5;
    source.selectedKey = 1;

    ObjectInstance& target = newEmitter("target");
    target.selectedKey = 0;
    target.keyAge = 0.25;
    LWItemID targetItem = target.itemId;
    EXPECT_EQ(copyEmitter(target, source, false, 0), nullptr);  // a host clone

    EXPECT_EQ(target.birthRate, 33);
    EXPECT_EQ(target.expand, 0.07);  // copied as doubles: no float rounding
    EXPECT_EQ(target.endFrame, 77);
    EXPECT_EQ(target.startFrame, 3);
    EXPECT_EQ(target.heatPower, 0.55);
    EXPECT_EQ(target.inertia, 0.8);
    EXPECT_EQ(target.lifeSpan, 55);
    EXPECT_EQ(target.lifeSpanVariation, 0.33);
    EXPECT_EQ(target.vectNormInfluence, 0.22);
    EXPECT_EQ(target.maxSpeed, 2.0);
    EXPECT_EQ(target.vortexSpin, 0.3);
    EXPECT_EQ(target.spinVariation, 0.45);
    EXPECT_EQ(target.moveVortexesLikeParticles, 1);
    EXPECT_EQ(target.vortexLifeSpan, 44);
    EXPECT_EQ(target.vortexArea, 0.9);
    EXPECT_EQ(target.areaVariation, 0.71);
    EXPECT_EQ(target.heatPropagation, 1.7);
    EXPECT_EQ(target.vortexRadius, 0.15);
    EXPECT_EQ(target.spareVariation, 0.9);
    EXPECT_EQ(target.vortexProbability, 0.6);
    EXPECT_EQ(target.dissolve, 0.3);
    ASSERT_NE(target.weightMapName, nullptr);
    EXPECT_NE(target.weightMapName.get(), source.weightMapName.get());  // its own copy
    EXPECT_STREQ(target.weightMapName.get(), "smoke_weights");
    EXPECT_EQ(target.weightMapIndex, 2);
    EXPECT_EQ(target.wind, source.wind);
    EXPECT_EQ(target.windPower, 4.0);
    EXPECT_EQ(target.windObjectIndex, 3);
    EXPECT_EQ(target.noWindObject, source.noWindObject);
    EXPECT_EQ(target.autoRange, 0);
    EXPECT_EQ(target.autoRangeOff, source.autoRangeOff);
    EXPECT_EQ(target.appear, 9);
    EXPECT_EQ(target.emitterVelocity, 0.5);
    EXPECT_EQ(target.propagation, 4);
    EXPECT_EQ(target.weightCutOff, 0);
    for (int i = 0; i < envelopeCount; ++i) {
        const auto index = static_cast<EnvelopeIndex>(i);
        EXPECT_NE(target.envelopes[i], source.envelopes[i]);
        EXPECT_EQ(envelopeValue(target, index, 1.0), i + 0.6) << envelopeChannels[i].name;
    }

    // Not copied.
    EXPECT_EQ(target.objectSize, 1.0);
    EXPECT_EQ(target.localWind, 0);
    EXPECT_EQ(target.randomSeed, 256);
    EXPECT_EQ(target.keyAge, 0.25);
    EXPECT_EQ(target.selectedKey, 0);
    EXPECT_EQ(target.itemId, targetItem);
}

TEST_P(EmitterPersistence, CloneCopiesTheGradientDeepAndPasteWithoutGradientLeavesIt) {
    ObjectInstance& source = newEmitter("source");
    setNonDefaults(source);

    ObjectInstance& pasted = newEmitter("pasted");
    pasted.colorMixing = 1;
    pasted.showColorInViewports = 1;
    pasted.useColorGradient = 0;
    pasted.gradient->red = 0.9;
    const ColorKey* pastedGradient = pasted.gradient.get();
    copyEmitter(pasted, source, true, 0);
    EXPECT_EQ(pasted.gradient.get(), pastedGradient);
    EXPECT_EQ(keyCount(pasted.gradient.get()), 1);
    EXPECT_EQ(pasted.gradient->red, 0.9);
    EXPECT_EQ(pasted.colorMixing, 1);
    EXPECT_EQ(pasted.showColorInViewports, 1);
    EXPECT_EQ(pasted.useColorGradient, 0);
    EXPECT_EQ(pasted.lifeSpan, 55);  // the rest is pasted

    ObjectInstance& withGradient = newEmitter("with gradient");
    copyEmitter(withGradient, source, true, 1);
    EXPECT_EQ(keyCount(withGradient.gradient.get()), 3);

    ObjectInstance& clone = newEmitter("clone");
    copyEmitter(clone, source, false, 0);
    ASSERT_EQ(keyCount(clone.gradient.get()), 3);
    EXPECT_NE(clone.gradient.get(), source.gradient.get());
    EXPECT_EQ(keyAt(clone.gradient.get(), 1)->age, 0.5);
    EXPECT_EQ(keyAt(clone.gradient.get(), 2)->green, 0.75);
    EXPECT_EQ(clone.colorMixing, 2);
    EXPECT_EQ(clone.showColorInViewports, 0);
    EXPECT_EQ(clone.useColorGradient, 1);
    // A deep copy: editing the clone leaves the source alone.
    keyAt(clone.gradient.get(), 1)->red = 0.0;
    EXPECT_EQ(keyAt(source.gradient.get(), 1)->red, 1.0);
}

TEST_P(EmitterPersistence, CopyOntoItselfChangesNothing) {
    ObjectInstance& e = newEmitter("self");
    setNonDefaults(e);
    copyEmitter(e, e, false, 0);
    ASSERT_NE(e.weightMapName, nullptr);
    EXPECT_STREQ(e.weightMapName.get(), "smoke_weights");
    EXPECT_EQ(keyCount(e.gradient.get()), 3);
}

}  // namespace
}  // namespace veltra
