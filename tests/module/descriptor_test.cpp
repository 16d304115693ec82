#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/host_interface.h"
#include "module/host_services.h"
#include "module/servers.h"
#include "tests/module/fake_lookup.h"

// C linkage keeps the symbol name unmangled, so this declaration, placed outside the namespace,
// binds to the module's own definition.
extern "C" const ModuleDescriptor _mod_descrip;

namespace veltra {
namespace {

const char* const kCommonServices[] = {
    "LW Object Info 4", "LW Item Info 3",  "Instance Update",     "Particle Services",
    "LW Scene Info 3",  "Info Messages 2", "File Request 2",      "File IO",
    "LWVParmFuncs 2",   "Scene Objects 4", "LW Interface Info 3", "LWShelfFuncs",
    "Image Utility"};

TEST(Descriptor, HeaderFields) {
    EXPECT_EQ(_mod_descrip.sysSync, 0x04121994u);
    EXPECT_EQ(_mod_descrip.sysVersion, 3u);
    EXPECT_EQ(_mod_descrip.sysMachine, 0x300u);
    ASSERT_NE(_mod_descrip.startup, nullptr);
    EXPECT_EQ(_mod_descrip.startup(), reinterpret_cast<void*>(4));
    ASSERT_NE(_mod_descrip.shutdown, nullptr);
    _mod_descrip.shutdown(reinterpret_cast<void*>(4));
}

// The table carries no count; a record of nulls ends it. Eleven servers fill indices 0 to 10, so
// the end record must sit at index 11.
TEST(Descriptor, ElevenServersThenTheAllZeroRecord) {
    struct Expected {
        const char* className;
        const char* name;
        bool tagged;
    };
    const Expected expected[] = {
        {"CustomObjHandler", "VeltraGenerator", false},
        {"CustomObjInterface", "VeltraGenerator", false},
        {"CustomObjHandler", "VeltraCollision", false},
        {"CustomObjInterface", "VeltraCollision", false},
        {"CustomObjHandler", "VeltraPlayer", false},
        {"CustomObjInterface", "VeltraPlayer", false},
        {"LayoutGeneric", "Veltra Control Center", false},
        {"CustomObjHandler", "VeltraVortex", false},
        {"CustomObjInterface", "VeltraVortex", false},
        {"TextureHandler", "VeltraOpacity", true},
        {"TextureInterface", "VeltraOpacity", true},
    };
    const ServerRecord* servers = _mod_descrip.serverDefs;
    ASSERT_NE(servers, nullptr);
    for (int i = 0; i < 11; ++i) {
        // Traces count from one: a failure marked 7 belongs to index 6, the LayoutGeneric record.
        SCOPED_TRACE(i + 1);
        // Stops the test at an early end record, since reading on would run past the end of a
        // shorter table.
        ASSERT_NE(servers[i].className, nullptr);
        EXPECT_STREQ(servers[i].className, expected[i].className);
        EXPECT_STREQ(servers[i].name, expected[i].name);
        EXPECT_NE(servers[i].activate, nullptr);
        if (!expected[i].tagged) {
            EXPECT_EQ(servers[i].tagInfo, nullptr);
            continue;
        }
        const ServerTagInfo* tags = servers[i].tagInfo;
        ASSERT_NE(tags, nullptr);
        EXPECT_STREQ(tags[0].string, "VeltraOpacity");
        EXPECT_EQ(tags[0].tag, 0x409u);
        EXPECT_EQ(tags[1].string, nullptr);
        EXPECT_EQ(tags[1].tag, 0u);
    }
    EXPECT_EQ(servers[11].className, nullptr);
    EXPECT_EQ(servers[11].name, nullptr);
    EXPECT_EQ(servers[11].activate, nullptr);
    EXPECT_EQ(servers[11].tagInfo, nullptr);
}

// Activations driven with a fake lookup that offers every service the module knows.
class ActivationTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetHostServices();
        for (const char* name : kCommonServices) fake.offer(name, &dummy);
        fake.offer("LWLMonFuncs", &monitorFuncs);
        fake.offer("LWXPanel", &dummy);
        fake.offer("Animation Envelopes", &dummy);
        fake.offer("Texture Functions 3", &dummy);
        // A failed activation reads this one: it shows its error box through it.
        fake.offer(LWMESSAGEFUNCS_GLOBAL, &messageFuncs);
    }
    void TearDown() override { resetHostServices(); }

