/*
 * Turns a scene and its texture layers into a picture by marching one ray per pixel through the
 * layers' volumes. renderFrame runs the per-frame steps in order and hands over to shade, which
 * first gathers volume boxes and mesh triangles for the given time and then works pixel by pixel.
 * For each ray the nearest mesh hit is found first, since it limits how far the gas is marched.
 * stepAlpha turns a texture's opacity into absorption for one step, and Composite accumulates the
 * steps until the ray is opaque or leaves the volumes. begin and end bracket the layers' use and
 * may be called repeatedly.
 */
#include "host/pictures/renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltra::host {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

double length(const Vec3& v) { return std::sqrt(dotProduct(v, v)); }

// Vectors too short to have a usable direction give the fallback, which avoids dividing by zero; a
// NaN length fails the comparison and gives it too.
Vec3 normalised(const Vec3& v, const Vec3& fallback) {
    const double l = length(v);
    return l > 1e-12 ? v * (1.0 / l) : fallback;
}

double clamp01(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }  // NaN gives 0

// Rounds to the nearest byte, so 0.5 becomes 128.
std::uint8_t toByte(double v) { return static_cast<std::uint8_t>(std::lround(clamp01(v) * 255.0)); }

std::array<double, 3> toColor(Rgb c) { return {c.r / 255.0, c.g / 255.0, c.b / 255.0}; }

// Because dir has unit length, t is a distance in scene units; mesh hits, box spans and step
// lengths can be compared directly.
struct Ray {
    Vec3 origin;
    Vec3 dir;  // unit length
    Vec3 at(double t) const { return origin + dir * t; }
};

// The parameter range in which the ray is inside the box; false when it misses.
bool clipToBox(const Ray& ray, const Box& box, double& t0, double& t1) {
    // Starts with the whole line and narrows it by each pair of faces. From x = -5 looking along
    // +x, a box from -1 to 1 gives t0 = 4 and t1 = 6. Parts behind the origin have negative t,
    // which the caller has to cut off.
    t0 = -kInfinity;
    t1 = kInfinity;
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double d[3] = {ray.dir.x, ray.dir.y, ray.dir.z};
    const double lo[3] = {box.min.x, box.min.y, box.min.z};
    const double hi[3] = {box.max.x, box.max.y, box.max.z};
    for (int axis = 0; axis < 3; ++axis) {
        if (std::fabs(d[axis]) < 1e-15) {
            // Parallel to this pair of faces: inside the slab or never.
            if (o[axis] < lo[axis] || o[axis] > hi[axis]) return false;
            continue;
        }
        double a = (lo[axis] - o[axis]) / d[axis];
        double b = (hi[axis] - o[axis]) / d[axis];
        // A ray running towards negative coordinates meets the upper face first.
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1) return false;
    }
    return true;
}

struct Triangle {
    Vec3 a, e1, e2;  // first vertex and the two edges from it
    Vec3 normal;     // unit
};

struct MeshVolume {
    Box bounds;
    std::vector<Triangle> triangles;
};

// Nearest hit (t > a small epsilon) of the ray with a triangle, both sides; Moeller-Trumbore.
bool hitTriangle(const Ray& ray, const Triangle& tri, double& t) {
    const Vec3 p = crossProduct(ray.dir, tri.e2);
    const double det = dotProduct(tri.e1, p);
    // The determinant is near zero when the ray runs parallel to the triangle's plane; dividing by
    // it would give meaningless coordinates.
    if (std::fabs(det) < 1e-14) return false;
    const double inv = 1.0 / det;
    const Vec3 s = ray.origin - tri.a;
    // u and v are the hit's weights along e1 and e2. The point lies in the triangle when neither
    // is negative and their sum is at most 1.
    const double u = dotProduct(s, p) * inv;
    if (u < 0.0 || u > 1.0) return false;
    const Vec3 q = crossProduct(s, tri.e1);
    const double v = dotProduct(ray.dir, q) * inv;
    if (v < 0.0 || u + v > 1.0) return false;
    t = dotProduct(tri.e2, q) * inv;
    return t > 1e-9;
}

Box boundsOf(const std::vector<Vec3>& points) {
    // The box starts inside out so that the first point sets both corners; an empty list leaves it
    // that way.
    Box b{{kInfinity, kInfinity, kInfinity}, {-kInfinity, -kInfinity, -kInfinity}};
    for (const Vec3& p : points) {
        b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z)};
        b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z)};
    }
    return b;
}

