#include <gtest/gtest.h>

#include <cmath>

#include "emitter/module_settings.h"
#include "emitter/object_instance.h"
#include "host/scene.h"
#include "host/services.h"
#include "module/host_services.h"

namespace veltra {
namespace {

using host::Scene;
using host::Services;

// A stand-in scene whose services the module has acquired, as after a handler activation.
class InstanceFixture : public ::testing::Test {
protected:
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
    void TearDown() override {
        resetHostServices();
        services.reset();
    }

    host::Item& addObject(const char* name, host::Vec3 position) {
        host::Item& item = scene.addItem(name);
        item.motion.position.setKey(0.0, position);
        return item;
    }

    // The instance of an emitter on `item`, with its envelopes created as the emitter's
    // create does.
    std::unique_ptr<ObjectInstance> emitterOn(host::Item& item) {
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

    Scene scene;
    std::unique_ptr<Services> services;
};

TEST(ObjectInstanceRecord, DefaultsOfANewRecord) {
    ObjectInstance r;
    EXPECT_EQ(r.birthRate, 10);
    EXPECT_EQ(r.lifeSpan, 70);
    EXPECT_EQ(r.randomSeed, 256);
    EXPECT_EQ(r.startFrame, 0);
    EXPECT_EQ(r.endFrame, 200);
    EXPECT_EQ(r.autoRange, 1);
    EXPECT_EQ(r.autoRangeOff, 0);
    EXPECT_EQ(r.noWindObject, 1);
    EXPECT_EQ(r.heatPropagation, 1.1);
    EXPECT_EQ(r.vortexLifeSpan, 90);
    EXPECT_EQ(r.appear, 5);
    EXPECT_EQ(r.expand, 0.04);
    EXPECT_EQ(r.emitterVelocity, 0.15);
    EXPECT_EQ(r.skipFirstNewTime, 1);
    EXPECT_EQ(r.weightMapName, nullptr);
    ASSERT_NE(r.gradient, nullptr);
    EXPECT_EQ(keyCount(r.gradient.get()), 1) << "a new gradient is its black starting key";
    EXPECT_EQ(r.gradient->red + r.gradient->green + r.gradient->blue, 0.0);

    // Both random sources start from the record's seed, not from the clock.
    RandomGenerator reference;
    reference.seed(256);
    const std::uint32_t first = reference.nextWord();
    EXPECT_EQ(r.particleRandom->nextWord(), first);
    EXPECT_EQ(r.vortexRandom->nextWord(), first);
}

TEST(ObjectInstanceRecord, ModuleSettingsStartValues) {
    ModuleSettings s;
    EXPECT_EQ(s.simulationEnabled, 0);
    EXPECT_EQ(s.showHostParticles, 0);
    EXPECT_EQ(s.showVortexes, 1);
    EXPECT_EQ(s.showWindVectors, 1);
    EXPECT_EQ(s.computeMode, 2);
    EXPECT_EQ(s.firstEmitterItem, nullptr);
    EXPECT_EQ(s.sceneFps, 0.0);
}

TEST_F(InstanceFixture, EnvelopesAreCreatedInTheItemsChannelGroupWithTheirTypes) {
    host::Item& item = addObject("Emitter", {0, 0, 0});
    auto r = emitterOn(item);
    ASSERT_EQ(services->envelopes().size(), static_cast<std::size_t>(envelopeCount));
    for (int i = 0; i < envelopeCount; ++i) {
        host::Envelope& e = envelope(*r, static_cast<EnvelopeIndex>(i));
        EXPECT_EQ(e.channelName, envelopeChannels[i].name);
        EXPECT_EQ(e.valueType(), envelopeChannels[i].valueType) << e.channelName;
        EXPECT_EQ(e.ownerName, "VeltraGenerator");
        EXPECT_EQ(e.userData, r.get());
        EXPECT_EQ(e.group, services->channelGroup(item));
    }
    // Each starts at its field's value: integers as doubles, the wind as its three components.
    double v[3] = {};
    envelope(*r, envBirthRate).value(0.0, v);
    EXPECT_EQ(v[0], 10.0);
    envelope(*r, envTurbulenceSpeed).value(0.0, v);
    EXPECT_EQ(v[0], 1.1);
    EXPECT_EQ(envelope(*r, envWind).components(), 3);
    r->destroyEnvelopes();
    EXPECT_TRUE(services->envelopes().empty());
}

struct Conversion {
    EnvelopeIndex channel;
    double value;
    double expected;
};

TEST_F(InstanceFixture, EnvelopeValuesAreConvertedIntoTheirFields) {
    host::Item& item = addObject("Emitter", {0, 0, 0});
    auto r = emitterOn(item);
    const Conversion cases[] = {
        {envBirthRate, -3.7, 0},  {envBirthRate, 7.9, 7},     {envLifeSpan, -3.7, 0},
        {envLifeSpan, 7.9, 7},    {envTurbulenceLifeSpan, 90.99, 90},
        {envMaxSpeed, -2, 0.0},   {envInertia, -2, -2},       {envTurbulences, -0.5, 0.0},
        {envTurbulenceSpeed, -1, 0.0}, {envHeatPower, -0.3, -0.3}, {envBirthRate, 1e12, 2147483647},
    };
    auto fieldOf = [&](EnvelopeIndex channel) -> double {
        switch (channel) {
            case envBirthRate: return r->birthRate;
            case envLifeSpan: return r->lifeSpan;
            case envTurbulenceLifeSpan: return r->vortexLifeSpan;
            case envMaxSpeed: return r->maxSpeed;
            case envInertia: return r->inertia;
            case envTurbulences: return r->vortexProbability;
            case envTurbulenceSpeed: return r->heatPropagation;
            case envHeatPower: return r->heatPower;
            default: return NAN;
        }
    };
    for (const Conversion& c : cases) {
        envelope(*r, c.channel).setKey(2.0, &c.value);
        r->evaluateAnimatedSettings(2.0);
        EXPECT_EQ(fieldOf(c.channel), c.expected) << envelopeChannels[c.channel].name << " " << c.value;
    }
}

TEST_F(InstanceFixture, AnimatedSettingsFollowTheirKeysOverTime) {
    host::Item& item = addObject("Emitter", {0, 0, 0});
    auto r = emitterOn(item);
    const double low = 0.2, high = 0.6;
    envelope(*r, envHeatPower).setKey(0.0, &low);
    envelope(*r, envHeatPower).setKey(1.0, &high);
    const double windKey[3] = {1, 2, 3};
    envelope(*r, envWind).setKey(0.0, windKey);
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
    envelope(*r, envWind).setKey(0.0, wind);
    const double size = 2.0;
    envelope(*r, envObjectSize).setKey(0.0, &size);

    r->windObjectIndex = 2;  // the second object in host order
    r->evaluateAnimatedSettings(0.0);
    EXPECT_EQ(r->wind, Vector3(0.5, 1.5, 2.0)) << "(0.5, 0, 0) + (0, 3, 4) / 2";

    r->localWind = 1;  // measured from the emitter at (1, 0, 0)
    r->evaluateAnimatedSettings(0.0);
    EXPECT_EQ(r->wind, Vector3(0.0, 1.5, 2.0));

    r->localWind = 0;
    const double power = 5.0;
    envelope(*r, envWindPower).setKey(0.0, &power);
    r->evaluateAnimatedSettings(0.0);
    EXPECT_NEAR((r->wind - Vector3(0.5, 0, 0)).length(), 2.5, 1e-12) << "length 5 / objectSize";

    const double zero = 0.0;
    envelope(*r, envObjectSize).setKey(0.0, &zero);
    r->evaluateAnimatedSettings(0.0);
    EXPECT_EQ(r->wind, Vector3(0.5, 0, 0)) << "objectSize 0 adds nothing";

    r->windObjectIndex = 3;  // past the last object
    envelope(*r, envObjectSize).setKey(0.0, &size);
    r->evaluateAnimatedSettings(0.0);
    EXPECT_EQ(r->wind, Vector3(0.5, 0, 0));
}

TEST_F(InstanceFixture, MeshBoundsSpanTheFrozenPoints) {
    host::Item& item = addObject("Emitter", {10, 0, 0});
    item.mesh = std::make_unique<host::Mesh>();
    item.mesh->points = {{-1, 0, 2}, {3, -4, 0.5}, {0, 5, -6}};
    auto r = emitterOn(item);
    r->meshInfo = hostServices.objectFuncs->meshInfo(r->itemId, 1);
    ASSERT_NE(r->meshInfo, nullptr);
    r->updateMeshBounds();
    EXPECT_EQ(r->meshMin, Vector3(9, -4, -6)) << "world positions: moved by (10, 0, 0)";
    EXPECT_EQ(r->meshMax, Vector3(13, 5, 2));
    EXPECT_EQ(r->meshCentre, Vector3(11, 0.5, -2));
    r->meshInfo->destroy(r->meshInfo);
    r->meshInfo = nullptr;

    // Without a mesh the previous bounds stay and the centre is taken from them again.
    r->meshMin = Vector3(0, 0, 0);
    r->updateMeshBounds();
    EXPECT_EQ(r->meshCentre, Vector3(6.5, 2.5, 1));
}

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
    hostServices.vparmFuncs = nullptr;
    ObjectInstance r;
    r.itemId = Scene::idOf(item);
    EXPECT_FALSE(r.createEnvelopes());
    // Without envelopes the fields keep their values.
    r.evaluateAnimatedSettings(1.0);
    EXPECT_EQ(r.birthRate, 10);
}

}  // namespace
}  // namespace veltra
