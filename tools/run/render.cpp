// render_frame_NNNN.png: the gas through a "VeltraOpacity" texture layer, rendered by the
// stand-in renderer. The layer's "Data Object" is outputs.render.data (default: the first
// emitter; a player works too) and its "Particle Range" outputs.render.range (default 0.15);
// it lies on outputs.render.object (its mesh bounds are the volume), else on a null item
// "Veltra Gas Volume" whose volume is the box of the data object's particles over the frames
// rendered, widened by the range. The default camera looks along +z at that box from a little
// above.

#include <cmath>
#include <cstdio>

#include "host/panels/panels.h"
#include "host/pictures/renderer.h"
#include "host/services/driver.h"
#include "host/panels/standin_host.h"
#include "host/services/texture_layers.h"
#include "tools/run/run.h"

namespace veltra::tools {
namespace {

using nlohmann::json;

// Extends the box by a point.
void extend(host::Box& box, bool& any, const host::Vec3& p) {
    if (!any) {
        box = {p, p};
        any = true;
        return;
    }
    box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
    box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
}

// A camera in front of the box (looking along +z, as the front view does), a little above its
// middle, far enough that the whole box fits the picture with a margin.
host::Camera framingCamera(const host::Box& box, int width, int height) {
    host::Camera c;
    c.width = width;
    c.height = height;
    c.fovDegrees = 40.0;
    const host::Vec3 centre = (box.min + box.max) * 0.5;
    const double halfH = (box.max.y - box.min.y) * 0.5, halfW = (box.max.x - box.min.x) * 0.5;
    const double halfD = (box.max.z - box.min.z) * 0.5;
    const double tanHalf = std::tan(c.fovDegrees * 0.5 * 3.14159265358979323846 / 180.0);
    const double aspect = static_cast<double>(width) / height;
    const double fit = std::max(halfH, halfW / aspect) * 1.15;
    const double distance = fit / tanHalf + halfD;
    c.lookAt = centre;
    c.position = {centre.x, centre.y + distance * 0.15, box.min.z - (distance - halfD)};
    return c;
}

}  // namespace

void readRender(const json& v, const std::string& place, Plan& plan, const host::Scene& scene, const SceneFault& fault) {
    if (v.is_boolean()) {
        plan.render.on = v.get<bool>();
        return;
    }
    if (!v.is_object()) throw fault(place, "expected true, false or an object");
    RenderOutput& r = plan.render;
    for (const auto& [k, e] : v.items()) {
        const std::string at = place + "." + k;
        if (k == "frames") readFrames(e, r.frames, at, fault);
        else if (k == "object") r.object = textOf(e, at, fault);
        else if (k == "data") r.data = textOf(e, at, fault);
        else if (k == "range") {
            if (!e.is_number() || !(e.get<double>() > 0.0)) throw fault(at, "expected a distance above 0");
            r.range = e.get<double>();
        } else if (k == "size") {
            if (!e.is_array() || e.size() != 2 || !e[0].is_number_integer() || !e[1].is_number_integer() ||
                e[0].get<int>() < 16 || e[1].get<int>() < 16 || e[0].get<int>() > 4096 || e[1].get<int>() > 4096)
                throw fault(at, "expected [width, height], 16..4096 pixels each");
            r.width = e[0].get<int>();
            r.height = e[1].get<int>();
        } else if (k == "camera") {
            if (!e.is_object()) throw fault(at, "expected {\"position\": [x, y, z], \"lookAt\": [x, y, z], \"fov\": 45}");
            r.hasCamera = true;
            for (const auto& [c, ce] : e.items()) {
                if (c == "position") r.camera.position = vectorOf(ce, at + ".position", fault);
                else if (c == "lookAt") r.camera.lookAt = vectorOf(ce, at + ".lookAt", fault);
                else if (c == "up") r.camera.up = vectorOf(ce, at + ".up", fault);
                else if (c == "fov") {
                    if (!ce.is_number() || ce.get<double>() <= 1.0 || ce.get<double>() >= 170.0)
                        throw fault(at + ".fov", "expected a vertical field of view in degrees, 1..170");
                    r.camera.fovDegrees = ce.get<double>();
                } else throw fault(at + "." + c, "unknown key (known: position, lookAt, up, fov)");
            }
            if (!e.contains("position") || !e.contains("lookAt"))
                throw fault(at, "a camera needs its \"position\" and \"lookAt\"");
        } else throw fault(at, "unknown key (known: frames, object, data, range, size, camera)");
    }
    r.on = true;
    for (const std::string* name : {&r.object, &r.data})
        if (!name->empty() && !scene.findItemByName(*name))
            throw fault(place + (name == &r.object ? ".object" : ".data"), "the scene has no object \"" + *name + "\"");
}

void writeRender(Run& run) {
    host::Scene& scene = run.scene;
    const RenderOutput& r = run.plan.render;
    host::Item* data = scene.findItemByName(r.data.empty() ? run.emitters.front().item : r.data);
    if (serverIndex(*data, "VeltraGenerator") < 0 && serverIndex(*data, "VeltraPlayer") < 0)
        fail(run.sceneName + ": outputs.render.data: \"" + data->name + "\" has no emitter and no player");
    const std::vector<int> frames = r.frames.resolve({scene.previewStart, run.plan.frames.last});
    // The frames asked for were checked before the run; a run cut short by Ctrl-C may not reach them.
    if (frames.empty()) {
        run.skipped.push_back("render: none of its frames was reached");
        return;
    }

    // The gas's box over the frames rendered: the particles the data object draws (a player
    // moved and scaled to its item, where the texture weighs them too), widened by the
    // particle range.
    host::Box gas;
    bool any = false;
    for (int frame : frames) {
        run.announce(frame);
        for (const host::RecordedPrimitive& p : run.views.front.primitives())
            if (p.kind == host::RecordedPrimitive::Kind::Point && p.item == host::Scene::idOf(*data))
                extend(gas, any, p.a);
    }
    if (!any)
        for (const host::Vec3& p : data->frozenPoints(scene.timeOfFrame(frames.back()))) extend(gas, any, p);
    if (!any) extend(gas, any, data->worldPosition(scene.timeOfFrame(frames.back())));
    const double range = r.range.value_or(0.15);
    gas.min = gas.min - host::Vec3{range, range, range};
    gas.max = gas.max + host::Vec3{range, range, range};

    std::string error;
    host::Item* object = r.object.empty() ? &scene.addItem("Veltra Gas Volume") : scene.findItemByName(r.object);
    host::TextureLayer* layer = run.layers.add(*object, "VeltraOpacity", &error);
    if (!layer) fail("cannot render: " + error);
    if (!object->mesh) layer->volume = gas;
    {
        const LWXPanelID id = run.layers.openInterface(*layer, &error);
        host::Panel* panel = id ? run.standin.panels.panel(id) : nullptr;
        if (!panel) fail("cannot render: the opacity texture's panel could not be opened: " + error);
        try {
            panel->set("Data Object", data->name);
            char text[64];
            std::snprintf(text, sizeof text, "%.6g", range);
            panel->set("Particle Range", text);
        } catch (const host::PanelError& e) {
            fail(std::string("cannot render: ") + e.what());
        }
        if (run.standin.panels.panel(id)) run.standin.panels.destroy(id);
    }
    host::Camera camera = r.hasCamera ? r.camera : framingCamera(layer->volume.value_or(gas), r.width, r.height);
    camera.width = r.width;
    camera.height = r.height;
    host::Renderer renderer(scene, run.layers);
    renderer.settings.opacityLength = range;
    renderer.prepareFrame = [&](int frame) {
        run.views.clear();
        return run.driver.goToFrame(frame);
    };
    // One progress bar over every row of every frame; its cancel (Ctrl-C) stops the picture.
    const LWLMonFuncs* monitor = static_cast<const LWLMonFuncs*>(run.standin.services.lookup(LWLMONFUNCS_GLOBAL));
    LWLMonID bar = monitor ? monitor->create() : nullptr;
    if (bar) {
        monitor->setup(bar, "Rendering", 0, nullptr);
        monitor->init(bar, static_cast<unsigned>(frames.size()) * static_cast<unsigned>(r.height), "");
    }
    int shownFrame = frames.front();
    renderer.afterRow = [&](int, int) {
        const std::string text = "Frame: " + std::to_string(shownFrame);
        return !(bar && monitor->step(bar, 1, text.c_str())) && !run.interrupted();
    };
    for (int frame : frames) {
        if (!run.carryOn()) break;
        run.makeFolder();
        shownFrame = frame;
        std::vector<std::string> messages;
        const host::RgbImage image = renderer.renderFrame(camera, frame, &messages);
        for (std::string& m : messages) run.faults.push_back(std::move(m));
        const std::filesystem::path file = run.plan.out / ("render_" + frameTag(frame) + ".png");
        if (renderer.stopped()) {
            run.outputsCancelled = true;
            run.cancelledFiles.push_back(file.filename().string() + " was not written: the render was stopped");
            break;
        }
        run.writeImage(file, image);
        run.outputsWritten.push_back("Render: " + file.filename().string() + " (" + data->name + "'s gas on " +
                                     object->name + ", " + std::to_string(r.width) + "x" + std::to_string(r.height) + ")");
    }
    if (bar) {
        monitor->done(bar);
        monitor->destroy(bar);
    }
    renderer.end();
    run.announce(run.plan.frames.last);
}

}  // namespace veltra::tools
