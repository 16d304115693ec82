#pragma once
// The emitter handler on the stand-in host: the host's service tables as an activation leaves
// them (the shelf, file dialogs and pictures are not needed here and left out), the handler
// record filled by setUpEmitterHandler, and a scene of plane meshes. Every piece of module-wide
// state the handler touches is reset on both sides of a case.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "collision/collision_mesh.h"
#include "emitter/emitter_handler.h"
#include "host/scene/primitives.h"
#include "host/model/scene.h"
#include "host/services/services.h"
#include "module/host_services.h"
#include "module/servers.h"
#include "records/control_requests.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
#include "sim/particle_store.h"
#include "sim/vortex.h"
#include "tests/emitter/recording_access.h"

namespace veltra::testing {

class HandlerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        resetModuleState();
        scene.fps = 30.0;
        scene.previewStart = 0;
        scene.previewEnd = 60;
        services = std::make_unique<host::Services>(scene);
        services->setEchoMessages(false);
        services->setProgressStream(nullptr);

        GlobalFunc* lookup = host::Services::globalFunc();
        HostServices& s = hostServices;
        s.lookup = lookup;
        s.objectFuncs = fetchService<LWObjectFuncs>(lookup, LWOBJECTFUNCS_GLOBAL);
        s.itemInfo = fetchService<LWItemInfo>(lookup, LWITEMINFO_GLOBAL);
        s.instUpdate = fetchFunction<LWInstUpdate>(lookup, LWINSTUPDATE_GLOBAL);
        s.particleFuncs = fetchService<LWPSysFuncs>(lookup, LWPSYSFUNCS_GLOBAL);
        s.sceneInfo = fetchService<LWSceneInfo>(lookup, LWSCENEINFO_GLOBAL);
        s.messageFuncs = fetchService<LWMessageFuncs>(lookup, LWMESSAGEFUNCS_GLOBAL);
        s.fileIO = fetchService<LWFileIOFuncs>(lookup, LWFILEIOFUNCS_GLOBAL);
        s.vparmFuncs = fetchService<LWVParmFuncs>(lookup, LWVPARMFUNCS_GLOBAL);
        s.sceneObjects = fetchService<LWSceneObjects>(lookup, LWSCENEOBJECTS_GLOBAL);
        s.interfaceInfo = fetchService<LWInterfaceInfo>(lookup, LWINTERFACEINFO_GLOBAL);
        s.monitorFuncs = fetchService<LWLMonFuncs>(lookup, LWLMONFUNCS_GLOBAL);
        ASSERT_TRUE(s.objectFuncs && s.itemInfo && s.particleFuncs && s.sceneInfo && s.messageFuncs &&
                    s.vparmFuncs && s.interfaceInfo && s.monitorFuncs);
        ASSERT_TRUE(createProgressMonitor(s.monitorFuncs));

        handler.inst = &inst;
        handler.item = &item;
        handler.rend = &rend;
        ASSERT_EQ(setUpEmitterHandler(&handler), AFUNC_OK);

        // Most cases count the particles drawn: the guides are switched on where they matter.
        moduleSettings.showVortexes = 0;
        moduleSettings.showWindVectors = 0;
        moduleSettings.simulationEnabled = 1;
    }

    void TearDown() override {
        for (ObjectInstance* e : emitters) inst.destroy(e);
        emitters.clear();
        resetModuleState();
        services.reset();
    }

    static void resetModuleState() {
        simulationStore.resetForTests();
        moduleSettings.resetForTests();
        resetHostServices();
        resetVortexState();
        resetCollisionMeshState();
        controlRequests.resetForTests();
        emitterHandlerState.resetForTests();
    }

    // An object item with a 2 × 2 plane of one quad, in host order.
    host::Item& addPlane(const std::string& name, host::Vec3 position = {}) {
        host::Item& it = scene.addItem(name);
        it.mesh = std::make_unique<host::Mesh>(host::makePlane(2.0, 2.0, 1, 1));
        it.motion.position.setKey(0.0, position);
        return it;
    }

    static LWItemID idOf(const host::Item& it) { return host::Scene::idOf(it); }

    // The host adds the emitter to `it`; the fixture destroys it at the end unless a case does.
    ObjectInstance* createOn(host::Item& it) {
        LWError error = nullptr;
        auto* e = static_cast<ObjectInstance*>(inst.create(inst.priv, idOf(it), &error));
        if (e) emitters.push_back(e);
        return e;
    }
    // A case destroys an emitter itself.
    void destroy(ObjectInstance* e) {
        std::erase(emitters, e);
        inst.destroy(e);
    }

    // An emitter as the host leaves it after its first (ignored) new time.
    ObjectInstance* emitterOn(host::Item& it) {
        ObjectInstance* e = createOn(it);
        if (e) rend.newTime(e, scene.frame(), scene.time());
        return e;
    }

    // The host moves to `frame`: a new time for every emitter at the frame's time.
    void newTimeAll(int frame) {
        scene.setFrame(frame);
        for (ObjectInstance* e : emitters) rend.newTime(e, frame, scene.time());
    }
    // The host draws `e` in a perspective view; answers what was drawn.
    std::vector<test::DrawCall> draw(ObjectInstance* e, int view = LWVIEW_PERSP) {
        test::RecordingAccess rec(view);
        handler.evaluate(e, rec.access());
        return rec.calls;
    }
    // Goes to `frame` and draws `e`; answers the points drawn.
    std::vector<test::DrawCall> showFrame(ObjectInstance* e, int frame) {
        newTimeAll(frame);
        std::vector<test::DrawCall> points;
        for (const test::DrawCall& c : draw(e))
            if (c.kind == test::DrawCall::point) points.push_back(c);
        return points;
    }

    static const ParticleBlock* blockAt(int frame, const ObjectInstance* e) {
        const FrameNode* node = findFrame(simulationStore.frameChain.get(), frame);
        return node ? findBlock(node->blocks.get(), e->itemId) : nullptr;
    }
    // The last frame computed for `e`, or -1 when the chain holds nothing of it.
    static int lastFrameOf(const ObjectInstance* e) {
        const FrameNode* head = simulationStore.frameChain.get();
        if (!head || !findBlock(head->blocks.get(), e->itemId)) return -1;
        return lastComputedFor(head, e->itemId)->frame;
    }
    static int chainLength() {
        int n = 0;
        for (const FrameNode* f = simulationStore.frameChain.get(); f; f = f->next.get()) ++n;
        return n;
    }

    host::ParticleSystem* hostSystemOf(const host::Item& it) const {
        auto systems = services->particleSystemsOf(idOf(it));
        return systems.empty() ? nullptr : systems.front();
    }

    host::Scene scene;
    std::unique_ptr<host::Services> services;
    LWInstanceFuncs inst{};
    LWItemFuncs item{};
    LWRenderFuncs rend{};
    LWCustomObjHandler handler{};
    std::vector<ObjectInstance*> emitters;
};

}  // namespace veltra::testing
