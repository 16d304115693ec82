// Collision at scale: 10,000 particles against one collision object of 50,000 triangles (a
// bumpy ground, 125 × 200 quads split in two), static and moving. Every particle lies inside
// the mesh's bounding box, so the box rejection lets every test through to the polygons: the
// case of smoke rolling over an obstacle, where the tests cost particles × polygons.
//
// One frame is what the evaluate callback and the motion do with the meshes: the meshes marked
// out of date and refreshed (a moving mesh is rebuilt from the host's frozen mesh), then per
// particle the call pattern of the motion: collideInPlace from the origin, one collideAlongPath
// after a bounce, the move by the particle's velocity, one collideAlongPath along the move.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "host/scene/primitives.h"
#include "sim/collision_response.h"

namespace veltra::bench {
namespace {

constexpr int kQuadsX = 125;
constexpr int kQuadsZ = 200;
constexpr double kSize = 10.0;
constexpr std::int32_t kParticles = 10000;
// The floors scan every polygon for every particle too; they are timed over the first
// kFloorSample particles and scaled to the whole array (their cost is the same per particle).
constexpr std::int32_t kFloorSample = 1000;

double groundHeight(double x, double z) { return 0.3 * std::sin(x) * std::cos(z); }

// The bumpy ground, every quad of the grid split along its first diagonal into two triangles
// wound as the quad (normals up).
host::Mesh triangulatedGround() {
    host::Mesh grid = host::makePlane(kSize, kSize, kQuadsX, kQuadsZ);
    host::Mesh mesh;
    mesh.points = grid.points;
    for (host::Vec3& p : mesh.points) p.y = groundHeight(p.x, p.z);
    for (const host::Polygon& quad : grid.polygons) {
        const std::vector<int>& v = quad.vertices;
        mesh.polygons.push_back({host::PolygonType::Face, {v[0], v[1], v[2]}});
        mesh.polygons.push_back({host::PolygonType::Face, {v[0], v[2], v[3]}});
    }
    return mesh;
}

// Particles resting above the ground within 0.6 of it, falling by up to 0.1 per frame, so a
// share of them crosses the ground in each frame.
std::vector<Particle> fallingParticles() {
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> across(-0.49 * kSize, 0.49 * kSize);
    std::uniform_real_distribution<double> above(0.01, 0.6);
    std::uniform_real_distribution<double> drift(-0.02, 0.02);
    std::uniform_real_distribution<double> fall(-0.1, -0.01);
    std::vector<Particle> particles(kParticles);
    std::int32_t id = 0;
    for (Particle& p : particles) {
        const double x = across(random);
        const double z = across(random);
        p.position = {x, groundHeight(x, z) + above(random), z};
        p.velocity = {drift(random), fall(random), drift(random)};
        p.lifeSpan = 70;
        p.age = 10;
        p.id = id++;
    }
    return particles;
}

// The motion's collision calls for one particle (its forces replaced by its last velocity).
int collideAndMove(Particle& p) {
    int bounces = 0;
    Vector3 prev;
    if (collideInPlace(p, prev) == kCollisionResponseBounced) {
        ++bounces;
        bounces += collideAlongPath(p, prev);
    }
    if (!p.killed) {
        prev = p.position;
        p.position = p.position + p.velocity;
    }
    bounces += collideAlongPath(p, prev);
    return bounces;
}

// The floor: the signed distances of both ends of the particle's path from every polygon's
// plane, the least a test that visits every polygon must do. Seconds for `count` particles.
double planeFloor(const CollisionMesh& mesh, const std::vector<Particle>& particles, std::int32_t count) {
    return secondsOf([&] {
        std::int64_t crossings = 0;
        for (std::int32_t i = 0; i < count; ++i) {
            const Particle& p = particles[static_cast<std::size_t>(i)];
            const Vector3 from = p.position;
            const Vector3 to = p.position + p.velocity;
            for (std::int32_t k = 0; k < mesh.polygonCount; ++k) {
                const MeshPolygon& polygon = mesh.polygons[k];
                const Vector3& n = polygon.normal;
                const Vector3& q = polygon.vertices[0];
                const double a = dot(n, from) - dot(n, q);
                const double b = dot(n, to) - dot(n, q);
                if (a > 0.0 && b < 0.0) ++crossings;
            }
        }
        benchmark::DoNotOptimize(crossings);
    });
}

// The least a rebuild must do: every point of the item's frozen mesh read through the host's
// mesh interface into a plain array, from a freshly fetched mesh (as a refresh fetches one).
double pointCopyFloor(LWItemID item) {
    struct Copy {
        LWMeshInfoID info;
        std::vector<Vector3> points;
    };
    return secondsOf([&] {
        const LWObjectFuncs* objects = hostServices.objectFuncs;
        Copy copy{objects->meshInfo(item, 1), {}};
        if (!copy.info) return;
        copy.points.reserve(static_cast<std::size_t>(copy.info->numPoints(copy.info)));
        copy.info->scanPoints(
            copy.info,
            [](void* data, LWPntID point) {
                Copy& c = *static_cast<Copy*>(data);
                float p[3];
                c.info->pntOtherPos(c.info, point, p);
                c.points.push_back({p[0], p[1], p[2]});
                return 0;
            },
            &copy);
        benchmark::DoNotOptimize(copy.points.data());
        copy.info->destroy(copy.info);
    });
}

// How the mesh is tested: through its polygon index, or with the index dropped after every
// refresh so that the tests fall back to the plain scan of every polygon (the code before the
// index, kept as the reference).
enum class Search { indexed, plain };

// Time per frame of the collisions of all particles against the mesh; static (built once,
// swept never) or moving (rising 0.01 per frame: rebuilt every frame and swept over every
// particle). Without the index the moving mesh's sweep costs far more per particle than a path
// test, so its collisions are timed over the first `measured` particles and scaled to the
// 10,000 (the cost per particle does not depend on the others); the rebuild is timed whole.
//
// Figures: ms_per_frame (rebuild + collisions) against the brute-force floor; collide_ms (the
// collisions alone, scaled) with x_floor_collide; refresh_ms against floor_refresh_ms, the
// point copy, with x_floor_refresh.
void BM_Collision(benchmark::State& state, bool moving, std::int32_t measured, Search search) {
    BenchHost host;
    host::Item& ground = host.addObject("Ground", triangulatedGround());
    if (moving) {
        ground.motion.position.setKey(0.0, {0.0, 0.0, 0.0});
        ground.motion.position.setKey(1000.0 / host.scene.fps, {0.0, 10.0, 0.0});
    }
    auto owned = std::make_unique<CollisionMesh>();
    owned->itemId = host::Scene::idOf(ground);
    owned->staticObject = moving ? 0 : 1;
    CollisionMesh& mesh = *insertCollisionMesh(std::move(owned));
    refreshAll(hostServices.objectFuncs);  // the first build, before the frames measured

    const std::vector<Particle> initial = fallingParticles();
    const double scale = static_cast<double>(kParticles) / measured;
    std::vector<Particle> particles;
    FloorTiming frame;
    double refreshSeconds = 0.0;
    double collideSeconds = 0.0;
    double copySeconds = 0.0;
    double bounces = 0.0;
    double killed = 0.0;
    std::int32_t f = 0;
    for (auto _ : state) {
        state.PauseTiming();
        particles.assign(initial.begin(), initial.begin() + measured);
        host.scene.setFrame(++f);
        state.ResumeTiming();

        const double rebuild = secondsOf([&] {
            collisionMeshesCurrent = 0;
            refreshAll(hostServices.objectFuncs);
        });
        if (search == Search::plain) {
            mesh.index.clear();
            mesh.prepareSweepFrames();  // as the frame step does before its particles, untimed
        }
        const double pass = secondsOf([&] {
            for (Particle& p : particles) bounces += collideAndMove(p);
        });
        refreshSeconds += rebuild;
        collideSeconds += pass * scale;
        frame.measured += rebuild + pass * scale;

        state.PauseTiming();
        for (const Particle& p : particles) killed += p.killed;
        frame.floor += planeFloor(mesh, initial, kFloorSample) * (static_cast<double>(kParticles) / kFloorSample);
        copySeconds += pointCopyFloor(mesh.itemId);
        ++frame.iterations;
        state.ResumeTiming();
    }
    const double n = static_cast<double>(frame.iterations);
    frame.report(state, "ms_per_frame", 1e3);
    state.counters["collide_ms"] = collideSeconds / n * 1e3;
    state.counters["x_floor_collide"] = frame.floor > 0.0 ? collideSeconds / frame.floor : 0.0;
    state.counters["refresh_ms"] = refreshSeconds / n * 1e3;
    state.counters["floor_refresh_ms"] = copySeconds / n * 1e3;
    state.counters["x_floor_refresh"] = copySeconds > 0.0 ? refreshSeconds / copySeconds : 0.0;
    state.counters["particles"] = kParticles;
    state.counters["particles_timed"] = measured;
    state.counters["triangles"] = mesh.polygonCount;
    state.counters["always_visited"] = static_cast<double>(mesh.index.alwaysVisitedCount());
    state.counters["bounces"] = bounces / n * scale;
    state.counters["killed"] = killed / n * scale;
}
BENCHMARK_CAPTURE(BM_Collision, static, false, kParticles, Search::indexed)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Collision, moving, true, kParticles, Search::indexed)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Collision, static_plain, false, kParticles, Search::plain)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Collision, moving_plain, true, 200, Search::plain)->Unit(benchmark::kMillisecond)->Iterations(1);

