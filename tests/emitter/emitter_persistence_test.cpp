#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emitter/emitter_persistence.h"
#include "host/services/services.h"
#include "host/services/states.h"
#include "module/host_services.h"
#include "records/color_gradient.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
#include "sim/particle_store.h"

namespace veltra {
namespace {

// Emitters on the stand-in host: each record has its item and its 17 envelopes, created
// through the host's own "LWVParmFuncs 2" so that envelopes are saved, loaded and copied by
// the host as in a real scene.
class EmitterFixture : public ::testing::Test {
protected:
    // The globals are cleared first because an earlier test may have left values in them. The host
    // function table is then filled from the new Services object, so that object has to exist
    // before acquireHostServices runs. A failed assertion here keeps the test body from running,
    // so no test starts without the envelope functions.
    void SetUp() override {
        moduleSettings.resetForTests();
        simulationStore.resetForTests();
        resetHostServices();
        services = std::make_unique<host::Services>(scene);
        services->setEchoMessages(false);
        acquireHostServices(host::Services::globalFunc());
        ASSERT_NE(hostServices.vparmFuncs, nullptr);
    }
    // The order matters: envelopes belong to the host, so they are destroyed while services and
    // the function table are still in place. Only then do the emitters and the services go, and
    // the table is cleared last so that the next test does not start with functions of a destroyed
    // host.
    void TearDown() override {
        for (auto& e : emitters) e->destroyEnvelopes();
        emitters.clear();
        services.reset();
        resetHostServices();
        simulationStore.resetForTests();
        moduleSettings.resetForTests();
    }

    // The returned reference stays valid when further emitters are added: the vector holds
    // unique_ptrs, so growing it moves the pointers and not the emitters. Tests rely on this when
    // they keep `source` and then create `target`.
    ObjectInstance& newEmitter(const std::string& name) {
        host::Item& item = scene.addItem(name);
        auto e = std::make_unique<ObjectInstance>();
        e->itemId = host::Scene::idOf(item);
        // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(e->createEnvelopes());
        emitters.push_back(std::move(e));
        return *emitters.back();
    }

    // Turns the handle kept in the emitter into the host's own object, so that a test can look at
    // keys and channel names directly instead of going through the module's code.
    host::Envelope& envelope(const ObjectInstance& e, EnvelopeIndex i) {
        host::Envelope* env = services->envelope(e.envelopes[i]);
        EXPECT_NE(env, nullptr);
        return *env;
    }
    // Returns the first component only. The buffer still has room for three, because a vector
    // channel such as Wind fills all of them.
    double envelopeValue(const ObjectInstance& e, EnvelopeIndex i, double time) {
        double v[3] = {0, 0, 0};
        envelope(e, i).value(time, v);
        return v[0];
    }

