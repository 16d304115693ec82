#pragma once
// A small scene on the stand-in host for the emission and frame-step tests: the host's item and
// object services over a scene of hand-built meshes, the module's service tables pointed at
// them, and emitter records set up the way the emitter's new time leaves them. Every piece of
// module-wide state these tests touch is reset on both sides of a case.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collision/collision_mesh.h"
#include "host/model/scene.h"
#include "host/services/services.h"
#include "module/host_services.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
#include "sim/particle_store.h"
#include "sim/vortex.h"

namespace veltra::testing {

// A face or patch of given corner points; each polygon gets points of its own so that a
// weight can be set per polygon.
struct TestFace {
    std::vector<host::Vec3> corners;
    host::PolygonType type = host::PolygonType::Face;
    std::optional<float> weight;  // the value of every corner in the map "heat"; none = no value
};

inline TestFace faceOf(std::vector<host::Vec3> corners,
                       host::PolygonType type = host::PolygonType::Face,
                       std::optional<float> weight = std::nullopt) {
    TestFace face;
    face.corners = std::move(corners);
    face.type = type;
    face.weight = weight;
    return face;
}

inline host::Mesh meshOf(std::initializer_list<TestFace> faces, bool withWeightMap = false) {
    host::Mesh mesh;
    host::WeightMap map;
    map.name = "heat";
    for (const TestFace& face : faces) {
        host::Polygon polygon;
        polygon.type = face.type;
        for (const host::Vec3& c : face.corners) {
            polygon.vertices.push_back(static_cast<int>(mesh.points.size()));
            mesh.points.push_back(c);
            map.values.push_back(face.weight);
        }
        mesh.polygons.push_back(polygon);
    }
    if (withWeightMap) mesh.weightMaps.push_back(map);
    return mesh;
}

// A unit square in the xz plane at height y, from (x0, y, z0) to (x0 + 1, y, z0 + 1), wound so
// that its normal (C − B) × (A − B) points up.
inline TestFace squareAt(double x0, double y = 0.0, double z0 = 0.0) {
    return faceOf({{x0, y, z0}, {x0, y, z0 + 1}, {x0 + 1, y, z0 + 1}, {x0 + 1, y, z0}});
}

class SimScene : public ::testing::Test {
protected:
    void SetUp() override {
        resetModuleState();
        scene.fps = 30.0;
        services = std::make_unique<host::Services>(scene);
        services->setEchoMessages(false);
        GlobalFunc* lookup = host::Services::globalFunc();
        hostServices.objectFuncs = fetchService<LWObjectFuncs>(lookup, LWOBJECTFUNCS_GLOBAL);
        hostServices.itemInfo = fetchService<LWItemInfo>(lookup, LWITEMINFO_GLOBAL);
        ASSERT_NE(hostServices.objectFuncs, nullptr);
        ASSERT_NE(hostServices.itemInfo, nullptr);
        moduleSettings.sceneFps = scene.fps;
    }
    void TearDown() override {
        instances.clear();
        resetModuleState();
        services.reset();
    }

    static void resetModuleState() {
        simulationStore.resetForTests();
        moduleSettings.resetForTests();
        resetHostServices();
        resetVortexState();
        resetCollisionMeshState();
    }

    // An object item carrying `mesh`, added in host order.
    host::Item& addObject(const std::string& name, host::Mesh mesh) {
        host::Item& item = scene.addItem(name);
        item.mesh = std::make_unique<host::Mesh>(std::move(mesh));
        return item;
    }

    // An emitter record on `item` as its new time at the scene's current frame leaves it:
    // frozen mesh fetched, time and frame set, both random sources seeded with `seed`.
    ObjectInstance& emitterOn(host::Item& item, std::int32_t seed = 256) {
        auto instance = std::make_unique<ObjectInstance>();
        instance->itemId = host::Scene::idOf(item);
        instance->randomSeed = seed;
        instance->reseedRandom();
        instances.push_back(std::move(instance));
        ObjectInstance& e = *instances.back();
        refresh(e);
        return e;
    }

    // What a new time at `frame` does for these tests: scene time, record time and frame, the
    // frozen mesh fetched again.
    void goToFrame(std::int32_t frame) {
        scene.setFrame(frame);
        for (auto& e : instances) refresh(*e);
    }

    void refresh(ObjectInstance& e) {
        e.time = scene.time();
        e.frame = scene.frame();
        if (e.meshInfo) e.meshInfo->destroy(e.meshInfo);
        e.meshInfo = hostServices.objectFuncs->meshInfo(e.itemId, 1);
    }

    host::Scene scene;
    std::unique_ptr<host::Services> services;
    std::vector<std::unique_ptr<ObjectInstance>> instances;
};

}  // namespace veltra::testing
