#pragma once
// Shared set-up of the emitter panel and gradient editor tests: a stand-in scene with three
// objects (two of them carrying weight maps) and a light, its services acquired as after an
// activation, the test-local panel service, and an emitter instance on the first object whose
// panel was built through the interface activation.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "emitter/emitter_panel.h"
#include "host/model/scene.h"
#include "host/services/services.h"
#include "module/host_services.h"
#include "module/servers.h"
#include "playback/playback_state.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
#include "sim/particle_store.h"
#include "tests/emitter/fake_panel.h"

namespace veltra::test {

namespace pid = emitter_panel_id;

class EmitterPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetHostServices();
        moduleSettings.resetForTests();
        simulationStore.resetForTests();
        emitterPanelState.resetForTests();
        playbackState.resetForTests();

        emitterItem = &addMeshObject("Emitter", {"heat", "smoke"});
        addMeshObject("Ground", {"smoke", "wet"});
        scene.addItem("Key Light", host::ItemType::Light);
        fanItem = &addMeshObject("Fan", {});

        services = std::make_unique<host::Services>(scene);
        services->setEchoMessages(false);
        services->provide(LWXPANELFUNCS_GLOBAL, panelService.table());
        // The stand-in answers ten of the thirteen common tables; the panel needs none of the
        // three it lacks (file dialogs, shelf, images).
        (void)acquireHostServices(host::Services::globalFunc());

        instance = std::make_unique<ObjectInstance>();
        instance->itemId = host::Scene::idOf(*emitterItem);
        ASSERT_TRUE(instance->createEnvelopes());

        LWInterface ui{};
        ui.inst = instance.get();
        ASSERT_EQ(veltraActivateEmitterInterface(LWCUSTOMOBJ_IVERSION, host::Services::globalFunc(),
                                                 &ui, nullptr),
                  AFUNC_OK);
        ASSERT_NE(ui.panel, nullptr);
        EXPECT_EQ(ui.options, nullptr);
        EXPECT_EQ(ui.command, nullptr);
        panel = FakePanelService::of(ui.panel);
    }

    void TearDown() override {
        if (instance) instance->destroyEnvelopes();
        instance.reset();
        simulationStore.resetForTests();
        resetHostServices();
        services.reset();
    }

    host::Item& addMeshObject(const char* name, std::vector<std::string> weightMaps) {
        host::Item& item = scene.addItem(name);
        item.mesh = std::make_unique<host::Mesh>();
        item.mesh->points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
        item.mesh->polygons.push_back({host::PolygonType::Face, {0, 1, 2}});
        for (const std::string& map : weightMaps) {
            item.mesh->weightMaps.push_back({map, {1.0f, 1.0f, 1.0f}});
        }
        return item;
    }

    // The envelope value of a control at the instance's time, as the host holds it.
    double envelopeValue(EnvelopeIndex index) const {
        double v[3] = {0, 0, 0};
        hostServices.vparmFuncs->getVal(instance->envelopes[index], instance->time, v);
        return v[0];
    }
    void setEnvelopeValue(EnvelopeIndex index, double value) {
        hostServices.vparmFuncs->setVal(instance->envelopes[index], instance->time, &value);
    }

    // A cached frame holding a block of the emitter, its colours up to date.
    ParticleBlock& cachedBlock() {
        simulationStore.frameChain = std::make_unique<FrameNode>(0);
        ParticleBlock* block = simulationStore.frameChain->appendBlock(instance->itemId, 1);
        block->colorsDirty = 0;
        return *block;
    }

    std::size_t instanceUpdatesFor(const ObjectInstance& in) const {
        std::size_t n = 0;
        for (const host::InstanceUpdate& u : services->instanceUpdates()) {
            if (u.instance == &in && u.className == LWCUSTOMOBJ_HCLASS) ++n;
        }
        return n;
    }

    host::Scene scene;
    host::Item* emitterItem = nullptr;
    host::Item* fanItem = nullptr;
    std::unique_ptr<host::Services> services;
    FakePanelService panelService;
    std::unique_ptr<ObjectInstance> instance;
    FakePanel* panel = nullptr;
};

}  // namespace veltra::test
