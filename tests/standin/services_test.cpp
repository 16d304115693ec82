#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "host/scene/primitives.h"
#include "host/services/services.h"

namespace veltra::host {
namespace {

template <typename T>
T* fetch(const char* name) {
    return static_cast<T*>(Services::globalFunc()(name, GFUSE_TRANSIENT));
}

// A scene of an emitter plane that moves, turns and grows, a null object and a light between
// them, and a second object with a weight map.
struct HostFixture : ::testing::Test {
    Scene scene;
    Item* plane = nullptr;
    Item* null = nullptr;
    Item* boxItem = nullptr;
    std::unique_ptr<Services> host;

    void SetUp() override {
        scene.fps = 24;
        scene.previewStart = 3;
        scene.previewEnd = 90;
        plane = &scene.addItem("Plane");
        plane->mesh = std::make_unique<Mesh>(makePlane(2, 2, 1, 1));  // points (-1,0,-1), (1,0,-1), (-1,0,1), (1,0,1)
        plane->motion.position.setKey(0.0, {0, 0, 0});
        plane->motion.position.setKey(1.0, {10, 0, 0});
        plane->motion.rotation.setKey(0.0, {0, 0, 0});
        plane->motion.rotation.setKey(1.0, {std::numbers::pi, 0, 0});
        plane->motion.scale.setKey(0.0, {1, 1, 1});
        plane->motion.scale.setKey(1.0, {3, 3, 3});
        plane->mesh->weightMaps.push_back({"Heat", {1.0f, std::nullopt, 0.25f, 0.0f}});
        plane->servers.push_back({"CustomObjHandler", "VeltraGenerator", nullptr});
        plane->servers.push_back({"TextureHandler", "VeltraOpacity", nullptr});
        plane->servers.push_back({"CustomObjHandler", "VeltraCollision", nullptr});
        scene.addItem("Light", ItemType::Light);
        null = &scene.addItem("Null");
        boxItem = &scene.addItem("Box");
        boxItem->mesh = std::make_unique<Mesh>(makeBox({1, 1, 1}, 1, 1, 1));
        boxItem->mesh->weightMaps.push_back({"Smoke", std::vector<std::optional<float>>(8, 0.5f)});
        host = std::make_unique<Services>(scene);
        host->setEchoMessages(false);
        host->setProgressStream(nullptr);
    }
};

TEST_F(HostFixture, LookupAnswersTheSameTableAndNullForUnknownOrWithheld) {
    const char* names[] = {"LW Object Info 4", "LW Item Info 3", "LWVParmFuncs 2", "Particle Services",
                           "LW Scene Info 3",  "LW Interface Info 3", "Info Messages 2", "LWLMonFuncs",
                           "Instance Update",  "Scene Objects 4", "File IO"};
    for (const char* n : names) {
        void* t = Services::globalFunc()(n, GFUSE_TRANSIENT);
        EXPECT_NE(t, nullptr) << n;
        EXPECT_EQ(Services::globalFunc()(n, GFUSE_TRANSIENT), t) << n;
    }
    EXPECT_EQ(Services::globalFunc()("LW Object Info 3", 0), nullptr);  // exact names only
    EXPECT_EQ(Services::globalFunc()("lw item info 3", 0), nullptr);
    EXPECT_EQ(Services::globalFunc()(nullptr, 0), nullptr);

    host->withhold("Particle Services");
    EXPECT_EQ(Services::globalFunc()("Particle Services", 0), nullptr);
    EXPECT_NE(Services::globalFunc()("LW Item Info 3", 0), nullptr);
    host->restore("Particle Services");
    EXPECT_NE(Services::globalFunc()("Particle Services", 0), nullptr);

    int shelf = 0;
    host->provide("LWShelfFuncs", &shelf);
    EXPECT_EQ(Services::globalFunc()("LWShelfFuncs", 0), &shelf);
    host->withhold("LWShelfFuncs");
    EXPECT_EQ(Services::globalFunc()("LWShelfFuncs", 0), nullptr);
}

// What a name answers follows every provide, withhold and restore, made before or after the
// name was first looked up; the names answered null are kept in the order asked.
TEST_F(HostFixture, LookupFollowsProvideWithholdAndRestore) {
    void* own = Services::globalFunc()(LWITEMINFO_GLOBAL, 0);
    ASSERT_NE(own, nullptr);
    int other = 0, third = 0;
    host->provide(LWITEMINFO_GLOBAL, &other);  // a provided table comes before the host's own
    EXPECT_EQ(Services::globalFunc()(LWITEMINFO_GLOBAL, 0), &other);
    host->provide(LWITEMINFO_GLOBAL, &third);
    EXPECT_EQ(Services::globalFunc()(LWITEMINFO_GLOBAL, 0), &third);
    host->provide(LWITEMINFO_GLOBAL, nullptr);
    EXPECT_EQ(Services::globalFunc()(LWITEMINFO_GLOBAL, 0), own);

    host->withhold(LWITEMINFO_GLOBAL);
    EXPECT_EQ(Services::globalFunc()(LWITEMINFO_GLOBAL, 0), nullptr);
    EXPECT_EQ(Services::globalFunc()("LW Item Info", 0), nullptr);     // a prefix is no name
    EXPECT_EQ(Services::globalFunc()("LW Item Info 3 ", 0), nullptr);  // nor a longer text
    host->restore(LWITEMINFO_GLOBAL);
    EXPECT_EQ(Services::globalFunc()(LWITEMINFO_GLOBAL, 0), own);
    host->provide("Veltra Test Table", &other);  // any name can be provided, and withheld over it
    EXPECT_EQ(Services::globalFunc()("Veltra Test Table", 0), &other);
    host->withhold("Veltra Test Table");
    EXPECT_EQ(Services::globalFunc()("Veltra Test Table", 0), nullptr);
    EXPECT_EQ(host->unansweredNames(),
              (std::vector<std::string>{LWITEMINFO_GLOBAL, "LW Item Info", "LW Item Info 3 ", "Veltra Test Table"}));
}

TEST_F(HostFixture, FrozenMeshGivesWorldPositionsAtTheCurrentTime) {
    auto* objects = fetch<LWObjectFuncs>(LWOBJECTFUNCS_GLOBAL);
    EXPECT_EQ(objects->meshInfo(Scene::idOf(*null), 1), nullptr);  // a null object has no mesh
    LWMeshInfoID mesh = objects->meshInfo(Scene::idOf(*plane), 1);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->numPoints(mesh), 4);
    EXPECT_EQ(mesh->numPolygons(mesh), 1);

