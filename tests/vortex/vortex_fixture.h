#pragma once
// The vortex controller's handler activated against the stand-in host, over a scene of a few
// items whose motion the tests set.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "host/model/scene.h"
#include "host/services/services.h"
#include "module/host_services.h"
#include "module/servers.h"
#include "records/module_settings.h"
#include "sim/particle_store.h"
#include "sim/vortex.h"
#include "vortex/vortex_controller.h"

namespace veltra::testing {

class VortexFixture : public ::testing::Test {
protected:
    void SetUp() override {
        resetHostServices();
        resetVortexState();
        vortexControllerState.resetForTests();
        moduleSettings.resetForTests();
        simulationStore.resetForTests();
        services = std::make_unique<host::Services>(scene);
        services->setEchoMessages(false);
        // These cases run on the scene services alone, without the dialogs, shelf and images
        // of host::StandinHost; the controller uses none of them, but the common acquisition
        // insists on all thirteen, so empty tables stand in for those three.
        services->provide(LWFILEREQFUNC_GLOBAL, &unusedTable);
        services->provide(LWSHELFFUNCS_GLOBAL, &unusedTable);
        services->provide(LWIMAGEUTIL_GLOBAL, &unusedTable);
        ASSERT_EQ(veltraActivateVortexHandler(LWCUSTOMOBJ_HVERSION, host::Services::globalFunc(),
                                              &handler, nullptr),
                  AFUNC_OK);
    }

    void TearDown() override {
        for (LWInstance instance : live) inst.destroy(instance);
        live.clear();
        EXPECT_EQ(controllerVortices, nullptr) << "every controller took its record with it";
        EXPECT_TRUE(services->envelopes().empty()) << "every envelope went back to the host";
        resetVortexState();
        simulationStore.resetForTests();
        resetHostServices();
        services.reset();
    }

    host::Item& addItem(const char* name, host::Vec3 position = {}, host::Vec3 scale = {1, 1, 1}) {
        host::Item& item = scene.addItem(name);
        item.motion.position.setKey(0.0, position);
        item.motion.scale.setKey(0.0, scale);
        return item;
    }

    static LWItemID idOf(const host::Item& item) { return host::Scene::idOf(item); }

    // create on an item; the fixture destroys what is still alive at the end.
    VortexController* attach(const host::Item& item) {
        LWError error = nullptr;
        LWInstance instance = inst.create(inst.priv, idOf(item), &error);
        EXPECT_NE(instance, nullptr);
        EXPECT_EQ(error, nullptr);
        if (instance) live.push_back(instance);
        return static_cast<VortexController*>(instance);
    }

    void detach(VortexController* controller) {
        std::erase(live, static_cast<LWInstance>(controller));
        inst.destroy(controller);
    }

    host::Envelope& envelopeOf(LWVParmID id) {
        host::Envelope* e = services->envelope(id);
        EXPECT_NE(e, nullptr);
        return *e;
    }

    static std::vector<const Vortex*> controllerRecords() {
        std::vector<const Vortex*> out;
        for (const Vortex* v = controllerVortices.get(); v; v = v->next.get()) out.push_back(v);
        return out;
    }

    struct UnusedTable {
        void* entries[8] = {};
    } unusedTable;

    host::Scene scene;
    std::unique_ptr<host::Services> services;
    LWInstanceFuncs inst{};
    LWItemFuncs items{};
    LWRenderFuncs rend{};
    LWCustomObjHandler handler{&inst, &items, &rend, nullptr, nullptr};
    std::vector<LWInstance> live;
};

}  // namespace veltra::testing
