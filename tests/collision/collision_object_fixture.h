#pragma once
// The collision object's handler activated against the stand-in host, over a scene of a few
// items: meshes made of host points and polygons, a null object, a light.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "collision/collision_mesh.h"
#include "collision/collision_object.h"
#include "host/model/scene.h"
#include "host/services/services.h"
#include "module/host_services.h"
#include "module/servers.h"
#include "records/module_settings.h"

namespace veltra::testing {

class CollisionObjectFixture : public ::testing::Test {
protected:
    void SetUp() override {
        resetHostServices();
        resetCollisionMeshState();
        moduleSettings.resetForTests();
        services = std::make_unique<host::Services>(scene);
        services->setEchoMessages(false);
        // These cases run on the scene services alone, without the dialogs, shelf and images
        // of host::StandinHost; the collision object uses none of them, but the common acquisition
        // insists on all thirteen, so empty tables stand in for those three.
        services->provide(LWFILEREQFUNC_GLOBAL, &unusedTable);
        services->provide(LWSHELFFUNCS_GLOBAL, &unusedTable);
        services->provide(LWIMAGEUTIL_GLOBAL, &unusedTable);
        ASSERT_EQ(veltraActivateCollisionHandler(LWCUSTOMOBJ_HVERSION, host::Services::globalFunc(),
                                                 &handler, nullptr),
                  AFUNC_OK);
    }

    void TearDown() override {
        for (LWInstance instance : live) inst.destroy(instance);
        live.clear();
        EXPECT_EQ(collisionMeshes, nullptr) << "every instance took its own mesh with it";
        EXPECT_EQ(services->liveMeshCount(), 0u) << "every fetched mesh went back to the host";
        resetCollisionMeshState();
        resetHostServices();
        services.reset();
    }

    // A 2 x 2 floor at height y facing up, from host points and one polygon.
    host::Item& addFloor(const char* name, double y = 0.0) {
        host::Item& item = scene.addItem(name);
        item.mesh = std::make_unique<host::Mesh>();
        item.mesh->points = {{-1, y, -1}, {-1, y, 1}, {1, y, 1}, {1, y, -1}};
        item.mesh->polygons = {host::Polygon{host::PolygonType::Face, {0, 1, 2, 3}}};
        return item;
    }

    static LWItemID idOf(const host::Item& item) { return host::Scene::idOf(item); }

    // create on an item that must take the collision object; the fixture destroys it.
    CollisionInstance* attach(const host::Item& item) {
        LWError error = nullptr;
        LWInstance instance = inst.create(inst.priv, idOf(item), &error);
        EXPECT_NE(instance, nullptr);
        EXPECT_EQ(error, nullptr);
        if (instance) live.push_back(instance);
        return asCollision(instance);
    }

    void detach(CollisionInstance* instance) {
        LWInstance handle = static_cast<ObjectInstance*>(instance);
        std::erase(live, handle);
        inst.destroy(handle);
    }

    static CollisionInstance* asCollision(LWInstance instance) {
        return static_cast<CollisionInstance*>(static_cast<ObjectInstance*>(instance));
    }
    static LWInstance handleOf(CollisionInstance* instance) { return static_cast<ObjectInstance*>(instance); }

    static int meshCount() {
        int n = 0;
        for (const CollisionMesh* m = collisionMeshes.get(); m; m = m->next.get()) ++n;
        return n;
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
