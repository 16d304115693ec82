#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/panels/panels.h"
#include "module/host_services.h"
#include "module/servers.h"
#include "playback/playback_state.h"
#include "playback/player.h"
#include "playback/player_panel.h"
#include "records/module_settings.h"
#include "sim/host_output.h"
#include "tests/playback/player_fixture.h"

namespace veltra {
namespace {

using testing_support::PlayerTest;
using testing_support::ScriptedDialog;

// The player's panel built through its interface set-up on the stand-in host's panel service.
class PlayerPanel : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        panelService = std::make_unique<host::PanelService>(*services);
        hostServices.panelFuncs = fetchService<LWXPanelFuncs>(host::Services::globalFunc(), LWXPANELFUNCS_GLOBAL);
        ASSERT_NE(hostServices.panelFuncs, nullptr);
        player = addPlayer();
        LWInterface ui{};
        ui.inst = player;
        ASSERT_EQ(setUpPlayerInterface(&ui), AFUNC_OK);
        ASSERT_NE(ui.panel, nullptr);
        EXPECT_EQ(ui.options, nullptr);
        EXPECT_EQ(ui.command, nullptr);
        built = panelService->panel(ui.panel);
        ASSERT_NE(built, nullptr);
    }
    // Reverse order of SetUp: the panels hold the player as their instance, and the base tear-down
    // destroys the players, so the panels have to go while the player still exists.
    void TearDown() override {
        panelService->destroyAll();
        panelService.reset();
        PlayerTest::TearDown();
    }

    std::unique_ptr<host::PanelService> panelService;
    PlayerInstance* player = nullptr;
    // Points into panelService and is not owned here; it dangles once that panel is destroyed.
    host::Panel* built = nullptr;
};

TEST_F(PlayerPanel, ShowsItsControlsInOrderOnThePlayer) {
    EXPECT_EQ(built->title(), "Quarv's Veltra Generator");
    EXPECT_EQ(built->instance(), player);
    EXPECT_EQ(built->userData(0), player);
    EXPECT_EQ(playbackState.playerPanel, built->id());
    struct Expected {
        unsigned cid;
        const char* label;
        const char* ctrlClass;
    };
    // The order is the order of creation on the panel, not of the ids: 0x8003 comes before 0x8002.
    const Expected expected[] = {{0x8003, "Start Frame Offset", "integer"},
                                 {0x8002, "Load Particle", "vButton"},
                                 {0x8004, "Show LW Particles", "iBoolean"},
                                 {0x8005, "Start Frame", "integer"},
                                 {0x8006, "End Frame", "integer"}};
    // An assertion rather than an expectation, since the loop below indexes the controls by the
    // expected table's length.
    ASSERT_EQ(built->controls().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(built->controls()[i].cid, expected[i].cid) << i;
        EXPECT_EQ(built->controls()[i].label, expected[i].label) << i;
        EXPECT_EQ(built->controls()[i].ctrlClass, expected[i].ctrlClass) << i;
    }
    for (const char* label : {"Start Frame", "End Frame"}) {
        const host::EnableState state = built->enableState(label);
        EXPECT_FALSE(state.enabled) << label;
        EXPECT_EQ(state.reason, "Information only") << label;
    }
    EXPECT_TRUE(built->enableState("Start Frame Offset").enabled);
    EXPECT_TRUE(built->enableState("Load Particle").enabled);
}

TEST_F(PlayerPanel, OffsetThenLoadShowsTheShiftedRange) {
    const std::string path = bake("chain.vlp", 0, 9);
    ScriptedDialog::instance().chosenFile = path;
    EXPECT_EQ(built->set("Start Frame Offset", "5"), LWXPRC_FULL);
    EXPECT_EQ(player->frameOffset, 5);

    built->press("Load Particle");
    ASSERT_NE(player->frames, nullptr);
    EXPECT_EQ(player->frames->first().frame, 5);
    EXPECT_EQ(built->shown(built->find("Start Frame")).integer, 5);
    EXPECT_EQ(built->shown(built->find("End Frame")).integer, 14);

    // A later offset applies to the next read only: the loaded frames keep their numbers.
    built->set("Start Frame Offset", "20");
    EXPECT_EQ(player->frames->first().frame, 5);
    EXPECT_EQ(built->shown(built->find("Start Frame")).integer, 5);
}

TEST_F(PlayerPanel, SwitchingShowLWParticlesOffEmptiesEveryObjectsParticles) {
    // Another object's system holding particles, as an emitter leaves it (registered as one
    // the module fills: the clearing leaves other tools' systems alone).
    host::Item& other = scene.addItem("other");
    const LWPSysFuncs* ps = hostServices.particleFuncs;
    // The same buffer flags as a player's own system has, so the module meets a system of the
    // shape it fills itself.
    LWPSysID otherSystem = ps->create(0x3931, LWPST_PRTCL);
    registerFilledSystem(otherSystem);
    ps->attach(otherSystem, host::Scene::idOf(other));
    ps->addParticle(otherSystem);
    ps->addParticle(otherSystem);

    built->set("Show LW Particles", "on");
    EXPECT_EQ(moduleSettings.showHostParticles, 1);
    EXPECT_EQ(services->particleSystem(otherSystem)->count(), 2);  // switching on clears nothing

    built->set("Show LW Particles", "off");
    EXPECT_EQ(moduleSettings.showHostParticles, 0);
    EXPECT_EQ(services->particleSystem(otherSystem)->count(), 0);

    // Every change tells the host the player changed.
    int updates = 0;
    // Counts the updates sent for this player under its handler class; the two sets above, on and
    // off, should give one each.
    for (const host::InstanceUpdate& u : services->instanceUpdates()) {
        if (u.instance == player && u.className == "CustomObjHandler") ++updates;
    }
    EXPECT_EQ(updates, 2);
    // Unregister before destroying, so that the module's record of filled systems does not keep an
    // id the host has freed.
    forgetFilledSystem(otherSystem);
    ps->destroy(otherSystem);
}