    static ActivateFunc* activation(int index) { return _mod_descrip.serverDefs[index].activate; }
    static GlobalFunc* lookup() { return &test::FakeLookup::lookup; }

    test::FakeLookup fake;
    int dummy = 0;  // a table the activations only store, never read
    LWLMonFuncs monitorFuncs{};
    LWMessageFuncs messageFuncs{};  // no box functions: a failed activation shows nothing
};

// Indices into the server table.
constexpr int kEmitterHandler = 0, kEmitterInterface = 1, kCollisionHandler = 2,
              kPlayerHandler = 4, kControlCentre = 6, kVortexHandler = 7, kOpacityTexture = 9,
              kOpacityInterface = 10;

TEST_F(ActivationTest, WrongHandlerVersionAnswersOneAndFillsNothing) {
    for (int index : {kEmitterHandler, kCollisionHandler, kPlayerHandler, kVortexHandler}) {
        SCOPED_TRACE(index);
        LWInstanceFuncs inst;
        // A pattern other than zero makes a stray write of null visible; a zeroed struct would
        // hide it.
        std::memset(&inst, 0xA5, sizeof inst);
        LWCustomObjHandler handler;
        std::memset(&handler, 0xA5, sizeof handler);
        // Points at real storage, so an activation that did fill the functions would change inst,
        // where the comparison sees it, instead of following the 0xA5 bytes as an address.
        handler.inst = &inst;
        handler.item = nullptr;
        handler.rend = nullptr;
        LWCustomObjHandler before = handler;
        LWInstanceFuncs instBefore = inst;

        EXPECT_EQ(activation(index)(4, lookup(), &handler, nullptr), AFUNC_BADVERSION);
        EXPECT_EQ(std::memcmp(&handler, &before, sizeof handler), 0);
        EXPECT_EQ(std::memcmp(&inst, &instBefore, sizeof inst), 0);
    }
    EXPECT_TRUE(fake.requests().empty());  // not even a service was asked for
    EXPECT_EQ(progressMonitor(), nullptr);
}

TEST_F(ActivationTest, WrongInterfaceOrTextureVersionAnswersOne) {
    LWInterface ui{};
    LWTextureHandler texture{};
    // Steps through 1, 3 and 5. The generic record at index 6 shifts the handler and interface
    // pairs, so the vortex interface sits at 8 and is called by hand below. Versions 5 and 3 lie
    // on either side of the 4 that the interfaces accept.
    for (int index = kEmitterInterface; index < kControlCentre; index += 2)
        EXPECT_EQ(activation(index)(5, lookup(), &ui, nullptr), AFUNC_BADVERSION) << index;
    EXPECT_EQ(activation(8)(3, lookup(), &ui, nullptr), AFUNC_BADVERSION);
    EXPECT_EQ(activation(kOpacityTexture)(4, lookup(), &texture, nullptr), AFUNC_BADVERSION);
    EXPECT_EQ(activation(kOpacityInterface)(5, lookup(), &ui, nullptr), AFUNC_BADVERSION);
    EXPECT_EQ(ui.panel, nullptr);
}

TEST_F(ActivationTest, MissingImageUtilityAnswersTwoForEveryHandlerAndTheGeneric) {
    // One absent common service must fail the whole activation before the caller's struct is
    // touched: create and evaluate stay null.
    fake.withhold("Image Utility");
    LWInstanceFuncs inst{};
    LWCustomObjHandler handler{&inst, nullptr, nullptr, nullptr, nullptr};
    for (int index : {kEmitterHandler, kCollisionHandler, kPlayerHandler, kVortexHandler}) {
        EXPECT_EQ(activation(index)(5, lookup(), &handler, nullptr), AFUNC_BADGLOBAL) << index;
    }
    LWLayoutGeneric generic{};
    EXPECT_EQ(activation(kControlCentre)(1, lookup(), &generic, nullptr), AFUNC_BADGLOBAL);
    EXPECT_EQ(inst.create, nullptr);
    EXPECT_EQ(handler.evaluate, nullptr);
}

