#pragma once
// The control centre activated on the stand-in host: the emitter handler's fixture (scene,
// services, emitter handler record) plus the panel service, the collision handler record, and a
// Layout generic whose command function records every command text the control centre sends.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "collision/collision_object.h"
#include "control/control_centre.h"
#include "host/panels/panels.h"
#include "playback/playback_state.h"
#include "records/control_requests.h"
#include "tests/emitter/handler_fixture.h"
#include "vortex/vortex_controller.h"

namespace veltra::testing {

class ControlCentreFixture : public HandlerFixture {
protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        playbackState.resetForTests();
        vortexControllerState.resetForTests();
        panelService = std::make_unique<host::PanelService>(*services);
        // The stand-in host has no file dialog, shelf or picture service; the control centre
        // uses none of them, but the common acquisition insists on all thirteen.
        services->provide(LWFILEREQFUNC_GLOBAL, &unusedTable);
        services->provide(LWSHELFFUNCS_GLOBAL, &unusedTable);
        services->provide(LWIMAGEUTIL_GLOBAL, &unusedTable);

        collisionHandler.inst = &collisionInst;
        collisionHandler.item = &collisionItem;
        collisionHandler.rend = &collisionRend;
        ASSERT_EQ(setUpCollisionHandler(&collisionHandler), AFUNC_OK);

        generic.evaluate = &ControlCentreFixture::record;
        generic.data = this;
    }

    void TearDown() override {
        for (LWInstance c : collisions) collisionInst.destroy(c);
        collisions.clear();
        panelService->destroyAll();
        panelService.reset();
        HandlerFixture::TearDown();
        playbackState.resetForTests();
        vortexControllerState.resetForTests();
    }

    // The host activates "Veltra Control Center"; answers its panel.
    host::Panel& open() {
        EXPECT_EQ(veltraActivateControlCentre(1, host::Services::globalFunc(), &generic, nullptr),
                  AFUNC_OK);
        // The stand-ins of the three absent services are no tables: an emitter created later
        // must not subscribe to the shelf through one.
        hostServices.fileRequest = nullptr;
        hostServices.shelfFuncs = nullptr;
        hostServices.imageUtil = nullptr;
        host::Panel* p = panelService->panelTitled("Veltra Control Center");
        EXPECT_NE(p, nullptr);
        if (!p) throw host::PanelError("no control centre panel");
        return *p;
    }

    // The host lists a server on the item, after the ones it already carries.
    static void attachServer(host::Item& it, const char* name, void* instance = nullptr) {
        it.servers.push_back(host::AttachedServer{LWCUSTOMOBJ_HCLASS, name, instance});
    }
    // A plane item carrying an emitter (created, past its first new time).
    ObjectInstance* emitterItem(const std::string& name, host::Item** out = nullptr) {
        host::Item& it = addPlane(name);
        ObjectInstance* e = emitterOn(it);
        attachServer(it, kEmitterServer, e);
        if (out) *out = &it;
        return e;
    }
    // The collision object on `it`, past its first new time.
    CollisionInstance* collisionOn(host::Item& it) {
        LWError error = nullptr;
        LWInstance c = collisionInst.create(collisionInst.priv, idOf(it), &error);
        EXPECT_NE(c, nullptr);
        if (!c) return nullptr;
        collisions.push_back(c);
        collisionRend.newTime(c, scene.frame(), scene.time());
        attachServer(it, kCollisionServer, c);
        return static_cast<CollisionInstance*>(static_cast<ObjectInstance*>(c));
    }

    // The host moves to `frame`: a new time for every emitter and collision object.
    void newTimeEverything(int frame) {
        newTimeAll(frame);
        for (LWInstance c : collisions) collisionRend.newTime(c, frame, scene.time());
    }

    // The commands sent since the last call.
    std::vector<std::string> takeCommands() {
        std::vector<std::string> out;
        out.swap(commands);
        return out;
    }

    static int record(void* data, const char* command) {
        static_cast<ControlCentreFixture*>(data)->commands.emplace_back(command ? command : "<null>");
        return 1;
    }

    std::unique_ptr<host::PanelService> panelService;
    LWLayoutGeneric generic{};
    std::vector<std::string> commands;
    int unusedTable = 0;

    LWInstanceFuncs collisionInst{};
    LWItemFuncs collisionItem{};
    LWRenderFuncs collisionRend{};
    LWCustomObjHandler collisionHandler{};
    std::vector<LWInstance> collisions;
};

}  // namespace veltra::testing