TEST_F(PlayerPanel, GetAnswersOnlyThePanelsValues) {
    // The answers are addresses of the live fields, not copies, so a value read through them
    // follows later changes of the player or the module settings.
    EXPECT_EQ(playerPanelGet(player, kPlayerFrameOffsetId), &player->frameOffset);
    EXPECT_EQ(playerPanelGet(player, kPlayerShowHostId), &moduleSettings.showHostParticles);
    EXPECT_EQ(playerPanelGet(player, kPlayerStartFrameId), &player->firstFrame);
    EXPECT_EQ(playerPanelGet(player, kPlayerEndFrameId), &player->lastFrame);
    ASSERT_NE(playerPanelGet(player, kPlayerInfoOnlyId), nullptr);
    EXPECT_EQ(*static_cast<int*>(playerPanelGet(player, kPlayerInfoOnlyId)), 0);
    EXPECT_EQ(playerPanelGet(player, kPlayerLoadButtonId), nullptr);
    EXPECT_EQ(playerPanelGet(player, 0x9999), nullptr);
    EXPECT_EQ(playerPanelGet(nullptr, kPlayerFrameOffsetId), nullptr);

    // The information-only values are not stored by set.
    int value = 77;
    // The call reports success although 77 is dropped: firstFrame belongs to the load and keeps
    // its 0.
    EXPECT_EQ(playerPanelSet(player, kPlayerStartFrameId, &value), LWXPRC_FULL);
    EXPECT_EQ(player->firstFrame, 0);
}

TEST_F(PlayerPanel, AClosedPanelIsNoLongerRefreshedBySceneLoads) {
    // Destroying the panel has to clear the stored id by itself; the scene load below decides by
    // that id whether there is a panel to refresh.
    panelService->destroy(built->id());
    EXPECT_EQ(playbackState.playerPanel, nullptr);
    host::MemorySaveState out(LWIO_BINARY);
    savePlayerScene(*player, out.state());
    host::MemoryLoadState in(out);
    loadPlayerScene(*player, in.state());  // must not reach the destroyed panel
    EXPECT_EQ(player->frames, nullptr);
}

TEST_F(PlayerPanel, DestroyingThePanelsPlayerForgetsThePanel) {
    PlayerInstance* other = addPlayer("other");
    destroy(other);
    EXPECT_EQ(playbackState.playerPanel, built->id());  // another player's panel stays
    destroy(player);
    // The fixture member would otherwise point at a freed player. The base tear-down does not
    // destroy it again, since destroy() took it off the list.
    player = nullptr;
    EXPECT_EQ(playbackState.playerPanel, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Activations and the handler record

TEST_F(PlayerTest, InterfaceActivationChecksVersionAndPanelService) {
    LWInterface ui{};
    PlayerInstance* player = addPlayer();
    ui.inst = player;
    // Version 3 is refused before anything is built, so ui.panel is still null; version 4 gets
    // past this check and on to the service lookup.
    EXPECT_EQ(veltraActivatePlayerInterface(3, host::Services::globalFunc(), &ui, nullptr), AFUNC_BADVERSION);
    EXPECT_EQ(ui.panel, nullptr);
    // The stand-in host has no "LWXPanel" until its panel service exists.
    EXPECT_EQ(veltraActivatePlayerInterface(4, host::Services::globalFunc(), &ui, nullptr), AFUNC_BADGLOBAL);
    host::PanelService panels(*services);
    EXPECT_EQ(veltraActivatePlayerInterface(4, host::Services::globalFunc(), &ui, nullptr), AFUNC_OK);
    EXPECT_NE(ui.panel, nullptr);
    // The panel refers to the player, which the fixture destroys later, so it is closed here while
    // both the service and the player are alive.
    panels.destroyAll();
}

TEST_F(PlayerTest, HandlerActivationRefusesOtherVersions) {
    LWInstanceFuncs inst{};
    LWCustomObjHandler handler{&inst, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(veltraActivatePlayerHandler(4, host::Services::globalFunc(), &handler, nullptr), AFUNC_BADVERSION);
    // A refused activation leaves the record as it was: no callback is filled in.
    EXPECT_EQ(inst.create, nullptr);
    EXPECT_EQ(handler.evaluate, nullptr);
}

TEST_F(PlayerTest, TheHandlerRecordRunsAPlayersLife) {
    LWInstanceFuncs inst{};
    LWCustomObjHandler handler{&inst, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(setUpPlayerHandler(&handler), AFUNC_OK);  // no item or render record: only these
    host::Item& item = scene.addItem("played");
    LWError error = nullptr;
    // Created through the record and not through addPlayer, so the fixture does not know this
    // instance and the test has to destroy it.
    LWInstance instance = inst.create(inst.priv, host::Scene::idOf(item), &error);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(moduleSettings.liveInstanceCount, 1);
    EXPECT_STREQ(inst.descln(instance), "Veltra Player. NO Data.");
    // A null result is the host's sign for "no error"; copying an instance onto itself must be
    // accepted.
    EXPECT_EQ(inst.copy(instance, instance), nullptr);
    inst.destroy(instance);
    // The destroy has to undo everything the create did: the live count, the registry entry and
    // the host particle system attached to the item.
    EXPECT_EQ(moduleSettings.liveInstanceCount, 0);
    EXPECT_EQ(playbackState.playerEntries, nullptr);
    EXPECT_EQ(services->particleSystemsOf(host::Scene::idOf(item)).size(), 0u);
}

}  // namespace
}  // namespace veltra