    std::vector<LWPntID> points;
    mesh->scanPoints(mesh, [](void* data, LWPntID p) {
        static_cast<std::vector<LWPntID>*>(data)->push_back(p);
        return 0;
    }, &points);
    ASSERT_EQ(points.size(), 4u);
    auto at = [&](int i) {
        float p[3];
        mesh->pntOtherPos(mesh, points[i], p);
        return Vec3{p[0], p[1], p[2]};
    };
    auto expectAt = [&](int i, Vec3 want) {
        const Vec3 p = at(i);
        EXPECT_NEAR(p.x, want.x, 1e-5);
        EXPECT_NEAR(p.y, want.y, 1e-5);
        EXPECT_NEAR(p.z, want.z, 1e-5);
    };
    // Frame 0: the mesh as modelled. Point 3 is (1, 0, 1).
    scene.setFrame(0);
    expectAt(3, {1, 0, 1});
    // Frame 12 = 0.5 s: scale 2, heading 90 degrees, at x = 5. (1,0,1) -> (2,0,2) -> heading 90
    // turns +z toward +x: (2, 0, -2); plus (5, 0, 0).
    scene.setFrame(12);
    expectAt(3, {7, 0, -2});
    // Frame 24 = 1 s, the last key: scale 3, heading 180: (-3, 0, -3) + (10, 0, 0). Later frames
    // hold it.
    scene.setFrame(24);
    expectAt(3, {7, 0, -3});
    scene.setFrame(48);
    expectAt(3, {7, 0, -3});
    // Unfrozen: local positions whatever the time.
    LWMeshInfoID local = objects->meshInfo(Scene::idOf(*plane), 0);
    float p[3];
    local->pntOtherPos(local, points[3], p);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[2], 1.0f);
    EXPECT_EQ(host->liveMeshCount(), 2u);
    local->destroy(local);
    mesh->destroy(mesh);
    EXPECT_EQ(host->liveMeshCount(), 0u);
}

// The mesh calls remember the handle they looked up last; each handle must still answer for its
// own item and its own fetch, however the calls interleave and however often a handle goes back.
TEST_F(HostFixture, MeshHandlesAnswerForTheirOwnFetch) {
    auto* objects = fetch<LWObjectFuncs>(LWOBJECTFUNCS_GLOBAL);
    const LWPntID point3 = reinterpret_cast<LWPntID>(std::uintptr_t{4});  // ids are index + 1
    const auto x = [&](LWMeshInfoID m) {
        float p[3] = {-9, -9, -9};
        m->pntOtherPos(m, point3, p);
        return p[0];
    };
    scene.setFrame(0);
    LWMeshInfoID plane1 = objects->meshInfo(Scene::idOf(*plane), 1);
    LWMeshInfoID box = objects->meshInfo(Scene::idOf(*boxItem), 1);
    // Alternating calls: 4 points and one polygon on the plane, 8 and 6 on the box.
    EXPECT_EQ(plane1->numPoints(plane1), 4);
    EXPECT_EQ(box->numPoints(box), 8);
    EXPECT_EQ(plane1->numPolygons(plane1), 1);
    EXPECT_EQ(box->numPolygons(box), 6);
    EXPECT_EQ(x(plane1), 1.0f);  // point 3 of the plane at frame 0: (1, 0, 1)

    // A map selected on one handle is that handle's: the box's "Smoke" answers 0.5 for every
    // point, the plane's "Heat" 0.0 for point 3, and a handle without a selection answers 0.
    ASSERT_EQ(box->pntVSelect(box, box->pntVLookup(box, LWVMAP_WGHT, "Smoke")), 1);
    float w = -1;
    EXPECT_EQ(plane1->pntVGet(plane1, point3, &w), 0);
    EXPECT_EQ(box->pntVGet(box, point3, &w), 1);
    EXPECT_EQ(w, 0.5f);
    ASSERT_EQ(plane1->pntVSelect(plane1, plane1->pntVLookup(plane1, LWVMAP_WGHT, "Heat")), 1);
    EXPECT_EQ(plane1->pntVGet(plane1, point3, &w), 1);
    EXPECT_EQ(w, 0.0f);

    // Given back, the item moved on (frame 12: point 3 at (7, 0, −2)), fetched again: the new
    // fetch answers the new positions and has no map selected.
    plane1->destroy(plane1);
    scene.setFrame(12);
    LWMeshInfoID plane2 = objects->meshInfo(Scene::idOf(*plane), 1);
    EXPECT_NEAR(x(plane2), 7.0f, 1e-5);
    w = -1;
    EXPECT_EQ(plane2->pntVGet(plane2, point3, &w), 0);
    EXPECT_EQ(w, -1.0f);
    EXPECT_EQ(box->pntVGet(box, point3, &w), 1);  // the box's selection stayed
    EXPECT_EQ(host->liveMeshCount(), 2u);
    plane2->destroy(plane2);
    box->destroy(box);
    EXPECT_EQ(host->liveMeshCount(), 0u);
}

