// "Animation Envelopes" and "Texture Functions 3" of the stand-in host, fetched through the
// global lookup as the module fetches them, and the texture layers' life cycle and blocks.

#include <gtest/gtest.h>

#include "host/services/services.h"
#include "host/services/texture_layers.h"
#include "host/services/texture_services.h"
#include "tests/standin/fake_texture.h"

namespace veltra::host {
namespace {

using testing::FakeTexture;
using testing::FakeTextureHandler;
using testing::fakeCalls;

// Calls the two function tables as a plugin would, through Services::globalFunc(), which answers
// from the Services and TextureServices objects alive at that moment, so their lifetimes decide
// what a lookup returns. A fake texture server notes its callbacks in fakeCalls(), a list shared
// between tests that has to be reset or cleared before its contents are compared. The
// SurfaceTextures tests further down go around the lookup: they make layers from server records,
// then check ownership, error texts and the save and load callbacks.
class TextureServicesTest : public ::testing::Test {
protected:
    void SetUp() override { FakeTextureHandler::reset(); }

    // Declaration order matters: services takes scene and textures takes services, so they are
    // built in this order and destroyed in reverse, with nothing outliving what it was given.
    Scene scene;
    Services services{scene};
    TextureServices textures{services, FakeTextureHandler::servers()};

    const LWEnvelopeFuncs& envelopes() const {
        auto* t = static_cast<const LWEnvelopeFuncs*>(Services::globalFunc()(LWENVELOPEFUNCS_GLOBAL, GFUSE_TRANSIENT));
        EXPECT_TRUE(t);
        return *t;
    }
    const LWTextureFuncs& textureFuncs() const {
        auto* t = static_cast<const LWTextureFuncs*>(Services::globalFunc()(LWTEXTUREFUNCS_GLOBAL, GFUSE_TRANSIENT));
        EXPECT_TRUE(t);
        return *t;
    }
};

TEST_F(TextureServicesTest, LookupAnswersBothTablesUntilTheServiceGoes) {
    EXPECT_EQ(Services::globalFunc()(LWENVELOPEFUNCS_GLOBAL, 0), TextureServices::envelopeTable());
    EXPECT_EQ(Services::globalFunc()(LWTEXTUREFUNCS_GLOBAL, 0), TextureServices::textureTable());
    // Withholding a name turns its lookup answer to null although the texture service is still
    // alive, which lets a test play a host that lacks one table.
    services.withhold(LWTEXTUREFUNCS_GLOBAL);
    EXPECT_EQ(Services::globalFunc()(LWTEXTUREFUNCS_GLOBAL, 0), nullptr);
}

TEST(TextureServicesLifeTest, HostWithoutTextureServiceAnswersNeitherTable) {
    Scene scene;
    Services services(scene);
    EXPECT_EQ(Services::globalFunc()(LWENVELOPEFUNCS_GLOBAL, 0), nullptr);
    {
        // Constructing the service is enough to make the lookup answer; no separate registration
        // call is needed.
        TextureServices textures(services);
        EXPECT_NE(Services::globalFunc()(LWENVELOPEFUNCS_GLOBAL, 0), nullptr);
        // Without texture servers no texture can be made.
        EXPECT_EQ(TextureServices::textureTable()->create(0, "FakeSphere"), nullptr);
    }
    // The inner scope has ended, so the destructor has taken both tables back while services
    // itself still lives and goes on answering lookups.
    EXPECT_EQ(Services::globalFunc()(LWENVELOPEFUNCS_GLOBAL, 0), nullptr);
    EXPECT_EQ(Services::globalFunc()(LWTEXTUREFUNCS_GLOBAL, 0), nullptr);
}

TEST_F(TextureServicesTest, EnvelopeHoldsItsConstantThenInterpolatesItsKeys) {
    const LWEnvelopeFuncs& env = envelopes();
    LWEnvelopeID id = env.create(nullptr, "Density", LWVP_FLOAT);
    ASSERT_TRUE(id);
    RawEnvelope* e = textures.envelope(id);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->envelope.channelName, "Density");
    EXPECT_DOUBLE_EQ(env.evaluate(id, 3.0), 0.0);  // no keys, constant 0

    const double one = 1.0, three = 3.0;
    // With 1.0 at time 1 and 3.0 at time 2, time 1.5 lies half way, giving 1.0 + 0.5 * 2.0 = 2.0.
    e->envelope.setKey(1.0, &one);
    e->envelope.setKey(2.0, &three);
    EXPECT_DOUBLE_EQ(env.evaluate(id, 0.0), 1.0);  // held before the first key
    EXPECT_DOUBLE_EQ(env.evaluate(id, 1.5), 2.0);  // half way between the keys
    EXPECT_DOUBLE_EQ(env.evaluate(id, 9.0), 3.0);  // held after the last

