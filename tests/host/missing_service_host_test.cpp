#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "host/services/texture_services.h"
#include "tests/host/host_fixture.h"

namespace veltra::host::testing {
namespace {

// Every activation of the module, each with one service it cannot do without and, where it has
// them, one it can. Withholding the first must refuse the activation and name the service, in
// the module's error box and in the host's report; withholding the second must not.
struct ServiceCase {
    const char* className;
    const char* server;
    int version;
    const char* withheld;
};

void PrintTo(const ServiceCase& c, std::ostream* os) {
    *os << c.className << " \"" << c.server << "\" version " << c.version << " without \"" << c.withheld << "\"";
}

std::string caseName(const ::testing::TestParamInfo<ServiceCase>& info) {
    std::string n = std::string(info.param.className) + "_" + info.param.server + "_" + info.param.withheld;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

// The host records every activation structure could receive; the activation picks its own.
struct Records {
    LWInstanceFuncs inst{};
    LWItemFuncs item{};
    LWRenderFuncs rend{};
    LWCustomObjHandler handler{&inst, &item, &rend, nullptr, nullptr};
    LWTextureHandler texture{&inst, &item, &rend, nullptr, nullptr};
    LWInterface ui{};
    LWLayoutGeneric generic{};

    void* localFor(const std::string& className) {
        if (className == LWCUSTOMOBJ_HCLASS) return &handler;
        if (className == LWTEXTURE_HCLASS) return &texture;
        if (className == LWLAYOUTGENERIC_CLASS) return &generic;
        return &ui;  // the interfaces
    }
};

class ServiceHost : public ModuleHost, public ::testing::WithParamInterface<ServiceCase> {
protected:
    void SetUp() override {
        ModuleHost::SetUp();
        if (HasFatalFailure()) return;
        textures = std::make_unique<TextureServices>(host->services);  // the texture's own three
    }
    void TearDown() override {
        textures.reset();
        ModuleHost::TearDown();
    }
    Activation activate(const ServiceCase& c) {
        return module->activate(c.className, c.server, c.version, Services::globalFunc(),
                                records.localFor(c.className));
    }
    std::unique_ptr<TextureServices> textures;
    Records records;
};

class MandatoryService : public ServiceHost {};

TEST_P(MandatoryService, RefusesTheActivationAndSaysWhichServiceIsMissing) {
    const ServiceCase& c = GetParam();
    host->services.withhold(c.withheld);
    const Activation a = activate(c);
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.code, AFUNC_BADGLOBAL);
    // The host's report: the code, then the one name it could not answer.
    EXPECT_NE(a.message.find("2, missing host service or failed set-up"), std::string::npos) << a.message;
    const std::string named = std::string("; the host has no \"") + c.withheld + "\"";
    EXPECT_TRUE(a.message.ends_with(named)) << a.message;
    // The module's error box, unless the missing service is the message service itself.
    const std::vector<HostMessage>& boxes = host->services.messages();
    if (std::string(c.withheld) == LWMESSAGEFUNCS_GLOBAL) {
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].line1, "Missing host service");
        EXPECT_TRUE(boxes[0].hasLine2);
        EXPECT_EQ(boxes[0].line2, c.withheld);
    }
    // Refused: nothing was filled in.
    EXPECT_EQ(records.inst.create, nullptr);
    EXPECT_EQ(records.handler.evaluate, nullptr);
    EXPECT_EQ(records.texture.evaluate, nullptr);
    EXPECT_EQ(records.ui.panel, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    EveryActivation, MandatoryService,
    ::testing::Values(ServiceCase{LWCUSTOMOBJ_HCLASS, "VeltraGenerator", 5, "Image Utility"},
                      ServiceCase{LWCUSTOMOBJ_HCLASS, "VeltraCollision", 5, "LW Object Info 4"},
                      ServiceCase{LWCUSTOMOBJ_HCLASS, "VeltraPlayer", 5, "File Request 2"},
                      ServiceCase{LWCUSTOMOBJ_HCLASS, "VeltraVortex", 5, "Info Messages 2"},
                      ServiceCase{LWCUSTOMOBJ_ICLASS, "VeltraGenerator", 4, "LWXPanel"},
                      ServiceCase{LWCUSTOMOBJ_ICLASS, "VeltraCollision", 4, "LWXPanel"},
                      ServiceCase{LWCUSTOMOBJ_ICLASS, "VeltraPlayer", 4, "LWXPanel"},
                      ServiceCase{LWCUSTOMOBJ_ICLASS, "VeltraVortex", 4, "LWXPanel"},
                      ServiceCase{LWLAYOUTGENERIC_CLASS, "Veltra Control Center", 1, "LW Item Info 3"},
                      ServiceCase{LWLAYOUTGENERIC_CLASS, "Veltra Control Center", 1, "LWXPanel"},
                      ServiceCase{LWTEXTURE_HCLASS, "VeltraOpacity", 5, "Animation Envelopes"},
                      ServiceCase{LWTEXTURE_HCLASS, "VeltraOpacity", 5, "LWVParmFuncs 2"},
                      ServiceCase{LWTEXTURE_ICLASS, "VeltraOpacity", 4, "LWXPanel"}),
    caseName);

class OptionalService : public ServiceHost {};

TEST_P(OptionalService, LeavesTheActivationAsItIs) {
    const ServiceCase& c = GetParam();
    host->services.withhold(c.withheld);
    const Activation a = activate(c);
    EXPECT_EQ(a.code, AFUNC_OK) << a.message;
    EXPECT_TRUE(host->services.messages().empty());
    EXPECT_NE(records.inst.create, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    EveryActivation, OptionalService,
    ::testing::Values(ServiceCase{LWCUSTOMOBJ_HCLASS, "VeltraGenerator", 5, "LWLMonFuncs"},
                      ServiceCase{LWCUSTOMOBJ_HCLASS, "VeltraVortex", 5, "LWLMonFuncs"},
                      ServiceCase{LWCUSTOMOBJ_HCLASS, "VeltraPlayer", 5, "LWXPanel"},
                      ServiceCase{LWTEXTURE_HCLASS, "VeltraOpacity", 5, "LW Item Info 3"}),
    caseName);

// Two of the common services missing: the box names the first the module asks for, the host's
// report both, in the order asked.
TEST_F(ServiceHost, TheFirstMissingServiceIsTheOneNamed) {
    host->services.withhold("Image Utility");
    host->services.withhold("LW Item Info 3");
    const Activation a = activate({LWCUSTOMOBJ_HCLASS, "VeltraGenerator", 5, ""});
    EXPECT_EQ(a.code, AFUNC_BADGLOBAL);
    EXPECT_TRUE(a.message.ends_with("; the host has no \"LW Item Info 3\", \"Image Utility\"")) << a.message;
    ASSERT_EQ(host->services.messages().size(), 1u);
    EXPECT_EQ(host->services.messages()[0].line2, "LW Item Info 3");
}

// A refusal that is not about a service (a version the server does not take) names none.
TEST_F(ServiceHost, ABadVersionNamesNoService) {
    host->services.withhold("Image Utility");
    const Activation a = activate({LWCUSTOMOBJ_HCLASS, "VeltraGenerator", 4, ""});
    EXPECT_EQ(a.code, AFUNC_BADVERSION);
    EXPECT_EQ(a.message.find("the host has no"), std::string::npos) << a.message;
    EXPECT_TRUE(host->services.messages().empty());
}

}  // namespace
}  // namespace veltra::host::testing