TEST_F(HostFixture, PolygonsScanInOrderAndStopOnNonZero) {
    auto* objects = fetch<LWObjectFuncs>(LWOBJECTFUNCS_GLOBAL);
    LWMeshInfoID mesh = objects->meshInfo(Scene::idOf(*boxItem), 1);
    int seen = 0;
    // The visitor's answer stops the scan and is the scan's answer.
    EXPECT_EQ(mesh->scanPolys(mesh, [](void* data, LWPolID) { return ++*static_cast<int*>(data) == 4 ? 7 : 0; }, &seen), 7);
    EXPECT_EQ(seen, 4);
    LWPolID firstPoly = nullptr;
    mesh->scanPolys(mesh, [](void* data, LWPolID id) {
        *static_cast<LWPolID*>(data) = id;
        return 1;
    }, &firstPoly);
    ASSERT_NE(firstPoly, nullptr);
    EXPECT_EQ(mesh->polType(mesh, firstPoly), LWPOLTYPE_FACE);
    ASSERT_EQ(mesh->polSize(mesh, firstPoly), 4);
    // Vertices as the module reads them give an outward normal: the box is centred on 0.
    Vec3 v[3];
    for (int i = 0; i < 3; ++i) {
        float p[3];
        mesh->pntOtherPos(mesh, mesh->polVertex(mesh, firstPoly, i), p);
        v[i] = {p[0], p[1], p[2]};
    }
    EXPECT_GT(dotProduct(polygonNormal(v[0], v[1], v[2]), v[0] + v[2]), 0);
    EXPECT_EQ(mesh->polVertex(mesh, firstPoly, 4), nullptr);  // past the last vertex
    mesh->destroy(mesh);
}

TEST_F(HostFixture, WeightMapLookupSelectAndGet) {
    auto* objects = fetch<LWObjectFuncs>(LWOBJECTFUNCS_GLOBAL);
    LWMeshInfoID mesh = objects->meshInfo(Scene::idOf(*plane), 1);
    EXPECT_EQ(mesh->pntVLookup(mesh, LWVMAP_WGHT, "Smoke"), nullptr);  // on the other object only
    EXPECT_EQ(mesh->pntVLookup(mesh, LWID_('T', 'X', 'U', 'V'), "Heat"), nullptr);
    LWVMapID heat = mesh->pntVLookup(mesh, LWVMAP_WGHT, "Heat");
    ASSERT_NE(heat, nullptr);
    EXPECT_EQ(mesh->pntVSelect(mesh, heat), 1);  // weights have one value per point
    std::vector<LWPntID> pts;
    mesh->scanPoints(mesh, [](void* d, LWPntID p) {
        static_cast<std::vector<LWPntID>*>(d)->push_back(p);
        return 0;
    }, &pts);
    float w = -1;
    EXPECT_EQ(mesh->pntVGet(mesh, pts[0], &w), 1);
    EXPECT_EQ(w, 1.0f);
    w = -1;
    EXPECT_EQ(mesh->pntVGet(mesh, pts[1], &w), 0);  // no value: untouched
    EXPECT_EQ(w, -1.0f);
    EXPECT_EQ(mesh->pntVGet(mesh, pts[2], &w), 1);
    EXPECT_EQ(w, 0.25f);
    mesh->destroy(mesh);

    auto* sceneObjects = fetch<LWSceneObjects>(LWSCENEOBJECTS_GLOBAL);
    ASSERT_EQ(sceneObjects->numVMaps(LWVMAP_WGHT), 2);
    EXPECT_STREQ(sceneObjects->vmapName(LWVMAP_WGHT, 0), "Heat");
    EXPECT_STREQ(sceneObjects->vmapName(LWVMAP_WGHT, 1), "Smoke");
    EXPECT_EQ(sceneObjects->vmapName(LWVMAP_WGHT, 2), nullptr);
}

TEST_F(HostFixture, ItemInfoWalksObjectsAndAnswersParameters) {
    auto* items = fetch<LWItemInfo>(LWITEMINFO_GLOBAL);
    std::vector<std::string> names;
    for (LWItemID id = items->first(LWI_OBJECT, nullptr); id; id = items->next(id)) names.push_back(items->name(id));
    EXPECT_EQ(names, (std::vector<std::string>{"Plane", "Null", "Box"}));  // the light is no object
    EXPECT_STREQ(items->name(items->first(LWI_LIGHT, nullptr)), "Light");
    EXPECT_EQ(items->type(Scene::idOf(*null)), LWI_OBJECT);

    double v[3];
    items->param(Scene::idOf(*plane), LWIP_W_POSITION, 0.25, v);
    EXPECT_DOUBLE_EQ(v[0], 2.5);  // a quarter of the way from 0 to 10
    items->param(Scene::idOf(*plane), LWIP_SCALING, 0.5, v);
    EXPECT_DOUBLE_EQ(v[1], 2.0);
    items->param(Scene::idOf(*plane), LWIP_W_POSITION, -3.0, v);
    EXPECT_DOUBLE_EQ(v[0], 0.0);  // held before the first key

    EXPECT_STREQ(items->server(Scene::idOf(*plane), LWCUSTOMOBJ_HCLASS, 1), "VeltraGenerator");
    EXPECT_STREQ(items->server(Scene::idOf(*plane), LWCUSTOMOBJ_HCLASS, 2), "VeltraCollision");
    EXPECT_EQ(items->server(Scene::idOf(*plane), LWCUSTOMOBJ_HCLASS, 3), nullptr);
    EXPECT_STREQ(items->server(Scene::idOf(*plane), LWTEXTURE_HCLASS, 1), "VeltraOpacity");
    EXPECT_EQ(items->server(Scene::idOf(*null), LWCUSTOMOBJ_HCLASS, 1), nullptr);

    LWChanGroupID g = items->chanGroup(Scene::idOf(*plane));
    EXPECT_NE(g, nullptr);
    EXPECT_EQ(items->chanGroup(Scene::idOf(*plane)), g);
    EXPECT_NE(items->chanGroup(Scene::idOf(*boxItem)), g);
    EXPECT_EQ(host->itemOfChannelGroup(g), plane);
}