    env.destroy(id);
    // The old id is now just a key that finds nothing. The calls below rely on the service looking
    // ids up rather than using them as live objects.
    EXPECT_EQ(textures.envelope(id), nullptr);
    EXPECT_DOUBLE_EQ(env.evaluate(id, 1.5), 0.0);  // a destroyed envelope is unknown
    env.destroy(id);                               // and destroying it again does nothing
}

TEST_F(TextureServicesTest, TextureMadeByNameIsEvaluatedThroughItsHandler) {
    // Set before the first evaluation, since the frame numbers logged below depend on it: 0.4 * 25
    // = 10 and 0.44 * 25 = 11.
    scene.fps = 25.0;
    const LWTextureFuncs& tex = textureFuncs();
    EXPECT_EQ(tex.create(0, "NoSuchTexture"), nullptr);
    EXPECT_EQ(tex.create(0, nullptr), nullptr);

    LWTextureID id = tex.create(2, "FakeSphere");
    ASSERT_TRUE(id);
    EXPECT_EQ(fakeCalls(), (std::vector<std::string>{"create", "init 1"}));

    // A zeroed access puts the sample at the origin, inside the fake's sphere; the next one moves
    // it to x = 2, outside.
    LWTextureAccess inside{};
    EXPECT_DOUBLE_EQ(tex.evaluate(id, 0.4, &inside), 1.0);
    LWTextureAccess outside{};
    outside.wPos[0] = 2.0;
    EXPECT_DOUBLE_EQ(tex.evaluate(id, 0.4, &outside), 0.0);
    LWTextureAccess colour{};
    // With this flag the result comes back in txColor and the return value is 0, even though the
    // position is the same one that gave 1.0 above.
    colour.flags = LWTXTRA_COLOR;
    EXPECT_DOUBLE_EQ(tex.evaluate(id, 0.44, &colour), 0.0);
    EXPECT_DOUBLE_EQ(colour.txColor[0], 1.0);  // the fake's red
    EXPECT_DOUBLE_EQ(colour.txColor[3], 1.0);

    // One new time per distinct time, frame = time * fps rounded: 0.4 s is 10, 0.44 s is 11.
    EXPECT_EQ(fakeCalls(), (std::vector<std::string>{"create", "init 1", "newTime 10", "newTime 11"}));
    // Three evaluations against two newTime entries: the second call at 0.4 went straight to the
    // evaluation because the time had not changed.
    EXPECT_EQ(static_cast<FakeTexture*>(textures.texture(id)->instance)->evaluations, 3);

    tex.destroy(id);
    EXPECT_EQ(fakeCalls().back(), "destroy");
    // Cleanup has to come before destroy, since destroy ends the instance that cleanup works on.
    // The last two log entries are compared to pin that order.
    EXPECT_EQ(fakeCalls()[fakeCalls().size() - 2], "cleanup");
    EXPECT_TRUE(textures.textures().empty());
    LWTextureAccess untouched{};
    // A marker value: evaluating an id that is gone must return 0 and leave the caller's access as
    // it was.
    untouched.txColor[1] = 0.5;
    EXPECT_DOUBLE_EQ(tex.evaluate(id, 0.0, &untouched), 0.0);
    EXPECT_DOUBLE_EQ(untouched.txColor[1], 0.5);
}

TEST(TextureServicesLifeTest, TexturesStillAliveAreDestroyedWithTheService) {
    FakeTextureHandler::reset();
    {
        Scene other;
        Services host(other);
        TextureServices local(host, FakeTextureHandler::servers());
        ASSERT_TRUE(TextureServices::textureTable()->create(0, "FakeSphere"));
        ASSERT_TRUE(TextureServices::textureTable()->create(0, "FakeSphere"));
        // Drops the entries made while creating the textures, so that what remains after the scope
        // is the teardown alone.
        fakeCalls().clear();
    }
    // Each texture is cleaned up and destroyed before the next one is touched; the teardown does
    // not run all cleanups first.
    EXPECT_EQ(fakeCalls(), (std::vector<std::string>{"cleanup", "destroy", "cleanup", "destroy"}));
}

// ---- texture layers ----

// A scene block of the fake's own: the radius as one float.
LWError saveRadius(LWInstance i, const LWSaveState* s) {
    // The block holds a float while the radius is a double, so a value survives exactly when a
    // float can represent it, as 2.5 can.
    const float r = static_cast<float>(static_cast<FakeTexture*>(i)->radius);
    s->writeFP(s->writeData, &r, 1);
    return nullptr;
}
LWError loadRadius(LWInstance i, const LWLoadState* s) {
    float r = 0;
    // readFP returns how many values it read. On a shortfall the function leaves before the
    // assignment, so the texture keeps its old radius; the returned text is the error, and null
    // means success.
    if (s->readFP(s->readData, &r, 1) != 1) return "short block";
    static_cast<FakeTexture*>(i)->radius = r;
    return nullptr;
}

TEST(SurfaceTexturesTest, LayersAreMadeByServerNameAndKeptPerObject) {
    FakeTextureHandler::reset();
    Scene scene;
    Item& a = scene.addItem("A");
    Item& b = scene.addItem("B");
    SurfaceTextures layers(FakeTextureHandler::servers());
    std::string error;
    EXPECT_EQ(layers.add(a, "Unknown", &error), nullptr);
    EXPECT_EQ(error, "texture \"Unknown\" on object \"A\": no server \"Unknown\"");

    TextureLayer* first = layers.add(a, "FakeSphere", &error);
    TextureLayer* second = layers.add(a, "FakeSphere", &error, "Smoke");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->object, &a);
    EXPECT_EQ(second->surface, "Smoke");
    // The list keeps the order of adding, and the pointers handed out earlier stay valid after
    // another layer is added.
    EXPECT_EQ(layers.layersOn(a), (std::vector<TextureLayer*>{first, second}));
    EXPECT_TRUE(layers.layersOn(b).empty());
    EXPECT_TRUE(layers.isTextured(a));
    EXPECT_FALSE(layers.isTextured(b));
    EXPECT_EQ(first->flags(), 0x82u);