// One layer as the march sees it: its volume and whether to ask for colours.
struct VolumeLayer {
    // Borrowed from the layer list, so it is good only while shade runs and the list stays
    // unchanged.
    const TextureLayer* layer;
    Box box;
    bool colour;
};

}  // namespace

void Composite::add(double a, const std::array<double, 3>& c) {
    // Only the light that earlier samples let through reaches this one: with alpha 0.5, a sample
    // of opacity 0.5 weighs 0.25 and brings alpha to 0.75. Samples must therefore arrive nearest
    // first.
    const double w = (1.0 - alpha) * a;
    for (int i = 0; i < 3; ++i) color[i] += w * c[i];
    alpha += w;
}

std::array<double, 3> Composite::over(const std::array<double, 3>& behind) const {
    return {color[0] + (1.0 - alpha) * behind[0], color[1] + (1.0 - alpha) * behind[1],
            color[2] + (1.0 - alpha) * behind[2]};
}

double stepAlpha(double opacity, double length, double opacityLength) {
    // Opacity 0.5 over twice the opacityLength absorbs 1 - 0.5^2 = 0.75. The checks take the
    // limits first: nothing is absorbed without opacity or length, and an opacityLength that is
    // not positive counts as opaque instead of being divided by.
    const double o = clamp01(opacity);
    if (o <= 0.0 || !(length > 0.0)) return 0.0;
    if (o >= 1.0) return 1.0;
    if (!(opacityLength > 0.0)) return 1.0;
    return 1.0 - std::pow(1.0 - o, length / opacityLength);
}

std::vector<std::string> Renderer::begin() {
    if (begun_) return {};
    // Set before init, so layers that report errors are not initialised again with the next frame;
    // later calls answer no errors.
    begun_ = true;
    return layers_->init(LWINIT_RENDER);
}

void Renderer::end() {
    if (!begun_) return;
    // The flag makes an explicit end followed by the destructor clean up only once, and lets a
    // later begin start afresh.
    begun_ = false;
    layers_->cleanup();
}

RgbImage Renderer::renderFrame(const Camera& camera, int frame, std::vector<std::string>* messages) {
    // Errors are collected and never stop the frame. The order matters: prepareFrame runs before
    // the layers hear of the new time, and shading comes after both.
    std::vector<std::string> errors = begin();
    if (prepareFrame) {
        auto more = prepareFrame(frame);
        errors.insert(errors.end(), more.begin(), more.end());
    }
    const double time = scene_->timeOfFrame(frame);
    auto more = layers_->newTime(frame, time);
    errors.insert(errors.end(), more.begin(), more.end());
    if (messages) messages->insert(messages->end(), errors.begin(), errors.end());
    return shade(camera, time);
}

std::string Renderer::renderFrameToPng(const Camera& camera, int frame, const std::string& path) {
    std::vector<std::string> errors;
    const RgbImage image = renderFrame(camera, frame, &errors);
    std::string out;
    for (const auto& e : errors) out += (out.empty() ? "" : "\n") + e;
    // The picture is written even when the frame reported errors, so a non-empty answer does not
    // mean that there is no file.
    const std::string written = writePng(path, image);
    if (!written.empty()) out += (out.empty() ? "" : "\n") + written;
    return out;
}