TEST_F(HostFixture, SceneAndInterfaceRecords) {
    auto* sceneInfo = fetch<LWSceneInfo>(LWSCENEINFO_GLOBAL);
    EXPECT_EQ(sceneInfo->framesPerSecond, 24.0);
    auto* iface = fetch<LWInterfaceInfo>(LWINTERFACEINFO_GLOBAL);
    EXPECT_EQ(iface->previewStart, 3);
    EXPECT_EQ(iface->previewEnd, 90);
    scene.previewEnd = 120;
    EXPECT_EQ(iface->previewEnd, 90);  // a snapshot until fetched again
    EXPECT_EQ(fetch<LWInterfaceInfo>(LWINTERFACEINFO_GLOBAL)->previewEnd, 120);
    // The scene record follows the scene: an item query after a change of rate updates it
    // without a new lookup.
    auto* items = fetch<LWItemInfo>(LWITEMINFO_GLOBAL);
    scene.fps = 50;
    double v[3];
    items->param(Scene::idOf(*plane), LWIP_W_POSITION, 0.0, v);
    EXPECT_EQ(sceneInfo->framesPerSecond, 50.0);
}

// Envelopes survive save and load in both encodings: a float vector with keys and a percent
// without.
class EnvelopeRoundTrip : public HostFixture, public ::testing::WithParamInterface<int> {};

TEST_P(EnvelopeRoundTrip, KeysAndConstantsComeBackExactly) {
    auto* vp = fetch<LWVParmFuncs>(LWVPARMFUNCS_GLOBAL);
    LWVParmID wind = vp->create(LWVP_FLOAT_XYZ, LWVPDT_NOTXTR);
    LWVParmID heat = vp->create(LWVP_PERCENT, LWVPDT_NOTXTR);
    ASSERT_TRUE(wind && heat);
    vp->setup(wind, "Wind", host->channelGroup(*plane), "VeltraGenerator", this);
    const double w0[3] = {0.1, 0.2, 0.3}, w1[3] = {1.1, -2.0, 0.0};
    host->envelope(wind)->setKey(0.0, w0);
    host->envelope(wind)->setKey(2.0, w1);
    const double h = 0.3;
    vp->setVal(heat, 5.0, &h);  // unkeyed: the constant

    MemorySaveState save(GetParam());
    EXPECT_EQ(vp->save(wind, save.state()), nullptr);
    EXPECT_EQ(vp->save(heat, save.state()), nullptr);

    LWVParmID wind2 = vp->create(LWVP_FLOAT_XYZ, LWVPDT_NOTXTR);
    LWVParmID heat2 = vp->create(LWVP_PERCENT, LWVPDT_NOTXTR);
    MemoryLoadState load(save);
    EXPECT_EQ(vp->load(wind2, load.state()), nullptr);
    EXPECT_EQ(vp->load(heat2, load.state()), nullptr);
    for (double t : {-1.0, 0.0, 0.5, 1.0, 2.0, 9.0}) {
        double a[3], b[3];
        EXPECT_EQ(vp->getVal(wind, t, a), 3);
        EXPECT_EQ(vp->getVal(wind2, t, b), 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], b[i]) << "t=" << t;  // exact: doubles kept
    }
    double v = 0;
    EXPECT_EQ(vp->getVal(heat2, 1.0, &v), 1);
    EXPECT_EQ(v, 0.3);
    // Halfway between the keys, linear.
    double mid[3];
    vp->getVal(wind2, 1.0, mid);
    EXPECT_DOUBLE_EQ(mid[0], 0.6);
    EXPECT_DOUBLE_EQ(mid[1], -0.9);
}

INSTANTIATE_TEST_SUITE_P(Modes, EnvelopeRoundTrip, ::testing::Values(LWIO_BINARY, LWIO_ASCII),
                         [](const auto& info) { return info.param == LWIO_BINARY ? "Binary" : "Text"; });

// An envelope's numbers are saved as printf's "%.17g" writes them: over the special values
// (signed zeros, infinities, NaNs of both signs, the smallest subnormal, the largest double,
// round and long decimals) and many random bit patterns.
TEST(EnvelopeSave, WritesEachNumberAsPrintfsSeventeenDigits) {
    std::vector<double> values = {0.0, -0.0, 0.1, 0.3, -2.5, 1.0, 100.0, 1e21, 1e22, 1e-5, 1e-4,
                                  123456789012345678.0, 0.30000001192092896,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(),
                                  -std::numeric_limits<double>::max()};
    std::mt19937_64 bits(19);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t b = bits();
        double v;
        std::memcpy(&v, &b, sizeof v);
        values.push_back(v);
        values.push_back(static_cast<double>(static_cast<float>(b % 2000000) / 1024.0f));  // float-exact values
    }
    for (const double v : values) {
        Envelope e(LWVP_FLOAT);
        e.setValue(0.0, &v);
        MemorySaveState save(LWIO_ASCII);
        e.save(*save.state());
        char printed[64];
        std::snprintf(printed, sizeof printed, "%.17g", v);
        ASSERT_EQ(save.text(), std::string("\"VeltraVParm 1\"\n16 0\n\"") + printed + "\"") << printed;
    }
}