    EXPECT_TRUE(layers.remove(first));
    // Removing the same layer again is answered with false: remove reports whether it still held
    // the layer.
    EXPECT_FALSE(layers.remove(first));
    EXPECT_EQ(layers.layersOn(a), (std::vector<TextureLayer*>{second}));
    // No init or cleanup entries appear, because layers are created and destroyed without them
    // here, unlike textures made through the function table. The second layer is still alive,
    // hence a single destroy.
    EXPECT_EQ(fakeCalls(), (std::vector<std::string>{"create", "create", "destroy"}));
}

TEST(SurfaceTexturesTest, RefusedCreateNamesTheLayerAndKeepsNothing) {
    Scene scene;
    Item& a = scene.addItem("A");
    SurfaceTextures layers;
    auto records = std::make_unique<TextureHandlerRecords>();
    // A handler that refuses: it returns null and gives its reason through the error pointer. A
    // lambda without captures converts to the plain function pointer the record needs.
    records->inst.create = [](void*, void*, LWError* e) -> LWInstance {
        *e = "No memory for new opacity texture.";
        return nullptr;
    };
    std::string error;
    // adopt takes ownership of records passed in directly, so no server list is needed; the name
    // given here is the one the error text quotes.
    EXPECT_EQ(layers.adopt(a, std::move(records), "VeltraOpacity", &error), nullptr);
    EXPECT_EQ(error, "texture \"VeltraOpacity\" on object \"A\": create failed: No memory for new opacity texture.");
    EXPECT_TRUE(layers.layers().empty());
}

TEST(SurfaceTexturesTest, SceneBlockRoundTripsThroughTextAndLoadErrorsAreReported) {
    FakeTextureHandler::reset();
    Scene scene;
    Item& a = scene.addItem("A");
    SurfaceTextures layers;
    auto records = FakeTextureHandler::records();
    // The callbacks are set before the records are moved into the layer, as records is empty after
    // the move.
    records->inst.save = saveRadius;
    records->inst.load = loadRadius;
    std::string error;
    TextureLayer* layer = layers.adopt(a, std::move(records), "FakeSphere", &error);
    ASSERT_TRUE(layer) << error;
    static_cast<FakeTexture*>(layer->instance)->radius = 2.5;

    std::string block;
    ASSERT_EQ(layers.saveBlock(*layer, block), "");
    EXPECT_EQ(block, "2.5");
    // Zeroed so that the 2.5 expected after loading can come from the block alone.
    static_cast<FakeTexture*>(layer->instance)->radius = 0.0;
    EXPECT_EQ(layers.loadBlock(*layer, block), "");
    EXPECT_DOUBLE_EQ(static_cast<FakeTexture*>(layer->instance)->radius, 2.5);
    // The callback's own error text is passed on, with the texture and object names put in front
    // of it.
    EXPECT_EQ(layers.loadBlock(*layer, ""), "texture \"FakeSphere\" on object \"A\": short block");
}

}  // namespace
}  // namespace veltra::host