RgbImage Renderer::shade(const Camera& camera, double time) {
    stats_ = RenderStats{};
    stopped_ = false;
    const int width = std::max(camera.width, 0);
    const int height = std::max(camera.height, 0);
    RgbImage image(width, height, settings.background);
    if (image.empty()) return image;

    // The volumes: each layer's box, or its object's mesh bounds now.
    std::vector<VolumeLayer> volumes;
    double longestDiagonal = 0.0;
    for (const auto& layer : layers_->layers()) {
        Box box;
        // An explicit volume wins over the mesh bounds; a layer with neither is left out.
        if (layer->volume) box = *layer->volume;
        else if (layer->object && layer->object->mesh && !layer->object->mesh->points.empty())
            box = boundsOf(layer->object->frozenPoints(time));
        else continue;
        if (!box.valid()) continue;
        // Settled once per picture, so the march need not ask for every sample.
        const bool colour = settings.colour && layer->answersColor();
        volumes.push_back({layer.get(), box, colour});
        longestDiagonal = std::max(longestDiagonal, length(box.max - box.min));
    }

    // The other meshes, in world space at this time.
    std::vector<MeshVolume> meshes;
    if (settings.meshes != MeshShading::None) {
        for (const auto& item : scene_->items()) {
            // Textured objects are left out here, since their surface would otherwise hide the gas
            // inside them.
            if (item->type != ItemType::Object || !item->mesh || layers_->isTextured(*item)) continue;
            const std::vector<Vec3> world = item->frozenPoints(time);
            MeshVolume m;
            for (const Polygon& poly : item->mesh->polygons) {
                if (poly.type != PolygonType::Face && poly.type != PolygonType::Patch) continue;
                if (poly.vertices.size() < 3) continue;
                bool inRange = true;
                // A polygon naming a point that does not exist is dropped whole, because the
                // lookups below are unchecked.
                for (int v : poly.vertices) inRange = inRange && v >= 0 && static_cast<std::size_t>(v) < world.size();
                if (!inRange) continue;
                const Vec3& a = world[poly.vertices[0]];
                // Splits the polygon into a fan around its first vertex: five vertices give
                // (0,1,2), (0,2,3) and (0,3,4).
                for (std::size_t i = 1; i + 1 < poly.vertices.size(); ++i) {
                    const Vec3& b = world[poly.vertices[i]];
                    const Vec3& c = world[poly.vertices[i + 1]];
                    const Vec3 n = crossProduct(b - a, c - a);
                    if (length(n) < 1e-14) continue;
                    m.triangles.push_back({a, b - a, c - a, normalised(n, {0, 1, 0})});
                }
            }
            if (m.triangles.empty()) continue;
            m.bounds = boundsOf(world);
            meshes.push_back(std::move(m));
        }
    }

    // At least 1, because step lengths are divided by it.
    const int maxSamples = std::max(settings.maxSamples, 1);
    const double baseStep = settings.stepLength > 0.0 ? settings.stepLength : longestDiagonal / maxSamples;
    const std::array<double, 3> background = toColor(settings.background);
    const std::array<double, 3> meshColor = toColor(settings.meshColor);

    // The camera's frame: forward, right (left-handed: up x forward), true up.
    const Vec3 forward = normalised(camera.lookAt - camera.position, {0, 0, 1});
    // When up is parallel to the view direction the cross product vanishes, so the z axis stands
    // in for up, and finally the x axis is taken as right. Looking straight down with y up thus
    // still gives +x on the right.
    Vec3 right = crossProduct(camera.up, forward);
    if (length(right) < 1e-12) right = crossProduct(Vec3{0, 0, 1}, forward);
    if (length(right) < 1e-12) right = Vec3{1, 0, 0};
    right = normalised(right, {1, 0, 0});
    const Vec3 trueUp = crossProduct(forward, right);
    // Dividing by 360 instead of 180 gives half the angle in radians: 45 degrees yields tan 22.5 =
    // 0.414. The clamp keeps the tangent finite and above zero.
    const double tanHalf = std::tan(std::clamp(camera.fovDegrees, 0.1, 179.0) * kPi / 360.0);
    const double aspect = static_cast<double>(width) / height;

    // One entry per volume at the same index, allocated once and overwritten for each ray.
    std::vector<std::pair<double, double>> spans(volumes.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            ++stats_.rays;
            // Maps the pixel's centre to -1..1 across the picture: x = 0 of 256 gives about
            // -0.996. The vertical formula is reversed because row 0 is the top.
            const double u = (2.0 * (x + 0.5) / width - 1.0) * tanHalf * aspect;
            const double v = (1.0 - 2.0 * (y + 0.5) / height) * tanHalf;
            const Ray ray{camera.position, normalised(forward + right * u + trueUp * v, forward)};

            // What lies behind the gas: the nearest mesh, or the background.
            double tHit = kInfinity;
            const Triangle* hit = nullptr;
            for (const MeshVolume& m : meshes) {
                double b0, b1;
                // Spares the triangle tests when the mesh's box is missed, lies behind the camera
                // or begins beyond the nearest hit so far.
                if (!clipToBox(ray, m.bounds, b0, b1) || b1 < 0.0 || b0 > tHit) continue;
                for (const Triangle& tri : m.triangles) {
                    double t;
                    if (hitTriangle(ray, tri, t) && t < tHit) {
                        tHit = t;
                        hit = &tri;
                    }
                }
            }
            std::array<double, 3> behind = background;
            if (hit) {
                // Runs from 0.3 edge-on to 1 face-on; at 60 degrees it is 0.3 + 0.7 * 0.5 = 0.65.
                // The absolute value lights both sides alike.
                const double facing =
                    settings.meshes == MeshShading::Flat ? 0.3 + 0.7 * std::fabs(dotProduct(hit->normal, ray.dir)) : 1.0;
                behind = {meshColor[0] * facing, meshColor[1] * facing, meshColor[2] * facing};
            }

            // The ray's way through the volumes, in front of the mesh.
            double tMin = kInfinity, tMax = -kInfinity;
            for (std::size_t i = 0; i < volumes.size(); ++i) {
                double t0, t1;
                // A span with its start after its end stays empty through the two clamps below,
                // and no sample can fall into it.
                if (!clipToBox(ray, volumes[i].box, t0, t1)) t0 = 1.0, t1 = 0.0;  // empty
                t0 = std::max(t0, 0.0);
                t1 = std::min(t1, tHit);
                spans[i] = {t0, t1};
                if (t0 <= t1) {
                    tMin = std::min(tMin, t0);
                    tMax = std::max(tMax, t1);
                }
            }

            Composite gas;
            if (tMin < tMax) {
                ++stats_.raysInVolume;
                double step = baseStep > 0.0 ? baseStep : (tMax - tMin) / maxSamples;
                long steps = static_cast<long>(std::ceil((tMax - tMin) / step));
                // The step is stretched to cover the whole way: a length of 10 at step 0.1 would
                // need 100 samples, so with a limit of 64 it becomes 0.15625.
                if (steps > maxSamples) {
                    steps = maxSamples;
                    step = (tMax - tMin) / maxSamples;
                }
                for (long i = 0; i < steps; ++i) {
                    const double a = tMin + i * step;
                    // The last step is cut at the end of the way, so that its absorption counts
                    // only the length really crossed.
                    const double b = std::min(a + step, tMax);
                    const double mid = 0.5 * (a + b);
                    const Vec3 p = ray.at(mid);
                    double transmitted = 1.0;
                    std::array<double, 3> colourSum{0.0, 0.0, 0.0};
                    double weight = 0.0;
                    for (std::size_t k = 0; k < volumes.size(); ++k) {
                        // tMin to tMax spans all volumes together, so a step may fall into a gap
                        // between them or into only some of them.
                        if (mid < spans[k].first || mid > spans[k].second) continue;
                        const VolumeLayer& vol = volumes[k];
                        LWTextureAccess access{};
                        access.wPos[0] = p.x;
                        access.wPos[1] = p.y;
                        access.wPos[2] = p.z;
                        access.flags = 0;
                        for (int c = 0; c < 3; ++c) access.txColor[c] = vol.layer->color[c];
                        ++stats_.opacityEvaluations;
                        const double sa = stepAlpha(vol.layer->evaluate(access), b - a, settings.opacityLength);
                        if (sa <= 0.0) continue;
                        std::array<double, 3> c = vol.layer->color;
                        if (vol.colour) {
                            // A second evaluation, made only where the gas absorbs something, asks
                            // for colour; its return value is not used. The colour is preset again
                            // so that nothing the first call may have left there carries over.
                            access.flags = LWTXTRA_COLOR;
                            for (int j = 0; j < 3; ++j) access.txColor[j] = vol.layer->color[j];
                            access.txColor[3] = 0.0;
                            ++stats_.colorEvaluations;
                            vol.layer->evaluate(access);
                            c = {clamp01(access.txColor[0]), clamp01(access.txColor[1]), clamp01(access.txColor[2])};
                        }
                        // Layers that overlap in a step let through the product of their shares:
                        // two at 0.5 leave 0.25, so the step absorbs 0.75. The colour is their
                        // mean weighted by absorption, so the layers' order does not decide which
                        // one is in front.
                        transmitted *= 1.0 - sa;
                        for (int j = 0; j < 3; ++j) colourSum[j] += sa * c[j];
                        weight += sa;
                    }
                    if (weight > 0.0) {
                        gas.add(1.0 - transmitted, {colourSum[0] / weight, colourSum[1] / weight, colourSum[2] / weight});
                        if (gas.alpha >= settings.opaqueAlpha) {
                            ++stats_.terminatedEarly;
                            break;
                        }
                    }
                }
            }
            const std::array<double, 3> out = gas.over(behind);
            image.set(x, y, {toByte(out[0]), toByte(out[1]), toByte(out[2])});
        }
        // The callback is asked after the last row too, so answering false there marks a fully
        // shaded picture as stopped.
        if (afterRow && !afterRow(y + 1, height)) {
            stopped_ = true;
            break;
        }
    }
    return image;
}

}  // namespace veltra::host
