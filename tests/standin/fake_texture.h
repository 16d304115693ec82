#pragma once
// A texture handler of the tests' own, filled into TextureHandlerRecords as a module's
// activation would: opacity 1 inside a sphere (or a constant everywhere), a fixed colour in
// colour mode, and a log of the life-cycle calls the host made.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "host/model/scene.h"
#include "host/services/texture_services.h"
#include "module/host_interface.h"

namespace veltra::host::testing {

struct FakeTexture {
    Vec3 centre{0, 0, 0};
    double radius = 1.0;
    // Opacity inside the sphere; a negative radius means "everywhere".
    double opacity = 1.0;
    bool answersColor = true;
    std::array<double, 3> color{1.0, 0.0, 0.0};
    int lastFrame = -1;
    double lastTime = -1.0;
    int evaluations = 0;
};

// The calls every fake instance saw, in order ("create", "init 1", "newTime 3", "cleanup",
// "destroy", "evaluate" is counted, not logged).
inline std::vector<std::string>& fakeCalls() {
    static std::vector<std::string> calls;
    return calls;
}

struct FakeTextureHandler {
    // What the next create makes.
    static FakeTexture& prototype() {
        static FakeTexture p;
        return p;
    }
    static void reset() {
        prototype() = FakeTexture{};
        fakeCalls().clear();
    }

    static LWInstance create(void*, void*, LWError*) {
        fakeCalls().push_back("create");
        return new FakeTexture(prototype());
    }
    static void destroy(LWInstance i) {
        fakeCalls().push_back("destroy");
        delete static_cast<FakeTexture*>(i);
    }
    static LWError init(LWInstance, int mode) {
        fakeCalls().push_back("init " + std::to_string(mode));
        return nullptr;
    }
    static void cleanup(LWInstance) { fakeCalls().push_back("cleanup"); }
    static LWError newTime(LWInstance i, LWFrame frame, LWTime time) {
        fakeCalls().push_back("newTime " + std::to_string(frame));
        auto& t = *static_cast<FakeTexture*>(i);
        t.lastFrame = frame;
        t.lastTime = time;
        return nullptr;
    }
    static double evaluate(LWInstance i, LWTextureAccess* a) {
        auto& t = *static_cast<FakeTexture*>(i);
        ++t.evaluations;
        const Vec3 p{a->wPos[0], a->wPos[1], a->wPos[2]};
        const Vec3 d = p - t.centre;
        const bool inside = t.radius < 0 || dotProduct(d, d) < t.radius * t.radius;
        if (a->flags & LWTXTRA_COLOR) {
            if (inside && t.answersColor) {
                for (int c = 0; c < 3; ++c) a->txColor[c] = t.color[c];
                a->txColor[3] = 1.0;
            }
            return 0.0;
        }
        return inside ? t.opacity : 0.0;
    }
    static unsigned flags(LWInstance i) {
        return static_cast<FakeTexture*>(i)->answersColor ? (LWTXTRF_POSITION | LWTXTRF_COLOR) : LWTXTRF_POSITION;
    }

    static void fill(TextureHandlerRecords& r) {
        r.inst.create = create;
        r.inst.destroy = destroy;
        r.rend.init = init;
        r.rend.cleanup = cleanup;
        r.rend.newTime = newTime;
        r.handler.evaluate = evaluate;
        r.handler.flags = flags;
    }
    static std::unique_ptr<TextureHandlerRecords> records() {
        auto r = std::make_unique<TextureHandlerRecords>();
        fill(*r);
        return r;
    }
    // Servers that know the handler "FakeSphere" only.
    static TextureServers servers() {
        TextureServers s;
        s.activateHandler = [](const std::string& name, TextureHandlerRecords& r) -> std::string {
            if (name != "FakeSphere") return "no server \"" + name + "\"";
            fill(r);
            return "";
        };
        return s;
    }
};

}  // namespace veltra::host::testing