TEST_F(HostFixture, EnvelopeSetValueCopyAndBadData) {
    auto* vp = fetch<LWVParmFuncs>(LWVPARMFUNCS_GLOBAL);
    LWVParmID a = vp->create(LWVP_FLOAT, LWVPDT_NOTXTR);
    LWVParmID b = vp->create(LWVP_FLOAT, LWVPDT_NOTXTR);
    const double one = 1.0, two = 2.0, four = 4.0;
    vp->setVal(a, 0.0, &one);
    host->envelope(a)->setKey(0.0, &one);
    host->envelope(a)->setKey(1.0, &two);
    vp->setVal(a, 1.0, &four);  // keyed: the key at that time changes
    double v;
    vp->getVal(a, 0.5, &v);
    EXPECT_DOUBLE_EQ(v, 2.5);
    EXPECT_EQ(vp->copy(b, a), nullptr);
    vp->getVal(b, 1.0, &v);
    EXPECT_EQ(v, 4.0);

    // Data that is no envelope is refused and leaves it as it was.
    MemorySaveState junk(LWIO_BINARY);
    junk.writeStr("something else");
    MemoryLoadState load(junk);
    EXPECT_NE(vp->load(b, load.state()), nullptr);
    vp->getVal(b, 1.0, &v);
    EXPECT_EQ(v, 4.0);
    // Cut short after the header: refused as well.
    MemorySaveState full(LWIO_BINARY);
    vp->save(a, full.state());
    std::vector<std::uint8_t> cut(full.bytes().begin(), full.bytes().begin() + 30);
    MemoryLoadState cutLoad(cut, LWIO_BINARY);
    EXPECT_NE(vp->load(b, cutLoad.state()), nullptr);

    // A key at a time that is not a number (found by the vortex block's fuzzer: the look-up
    // read past the keys) is refused on load and never set.
    for (const char* time : {"nan", "inf", "-inf"}) {
        MemorySaveState bad(LWIO_ASCII);
        bad.writeStr("VeltraVParm 1");
        const std::int32_t head[2] = {LWVP_FLOAT, 2};
        bad.writeI4(head, 2);
        for (const char* number : {"1", "0", "1", time, "2"}) bad.writeStr(number);
        MemoryLoadState badLoad(bad);
        EXPECT_NE(vp->load(b, badLoad.state()), nullptr) << time;
        for (double t : {-1.0, 0.5, 1.0, 3.0}) {
            double before = 0;
            vp->getVal(a, t, &before);  // b was copied from a
            vp->getVal(b, t, &v);
            EXPECT_EQ(v, before) << time << " at " << t << ": the envelope is as it was";
        }
    }
    const double five = 5.0;
    host->envelope(a)->setKey(std::nan(""), &five);
    for (double t : {-1.0, 0.5, 1.0, 3.0}) {
        vp->getVal(a, t, &v);
        EXPECT_NE(v, 5.0) << t;
    }

    EXPECT_EQ(host->envelopes().size(), 2u);
    vp->destroy(a);
    EXPECT_EQ(host->envelopes().size(), 1u);
    EXPECT_EQ(vp->getVal(a, 0.0, &v), 0);  // a destroyed handle answers nothing
}

// Many envelopes made and given back in a mixed order: every live handle answers its own
// envelope, a given-back one and one never made answer nothing, and the host's list keeps the
// order they were made in.
TEST_F(HostFixture, EnvelopeHandlesAnswerForTheirOwnAmongMany) {
    auto* vp = fetch<LWVParmFuncs>(LWVPARMFUNCS_GLOBAL);
    constexpr int kCount = 120;
    std::vector<LWVParmID> ids;
    for (int i = 0; i < kCount; ++i) {
        ids.push_back(vp->create(LWVP_FLOAT, LWVPDT_NOTXTR));
        const double value = i;
        vp->setVal(ids.back(), 0.0, &value);
    }
    auto given = [](int i) { return i % 3 == 1 || i > 100; };
    for (int i = kCount - 1; i >= 0; i -= 2)
        if (given(i)) vp->destroy(ids[static_cast<std::size_t>(i)]);
    for (int i = 0; i < kCount; i += 2)
        if (given(i)) vp->destroy(ids[static_cast<std::size_t>(i)]);
    std::vector<Envelope*> live;
    for (int i = 0; i < kCount; ++i) {
        const LWVParmID id = ids[static_cast<std::size_t>(i)];
        double v = -1;
        if (given(i)) {
            EXPECT_EQ(host->envelope(id), nullptr) << i;
            EXPECT_EQ(vp->getVal(id, 0.0, &v), 0) << i;
        } else {
            ASSERT_NE(host->envelope(id), nullptr) << i;
            EXPECT_EQ(Services::idOf(*host->envelope(id)), id) << i;
            vp->getVal(id, 0.0, &v);
            EXPECT_EQ(v, i);
            live.push_back(host->envelope(id));
        }
    }
    EXPECT_EQ(host->envelopes(), live);
    double made = 0;
    EXPECT_EQ(host->envelope(reinterpret_cast<LWVParmID>(&made)), nullptr);
    vp->destroy(reinterpret_cast<LWVParmID>(&made));  // not one of the host's: nothing goes
    EXPECT_EQ(host->envelopes(), live);

    // Made after the gaps, listed after the rest; then given back oldest first, as an instance
    // does, and newest first: every step leaves the others listed in order and answering.
    for (int i = 0; i < 7; ++i) live.push_back(host->envelope(vp->create(LWVP_DIST, LWVPDT_NOTXTR)));
    EXPECT_EQ(host->envelopes(), live);
    vp->destroy(Services::idOf(*live.back()));
    live.pop_back();
    while (!live.empty()) {
        vp->destroy(Services::idOf(*live.front()));
        live.erase(live.begin());
        ASSERT_EQ(host->envelopes(), live);
        for (Envelope* e : live) ASSERT_EQ(host->envelope(Services::idOf(*e)), e);
    }
    EXPECT_TRUE(host->envelopes().empty());
    LWVParmID again = vp->create(LWVP_FLOAT, LWVPDT_NOTXTR);
    EXPECT_EQ(host->envelopes(), std::vector<Envelope*>{host->envelope(again)});
}