TEST_F(ActivationTest, InterfacesNeedThePanelService) {
    fake.withhold("LWXPanel");
    LWInterface ui{};
    // Version 4 is the accepted one, so the answer has to come from the absent panel service and
    // not from the version check.
    for (int index : {1, 3, 5, 8, kOpacityInterface})
        EXPECT_EQ(activation(index)(4, lookup(), &ui, nullptr), AFUNC_BADGLOBAL) << index;
}

TEST_F(ActivationTest, TextureNeedsItsThreeServices) {
    for (const char* missing : {"Animation Envelopes", "Texture Functions 3", "LWVParmFuncs 2"}) {
        // The newest fake answers, so partial hides the fixture's one until it is destroyed at the
        // end of the round. It offers just three services and holds one back, which leaves two to
        // be found.
        test::FakeLookup partial;
        partial.offer("Animation Envelopes", &dummy);
        partial.offer("Texture Functions 3", &dummy);
        partial.offer("LWVParmFuncs 2", &dummy);
        partial.withhold(missing);
        LWTextureHandler texture{};
        EXPECT_EQ(activation(kOpacityTexture)(5, &test::FakeLookup::lookup, &texture, nullptr),
                  AFUNC_BADGLOBAL)
            << missing;
    }
}

TEST_F(ActivationTest, TextureActivatedFirstStillGetsTheItemInformation) {
    // Guards the premise: no handler has acquired the services yet, so a pointer found afterwards
    // can only come from the texture's activation.
    ASSERT_EQ(hostServices.itemInfo, nullptr);
    LWTextureHandler texture{};
    activation(kOpacityTexture)(5, lookup(), &texture, nullptr);
    EXPECT_EQ(static_cast<const void*>(hostServices.itemInfo), &dummy);
}

TEST_F(ActivationTest, EmitterPlayerAndGenericShareOneProgressMonitor) {
    LWInstanceFuncs inst{};
    LWCustomObjHandler handler{&inst, nullptr, nullptr, nullptr, nullptr};
    activation(kEmitterHandler)(5, lookup(), &handler, nullptr);
    // The first activation creates the monitor; the two later ones must find it and leave it in
    // place.
    ProgressMonitor* shared = progressMonitor();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->service(), &monitorFuncs);

    activation(kPlayerHandler)(5, lookup(), &handler, nullptr);
    LWLayoutGeneric generic{};
    activation(kControlCentre)(1, lookup(), &generic, nullptr);
    EXPECT_EQ(progressMonitor(), shared);
    EXPECT_EQ(static_cast<const void*>(hostServices.panelFuncs), &dummy);  // the player's panel
}

TEST_F(ActivationTest, VortexAsksForTheMonitorServiceWithoutKeepingIt) {
    LWInstanceFuncs inst{};
    LWCustomObjHandler handler{&inst, nullptr, nullptr, nullptr, nullptr};
    activation(kVortexHandler)(5, lookup(), &handler, nullptr);
    bool asked = false;
    // The fake records a request before it answers, so the request shows here even though the
    // module drops the table.
    for (const auto& request : fake.requests()) asked = asked || request.first == "LWLMonFuncs";
    EXPECT_TRUE(asked);
    EXPECT_EQ(progressMonitor(), nullptr);
    EXPECT_EQ(hostServices.monitorFuncs, nullptr);

    activation(kCollisionHandler)(5, lookup(), &handler, nullptr);
    EXPECT_EQ(progressMonitor(), nullptr);  // the collision object has no progress window
}

}  // namespace
}  // namespace veltra
