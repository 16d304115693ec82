#pragma once
// What the benchmark programs share: the stand-in host over one scene with the module's service
// tables pointed at it (as the emitter's activation leaves them), emitter records set up as a
// new time leaves them, module-wide state reset on both sides, and the timing of a floor beside
// the code measured.
//
// Every figure is reported with the floor measured in the same iterations, interleaved with the
// measured code, and the ratio of the two: on a noisy machine both move together and the ratio
// stays put.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "collision/collision_mesh.h"
#include "host/model/scene.h"
#include "host/services/services.h"
#include "module/host_services.h"
#include "playback/playback_state.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
#include "sim/particle_store.h"
#include "sim/vortex.h"
#include "texture/opacity_texture.h"

namespace veltra::bench {

// Wall-clock seconds of one call of `work`.
template <class Work>
double secondsOf(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

// Seconds of the measured code and of its floor, summed over the iterations of one run.
struct FloorTiming {
    double measured = 0.0;
    double floor = 0.0;
    std::int64_t iterations = 0;

    // Counters "<unit>" (measured per iteration), "floor_<unit>" and "x_floor" (measured /
    // floor: how many times the floor the code costs). `scale` turns seconds into the unit.
    void report(benchmark::State& state, const std::string& unit, double scale) const {
        if (iterations == 0) return;
        const double n = static_cast<double>(iterations);
        state.counters[unit] = measured / n * scale;
        state.counters["floor_" + unit] = floor / n * scale;
        state.counters["x_floor"] = floor > 0.0 ? measured / floor : 0.0;
    }
};

class BenchHost {
public:
    BenchHost() {
        resetModuleState();
        scene.fps = 30.0;
        services = std::make_unique<host::Services>(scene);
        services->setEchoMessages(false);
        services->setProgressStream(nullptr);
        GlobalFunc* lookup = host::Services::globalFunc();
        hostServices.lookup = lookup;
        hostServices.objectFuncs = fetchService<LWObjectFuncs>(lookup, LWOBJECTFUNCS_GLOBAL);
        hostServices.itemInfo = fetchService<LWItemInfo>(lookup, LWITEMINFO_GLOBAL);
        hostServices.fileIO = fetchService<LWFileIOFuncs>(lookup, LWFILEIOFUNCS_GLOBAL);
        hostServices.messageFuncs = fetchService<LWMessageFuncs>(lookup, LWMESSAGEFUNCS_GLOBAL);
        moduleSettings.sceneFps = scene.fps;
    }
    ~BenchHost() {
        instances.clear();
        resetModuleState();
        services.reset();
    }
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    static void resetModuleState() {
        playbackState.resetForTests();  // player entries point into chains
        simulationStore.resetForTests();
        moduleSettings.resetForTests();
        textureState.resetForTests();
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

    // An emitter record on `item` as its new time at the current frame leaves it: the frozen
    // mesh fetched, time and frame set, both random sources seeded with `seed`.
    ObjectInstance& emitterOn(host::Item& item, std::int32_t seed = 256) {
        auto instance = std::make_unique<ObjectInstance>();
        instance->itemId = host::Scene::idOf(item);
        instance->randomSeed = seed;
        instance->reseedRandom();
        instances.push_back(std::move(instance));
        ObjectInstance& e = *instances.back();
        refresh(e);
        e.updateMeshBounds();
        return e;
    }

    // What a new time does for the record: time and frame, the frozen mesh fetched again.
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

// A new chain head at `startFrame`, as the emitter's first computation makes it.
inline FrameNode& startChain(std::int32_t startFrame) {
    simulationStore.frameChain = std::make_unique<FrameNode>();
    simulationStore.frameChain->reset(startFrame);
    return *simulationStore.frameChain;
}

// Frees every node after the head up to (not including) `keep`, the node owned by `owner`,
// which becomes the head's next: the chain stays short over long runs while the frame step
// still continues from `keep`. Nothing is done when `owner` is the head itself.
inline void dropFramesBefore(FrameNode& head, FrameNode& owner) {
    if (&owner == &head) return;
    std::unique_ptr<FrameNode> kept = std::move(owner.next);
    head.next = std::move(kept);
}

}  // namespace veltra::bench
