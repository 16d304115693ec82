#pragma once
// The stand-in host's renderer of volume textures: a picture of the gas that the texture layers
// (host/services/texture_layers.h) describe, seen through a look-at camera.
//
// Every pixel casts one ray through its centre. The ray is clipped to the volumes of the
// textured objects (their boxes in world space) and to the nearest of the scene's other meshes,
// then marched front to back in equal steps: at the middle of each step every layer whose
// volume holds the point is evaluated for its opacity o (0..1) and, where o > 0 and the texture
// answers colours, for its colour. A step of length s absorbs
//     a = 1 - (1 - o)^(s / opacityLength)
// (Beer-Lambert: o is the fraction absorbed over opacityLength scene units, so the picture does
// not change with the step count; o = 1 is opaque at any step). Samples are composited
// front to back, colour C += (1 - A) a c and alpha A += (1 - A) a, and the march stops once A
// reaches opaqueAlpha. What is left shows the mesh hit behind the gas, or the background.
//
// Conventions, as in the host: y up, left-handed: a camera looking along +z sees +x on its
// right. The field of view is vertical. Everything is deterministic (no jitter, one thread:
// the module's textures run on the host's thread only).
//
// Per frame the renderer asks its prepareFrame callback to make the frame computed (the
// emitters' new time and evaluate up to that frame: the time-line driver's job), then announces
// the frame to every texture layer (newTime), then shades. init(LWINIT_RENDER) is called once
// before the first frame (begin) and cleanup once after the last (end).

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/services/png_image.h"
#include "host/model/scene.h"
#include "host/services/texture_layers.h"

namespace veltra::host {

struct Camera {
    Vec3 position{0.0, 1.0, -5.0};
    Vec3 lookAt{0.0, 1.0, 0.0};
    Vec3 up{0.0, 1.0, 0.0};
    double fovDegrees = 45.0;  // vertical field of view
    int width = 256;           // pixels
    int height = 256;
};

// How the scene's meshes that carry no texture layer appear.
enum class MeshShading {
    None,        // not drawn, they hide nothing
    Silhouette,  // one flat colour
    Flat,        // the colour lit from the camera, by the facing of each polygon
};

struct RenderSettings {
    Rgb background{10, 10, 14};
    MeshShading meshes = MeshShading::Flat;
    Rgb meshColor{150, 150, 150};
    // Upper bound of samples along one ray through all volumes together.
    int maxSamples = 64;
    // Step length in scene units; 0: the longest box diagonal of the volumes / maxSamples.
    // Either way a ray never takes more than maxSamples steps.
    double stepLength = 0.0;
    // Path length (scene units) over which an opacity o absorbs the fraction o.
    double opacityLength = 0.1;
    // Accumulated alpha at which a ray stops marching.
    double opaqueAlpha = 0.995;
    // Ask colour-answering textures for their colour (otherwise the layer's colour is used).
    bool colour = true;
};

// Front-to-back compositing of one ray.
struct Composite {
    std::array<double, 3> color{0.0, 0.0, 0.0};  // premultiplied by alpha
    double alpha = 0.0;

    // Puts a sample of opacity `a` (0..1) and colour c behind what is there.
    void add(double a, const std::array<double, 3>& c);
    // The ray's colour over what lies behind it.
    std::array<double, 3> over(const std::array<double, 3>& behind) const;
};

// The opacity a step of `length` absorbs for a texture opacity o: 1 - (1 - o)^(length /
// opacityLength); o is clamped to 0..1 (NaN counts as 0).
double stepAlpha(double opacity, double length, double opacityLength);

// What the last frame cost.
struct RenderStats {
    long rays = 0;
    long raysInVolume = 0;
    long opacityEvaluations = 0;
    long colorEvaluations = 0;
    long terminatedEarly = 0;  // rays stopped at opaqueAlpha
};

class Renderer {
public:
    // The scene and the layers must outlive the renderer.
    Renderer(const Scene& scene, SurfaceTextures& layers) : scene_(&scene), layers_(&layers) {}
    ~Renderer() { end(); }
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    RenderSettings settings;
    // Called first for every frame rendered: make the frame computed. Answers the errors met
    // (empty: none). May be empty.
    std::function<std::vector<std::string>(int frame)> prepareFrame;
    // Called after each row of a picture is shaded, with the rows done and the rows in all
    // (progress). Answering false stops the picture there: its lower rows keep the background,
    // and stopped() says so. May be empty.
    std::function<bool(int rowsDone, int rows)> afterRow;
    // Whether the last picture was stopped by afterRow.
    bool stopped() const { return stopped_; }

    // init(LWINIT_RENDER) of every layer, once; answers their errors.
    std::vector<std::string> begin();
    // cleanup of every layer, once after begin.
    void end();
    bool begun() const { return begun_; }

    // Renders one frame (begin first if needed): prepareFrame, newTime(frame, time of frame)
    // on every layer, then shading. Errors of any step go to *messages; the picture is made
    // regardless.
    RgbImage renderFrame(const Camera& camera, int frame, std::vector<std::string>* messages = nullptr);
    // renderFrame, then the PNG. Answers an empty text on success, otherwise what went wrong
    // (the errors of the frame, then the file's fault).
    std::string renderFrameToPng(const Camera& camera, int frame, const std::string& path);

    // Shades the picture at the scene time `time` with the textures' current frame (no
    // prepareFrame, no newTime): what renderFrame does after announcing the frame.
    RgbImage shade(const Camera& camera, double time);

    const RenderStats& stats() const { return stats_; }

private:
    const Scene* scene_;
    SurfaceTextures* layers_;
    bool begun_ = false;
    bool stopped_ = false;
    RenderStats stats_;
};

}  // namespace veltra::host