// The host removes the plane: its mesh handle answers nothing, the item walk gives the new ids,
// and particle systems stay with their items under the new ids (the plane's leaves it).
TEST_F(HostFixture, ARemovedItemsMeshGoesAndParticleSystemsFollowTheRenumbering) {
    auto* objects = fetch<LWObjectFuncs>(LWOBJECTFUNCS_GLOBAL);
    auto* items = fetch<LWItemInfo>(LWITEMINFO_GLOBAL);
    auto* ps = fetch<LWPSysFuncs>(LWPSYSFUNCS_GLOBAL);
    LWMeshInfoID mesh = objects->meshInfo(Scene::idOf(*plane), 1);
    ASSERT_EQ(mesh->numPoints(mesh), 4);
    LWPSysID onPlane = ps->create(LWPSB_POS, LWPST_PRTCL);
    LWPSysID onBox = ps->create(LWPSB_POS, LWPST_PRTCL);
    ps->attach(onPlane, Scene::idOf(*plane));
    ps->attach(onBox, Scene::idOf(*boxItem));
    const ItemId planeId = Scene::idOf(*plane);

    host->forgetItem(*plane);
    host->renumberItems(scene.removeItem(*plane));
    EXPECT_EQ(mesh->numPoints(mesh), 0);
    EXPECT_EQ(Scene::idOf(*null), planeId);
    EXPECT_EQ(items->first(LWI_OBJECT, nullptr), Scene::idOf(*null));
    EXPECT_EQ(items->next(Scene::idOf(*null)), Scene::idOf(*boxItem));
    LWPSysID* boxSystems = ps->getPSys(Scene::idOf(*boxItem));
    ASSERT_NE(boxSystems, nullptr);
    EXPECT_EQ(boxSystems[0], onBox);
    EXPECT_EQ(ps->getPSys(Scene::idOf(*null)), nullptr) << "the plane's system left with the plane";
    mesh->destroy(mesh);
    ps->destroy(onPlane);
    ps->destroy(onBox);
}

TEST_F(HostFixture, ParticleSystemsHoldWhatWasWritten) {
    auto* ps = fetch<LWPSysFuncs>(LWPSYSFUNCS_GLOBAL);
    // Position, velocity, age, temperature, id, enable, colour.
    LWPSysID sys = ps->create(0x3931, LWPST_PRTCL);
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(ps->getPSys(Scene::idOf(*plane)), nullptr);
    EXPECT_EQ(ps->attach(sys, Scene::idOf(*plane)), 1);
    LWPSysID* list = ps->getPSys(Scene::idOf(*plane));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], sys);
    EXPECT_EQ(list[1], nullptr);

    LWPSBufID pos = ps->getBufferID(sys, LWPSB_POS);
    LWPSBufID id = ps->getBufferID(sys, LWPSB_ID);
    LWPSBufID rgba = ps->getBufferID(sys, LWPSB_RGBA);
    ASSERT_TRUE(pos && id && rgba);
    LWPSysID small = ps->create(LWPSB_POS, LWPST_PRTCL);
    EXPECT_EQ(ps->getBufferID(small, LWPSB_ID), nullptr);  // not created with it

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ps->addParticle(sys), i);
        const float p[3] = {float(i), 2.0f * i, -1.0f};
        const std::int32_t pid = 100 + i;
        const unsigned char c[4] = {10, 20, 30, static_cast<unsigned char>(i)};
        ps->setParticle(pos, i, p);
        ps->setParticle(id, i, &pid);
        ps->setParticle(rgba, i, c);
    }
    EXPECT_EQ(ps->getPCount(sys), 3);
    ps->remParticle(sys, 0);  // later particles move down by one
    ASSERT_EQ(ps->getPCount(sys), 2);
    std::int32_t pid = 0;
    ps->getParticle(id, 0, &pid);
    EXPECT_EQ(pid, 101);
    float p[3];
    ps->getParticle(pos, 1, p);
    EXPECT_EQ(p[1], 4.0f);
    unsigned char c[4];
    ps->getParticle(rgba, 1, c);
    EXPECT_EQ(c[3], 2);
    pid = -5;
    ps->getParticle(id, 7, &pid);  // out of range: nothing read
    EXPECT_EQ(pid, -5);

    ps->cleanup(sys);
    EXPECT_EQ(ps->getPCount(sys), 0);
    EXPECT_EQ(ps->detach(sys, Scene::idOf(*plane)), 1);
    EXPECT_EQ(ps->detach(sys, Scene::idOf(*plane)), 0);
    EXPECT_EQ(ps->getPSys(Scene::idOf(*plane)), nullptr);
    ps->destroy(sys);
    EXPECT_EQ(ps->getPCount(sys), 0);
    EXPECT_EQ(ps->getBufferID(sys, LWPSB_POS), nullptr);
    EXPECT_EQ(host->particleSystemCount(), 1u);
}

