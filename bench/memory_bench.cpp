// Memory of the frame cache: 300 computed frames of about 20,000 particles each (one emitter,
// birth rate 286, life span 70 without variation: 20,020 live particles once the first 70
// frames have passed; no vortices). Every frame stays cached, so the cache grows by one
// frame's particles per frame step.
//
// Bytes are counted by the allocator (mallinfo2: bytes in use, heap and mapped) around the
// frames cached; the peak resident memory is the process's (getrusage). This program runs
// nothing else, so that peak is the cache's own plus the program's start-up.
//
// The floor is the particle's state packed without padding or virtual table: the bytes a
// particle needs. The particle-movement file stores 28 bytes of it (id, position, age, life
// span, opacity).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "bench/bench_host.h"
#include "host/scene/primitives.h"
#include "sim/frame_step.h"

namespace veltra::bench {
namespace {

constexpr std::int32_t kFrames = 300;
constexpr std::int32_t kBirthRate = 286;
constexpr std::int32_t kLifeSpan = 70;

// Bytes the allocator has handed out and not taken back.
double allocatedBytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

// Peak resident memory of the process so far, MB (10^6 bytes).
double peakResidentMB() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;  // ru_maxrss is in KiB
}

// Current resident memory, MB (10^6 bytes).
double residentMB() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * 4096.0 / 1e6;
}

// Every field of a particle, packed: what its state needs.
constexpr double packedParticleBytes() {
    return sizeof(Vector3) * 4        // inherited velocity, normal, velocity, position
           + 4 * sizeof(std::uint8_t)  // colour bytes
           + 4 * sizeof(float)         // colour
           + 2 * sizeof(std::uint8_t)  // killed, mirrored
           + 3 * sizeof(std::int32_t); // id, age, life span
}

// The frame step's cache of 300 steady frames: bytes per cached particle and the peak
// resident memory, against the packed particle.
void BM_FrameCache(benchmark::State& state) {
    double bytesPerParticle = 0.0;
    double cachedParticles = 0.0;
    double cacheMB = 0.0;
    double peakMB = 0.0;
    double residentAfterMB = 0.0;
    const double startPeakMB = peakResidentMB();
    for (auto _ : state) {
        BenchHost host;
        host::Item& item = host.addObject("Emitter", host::makePlane(2.0, 2.0, 20, 20));
        ObjectInstance& e = host.emitterOn(item);
        e.birthRate = kBirthRate;
        e.lifeSpan = kLifeSpan;
        e.lifeSpanVariation = 0.0;
        e.vortexProbability = 0.0;
        moduleSettings.firstEmitterItem = e.itemId;
        FrameNode& head = startChain(0);
        FrameNode* node = step(head, e);
        // Up to the steady count; those frames are dropped so that the 300 measured are full.
        FrameNode* owner = node;
        for (std::int32_t f = 0; f < kLifeSpan; ++f) {
            owner = node;
            node = step(*node, e);
        }
        dropFramesBefore(head, *owner);  // `node` stays, now the head's next
        const double before = allocatedBytes();

        double particles = 0.0;
        for (std::int32_t f = 0; f < kFrames; ++f) {
            node = step(*node, e);
            particles += countOf(node->blocks.get(), e.itemId);
        }
        const double after = allocatedBytes();
        cachedParticles = particles;
        cacheMB = (after - before) / 1e6;
        bytesPerParticle = (after - before) / particles;
        peakMB = peakResidentMB();
        residentAfterMB = residentMB();
    }
    state.counters["frames"] = kFrames;
    state.counters["particles_per_frame"] = cachedParticles / kFrames;
    state.counters["cache_MB"] = cacheMB;
    state.counters["bytes_per_particle"] = bytesPerParticle;
    state.counters["sizeof_Particle"] = sizeof(Particle);
    state.counters["floor_bytes_per_particle"] = packedParticleBytes();
    state.counters["x_floor"] = bytesPerParticle / packedParticleBytes();
    state.counters["peak_rss_MB"] = peakMB;
    state.counters["start_peak_rss_MB"] = startPeakMB;
    state.counters["rss_MB"] = residentAfterMB;
}
BENCHMARK(BM_FrameCache)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace veltra::bench

BENCHMARK_MAIN();
