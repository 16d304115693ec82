/*
 * Drives emitters through the host's driver: attaching, changing frames, saving and loading
 * blocks, restoring a scene and failing activations. Each test attaches its own servers to the
 * fixture's items, then checks both the driver's answer and what the host holds afterwards:
 * particle systems, shelf clients, envelopes, monitors and messages. A block can be saved or
 * loaded only through an attached server. When a scene is replaced, the old driver goes before the
 * services are pointed at the new one.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/services/driver.h"
#include "host/scene/primitives.h"
#include "host/scene/scene_save.h"
#include "tests/host/host_fixture.h"

// The emitter of the real veltra.p driven as the host drives it: created on items, shown at a
// frame in the four views, saved and loaded with the scene.
namespace veltra::host {
namespace {

using testing::DrivenScene;

// The items start without servers, so counts such as one particle system or 17 envelopes belong
// entirely to what a test attaches itself.
struct EmitterHost : DrivenScene {
    Item* plane = nullptr;
    Item* null = nullptr;
    Item* box = nullptr;

    void SetUp() override {
        DrivenScene::SetUp();
        // A fatal failure in the base SetUp leaves only that function; without this return, items
        // would be added to a half-built fixture.
        if (HasFatalFailure()) return;
        plane = &addMeshItem("Plane", makePlane(2, 2, 2, 2));
        null = &scene.addItem("Null");
        box = &addMeshItem("Box", makeBox({1, 1, 1}, 1, 1, 1));
    }
    std::size_t recorded() const { return recordedCount(); }
};

TEST_F(EmitterHost, ANullObjectIsRefusedWithTheTwoLineMessage) {
    const DriverResult r = driver->attach(*null, LWCUSTOMOBJ_HCLASS, "VeltraGenerator");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, AFUNC_OK);  // the activation went well; create refused
    // The driver's message joins the host's two lines with a space, while the service keeps them
    // apart as line1 and line2.
    EXPECT_NE(r.message.find("Need some polygons to emit particles from. Don't add this plugin to a NULL"),
              std::string::npos)
        << r.message;
    EXPECT_TRUE(null->servers.empty());
    ASSERT_EQ(host->services.messages().size(), 1u);
    EXPECT_EQ(host->services.messages()[0].line1, "Need some polygons to emit particles from.");
    EXPECT_EQ(host->services.messages()[0].line2, "Don't add this plugin to a NULL");
    // A refused create has to leave nothing behind, neither a particle system nor a shelf client.
    EXPECT_EQ(host->services.particleSystemCount(), 0u);
    EXPECT_TRUE(host->shelf.clients().empty());
}

TEST_F(EmitterHost, AMeshGetsAnInstanceWithItsParticleSystemAndShelfSubscription) {
    const DriverResult r = driver->attach(*plane, LWCUSTOMOBJ_HCLASS, "VeltraGenerator");
    ASSERT_TRUE(r.ok) << r.message;
    // This refers to an element of the item's server list, so it must not be used after the remove
    // at the end.
    const AttachedServer& s = plane->servers.at(0);
    ASSERT_NE(s.instance, nullptr);
    const ServerHandler* h = Driver::handler(s);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->inst.descln, nullptr);
    EXPECT_STREQ(h->inst.descln(s.instance), "Veltra DISABLED!");  // "Enable Veltra" starts off

    const auto systems = host->services.particleSystemsOf(Scene::idOf(*plane));
    ASSERT_EQ(systems.size(), 1u);
    ASSERT_EQ(host->shelf.clients().size(), 1u);
    EXPECT_EQ(host->shelf.clients()[0]->name, "MasterHandler");
    EXPECT_EQ(host->shelf.clients()[0]->subName, "Veltra");
    EXPECT_EQ(host->shelf.clients()[0]->flags, LWSHELF_BINARY);
    EXPECT_EQ(host->services.envelopes().size(), 17u);

    // With the module switched off, a frame is announced and drawn in four views and nothing is
    // computed or drawn.
    EXPECT_TRUE(driver->goToFrame(10).empty());
    EXPECT_EQ(scene.frame(), 10);
    EXPECT_EQ(recorded(), 0u);
    EXPECT_TRUE(host->services.monitors().empty());
    EXPECT_EQ(systems[0]->count(), 0);

    // A render must also start and finish without faults while the module is off.
    EXPECT_TRUE(driver->init(LWINIT_RENDER).empty());
    driver->cleanup();

    // Removal has to give back everything counted above: the particle system, the shelf client and
    // all 17 envelopes.
    ASSERT_TRUE(driver->remove(*plane, 0).ok);
    EXPECT_EQ(host->services.particleSystemCount(), 0u);
    EXPECT_TRUE(host->shelf.clients().empty());
    EXPECT_TRUE(host->services.envelopes().empty());
}

TEST_F(EmitterHost, ABlockSavedFromOneEmitterLoadsIntoAnother) {
    ASSERT_TRUE(driver->attach(*plane, LWCUSTOMOBJ_HCLASS, "VeltraGenerator").ok);
    ASSERT_TRUE(driver->attach(*box, LWCUSTOMOBJ_HCLASS, "VeltraGenerator").ok);
    std::string block, error;
    ASSERT_TRUE(driver->saveBlock(plane->servers[0], block, &error)) << error;
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" check.
    EXPECT_EQ(block.rfind("\"1, 1, 20, 1469\"", 0), 0u) << block.substr(0, 40);  // opened by the version text
    ASSERT_TRUE(driver->loadBlock(box->servers[0], block, &error)) << error;
    std::string again;
    ASSERT_TRUE(driver->saveBlock(box->servers[0], again, &error)) << error;
    EXPECT_EQ(again, block);
    // The leading 0 is below the 1 that opens a current block, so the version text alone is enough
    // for a refusal.
    EXPECT_FALSE(driver->loadBlock(box->servers[0], "\"0, 1, 1, 1\"", &error));
    EXPECT_NE(error.find("Saved from older plugin version. Skipping data."), std::string::npos) << error;
}

TEST_F(EmitterHost, ASavedSceneCarriesOnWithItsEmitters) {
    ASSERT_TRUE(driver->attach(*plane, LWCUSTOMOBJ_HCLASS, "VeltraGenerator").ok);
    // Moving to frame 4 before saving gives the file a frame that the reloaded scene can be
    // checked against.
    driver->goToFrame(4);
    std::string block, error;
    ASSERT_TRUE(driver->saveBlock(plane->servers[0], block, &error)) << error;
    const auto file = folder / "saved.json";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(saveSceneFile(file, scene, *driver), "");

    LoadedScene loaded = loadSceneFile(file);
    // The old driver is destroyed while its own scene is still the current one. The new driver is
    // declared after the loaded scene, so it is also destroyed first, as locals go in reverse
    // order.
    driver.reset();
    host->services.setScene(*loaded.scene);
    Driver next(*module, host->services);
    const auto faults = restoreServers(loaded, next);
    // The text after the expectation is evaluated only on failure, so front() is not called on an
    // empty list.
    EXPECT_TRUE(faults.empty()) << faults.front();
    Item* restored = loaded.scene->findItemByName("Plane");
    ASSERT_EQ(restored->servers.size(), 1u);
    std::string reloaded;
    ASSERT_TRUE(next.saveBlock(restored->servers[0], reloaded, &error)) << error;
    EXPECT_EQ(reloaded, block);
    EXPECT_TRUE(next.goToFrame(loaded.scene->frame()).empty());
    EXPECT_EQ(loaded.scene->frame(), 4);
}

// A missing host service makes every handler's and the generic's activation answer 2; the
// driver says which server, on which item, and the code, and leaves nothing attached.
TEST_F(EmitterHost, ActivationFailuresAreReportedWithTheirCode) {
    host->services.withhold("Image Utility");
    for (const char* name : {"VeltraGenerator", "VeltraCollision", "VeltraPlayer", "VeltraVortex"}) {
        const DriverResult r = driver->attach(*plane, LWCUSTOMOBJ_HCLASS, name);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.code, AFUNC_BADGLOBAL) << name;
        // For "VeltraPlayer" the text sought is "VeltraPlayer" on "Plane", both names in quotes.
        EXPECT_NE(r.message.find(std::string("\"") + name + "\" on \"Plane\""), std::string::npos) << r.message;
        EXPECT_NE(r.message.find("2, missing host service or failed set-up"), std::string::npos) << r.message;
    }
    EXPECT_TRUE(plane->servers.empty());
    // A generic runs without an item, so its message can name only the server.
    const DriverResult g = driver->runGeneric("Veltra Control Center");
    EXPECT_FALSE(g.ok);
    EXPECT_EQ(g.code, AFUNC_BADGLOBAL);
    EXPECT_NE(g.message.find("Veltra Control Center"), std::string::npos) << g.message;
    // The texture handler fetches services of its own ("Animation Envelopes", "Texture
    // Functions 3"); without them it answers 2 as well.
    host->services.withhold("Animation Envelopes");
    const DriverResult t = driver->attach(*plane, LWTEXTURE_HCLASS, "VeltraOpacity");
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.code, AFUNC_BADGLOBAL);
    EXPECT_NE(t.message.find("TextureHandler \"VeltraOpacity\""), std::string::npos) << t.message;
}

}  // namespace
}  // namespace veltra::host
