#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/services/driver.h"
#include "host/scene/primitives.h"
#include "host/scene/scene_save.h"
#include "tests/support/test_helpers.h"

// The driver's protocol checked against a module of the test's own, whose servers record every
// call: the real module's servers are checked in the host tests.
namespace veltra::host {
namespace {

namespace fs = std::filesystem;

// The log lives as long as the program, so it carries over from one test to the next unless
// cleared; the fixture's SetUp does that. The function returns a reference, and callbacks and
// tests work on the same vector.
std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
}
// Filled when Refuser is activated and read by refCreate, which has no other way to reach the
// host's message functions.
const LWMessageFuncs* gMessages = nullptr;

// What an instance handle points to: the item's name as it was at creation, and the text recLoad
// read back.
struct Recorded {
    std::string item;
    std::string loaded;
};

// Looks the id up in the scene of the currently active Services, so the result depends on which
// scene is set at the moment of the call. An id that this scene does not hold gives "?".
std::string itemName(void* id) {
    Item* it = Services::active()->scene().findItem(id);
    return it ? it->name : "?";
}

// "Recorder": a custom object that logs its callbacks and saves its item's name.
LWInstance recCreate(void*, void* context, LWError*) {
    // The context passed to create is the item's id, which is how the instance learns what it was
    // attached to.
    calls().push_back("create " + itemName(context));
    return new Recorded{itemName(context), {}};
}
// Uses the name copied at creation rather than a lookup, so it needs no scene to still hold the
// item. Refuser shares it, since its instances are of the same type.
void recDestroy(LWInstance i) {
    calls().push_back("destroy " + static_cast<Recorded*>(i)->item);
    delete static_cast<Recorded*>(i);
}
// Writes a string and then one integer, 7. recLoad reads in this same order and tests the 7, so
// the two must change together. For item A the block is "block of A" followed by 7.
LWError recSave(LWInstance i, const LWSaveState* s) {
    auto* r = static_cast<Recorded*>(i);
    s->writeStr(s->writeData, ("block of " + r->item).c_str());
    const int32_t n = 7;
    s->writeI4(s->writeData, &n, 1);
    return nullptr;
}
// Both targets start out empty, so a block that ends early leaves something other than 7 in n. The
// text is stored before the check, which means a failed load still shows what was read.
LWError recLoad(LWInstance i, const LWLoadState* s) {
    char buf[64] = "";
    s->readStr(s->readData, buf, sizeof buf);
    int32_t n = 0;
    s->readI4(s->readData, &n, 1);
    static_cast<Recorded*>(i)->loaded = std::string(buf) + " " + std::to_string(n);
    return n == 7 ? nullptr : "bad block";
}
LWError recInit(LWInstance i, int mode) {
    calls().push_back("init " + static_cast<Recorded*>(i)->item + " " + std::to_string(mode));
    return nullptr;
}
void recCleanup(LWInstance i) { calls().push_back("cleanup " + static_cast<Recorded*>(i)->item); }
// std::to_string prints a double with six decimals, so 0.4 is logged as 0.400000; the expected
// strings in the tests rely on that.
LWError recNewTime(LWInstance i, LWFrame f, LWTime t) {
    calls().push_back("newTime " + static_cast<Recorded*>(i)->item + " " + std::to_string(f) + " " +
                      std::to_string(t));
    // Frame 13 is the one time that reports an error, after logging the call, so a test can
    // provoke a fault by playing across it.
    return f == 13 ? "unlucky" : nullptr;
}
void recEvaluate(LWInstance i, const LWCustomObjAccess* a) {
    calls().push_back("evaluate " + static_cast<Recorded*>(i)->item + " " + viewTypeName(a->view));
    const double p[3] = {1, 2, 3};
    a->point(a->dispData, p, LWCSYS_WORLD);  // the access must be callable, whatever it is
}
// Fills the host's handler with the callbacks above. Version 5 is the one it accepts; the
// interface activation below wants 4, so the driver has to pass a different version for the two
// classes.
int activateRecorder(int version, GlobalFunc*, void* local, void*) {
    if (version != 5) return AFUNC_BADVERSION;
    auto* h = static_cast<LWCustomObjHandler*>(local);
    h->inst->create = recCreate;
    h->inst->destroy = recDestroy;
    h->inst->save = recSave;
    h->inst->load = recLoad;
    // The render callbacks are optional: a handler without that table still gets create, destroy,
    // save, load and evaluate.
    if (h->rend) {
        h->rend->init = recInit;
        h->rend->cleanup = recCleanup;
        h->rend->newTime = recNewTime;
    }
    h->evaluate = recEvaluate;
    return AFUNC_OK;
}
int activateRecorderUi(int version, GlobalFunc*, void* local, void*) {
    if (version != 4) return AFUNC_BADVERSION;
    auto* ui = static_cast<LWInterface*>(local);
    ui->panel = reinterpret_cast<LWXPanelID>(ui->inst);  // a stand-in panel: the instance itself
    return AFUNC_OK;
}
// "Refuser": an object that will not go on a null object, as the emitter does.
LWInstance refCreate(void*, void* context, LWError*) {
    if (Services::active()->scene().findItem(context)->mesh) return new Recorded{"mesh", {}};
    gMessages->error("Needs polygons.", "Not on a null.");
    return nullptr;
}
// Fetches the message functions before handing out refCreate, which calls them without a check of
// its own. Without them activation fails and no callback is set.
int activateRefuser(int version, GlobalFunc* global, void* local, void*) {
    if (version != 5) return AFUNC_BADVERSION;
    gMessages = static_cast<const LWMessageFuncs*>(global(LWMESSAGEFUNCS_GLOBAL, 0));
    if (!gMessages) return AFUNC_BADGLOBAL;
    auto* h = static_cast<LWCustomObjHandler*>(local);
    h->inst->create = refCreate;
    h->inst->destroy = recDestroy;
    return AFUNC_OK;
}
int activateMissing(int, GlobalFunc*, void*, void*) { return AFUNC_BADGLOBAL; }
// Issues one command during activation and logs its answer. The command runs before the answer
// line is added, so anything a command hook logs comes first.
int activateGeneric(int, GlobalFunc*, void* local, void*) {
    auto* g = static_cast<LWLayoutGeneric*>(local);
    calls().push_back("answer " + std::to_string(g->evaluate(g->data, "GoToFrame 3")));
    return AFUNC_OK;
}

void* startUp() { return reinterpret_cast<void*>(1); }
void shutDown(void*) {}
// Recorder is listed twice under one name, as handler and as interface, which is how the two are
// paired. Missing appears under two classes so that its failure can be provoked for both. The
// record of nulls ends the table.
const ServerRecord kServers[] = {
    {LWCUSTOMOBJ_HCLASS, "Recorder", activateRecorder, nullptr},
    {LWCUSTOMOBJ_ICLASS, "Recorder", activateRecorderUi, nullptr},
    {LWCUSTOMOBJ_HCLASS, "Refuser", activateRefuser, nullptr},
    {LWCUSTOMOBJ_HCLASS, "Missing", activateMissing, nullptr},
    {LWTEXTURE_HCLASS, "Missing", activateMissing, nullptr},
    {LWLAYOUTGENERIC_CLASS, "Generic", activateGeneric, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
const ModuleDescriptor kDescriptor = {MOD_SYSSYNC, MOD_SYSVER, MOD_MACHINE, startUp, shutDown, kServers};

// Members are destroyed in reverse order: the driver goes first and ends its instances while the
// module's callbacks, the services and the scene still exist. The item pointers belong to the
// scene.
struct DriverFixture : ::testing::Test {
    Scene scene;
    Item* a = nullptr;
    Item* null = nullptr;
    Item* b = nullptr;
    std::unique_ptr<Services> services;
    std::unique_ptr<Module> module;
    std::unique_ptr<Driver> driver;

    // The scene must be filled before the driver is used, and the items stand in the order A,
    // Null, B. Null has no mesh, which is what makes Refuser decline it. At 25 frames a second
    // frame 10 falls at 0.4 seconds.
    void SetUp() override {
        calls().clear();
        scene.fps = 25;
        a = &scene.addItem("A");
        a->mesh = std::make_unique<Mesh>(makePlane(2, 2, 1, 1));
        null = &scene.addItem("Null");
        b = &scene.addItem("B");
        b->mesh = std::make_unique<Mesh>(makeBox({1, 1, 1}, 1, 1, 1));
        services = std::make_unique<Services>(scene);
        services->setEchoMessages(false);
        std::string error;
        module = Module::adopt(kDescriptor, "test module", &error);
        ASSERT_TRUE(module) << error;
        driver = std::make_unique<Driver>(*module, *services);
    }
};

TEST_F(DriverFixture, AttachCreatesOnTheItemAndKeepsTheHandler) {
    // Attached in the order B, A: the driver still visits items in host order (A before B).
    ASSERT_TRUE(driver->attach(*b, LWCUSTOMOBJ_HCLASS, "Recorder").ok);
    const DriverResult r = driver->attach(*a, LWCUSTOMOBJ_HCLASS, "Recorder");
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(a->servers.size(), 1u);
    EXPECT_NE(a->servers[0].instance, nullptr);
    ASSERT_NE(Driver::handler(a->servers[0]), nullptr);
    // The handler kept with the server holds the very function that activation put there, so later
    // calls need no new activation.
    EXPECT_EQ(Driver::handler(a->servers[0])->custom.evaluate, &recEvaluate);
    EXPECT_EQ(calls(), (std::vector<std::string>{"create B", "create A"}));

    calls().clear();
    const auto errors = driver->goToFrame(10);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(scene.frame(), 10);
    EXPECT_DOUBLE_EQ(scene.time(), 0.4);  // 10 / 25 fps
    const std::vector<std::string> expected = {
        "newTime A 10 0.400000",   "newTime B 10 0.400000",  // every new time before any drawing
        "evaluate A front",        "evaluate A top",         "evaluate A side", "evaluate A perspective",
        "evaluate B front",        "evaluate B top",         "evaluate B side", "evaluate B perspective"};
    EXPECT_EQ(calls(), expected);
}

TEST_F(DriverFixture, TheDrawingAccessComesFromTheCallersFactory) {
    driver->attach(*a, LWCUSTOMOBJ_HCLASS, "Recorder");
    struct Sink {
        std::vector<int> views;
        // recEvaluate passes the access's dispData back as the first argument, which is how a
        // plain static function finds this sink.
        static void point(void* d, const double*, int) { ++static_cast<Sink*>(d)->points; }
        int points = 0;
    } sink;
    LWCustomObjAccess access{};
    access.dispData = &sink;
    access.point = &Sink::point;
    driver->setDrawAccessFactory([&](const Item& item, const AttachedServer& server, int view) {
        EXPECT_EQ(&item, a);
        EXPECT_EQ(server.name, "Recorder");
        sink.views.push_back(view);
        access.view = view;
        return &access;
    });
    driver->draw();
    EXPECT_EQ(sink.views, (std::vector<int>{LWVIEW_XY, LWVIEW_XZ, LWVIEW_ZY, LWVIEW_PERSP}));
    // One point per evaluate call, and one evaluate call for each of the four views.
    EXPECT_EQ(sink.points, 4);
}

TEST_F(DriverFixture, RefusalsSayWhichServerAndWhy) {
    // A create that answers none: the module's own two-line message.
    DriverResult r = driver->attach(*null, LWCUSTOMOBJ_HCLASS, "Refuser");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("\"Refuser\" on \"Null\""), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("Needs polygons. Not on a null."), std::string::npos) << r.message;
    // A refused attach leaves no entry behind, in contrast to the scene-listed server further
    // down.
    EXPECT_TRUE(null->servers.empty());
    // An activation code other than 0.
    r = driver->attach(*a, LWCUSTOMOBJ_HCLASS, "Missing");
    EXPECT_EQ(r.code, AFUNC_BADGLOBAL);
    EXPECT_NE(r.message.find("2, missing host service or failed set-up"), std::string::npos) << r.message;
    r = driver->attach(*a, LWTEXTURE_HCLASS, "Missing");
    EXPECT_EQ(r.code, AFUNC_BADGLOBAL);
    r = driver->attach(*a, LWCUSTOMOBJ_HCLASS, "Nothing");
    EXPECT_NE(r.message.find("no server"), std::string::npos);
    EXPECT_TRUE(a->servers.empty());
    // A server listed by a scene stays listed when it cannot be made.
    a->servers.push_back({LWCUSTOMOBJ_HCLASS, "Missing", nullptr});
    r = driver->instantiate(*a, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(a->servers.size(), 1u);
    EXPECT_EQ(a->servers[0].instance, nullptr);
    driver->goToFrame(1);  // a server without an instance is skipped
}

TEST_F(DriverFixture, NewTimeErrorsRenderModeAndPlay) {
    driver->attach(*a, LWCUSTOMOBJ_HCLASS, "Recorder");
    calls().clear();
    EXPECT_TRUE(driver->init(LWINIT_RENDER).empty());
    driver->cleanup();
    // LWINIT_RENDER reaches the callback as mode 1. The item has a single server, so one init and
    // one cleanup are expected.
    EXPECT_EQ(calls(), (std::vector<std::string>{"init A 1", "cleanup A"}));

    int seen = 0;
    // Frames 12, 13 and 14 are played, and the callback returns false at 14, hence three calls.
    // The error at 13 is collected without stopping playback.
    const auto errors = driver->play(12, 20, [&](int frame) {
        ++seen;
        return frame < 14;  // stop after frame 14
    });
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(scene.frame(), 14);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("\"Recorder\" on \"A\": unlucky"), std::string::npos) << errors[0];

    calls().clear();
    // 14.5 / 25 is 0.58 seconds: the frame number stays 14 while the time lies half a frame later.
    driver->announceTime(14, 14.5 / 25);  // a sub-frame time of motion blur
    EXPECT_EQ(calls(), std::vector<std::string>{"newTime A 14 0.580000"});
}

TEST_F(DriverFixture, RemoveAndTheDriversEndDestroyInstances) {
    driver->attach(*a, LWCUSTOMOBJ_HCLASS, "Recorder");
    driver->attach(*b, LWCUSTOMOBJ_HCLASS, "Recorder");
    ASSERT_TRUE(driver->remove(*a, 0).ok);
    EXPECT_TRUE(a->servers.empty());
    // The first removal emptied the list, so index 0 no longer exists and the call must fail.
    EXPECT_FALSE(driver->remove(*a, 0).ok);
    // Ending the driver destroys B's instance but keeps its entry in the item's list, with the
    // instance pointer set back to null.
    driver.reset();
    EXPECT_EQ(calls(), (std::vector<std::string>{"create A", "create B", "destroy A", "destroy B"}));
    EXPECT_EQ(b->servers[0].instance, nullptr);
}

TEST_F(DriverFixture, InterfaceAndGeneric) {
    driver->attach(*a, LWCUSTOMOBJ_HCLASS, "Recorder");
    const InterfaceResult ui = driver->openInterface(*a, 0);
    ASSERT_TRUE(ui.result.ok) << ui.result.message;
    // The interface activation hands out the instance itself as panel, so equal pointers prove
    // that the driver passed the right instance in.
    EXPECT_EQ(ui.panel, reinterpret_cast<LWXPanelID>(a->servers[0].instance));
    EXPECT_TRUE(Driver::handler(a->servers[0])->hasInterface);

    // The hook's return value becomes the answer to the server's command, seen below as "answer
    // 1".
    driver->commandHook = [&](const std::string& command) {
        calls().push_back("hook " + command);
        return 1;
    };
    calls().clear();
    EXPECT_TRUE(driver->runGeneric("Generic").ok);
    EXPECT_EQ(calls(), (std::vector<std::string>{"hook GoToFrame 3", "answer 1"}));
    ASSERT_EQ(driver->commands().size(), 1u);
    EXPECT_EQ(driver->commands()[0].server, "Generic");
    EXPECT_EQ(driver->commands()[0].command, "GoToFrame 3");
    EXPECT_FALSE(driver->runGeneric("Nothing").ok);
}

TEST_F(DriverFixture, ASavedSceneLoadsBackWithItsServersAndBlocks) {
    a->motion.position.setKey(0.0, {0, 0, 0});
    a->motion.position.setKey(1.0, {1.5, 0.25, -3});
    a->motion.rotation.setKey(0.4, {-5.1257269838245421, 0.1, -0.68299134617646562});
    a->mesh->weightMaps.push_back({"Heat", {1.0f, std::nullopt, 0.25f, 0.1f}});
    a->mesh->polygons.push_back({PolygonType::Curve, {0, 1, 3}});
    scene.previewStart = 2;
    scene.previewEnd = 33;
    driver->attach(*a, LWCUSTOMOBJ_HCLASS, "Recorder");
    a->servers.push_back({LWCUSTOMOBJ_HCLASS, "Missing", nullptr});  // listed, no instance
    driver->goToFrame(7);

    const fs::path file = fs::temp_directory_path() / ("veltra_saved_scene_" + std::to_string(::getpid()) + ".json");
    SceneExtras extras;
    extras.settings = {{"Enable Veltra", true}};
    ASSERT_EQ(saveSceneFile(file, scene, *driver, extras), "");
    EXPECT_TRUE(veltra::testing::temporariesOf(file).empty());

    LoadedScene loaded = loadSceneFile(file);
    fs::remove(file);
    EXPECT_EQ(loaded.settings["Enable Veltra"], true);
    Scene& s2 = *loaded.scene;
    EXPECT_EQ(s2.fps, 25);
    EXPECT_EQ(s2.previewStart, 2);
    EXPECT_EQ(s2.previewEnd, 33);
    EXPECT_EQ(s2.frame(), 7);
    ASSERT_EQ(s2.itemCount(), 3u);
    const Item& a2 = *s2.items()[0];
    EXPECT_EQ(s2.items()[1]->mesh, nullptr);
    // Bit-exact geometry and motion.
    EXPECT_EQ(a2.mesh->points, a->mesh->points);
    ASSERT_EQ(a2.mesh->polygons.size(), a->mesh->polygons.size());
    EXPECT_EQ(a2.mesh->polygons.back().type, PolygonType::Curve);
    EXPECT_EQ(a2.mesh->polygons.back().vertices, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(a2.mesh->weightMaps[0].values, a->mesh->weightMaps[0].values);
    for (double t : {0.0, 0.4, 0.77, 1.0}) {
        EXPECT_EQ(a2.motion.position.valueAt(t), a->motion.position.valueAt(t)) << t;
        // Degrees in the file: within a rounding step of the radians.
        const Vec3 r2 = a2.motion.rotation.valueAt(t), r1 = a->motion.rotation.valueAt(t);
        EXPECT_NEAR(r2.x, r1.x, 1e-15 * 8);
        EXPECT_NEAR(r2.y, r1.y, 1e-15);
        EXPECT_NEAR(r2.z, r1.z, 1e-15);
    }

    // Carry on in the loaded scene: the old session ends first (its instances read its scene).
    driver.reset();
    services->setScene(s2);
    Driver next(*module, *services);
    std::vector<RestoredServer> restored;
    const auto faults = restoreServers(loaded, next, &restored);
    ASSERT_EQ(faults.size(), 1u);  // the server that had no instance cannot be made now either
    EXPECT_NE(faults[0].find("objects[0].servers[1]"), std::string::npos) << faults[0];
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_TRUE(restored[0].loadedBlock);
    ASSERT_EQ(s2.items()[0]->servers.size(), 1u);
    EXPECT_EQ(static_cast<Recorded*>(s2.items()[0]->servers[0].instance)->loaded, "block of A 7");
}

TEST_F(DriverFixture, BrokenServerEntriesAreNamed) {
    // Four entries with a fault apiece: no name, not an object, a block that is no string, and a
    // block with text but no integer, which recLoad rejects because it does not find its 7.
    const std::string text = R"({"version": 1, "objects": [
      {"name": "P", "mesh": {"primitive": "plane", "size": [1, 1], "segments": [1, 1]},
       "servers": [{"class": "CustomObjHandler"}, "x", {"name": "Recorder", "block": 5},
                   {"name": "Recorder", "block": "\"short\""}]}]})";
    LoadedScene loaded = loadSceneText(text, "broken.json");
    driver.reset();
    services->setScene(*loaded.scene);
    // Declared after the loaded scene and therefore destroyed before it, so the instances end
    // while their items still exist.
    Driver next(*module, *services);
    const auto faults = restoreServers(loaded, next);
    ASSERT_EQ(faults.size(), 4u);
    EXPECT_NE(faults[0].find("broken.json: objects[0].servers[0].name"), std::string::npos) << faults[0];
    EXPECT_NE(faults[1].find("objects[0].servers[1]"), std::string::npos);
    EXPECT_NE(faults[2].find("objects[0].servers[2].block"), std::string::npos);
    EXPECT_NE(faults[3].find("bad block"), std::string::npos) << faults[3];  // load's own error
    EXPECT_EQ(loaded.scene->items()[0]->servers.size(), 1u);  // attached, with what it read
}

}  // namespace
}  // namespace veltra::host