// Removals anywhere (in a walk from the front as the module removes its dead particles, and at
// random), additions, writes and clears give the same particles, index by index, as buffers
// that erase each removed element at once.
TEST_F(HostFixture, ParticleSystemsRemoveAsIfEachRemovalClosedUp) {
    auto* ps = fetch<LWPSysFuncs>(LWPSYSFUNCS_GLOBAL);
    LWPSysID sys = ps->create(LWPSB_POS | LWPSB_ID | LWPSB_ENABLE, LWPST_PRTCL);
    LWPSBufID pos = ps->getBufferID(sys, LWPSB_POS);
    LWPSBufID id = ps->getBufferID(sys, LWPSB_ID);
    LWPSBufID on = ps->getBufferID(sys, LWPSB_ENABLE);
    struct Plain {
        std::array<float, 3> pos{};
        std::int32_t id = 0;
        std::uint8_t on = 0;
    };
    std::vector<Plain> plain;
    std::mt19937 random(7);
    std::int32_t next = 0;
    auto add = [&] {
        const Plain p{{float(next), 0.5f * next, -1.0f}, next, std::uint8_t(next % 3)};
        ++next;
        const int i = ps->addParticle(sys);
        ASSERT_EQ(i, static_cast<int>(plain.size()));
        ps->setParticle(pos, i, p.pos.data());
        ps->setParticle(id, i, &p.id);
        ps->setParticle(on, i, &p.on);
        plain.push_back(p);
    };
    auto same = [&](const char* when) {
        ASSERT_EQ(ps->getPCount(sys), static_cast<int>(plain.size())) << when;
        int different = 0;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            Plain h;
            ps->getParticle(pos, int(i), h.pos.data());
            ps->getParticle(id, int(i), &h.id);
            ps->getParticle(on, int(i), &h.on);
            different += h.pos != plain[i].pos || h.id != plain[i].id || h.on != plain[i].on;
        }
        EXPECT_EQ(different, 0) << when;
    };
    for (int round = 0; round < 40; ++round) {
        const int born = static_cast<int>(random() % 300);
        for (int k = 0; k < born; ++k) add();
        same("after the births");
        // A walk from the front, removing some (runs of removals included).
        for (int i = 0; i < ps->getPCount(sys);) {
            if (random() % 3 == 0) {
                ps->remParticle(sys, i);
                plain.erase(plain.begin() + i);
            } else {
                // Rewritten in place, as the module rewrites the survivors.
                plain[i].pos[2] = float(round);
                ps->setParticle(pos, i, plain[i].pos.data());
                ++i;
            }
        }
        same("after a walk");
        for (int k = 0; k < 20 && !plain.empty(); ++k) {
            const int i = static_cast<int>(random() % plain.size());
            ps->remParticle(sys, i);
            plain.erase(plain.begin() + i);
        }
        ps->remParticle(sys, static_cast<int>(plain.size()));  // out of range: nothing
        ps->remParticle(sys, -1);
        same("after removals at random");
        if (round % 13 == 12) {
            ps->cleanup(sys);
            plain.clear();
            same("after a clean-up");
        }
    }
    ps->destroy(sys);
}

// Every buffer of a system is a handle of its own, with its own element size, and stays one
// while other systems come and go and particles are added; a destroyed system's handles answer
// nothing.
TEST_F(HostFixture, ParticleBufferHandlesStayTheirOwn) {
    auto* ps = fetch<LWPSysFuncs>(LWPSYSFUNCS_GLOBAL);
    const int flags[] = {LWPSB_POS, LWPSB_VEL, LWPSB_AGE, LWPSB_TEMP, LWPSB_ID, LWPSB_ENABLE, LWPSB_RGBA};
    int all = 0;
    for (int f : flags) all |= f;
    LWPSysID sys = ps->create(all | (1 << 29), LWPST_PRTCL);  // a bit that names no buffer is ignored
    ASSERT_NE(sys, nullptr);
    std::vector<LWPSBufID> ids;
    for (int f : flags) {
        ids.push_back(ps->getBufferID(sys, f));
        ASSERT_NE(ids.back(), nullptr) << f;
    }
    EXPECT_EQ(ps->getBufferID(sys, 1 << 29), nullptr);
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);

    std::vector<LWPSysID> others;
    for (int n = 0; n < 20; ++n) {
        others.push_back(ps->create(all, LWPST_PRTCL));
        ps->addParticle(sys);
    }
    for (std::size_t n = 0; n < others.size(); n += 2) ps->destroy(others[n]);
    auto pattern = [](std::size_t buffer, int particle, int byte) {
        return static_cast<unsigned char>(buffer * 31 + particle * 7 + byte + 1);
    };
    for (std::size_t b = 0; b < ids.size(); ++b) {
        EXPECT_EQ(ps->getBufferID(sys, flags[b]), ids[b]);
        for (int i = 0; i < 20; ++i) {
            unsigned char data[12];
            for (int k = 0; k < 12; ++k) data[k] = pattern(b, i, k);
            ps->setParticle(ids[b], i, data);
        }
    }
    for (std::size_t b = 0; b < ids.size(); ++b) {
        const int size = particleElementSize(flags[b]);
        for (int i = 0; i < 20; ++i) {
            unsigned char data[12];
            std::memset(data, 0xEE, sizeof data);
            ps->getParticle(ids[b], i, data);
            for (int k = 0; k < 12; ++k) EXPECT_EQ(data[k], k < size ? pattern(b, i, k) : 0xEE) << b << " " << i << " " << k;
        }
    }
    ps->destroy(sys);
    unsigned char data[12];
    std::memset(data, 0xEE, sizeof data);
    ps->getParticle(ids[0], 0, data);
    EXPECT_EQ(data[0], 0xEE);
    for (std::size_t n = 1; n < others.size(); n += 2) ps->destroy(others[n]);
    EXPECT_EQ(host->particleSystemCount(), 0u);
}