// The moving mesh's rebuild alone, frame after frame: the refresh (host scans, the copy of
// every polygon, the bounding box, the index refitted) against the point copy.
void BM_MovingRebuild(benchmark::State& state) {
    BenchHost host;
    host::Item& ground = host.addObject("Ground", triangulatedGround());
    ground.motion.position.setKey(0.0, {0.0, 0.0, 0.0});
    ground.motion.position.setKey(1000.0 / host.scene.fps, {0.0, 10.0, 0.0});
    auto owned = std::make_unique<CollisionMesh>();
    owned->itemId = host::Scene::idOf(ground);
    owned->staticObject = 0;
    CollisionMesh& mesh = *insertCollisionMesh(std::move(owned));
    refreshAll(hostServices.objectFuncs);
    FloorTiming t;
    std::int32_t f = 0;
    for (auto _ : state) {
        host.scene.setFrame(++f);
        t.measured += secondsOf([&] {
            collisionMeshesCurrent = 0;
            refreshAll(hostServices.objectFuncs);
        });
        host.scene.setFrame(++f);  // the floor reads a frame no one has read yet, as the refresh did
        collisionMeshesCurrent = 0;
        refreshAll(hostServices.objectFuncs);  // (keeps the builds one frame apart)
        t.floor += pointCopyFloor(mesh.itemId);
        ++t.iterations;
    }
    t.report(state, "ms_per_rebuild", 1e3);
    state.counters["points"] = static_cast<double>(ground.mesh->points.size());
    state.counters["triangles"] = mesh.polygonCount;
}
BENCHMARK(BM_MovingRebuild)->Unit(benchmark::kMillisecond)->Iterations(20);

// The moving mesh with every particle timed: about four minutes per frame here, so only on
// request (--all-particles).
void registerMovingWhole() {
    benchmark::RegisterBenchmark("BM_Collision/moving_plain_all_particles",
                                 [](benchmark::State& state) { BM_Collision(state, true, kParticles, Search::plain); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

}  // namespace
}  // namespace veltra::bench

// Google Benchmark's own main, with one flag of ours taken out first.
int main(int argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--all-particles") {
            veltra::bench::registerMovingWhole();
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