    // Declared before `services`, which is built on it; members are destroyed in reverse order, so
    // the scene outlives the services.
    host::Scene scene;
    std::unique_ptr<host::Services> services;
    std::vector<std::unique_ptr<ObjectInstance>> emitters;
};

// The same in both encodings of the host's scene files.
class EmitterPersistence : public EmitterFixture, public ::testing::WithParamInterface<int> {};

// The value a double has after a trip through the block, which stores 32-bit floats: 0.3 comes
// back as 0.30000001192092896, while 0.125 or 0.5 come back unchanged. Expected values that a
// float cannot hold must go through this before an exact comparison.
double atFloat(double v) { return static_cast<double>(static_cast<float>(v)); }

// Gives every stored setting a value unlike its default; doubles that a float cannot hold.
void setNonDefaults(ObjectInstance& e) {
    // Tests that compare against these numbers repeat them as literals, so a change here has to be
    // carried into the save, older-version, preset and copy tests.
    e.areaVariation = 0.71;
    e.moveVortexesLikeParticles = 1;
    e.collisionEnabled = 0;
    e.staticObject = 0;
    e.vortexLifeSpan = 44;
    e.startFrame = 3;
    e.endFrame = 77;
    e.dissolve = 0.3;  // the default; a float cannot hold 0.3 exactly
    // Three different components, one of them negative, so that swapped axes or a lost sign would
    // show.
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
    // The second pair left out of step: autoRange and autoRangeOff are both 0 here, and the save
    // is expected to turn autoRangeOff into 1.
    e.autoRangeOff = 0;
    // The gradient object is itself the starting key at age 0, so its color is set in place; only
    // the later keys come from addKey. The result is three keys, at ages 0, 0.5 and 1.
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
    for (int i = 0; i < kEnvelopeCount; ++i) {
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
    for (int i = 0; i < kEnvelopeCount; ++i) {
        const auto index = static_cast<EnvelopeIndex>(i);
        const host::Envelope& got = envelope(target, index);
        EXPECT_EQ(got.channelName, kEnvelopeChannels[i].name);
        ASSERT_EQ(got.keys().size(), 2u) << kEnvelopeChannels[i].name;
        EXPECT_EQ(envelopeValue(target, index, 0.0), i + 0.1) << kEnvelopeChannels[i].name;
        EXPECT_EQ(envelopeValue(target, index, 1.0), i + 0.6) << kEnvelopeChannels[i].name;
    }
    double wind[3] = {};
    envelope(target, EnvelopeIndex::wind).value(1.0, wind);
    EXPECT_EQ(wind[2], static_cast<int>(EnvelopeIndex::wind) + 0.8);
}

// The target starts with a name so that the load has something to clear. The stored row must set
// the pointer back to null; leaving "old_map" in place would fail, and so would keeping an empty
// string.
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

// Covers each TEST_P of the suite, also those defined further down, because gtest expands the
// parameters only once all tests are registered. Each of them therefore runs twice, once per
// encoding.
INSTANTIATE_TEST_SUITE_P(Encodings, EmitterPersistence, ::testing::Values(LWIO_BINARY, LWIO_ASCII),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The returned text becomes the end of the test's name, where gtest
                             // accepts only letters, digits and underscores.
                             return info.param == LWIO_BINARY ? std::string("Binary") : std::string("Text");
                         });

// ---- the block's layout, row by row ----

// The emitter block's rows in their stored order, as the emitter's scene format lists them:
// what each row holds, its type, and the first version whose blocks carry it (14 is the oldest
// block the loader reads). Both the expected layout of a save and the hand-written blocks of
// older versions come from this table, never from the module's own writer, so a slip made the
// same way in the save and the load (two rows swapped in both) still shows.
enum class RowKind { VersionText, GradientFlag, I4, ModuleI4, F4, Wind, Envelope, Gradient, WeightMapName };

struct BlockRow {
    int number;           // row number in the format's list; 36 stands for rows 36 and 37
    const char* content;  // what the row holds
    RowKind kind;
    int since = 14;       // first version that writes the row
    bool always = false;  // also in a gradient-only block
    std::int32_t ObjectInstance::*i4 = nullptr;
    std::int32_t ModuleSettings::*moduleI4 = nullptr;
    double ObjectInstance::*f4 = nullptr;
    EnvelopeIndex envelope = EnvelopeIndex::count;
    bool superseded = false;  // read, then overwritten by a later row of the same field
};

using OI = ObjectInstance;
const BlockRow blockRows[] = {
    {.number = 1, .content = "version text", .kind = RowKind::VersionText, .always = true},
    {.number = 2, .content = "gradient only", .kind = RowKind::GradientFlag, .always = true},
    {.number = 3, .content = "areaVariation", .kind = RowKind::F4, .f4 = &OI::areaVariation, .superseded = true},
    {.number = 4, .content = "moveVortexesLikeParticles", .kind = RowKind::I4, .i4 = &OI::moveVortexesLikeParticles},
    {.number = 5, .content = "collisionEnabled", .kind = RowKind::I4, .i4 = &OI::collisionEnabled},
    {.number = 6, .content = "staticObject", .kind = RowKind::I4, .i4 = &OI::staticObject},
    {.number = 7, .content = "vortexLifeSpan", .kind = RowKind::I4, .i4 = &OI::vortexLifeSpan},
    {.number = 8, .content = "startFrame", .kind = RowKind::I4, .i4 = &OI::startFrame},
    {.number = 9, .content = "endFrame", .kind = RowKind::I4, .i4 = &OI::endFrame},
    {.number = 10, .content = "dissolve", .kind = RowKind::F4, .f4 = &OI::dissolve},
    {.number = 11, .content = "wind", .kind = RowKind::Wind},
    {.number = 12, .content = "computeMode", .kind = RowKind::ModuleI4, .moduleI4 = &ModuleSettings::computeMode},
    {.number = 13, .content = "randomSeed", .kind = RowKind::I4, .i4 = &OI::randomSeed},
    {.number = 14, .content = "lifeSpan", .kind = RowKind::I4, .i4 = &OI::lifeSpan},
    {.number = 15, .content = "lifeSpanVariation", .kind = RowKind::F4, .f4 = &OI::lifeSpanVariation},
    {.number = 16, .content = "spareVariation", .kind = RowKind::F4, .f4 = &OI::spareVariation},
    {.number = 17, .content = "spinVariation", .kind = RowKind::F4, .f4 = &OI::spinVariation},
    {.number = 18, .content = "areaVariation", .kind = RowKind::F4, .f4 = &OI::areaVariation},
    {.number = 19, .content = "BirthRate", .kind = RowKind::Envelope, .envelope = EnvelopeIndex::birthRate},
    {.number = 20, .content = "Expand", .kind = RowKind::Envelope, .envelope = EnvelopeIndex::expand},
    {.number = 21, .content = "HeatPower", .kind = RowKind::Envelope, .envelope = EnvelopeIndex::heatPower},
    {.number = 22, .content = "Inertia", .kind = RowKind::Envelope, .envelope = EnvelopeIndex::inertia},
    {.number = 23, .content = "LifeSpan", .kind = RowKind::Envelope, .envelope = EnvelopeIndex::lifeSpan},
    {.number = 24, .content = "MaxSpeed", .kind = RowKind::Envelope, .envelope = EnvelopeIndex::maxSpeed},
    {.number = 25, .content = "TurbulenceSpeed", .kind = RowKind::Envelope, .envelope = EnvelopeIndex::turbulenceSpeed},
    {.number = 26, .content = "TurbulenceSpin", .kind = RowKind::Envelope, .envelope = EnvelopeIndex::turbulenceSpin},
    {.number = 27, .content = "TurbulenceSwirl", .kind = RowKind::Envelope, .envelope = EnvelopeIndex::turbulenceSwirl},
    {.number = 28, .content = "TurbulenceSize", .kind = RowKind::Envelope, .envelope = EnvelopeIndex::turbulenceSize},
    {.number = 29, .content = "Turbulences", .kind = RowKind::Envelope, .envelope = EnvelopeIndex::turbulences},
    {.number = 30, .content = "TurbulenceLifeSpan", .kind = RowKind::Envelope, .envelope = EnvelopeIndex::turbulenceLifeSpan},
    {.number = 31, .content = "VectNormInfluence", .kind = RowKind::Envelope, .envelope = EnvelopeIndex::vectNormInfluence},
    {.number = 32, .content = "Wind", .kind = RowKind::Envelope, .envelope = EnvelopeIndex::wind},
    {.number = 33, .content = "EmitterVelocity", .kind = RowKind::Envelope, .since = 16, .envelope = EnvelopeIndex::emitterVelocity},
    {.number = 34, .content = "ObjectSize", .kind = RowKind::Envelope, .since = 17, .envelope = EnvelopeIndex::objectSize},
    {.number = 35, .content = "WindPower", .kind = RowKind::Envelope, .since = 19, .envelope = EnvelopeIndex::windPower},
    {.number = 36, .content = "gradient keys", .kind = RowKind::Gradient, .always = true},
    {.number = 38, .content = "useColorGradient", .kind = RowKind::I4, .always = true, .i4 = &OI::useColorGradient},
    {.number = 39, .content = "colorMixing", .kind = RowKind::I4, .always = true, .i4 = &OI::colorMixing},
    {.number = 40, .content = "showColorInViewports", .kind = RowKind::I4, .always = true, .i4 = &OI::showColorInViewports},
    {.number = 41, .content = "showHostParticles", .kind = RowKind::ModuleI4, .moduleI4 = &ModuleSettings::showHostParticles},
    {.number = 42, .content = "appear", .kind = RowKind::I4, .since = 15, .i4 = &OI::appear},
    {.number = 43, .content = "weightMapName", .kind = RowKind::WeightMapName, .since = 15},
    {.number = 44, .content = "weightMapIndex", .kind = RowKind::I4, .since = 15, .i4 = &OI::weightMapIndex},
    {.number = 45, .content = "localWind", .kind = RowKind::I4, .since = 17, .i4 = &OI::localWind},
    {.number = 46, .content = "propagation", .kind = RowKind::I4, .since = 18, .i4 = &OI::propagation},
    {.number = 47, .content = "weightCutOff", .kind = RowKind::I4, .since = 18, .i4 = &OI::weightCutOff},
    {.number = 48, .content = "windObjectIndex", .kind = RowKind::I4, .since = 18, .i4 = &OI::windObjectIndex},
    {.number = 49, .content = "autoRange", .kind = RowKind::I4, .since = 18, .i4 = &OI::autoRange},
};

// Gives, for instance, "row 33 (EmitterVelocity)", used in traces so that a failure inside a loop
// tells which row it was on.
std::string rowName(const BlockRow& row) { return "row " + std::to_string(row.number) + " (" + row.content + ")"; }

// A value per row that no other row holds, so a value landing in the wrong field shows. Floats
// are exact in 32 bits, so the float rounding of the block plays no part here.
std::int32_t rowInt(const BlockRow& row) { return 1000 + row.number; }
// Row 10, dissolve, gets 10.25. Integer rows get 1000 plus the number, so an integer can never be
// taken for a float row's value.
double rowFloat(const BlockRow& row) { return row.number + 0.25; }
// Row 11 gives 11.25, 11.5 and 11.75, different per axis so that a swapped axis shows.
Vector3 rowWind(const BlockRow& row) { return {row.number + 0.25, row.number + 0.5, row.number + 0.75}; }
std::string rowText(const BlockRow& row) { return "map" + std::to_string(row.number); }
// Each envelope row: a key at time 0 and one at time 1, all components distinct.
void rowKeys(const BlockRow& row, double (&at0)[3], double (&at1)[3]) {
    // Row 19 gets 19.125, 19.25 and 19.375 at time 0, then 19.5, 19.625 and 19.75 at time 1. All
    // six stay between 19 and 20, so keys of two rows never share a value.
    for (int c = 0; c < 3; ++c) {
        at0[c] = row.number + 0.125 * (c + 1);
        at1[c] = row.number + 0.5 + 0.125 * c;
    }
}
// The stored gradient of every table block: three keys at ages 0, 0.5 and 1.
struct KeyRow {
    // The members stand in the order in which a stored key lists its four floats.
    float age, red, green, blue;
};
// Every number is a small binary fraction that a float holds exactly, so the loaded doubles can be
// compared with these directly. The first key must be at age 0, as setTableValues puts it into the
// starting key.
constexpr KeyRow tableKeys[3] = {{0.0f, 0.125f, 0.25f, 0.375f}, {0.5f, 1.0f, 0.625f, 0.0625f}, {1.0f, 0.75f, 0.5f, 0.25f}};

// Gives every field of the table its row's value, and every envelope its row's keys.
void setTableValues(ObjectInstance& e, host::Services& services) {
    // Used both on the emitter to be saved and on the source of hand-written blocks. It also
    // writes the global moduleSettings, so a test that wants to watch a load change them has to
    // reset them afterwards.
    for (const BlockRow& row : blockRows) {
        switch (row.kind) {
            // On/off fields get such numbers too: collisionEnabled becomes 1005. The checks expect
            // them back unchanged, so saving and loading must not reduce these fields to 0 or 1.
            case RowKind::I4: e.*row.i4 = rowInt(row); break;
            case RowKind::ModuleI4: moduleSettings.*row.moduleI4 = rowInt(row); break;
            case RowKind::F4:
                // Row 3 names the same field as row 18, areaVariation, and only row 18's 18.25 is
                // meant to end up in it.
                if (!row.superseded) e.*row.f4 = rowFloat(row);
                break;
            case RowKind::Wind: e.wind = rowWind(row); break;
            case RowKind::WeightMapName: e.setWeightMapName(rowText(row).c_str()); break;
            case RowKind::Envelope: {
                host::Envelope* env = services.envelope(e.envelopes[row.envelope]);
                ASSERT_NE(env, nullptr) << rowName(row);
                double at0[3], at1[3];
                rowKeys(row, at0, at1);
                env->setKey(0.0, at0);
                env->setKey(1.0, at1);
                break;
            }
            case RowKind::Gradient: {
                // Brings the gradient back to its starting key, so that the loop below ends with
                // exactly the three table keys.
                rebuildGradient(e.gradient, {});
                for (const KeyRow& k : tableKeys) {
                    // The key at age 0 always exists as the gradient's head and is overwritten in
                    // place; only 0.5 and 1 need a new key.
                    ColorKey* key = k.age == 0.0f ? e.gradient.get() : e.gradient->addKey(k.age);
                    key->red = k.red;
                    key->green = k.green;
                    key->blue = k.blue;
                }
                break;
            }
            case RowKind::VersionText:
            // These two rows have no table field to set. The version text comes from the save
            // itself, and with gradientOnlySave left at its default the flag is written as 0, a
            // full block.
            case RowKind::GradientFlag: break;
        }
    }
}

// Writes a full block as a module of `version` wrote it: the rows that version had, each with
// its table value; row 3 holds a value that row 18 replaces.
void writeTableBlock(int version, const ObjectInstance& source, host::MemorySaveState& out) {
    for (const BlockRow& row : blockRows) {
        // A row the version did not have is left out entirely, with nothing in its place. In a
        // version 15 block the Wind envelope, row 32, is thus followed directly by the gradient,
        // row 36, and a loader that misjudges one row misreads all that come after it.
        if (row.since > version) continue;
        switch (row.kind) {
            case RowKind::VersionText: {
                // The third number is the one the loader goes by: version 15 gives "1, 1, 15,
                // 1469".
                const std::string text = "1, 1, " + std::to_string(version) + ", 1469";
                out.writeStr(text.c_str());
                break;
            }
            case RowKind::GradientFlag: {
                // 0 announces a full block. A 1 here would tell the loader that only the gradient
                // rows follow.
                const std::int32_t full = 0;
                out.writeI4(&full, 1);
                break;
            }
            case RowKind::I4:
            case RowKind::ModuleI4: {
                // Emitter and module integers look the same in the block; the two kinds differ
                // only in where the value lives in memory.
                const std::int32_t v = rowInt(row);
                out.writeI4(&v, 1);
                break;
            }
            case RowKind::F4: {
                // Row 3 gets -7.5, which no other row holds, while row 18 stores 18.25 for the
                // same field. If the load kept the earlier value, areaVariation would show it.
                const float f = row.superseded ? -7.5f : static_cast<float>(rowFloat(row));
                out.writeFP(&f, 1);
                break;
            }
            case RowKind::Wind: {
                const Vector3 w = rowWind(row);
                const float f[3] = {static_cast<float>(w.x), static_cast<float>(w.y), static_cast<float>(w.z)};
                out.writeFP(f, 3);
                break;
            }
            // The envelope rows alone take their data from `source`; the others come from the
            // table. The source must therefore have live envelopes already keyed by
            // setTableValues.
            case RowKind::Envelope: hostServices.vparmFuncs->save(source.envelopes[row.envelope], out.state()); break;
            case RowKind::Gradient: {
                // A key count, then for each key a "color_data" text followed by its four floats,
                // written one at a time.
                const std::int32_t n = 3;
                out.writeI4(&n, 1);
                for (const KeyRow& k : tableKeys) {
                    out.writeStr("color_data");
                    const float values[4] = {k.age, k.red, k.green, k.blue};
                    for (float v : values) out.writeFP(&v, 1);
                }
                break;
            }
            case RowKind::WeightMapName: out.writeStr(rowText(row).c_str()); break;
        }
    }
}

// Test parameter that pairs a format version with an encoding, so that a failing combination has a
// test of its own.
struct EncodedVersion {
    int version;
    int ioMode;
};
// Version 14 in the binary encoding becomes "Version14Binary".
std::string nameOf(const EncodedVersion& v) {
    return "Version" + std::to_string(v.version) + (v.ioMode == LWIO_BINARY ? "Binary" : "Text");
}
// Has the signature gtest asks of a name generator; the name itself comes from nameOf, so test
// names and printed parameters agree.
std::string encodedName(const ::testing::TestParamInfo<EncodedVersion>& info) { return nameOf(info.param); }
// gtest finds this through the parameter's namespace and uses it when it prints the value. Without
// it the struct would appear as a dump of its bytes.
void PrintTo(const EncodedVersion& v, std::ostream* os) { *os << nameOf(v); }

// A separate class makes a separate suite: the tests of EmitterPersistence are not run again under
// it, and it needs its own instantiation below.
class EmitterBlockLayout : public EmitterPersistence {};

// A save writes exactly the table's rows, in its order, each holding its own field.
TEST_P(EmitterBlockLayout, ASaveWritesEveryRowOfTheTableInOrder) {
    ObjectInstance& e = newEmitter("emitter");
    setTableValues(e, *services);
    host::MemorySaveState saved(GetParam());
    ASSERT_EQ(saveEmitter(e, *saved.state()), nullptr);

    host::MemoryLoadState in(saved);
    for (const BlockRow& row : blockRows) {
        SCOPED_TRACE(rowName(row));
        char text[64] = {};
        std::int32_t i = -1;
        float f[3] = {-1.0f, -1.0f, -1.0f};
        switch (row.kind) {
            case RowKind::VersionText:
                ASSERT_GE(in.readStr(text, sizeof text), 0);
                EXPECT_STREQ(text, "1, 1, 20, 1469");
                break;
            case RowKind::GradientFlag:
                ASSERT_EQ(in.readI4(&i, 1), 1);
                EXPECT_EQ(i, 0);
                break;
            case RowKind::I4:
            case RowKind::ModuleI4:
                ASSERT_EQ(in.readI4(&i, 1), 1);
                EXPECT_EQ(i, rowInt(row));
                break;
            case RowKind::F4:
                ASSERT_EQ(in.readFP(f, 1), 1);
                // Row 3 holds the same field as row 18.
                EXPECT_EQ(f[0], static_cast<float>(row.superseded ? 18.25 : rowFloat(row)));
                break;
            case RowKind::Wind: {
                ASSERT_EQ(in.readFP(f, 3), 3);
                const Vector3 w = rowWind(row);
                EXPECT_EQ(f[0], static_cast<float>(w.x));
                EXPECT_EQ(f[1], static_cast<float>(w.y));
                EXPECT_EQ(f[2], static_cast<float>(w.z));
                break;
            }
            case RowKind::Envelope: {
                host::Envelope stored(kEnvelopeChannels[row.envelope].valueType);
                ASSERT_EQ(stored.load(*in.state()), nullptr);
                double at0[3], at1[3], got[3] = {};
                rowKeys(row, at0, at1);
                ASSERT_EQ(stored.keys().size(), 2u);
                const int n = stored.value(0.0, got);
                for (int c = 0; c < n; ++c) EXPECT_EQ(got[c], at0[c]);
                stored.value(1.0, got);
                for (int c = 0; c < n; ++c) EXPECT_EQ(got[c], at1[c]);
                break;
            }
            case RowKind::Gradient:
                ASSERT_EQ(in.readI4(&i, 1), 1);
                ASSERT_EQ(i, 3);
                for (const KeyRow& k : tableKeys) {
                    ASSERT_GE(in.readStr(text, sizeof text), 0);
                    EXPECT_STREQ(text, "color_data");
                    float values[4] = {};
                    for (float& v : values) ASSERT_EQ(in.readFP(&v, 1), 1);
                    EXPECT_EQ(values[0], k.age);
                    EXPECT_EQ(values[1], k.red);
                    EXPECT_EQ(values[2], k.green);
                    EXPECT_EQ(values[3], k.blue);
                }
                break;
            case RowKind::WeightMapName:
                ASSERT_GE(in.readStr(text, sizeof text), 0);
                EXPECT_EQ(std::string(text), rowText(row));
                break;
        }
    }
    EXPECT_TRUE(in.atEnd()) << "nothing after row 49";
}

INSTANTIATE_TEST_SUITE_P(Encodings, EmitterBlockLayout, ::testing::Values(LWIO_BINARY, LWIO_ASCII),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == LWIO_BINARY ? std::string("Binary") : std::string("Text");
                         });

// A block of each version the loader accepts, written from the table: every row it holds lands
// in its own field, every row it lacks leaves its field as it was, and the load reads the block
// to its end and no further.
class EmitterBlockOfVersion : public EmitterFixture, public ::testing::WithParamInterface<EncodedVersion> {};

TEST_P(EmitterBlockOfVersion, EveryRowLandsInItsFieldAndLaterRowsKeepTheirValues) {
    const int version = GetParam().version;
    ObjectInstance& source = newEmitter("source");
    setTableValues(source, *services);
    host::MemorySaveState saved(GetParam().ioMode);
    writeTableBlock(version, source, saved);

    // The target before the load: its own values everywhere, and a marker key on every envelope.
    moduleSettings.resetForTests();
    ObjectInstance& target = newEmitter("target");
    target.setWeightMapName("before");
    const double marker[3] = {-3.0, -3.0, -3.0};
    for (int k = 0; k < kEnvelopeCount; ++k) services->envelope(target.envelopes[k])->setKey(2.0, marker);
    ObjectInstance before;  // the same defaults as the target
    const ModuleSettings settingsBefore = moduleSettings;

    host::MemoryLoadState load(saved);
    ASSERT_EQ(loadEmitter(target, *load.state()), nullptr);
    EXPECT_TRUE(load.atEnd()) << "every row of the block read, none beyond it";

    for (const BlockRow& row : blockRows) {
        SCOPED_TRACE(rowName(row) + (row.since > version ? ", absent" : ", present"));
        const bool present = row.since <= version;
        switch (row.kind) {
            case RowKind::I4: EXPECT_EQ(target.*row.i4, present ? rowInt(row) : before.*row.i4); break;
            case RowKind::ModuleI4:
                EXPECT_EQ(moduleSettings.*row.moduleI4, present ? rowInt(row) : settingsBefore.*row.moduleI4);
                break;
            case RowKind::F4:
                if (!row.superseded) {
                    EXPECT_EQ(target.*row.f4, present ? rowFloat(row) : before.*row.f4);
                }
                break;
            case RowKind::Wind: EXPECT_EQ(target.wind, rowWind(row)); break;
            case RowKind::WeightMapName:
                ASSERT_NE(target.weightMapName, nullptr);
                EXPECT_EQ(std::string(target.weightMapName.get()), present ? rowText(row) : std::string("before"));
                break;
            case RowKind::Envelope: {
                const host::Envelope& env = envelope(target, row.envelope);
                double at0[3], at1[3], got[3] = {};
                rowKeys(row, at0, at1);
                if (present) {
                    ASSERT_EQ(env.keys().size(), 2u);
                    const int n = env.value(1.0, got);
                    for (int c = 0; c < n; ++c) EXPECT_EQ(got[c], at1[c]);
                } else {
                    ASSERT_EQ(env.keys().size(), 1u) << "the marker key stays";
                    env.value(2.0, got);
                    EXPECT_EQ(got[0], -3.0);
                }
                break;
            }
            case RowKind::Gradient:
                ASSERT_EQ(keyCount(target.gradient.get()), 3);
                for (int k = 0; k < 3; ++k) {
                    const ColorKey* key = keyAt(target.gradient.get(), k);
                    EXPECT_EQ(key->age, tableKeys[k].age);
                    EXPECT_EQ(key->red, tableKeys[k].red);
                    EXPECT_EQ(key->green, tableKeys[k].green);
                    EXPECT_EQ(key->blue, tableKeys[k].blue);
                }
                break;
            case RowKind::VersionText:
            case RowKind::GradientFlag: break;
        }
    }
    // The hidden partners follow the loaded values only where the block holds them.
    EXPECT_EQ(target.noWindObject, version >= 18 ? 0 : before.noWindObject);
    EXPECT_EQ(target.autoRangeOff, version >= 18 ? 0 : before.autoRangeOff);
    EXPECT_EQ(moduleSettings.simulationEnabled, 0);
}

// Seven versions in two encodings make 14 parameters. The lower bound is the oldest version the
// loader accepts, the upper one the version a save writes.
std::vector<EncodedVersion> everyReadableVersion() {
    std::vector<EncodedVersion> all;
    for (int v = 14; v <= 20; ++v) {
        all.push_back({v, LWIO_BINARY});
        all.push_back({v, LWIO_ASCII});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Readable, EmitterBlockOfVersion, ::testing::ValuesIn(everyReadableVersion()), encodedName);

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
    for (EnvelopeIndex i : {EnvelopeIndex::birthRate, EnvelopeIndex::expand, EnvelopeIndex::heatPower, EnvelopeIndex::inertia, EnvelopeIndex::lifeSpan, EnvelopeIndex::maxSpeed,
                            EnvelopeIndex::turbulenceSpeed, EnvelopeIndex::turbulenceSpin, EnvelopeIndex::turbulenceSwirl, EnvelopeIndex::turbulenceSize,
                            EnvelopeIndex::turbulences, EnvelopeIndex::turbulenceLifeSpan, EnvelopeIndex::vectNormInfluence, EnvelopeIndex::wind}) {
        env(i);
    }
    if (version >= 16) env(EnvelopeIndex::emitterVelocity);
    if (version >= 17) env(EnvelopeIndex::objectSize);
    if (version >= 19) env(EnvelopeIndex::windPower);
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
    envelope(target, EnvelopeIndex::emitterVelocity).setKey(0.0, velocityKey);
    const double sizeKey[1] = {2.5};
    envelope(target, EnvelopeIndex::objectSize).setKey(0.0, sizeKey);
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
    EXPECT_EQ(envelopeValue(target, EnvelopeIndex::birthRate, 1.0), static_cast<int>(EnvelopeIndex::birthRate) + 0.6);
    EXPECT_EQ(envelopeValue(target, EnvelopeIndex::wind, 1.0), static_cast<int>(EnvelopeIndex::wind) + 0.6);
    // Not in a version-15 block: previous envelopes and values stay.
    EXPECT_EQ(envelope(target, EnvelopeIndex::emitterVelocity).keys().size(), 1u);
    EXPECT_EQ(envelopeValue(target, EnvelopeIndex::emitterVelocity, 1.0), 0.42);
    EXPECT_EQ(envelopeValue(target, EnvelopeIndex::objectSize, 1.0), 2.5);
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
    EXPECT_EQ(envelopeValue(target, EnvelopeIndex::emitterVelocity, 1.0), static_cast<int>(EnvelopeIndex::emitterVelocity) + 0.6);
    EXPECT_EQ(envelopeValue(target, EnvelopeIndex::objectSize, 1.0), static_cast<int>(EnvelopeIndex::objectSize) + 0.6);
    EXPECT_TRUE(envelope(target, EnvelopeIndex::windPower).keys().empty());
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
class RefusedVersion : public EmitterFixture {};

TEST_F(RefusedVersion, Version13IsRefusedWithTheTextAndNothingElseIsRead) {
    ObjectInstance& target = newEmitter("target");
    target.areaVariation = 0.125;
    // A full block switches the simulation off when loaded, so a value still at 1 afterwards shows
    // that the load stopped before applying anything.
    moduleSettings.simulationEnabled = 1;
    moduleSettings.computeMode = 0;
    const std::string versionText = "1, 1, 13, 1469";

    host::MemorySaveState saved(LWIO_BINARY);
    saved.writeStr(versionText.c_str());
    const std::int32_t rest[3] = {0, 0, 1};  // G and two values a reader would take
    saved.writeI4(rest, 3);

    host::MemoryLoadState load(saved);
    // loadEmitter reports a refusal by returning the message, and success by returning null.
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
    // The cases run without the host fixture, on an emitter with no envelopes created.
    for (const Case& c : cases) {
        moduleSettings.resetForTests();
        ObjectInstance target;
        host::MemorySaveState saved(LWIO_BINARY);
        // Nothing follows the version text. The accepted case therefore shows that the text alone
        // decides on refusal, and that missing rows are not an error.
        saved.writeStr(c.text);
        host::MemoryLoadState load(saved);
        const char* error = loadEmitter(target, *load.state());
        // Not fatal, so one wrong case does not hide the others; the text is printed to tell them
        // apart.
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
    envelope(target, EnvelopeIndex::birthRate).setKey(0.0, key);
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
    EXPECT_EQ(envelopeValue(target, EnvelopeIndex::birthRate, 0.0), 3.0);
    EXPECT_EQ(moduleSettings.simulationEnabled, 1);
    EXPECT_EQ(moduleSettings.showHostParticles, 1);
}

// ---- data cut short ----

TEST(ShortBlock, ValuesMissingAtTheEndKeepTheirFields) {
    // No fixture here, so the test resets the module settings before and after itself.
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
    // The fields from here on belong to rows the block does not reach. They get recognizable
    // values, so that overwriting them with zeros or defaults would show.
    target.collisionEnabled = 0;
    target.dissolve = 0.7;
    target.wind = Vector3(1, 2, 3);
    target.weightMapIndex = 4;
    target.setWeightMapName("kept");
    target.gradient->addKey(0.5);
    moduleSettings.simulationEnabled = 1;
    moduleSettings.computeMode = 1;

    host::MemoryLoadState load(saved);
    // Running out of data is not a failure: the load returns null, and the two settings that were
    // there take effect.
    EXPECT_EQ(loadEmitter(target, *load.state()), nullptr);
    EXPECT_EQ(target.areaVariation, 0.25);
    EXPECT_EQ(target.moveVortexesLikeParticles, 1);
    EXPECT_EQ(target.collisionEnabled, 0);
    // Exact equality with 0.7, which a float cannot hold, shows that the field was left alone and
    // not rewritten by way of a float.
    EXPECT_EQ(target.dissolve, 0.7);
    EXPECT_EQ(target.wind, Vector3(1, 2, 3));
    EXPECT_EQ(moduleSettings.computeMode, 1);
    EXPECT_EQ(target.weightMapIndex, 4);
    EXPECT_STREQ(target.weightMapName.get(), "kept");
    // The starting key and the one added at 0.5.
    EXPECT_EQ(keyCount(target.gradient.get()), 2);  // no key count read: gradient kept
    EXPECT_EQ(moduleSettings.simulationEnabled, 0);  // still a full block
    moduleSettings.resetForTests();
}

TEST(ShortBlock, AGradientCutShortKeepsTheKeysReadWhole) {
    host::MemorySaveState saved(LWIO_BINARY);
    saved.writeStr("1, 1, 20, 1469");
    // Two rows in one call: the gradient-only flag, then the key count that follows it directly in
    // such a block.
    const std::int32_t counts[2] = {1, 1000000};  // gradient only; a count far beyond the data
    saved.writeI4(counts, 2);
    saved.writeStr("color_data");
    const float first[4] = {0.0f, 0.5f, 0.25f, 0.125f};
    for (float v : first) saved.writeFP(&v, 1);
    saved.writeStr("color_data");
    // The second key ends after its red value. It must be dropped as a whole, without adding a
    // half-filled key to the gradient.
    const float partial[2] = {0.5f, 1.0f};  // age and red only
    for (float v : partial) saved.writeFP(&v, 1);

    ObjectInstance target;
    // Three keys with the last one selected. The load leaves one, so index 2 would point past the
    // end and the selection has to fall back to 0.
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
    // The rows after the keys are missing as well, so colorMixing keeps its 1.
    EXPECT_EQ(target.colorMixing, 1);
}

// ---- colours of cached frames ----

TEST_P(EmitterPersistence, LoadMarksTheEmittersColoursDirtyInEveryFrame) {
    ObjectInstance& e = newEmitter("emitter");
    ObjectInstance& other = newEmitter("other");
    // Two cached frames, each with a block for both emitters and the dirty mark cleared. Two are
    // needed to show that the whole chain is visited, and the second emitter shows that only
    // blocks with the loaded emitter's item are marked.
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
    // Loading an emitter's own data back is enough: the mark does not depend on the colors being
    // different.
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
    for (int i = 0; i < kEnvelopeCount; ++i) {
        const auto index = static_cast<EnvelopeIndex>(i);
        EXPECT_NE(target.envelopes[i], source.envelopes[i]);
        EXPECT_EQ(envelopeValue(target, index, 1.0), i + 0.6) << kEnvelopeChannels[i].name;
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
    // Kept to show that the paste leaves the gradient object itself in place and does not swap in
    // an equal one.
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
    // The same paste with the last argument set to 1, which brings the source's three keys along.
    copyEmitter(withGradient, source, true, 1);
    EXPECT_EQ(keyCount(withGradient.gradient.get()), 3);

    ObjectInstance& clone = newEmitter("clone");
    // The last argument is 0 as in the first paste, yet the gradient and its three switches are
    // copied, because this is a clone.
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
    // Source and target own the same name and gradient here. A copy that released the target's
    // data before reading the source's would lose both, so the name and all three keys must still
    // be there.
    copyEmitter(e, e, false, 0);
    ASSERT_NE(e.weightMapName, nullptr);
    EXPECT_STREQ(e.weightMapName.get(), "smoke_weights");
    EXPECT_EQ(keyCount(e.gradient.get()), 3);
}

}  // namespace
}  // namespace veltra
