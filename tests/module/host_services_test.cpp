/*
 * Checks how acquireHostServices fills the shared hostServices record from a lookup function. The
 * fixture offers thirteen services, a test acquires them, and the order of requests, the stored
 * pointers and the return value are compared. Parameterised cases hold back one service at a time.
 * The record is global and would keep addresses of fixture members, so it is reset before and
 * after each test.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "module/host_services.h"
#include "tests/module/fake_lookup.h"

namespace veltra {
namespace {

// The thirteen common services in the order the acquisition must ask for them.
const std::vector<std::string> kCommonServices = {
    "LW Object Info 4", "LW Item Info 3",  "Instance Update",     "Particle Services",
    "LW Scene Info 3",  "Info Messages 2", "File Request 2",      "File IO",
    "LWVParmFuncs 2",   "Scene Objects 4", "LW Interface Info 3", "LWShelfFuncs",
    "Image Utility"};

// These two services are functions and not tables, so SetUp casts their addresses to void* to pass
// them through the same lookup.
int instanceUpdate(const char*, void*) { return 0; }
int fileRequest(int, LWFileReqLocal*) { return 0; }

// Each service has an object or function of its own, so a pointer stored for the wrong service
// shows up as a wrong address. One shared dummy would let such a swap pass.
class HostServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetHostServices();
        fake.offer("LW Object Info 4", &objectFuncs);
        fake.offer("LW Item Info 3", &itemInfo);
        fake.offer("Instance Update", reinterpret_cast<void*>(&instanceUpdate));
        fake.offer("Particle Services", &particleFuncs);
        fake.offer("LW Scene Info 3", &sceneInfo);
        fake.offer("Info Messages 2", &messageFuncs);
        fake.offer("File Request 2", reinterpret_cast<void*>(&fileRequest));
        fake.offer("File IO", &fileIO);
        fake.offer("LWVParmFuncs 2", &vparmFuncs);
        fake.offer("Scene Objects 4", &sceneObjects);
        fake.offer("LW Interface Info 3", &interfaceInfo);
        fake.offer("LWShelfFuncs", &shelfFuncs);
        fake.offer("Image Utility", &imageUtil);
    }
    void TearDown() override { resetHostServices(); }

    test::FakeLookup fake;
    LWObjectFuncs objectFuncs{};
    LWItemInfo itemInfo{};
    LWPSysFuncs particleFuncs{};
    LWSceneInfo sceneInfo{24.0};
    LWMessageFuncs messageFuncs{};
    LWFileIOFuncs fileIO{};
    LWVParmFuncs vparmFuncs{};
    LWSceneObjects sceneObjects{};
    LWInterfaceInfo interfaceInfo{1, 60};
    LWShelfFuncs shelfFuncs{};
    LWImageUtil imageUtil{};
};

TEST_F(HostServicesTest, AcquiresAllThirteenInOrderWithUseFlagZero) {
    ASSERT_TRUE(acquireHostServices(&test::FakeLookup::lookup));

    // Asserts the size first, because the loop indexes requests() by the expected count.
    ASSERT_EQ(fake.requests().size(), kCommonServices.size());
    for (std::size_t i = 0; i < kCommonServices.size(); ++i) {
        EXPECT_EQ(fake.requests()[i].first, kCommonServices[i]) << "request " << i;
        EXPECT_EQ(fake.requests()[i].second, 0) << kCommonServices[i];
    }
    const HostServices& s = hostServices;
    EXPECT_EQ(s.lookup, &test::FakeLookup::lookup);
    EXPECT_EQ(s.objectFuncs, &objectFuncs);
    EXPECT_EQ(s.itemInfo, &itemInfo);
    EXPECT_EQ(s.instUpdate, &instanceUpdate);
    EXPECT_EQ(s.particleFuncs, &particleFuncs);
    EXPECT_EQ(s.sceneInfo, &sceneInfo);
    EXPECT_EQ(s.messageFuncs, &messageFuncs);
    EXPECT_EQ(s.fileRequest, &fileRequest);
    EXPECT_EQ(s.fileIO, &fileIO);
    EXPECT_EQ(s.vparmFuncs, &vparmFuncs);
    EXPECT_EQ(s.sceneObjects, &sceneObjects);
    EXPECT_EQ(s.interfaceInfo, &interfaceInfo);
    EXPECT_EQ(s.shelfFuncs, &shelfFuncs);
    EXPECT_EQ(s.imageUtil, &imageUtil);
}

// Each of the thirteen, withheld alone, makes the acquisition fail; the others are still
// fetched and kept.
class WithheldService : public HostServicesTest,
                        public ::testing::WithParamInterface<std::string> {};

TEST_P(WithheldService, MakesAcquisitionFail) {
    fake.withhold(GetParam());
    EXPECT_FALSE(acquireHostServices(&test::FakeLookup::lookup));
    // Thirteen requests even on failure: the acquisition does not stop at the first null. With "LW
    // Object Info 4" held back, the first request fails and itemInfo, the second, is still stored.
    EXPECT_EQ(fake.requests().size(), kCommonServices.size());
    const bool itemInfoWithheld = GetParam() == "LW Item Info 3";
    EXPECT_EQ(hostServices.itemInfo, itemInfoWithheld ? nullptr : &itemInfo);
}

INSTANTIATE_TEST_SUITE_P(EachCommonService, WithheldService, ::testing::ValuesIn(kCommonServices),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // gtest test names may not contain blanks, so only letters and digits
                             // are kept: "LW Item Info 3" becomes "LWItemInfo3". The cast keeps
                             // isalnum defined for negative char values.
                             std::string name;
                             for (char c : info.param)
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

TEST_F(HostServicesTest, ServicesOutsideTheThirteenAreNotNeeded) {
    // SetUp offers neither of these two; the acquisition must succeed all the same and leave both
    // fields null.
    fake.withhold("LWLMonFuncs");
    fake.withhold("LWXPanel");
    EXPECT_TRUE(acquireHostServices(&test::FakeLookup::lookup));
    EXPECT_EQ(hostServices.monitorFuncs, nullptr);
    EXPECT_EQ(hostServices.panelFuncs, nullptr);
}

TEST_F(HostServicesTest, NoLookupFailsWithoutCalling) {
    EXPECT_FALSE(acquireHostServices(nullptr));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HostServicesTest, InterfaceInfoIsFetchedAfresh) {
    ASSERT_TRUE(acquireHostServices(&test::FakeLookup::lookup));
    // The values differ from the fixture's 1 and 60, so reading 5 and 90 proves that
    // currentInterfaceInfo() asks the lookup again instead of returning the table found by the
    // acquisition.
    LWInterfaceInfo later{5, 90};
    fake.offer("LW Interface Info 3", &later);
    const LWInterfaceInfo* info = currentInterfaceInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->previewStart, 5);
    EXPECT_EQ(info->previewEnd, 90);
}

TEST_F(HostServicesTest, ResetForgetsTablesAndMonitor) {
    ASSERT_TRUE(acquireHostServices(&test::FakeLookup::lookup));
    // A null service still gives a monitor, so the reset has one to release.
    ASSERT_TRUE(createProgressMonitor(nullptr));
    resetHostServices();
    EXPECT_EQ(hostServices.lookup, nullptr);
    EXPECT_EQ(hostServices.imageUtil, nullptr);
    EXPECT_EQ(progressMonitor(), nullptr);
}

}  // namespace
}  // namespace veltra
