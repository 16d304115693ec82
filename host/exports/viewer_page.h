#pragma once
// viewer.html: one self-contained page that shows a run or a bake in any current browser,
// opened from disk with no server and no network. The page's script (three.js and the viewer,
// built from viewer/ when the build finds Node.js) is compiled into veltra-host; the writer
// adds the data: the scene's meshes as wireframes (collision meshes red, the others in the
// viewport pictures' grey, posed per frame when they move) and the particles of every frame
// with their colours and opacities.
//
// Particles are packed for the page: positions quantised to 16 bits per axis over the box of
// all positions shown (an error of at most 1/131070 of the box per axis), colours as four
// bytes, both base64 in the page's data block. A page holds at most `maxParticles` particle
// positions (all frames together); above that whole particles are left out, each one kept or
// left out in every frame it lives, chosen evenly by its id, and the page says so.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/services/png_image.h"
#include "host/model/scene.h"
#include "host/exports/host_particles.h"

namespace veltra::host {

// One particle as the host holds it: world position, colour and opacity bytes, id.
struct ViewerParticle {
    std::array<float, 3> position{};
    std::array<std::uint8_t, 4> rgba{};
    std::int32_t id = 0;
    std::uint16_t source = 0;  // which particle system (emitter or player) it came from
};

struct ViewerFrame {
    int frame = 0;
    std::vector<ViewerParticle> particles;
};

// One item's mesh as wireframe edges over its points, in one or more poses.
struct ViewerMesh {
    std::string name;
    Rgb color{120, 124, 132};
    bool collision = false;
    std::vector<std::array<std::uint32_t, 2>> edges;  // point index pairs, each edge once
    std::vector<std::uint32_t> dots;                  // one-point polygons
    std::vector<std::vector<Vec3>> poses;             // world points, one list per distinct pose
    std::vector<std::uint32_t> poseOfFrame;           // one per frame of the content; empty: pose 0
    // Detail left out to keep the page within what a browser opens (viewerMeshes): the outlines
    // of 1 in `polygonStride` polygons are drawn, and a pose of 1 in `poseStride` frames.
    std::size_t polygonStride = 1, poseStride = 1;
    std::size_t polygons = 0;  // the mesh's polygons
};

// The most mesh detail one page holds, over every mesh: outline edges, and points over every
// pose. A 9-million-polygon mesh gave a page of 337 MB that no browser opens, and took the
// memory of the run that wrote it; past these, viewerMeshes thins the meshes evenly.
inline constexpr std::size_t kViewerMostMeshEdges = 1'000'000;
inline constexpr std::size_t kViewerMostMeshPoints = 2'000'000;

struct ViewerContent {
    enum class Kind { Run, Bake };
    std::string title;   // the scene's or the bake's name
    std::string source;  // the file it came from, by name (viewerSourceName), never a folder above it
    Kind kind = Kind::Run;
    double fps = 30.0;
    std::vector<std::string> emitters;  // the emitters (players) whose particles these are
    std::vector<ViewerFrame> frames;
    std::vector<ViewerMesh> meshes;
    std::string emptyReason;  // why there are no particles, shown when there are none
};

// The most particle positions (all frames together) one page holds by default: about 27 MB of
// page data, which current browsers open in a few seconds.
inline constexpr std::size_t kViewerParticleLimit = 2'000'000;

struct ViewerOptions {
    std::size_t maxParticles = kViewerParticleLimit;
};

// What a page holds, for the run's summary.
struct ViewerReport {
    std::size_t frames = 0;
    std::size_t total = 0;    // particle positions of every frame
    std::size_t shown = 0;    // those the page holds
    std::size_t dropped = 0;  // left out because a coordinate was not a finite number
    bool thinned = false;
    bool meshesThinned = false;  // a mesh is drawn with less detail than it has (ViewerMesh strides)
    std::uintmax_t bytes = 0;
};

// False when this veltra-host was built without the page's script (no Node.js at build time).
bool viewerPageAvailable();
// The message for that case.
const char* viewerPageUnavailableReason();

// The name a page shows for the file it came from: the file's name, and for a scene.json its
// folder's too ("fire/scene.json"), never the folders above it: pages are shared, and the
// folders of the machine that wrote one are nobody else's business.
std::string viewerSourceName(const std::filesystem::path& file);

// One frame of the page from every item's particles as the host holds them (hostParticlesAt):
// an item's place in `sources` numbers its particles' source, the same in every frame; an item
// not yet there is added.
ViewerFrame viewerFrame(int frame, const std::vector<ItemParticles>& items, std::vector<std::string>& sources);

// The meshes of every item of the scene that has one, posed at each of the frames; an item whose
// points stay put is given one pose.
std::vector<ViewerMesh> viewerMeshes(const Scene& scene, const std::vector<int>& frames);

// The whole page. Throws std::runtime_error when the page's script is not built in.
std::string viewerPage(const ViewerContent& content, const ViewerOptions& options = {}, ViewerReport* report = nullptr);

// The summary's line of a page written: "Viewer: viewer.html (61 frames, 46169 particle
// positions, 1.2 MB)", with the thinning and what was left out.
std::string viewerSummary(const std::filesystem::path& file, const ViewerReport& report, const ViewerOptions& options);

// Writes the page whole under `file` (host/services/output_file.h), or not at all; answers an
// empty text, or what went wrong.
std::string writeViewerPage(const std::filesystem::path& file, const ViewerContent& content,
                            const ViewerOptions& options = {}, ViewerReport* report = nullptr);

}  // namespace veltra::host
