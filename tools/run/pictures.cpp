// The viewport pictures: for each frame asked for, the 2x2 sheet frame_NNNN.png and each view
// asked for as frame_NNNN_<view>.png. The last frame is drawn already; the others come from
// the frame cache.

#include <algorithm>

#include "host/pictures/viewport.h"
#include "tools/run/run.h"

namespace veltra::tools {
namespace {

const char* viewFileName(host::ViewKind v) {
    switch (v) {
        case host::ViewKind::Front: return "front";
        case host::ViewKind::Top: return "top";
        case host::ViewKind::Side: return "side";
        case host::ViewKind::Perspective: return "perspective";
    }
    return "view";
}

}  // namespace

void writePictures(Run& run) {
    const Plan& plan = run.plan;
    host::RasterOptions raster = run.pictureRaster();
    std::vector<int> order = plan.pictures.resolve(plan.frames);
    if (std::find(order.begin(), order.end(), plan.frames.last) != order.end()) {
        order.erase(std::find(order.begin(), order.end(), plan.frames.last));
        order.insert(order.begin(), plan.frames.last);
    }
    for (int frame : order) {
        if (!run.carryOn()) break;
        if (frame != run.scene.frame()) run.announce(frame);
        raster.caption = "FRAME " + std::to_string(frame);
        const std::string tag = frameTag(frame);
        if (plan.sheet) {
            run.writeImage(plan.out / (tag + ".png"), host::rasteriseSheet(run.scene, run.scene.time(), run.views, raster));
            run.written.push_back(plan.out / (tag + ".png"));
        }
        for (host::ViewKind v : plan.views) {
            const std::filesystem::path file = plan.out / (tag + "_" + viewFileName(v) + ".png");
            run.writeImage(file, host::rasteriseView(run.scene, run.scene.time(), v, run.views.of(v).primitives(), raster));
            run.written.push_back(file);
        }
    }
    std::sort(run.written.begin(), run.written.end());
}

}  // namespace veltra::tools