TEST_F(HostFixture, MessagesAreKept) {
    auto* msg = fetch<LWMessageFuncs>(LWMESSAGEFUNCS_GLOBAL);
    msg->error("Need some polygons to emit particles from.", "Don't add this plugin to a NULL");
    msg->error("Only one line", nullptr);
    ASSERT_EQ(host->messages().size(), 2u);
    EXPECT_EQ(host->messages()[0].line2, "Don't add this plugin to a NULL");
    EXPECT_FALSE(host->messages()[1].hasLine2);
}

TEST_F(HostFixture, ProgressMonitorCancelsAtTheChosenStep) {
    auto* mon = fetch<LWLMonFuncs>(LWLMONFUNCS_GLOBAL);
    host->cancelAtStep(3);
    LWLMonID m = mon->create();
    mon->setup(m, "Computing Frames", 0, nullptr);
    mon->init(m, 10, "initialisating...");
    EXPECT_EQ(mon->step(m, 1, "Frame: 1"), 0);
    EXPECT_EQ(mon->step(m, 1, "Frame: 2"), 0);
    EXPECT_EQ(mon->step(m, 1, "Frame: 3"), 1);
    mon->done(m);
    mon->destroy(m);
    ASSERT_EQ(host->monitors().size(), 1u);
    const MonitorRecord& r = host->monitors()[0];
    EXPECT_EQ(r.title, "Computing Frames");
    EXPECT_EQ(r.total, 10u);
    EXPECT_EQ(r.progress, 3u);
    EXPECT_EQ(r.text, "Frame: 3");
    EXPECT_TRUE(r.cancelled && r.done && r.destroyed);
    EXPECT_EQ(mon->step(m, 1, "gone"), 0);  // a destroyed monitor answers nothing
}

TEST_F(HostFixture, ProgressBarIsDrawnOnTheChosenStream) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    host->setProgressStream(out);
    auto* mon = fetch<LWLMonFuncs>(LWLMONFUNCS_GLOBAL);
    LWLMonID m = mon->create();
    mon->setup(m, "Saving", 0, nullptr);
    mon->init(m, 4, "start");
    mon->step(m, 2, "half");
    mon->done(m);
    mon->destroy(m);
    std::rewind(out);
    char buf[512] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    std::fclose(out);
    const std::string text(buf, n);
    EXPECT_NE(text.find("Saving [###############               ] 2/4 half"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(HostFixture, InstanceUpdatesAreRecorded) {
    auto* update = reinterpret_cast<LWInstUpdate*>(Services::globalFunc()(LWINSTUPDATE_GLOBAL, 0));
    int instance = 0;
    std::string hooked;
    host->onInstanceUpdate = [&](const char* cls, void*) { hooked = cls; };
    EXPECT_EQ(update(LWCUSTOMOBJ_HCLASS, &instance), 1);
    ASSERT_EQ(host->instanceUpdates().size(), 1u);
    EXPECT_EQ(host->instanceUpdates()[0].instance, &instance);
    EXPECT_EQ(hooked, LWCUSTOMOBJ_HCLASS);
}

// A long-lived host forgets its records between runs, the names of files it could not read
// with the rest: a fuzzer's one host would otherwise grow with every input naming a missing file.
TEST_F(HostFixture, ForgetRecordsForgetsTheFilesNotRead) {
    auto* files = fetch<LWFileIOFuncs>(LWFILEIOFUNCS_GLOBAL);
    auto* msg = fetch<LWMessageFuncs>(LWMESSAGEFUNCS_GLOBAL);
    EXPECT_EQ(files->openLoad("no_such_file_here.vlp", LWIO_BINARY), nullptr);
    msg->error("Only one line", nullptr);
    ASSERT_EQ(host->unreadFiles().size(), 1u);
    EXPECT_EQ(host->unreadFiles()[0], "no_such_file_here.vlp");
    host->forgetRecords();
    EXPECT_TRUE(host->unreadFiles().empty());
    EXPECT_TRUE(host->messages().empty());
    EXPECT_EQ(files->openLoad("another_missing_file.vlp", LWIO_BINARY), nullptr);
    ASSERT_EQ(host->unreadFiles().size(), 1u);
    EXPECT_EQ(host->unreadFiles()[0], "another_missing_file.vlp");
}

TEST(ServicesLifetime, NoActiveHostAnswersNull) {
    EXPECT_EQ(Services::active(), nullptr);
    EXPECT_EQ(Services::globalFunc()(LWITEMINFO_GLOBAL, 0), nullptr);
    LWMeshInfoID kept = nullptr;
    LWObjectFuncs* objects = nullptr;
    {
        Scene scene;
        Item& a = scene.addItem("A");
        a.mesh = std::make_unique<Mesh>(makePlane(1, 1, 1, 1));
        Services host(scene);
        objects = fetch<LWObjectFuncs>(LWOBJECTFUNCS_GLOBAL);
        kept = objects->meshInfo(Scene::idOf(a), 1);
        ASSERT_NE(kept, nullptr);
    }
    // The host is gone: its tables answer nothing rather than touch freed memory.
    EXPECT_EQ(objects->meshInfo(nullptr, 1), nullptr);
    EXPECT_EQ(Services::active(), nullptr);
}

}  // namespace
}  // namespace veltra::host
