#pragma once
// Small helpers shared by the test programs of every folder.

#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/math.h"
#include "core/vector3.h"
#include "sim/particle_store.h"

namespace veltra::testing {

// The temporary files of `file` left beside it: the host writes every output under
// "<name>.<12 hex digits>.part" in the same folder (host/services/output_file.h).
inline std::vector<std::filesystem::path> temporariesOf(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> left;
    std::error_code ec;
    const std::string name = file.filename().string() + ".";
    for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.size() != name.size() + 12 + 5 || entry.compare(0, name.size(), name) != 0 || !entry.ends_with(".part"))
            continue;
        bool hex = true;
        for (std::size_t i = name.size(); i < name.size() + 12; ++i)
            hex = hex && std::isxdigit(static_cast<unsigned char>(entry[i]));
        if (hex) left.push_back(it->path());
    }
    return left;
}

// Each component of `got` within `tolerance` of `want`'s, reported component by component.
// Works for the module's Vector3 and the stand-in host's Vec3 alike.
template <class V>
void expectNear(const V& got, const V& want, double tolerance = 1e-12, const char* what = "") {
    EXPECT_NEAR(got.x, want.x, tolerance) << what << " x";
    EXPECT_NEAR(got.y, want.y, tolerance) << what << " y";
    EXPECT_NEAR(got.z, want.z, tolerance) << what << " z";
}

// What a test particle carries besides its position; the defaults are a particle alive at
// age 0 of a 50-frame life, at rest, black and fully opaque.
struct ParticleSpec {
    Vector3 velocity{};
    std::int32_t age = 0;
    std::int32_t lifeSpan = 50;
    std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};  // red, green, blue, opacity
};

inline Particle particleAt(const Vector3& position, const ParticleSpec& spec = {}) {
    Particle p;
    p.position = position;
    p.velocity = spec.velocity;
    p.age = spec.age;
    p.lifeSpan = spec.lifeSpan;
    p.color = spec.color;
    return p;
}

// Runs `work` on a thread of its own whose stack is only `stackBytes` long and answers whether
// it came back. Releasing a chain of a million records recursively needs tens of megabytes of
// stack, so on this stack it crashes the test program for certain; an iterative release fits.
inline bool finishesOnASmallStack(const std::function<void()>& work, std::size_t stackBytes = 256 * 1024) {
    struct Job {
        const std::function<void()>* work;
        bool finished = false;
    } job{&work};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            Job* j = static_cast<Job*>(data);
            (*j->work)();
            j->finished = true;
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) return false;
    pthread_join(thread, nullptr);
    return job.finished;
}

// The standard library's mt19937 loaded with the state that the 1998 Mersenne Twister's
// seeding (the linear congruential fill with multiplier 69069) gives for `seed`: it shares the
// recurrence and the tempering with the module's generator, so it yields the same words from
// code of its own.
inline std::mt19937 referenceTwister(std::uint32_t seed) {
    std::ostringstream state;
    std::uint32_t s = seed;
    for (int i = 0; i < 624; ++i) {
        std::uint32_t word = s & 0xffff0000u;
        s = 69069u * s + 1u;
        word |= s >> 16;
        s = 69069u * s + 1u;
        state << word << ' ';
    }
    state << 624;  // libstdc++'s position: regenerate before the next output
    std::mt19937 engine;
    std::istringstream in(state.str());
    in >> engine;
    EXPECT_TRUE(in) << "state not accepted";
    return engine;
}

// GLIBC_TUNABLES settings that make this machine's C library take other code paths (its math
// functions pick an implementation by CPU feature at start-up: with FMA and AVX2, with AVX
// only, or plain SSE2), each giving other last bits. The module must compute the same
// results under every one: it takes none of those functions from the library.
inline const std::vector<std::string> kCLibraryPathTunables = {
    "glibc.cpu.hwcaps=-FMA",
    "glibc.cpu.hwcaps=-AVX2,-FMA",
    "glibc.cpu.hwcaps=-AVX,-AVX2,-FMA",
};

// The lane sets (math::LaneSet) this CPU runs, the baseline first: every one must give the
// module's results to the last bit.
inline std::vector<math::LaneSet> laneSetsHere() {
    std::vector<math::LaneSet> sets;
    for (math::LaneSet set : {math::LaneSet::baseline, math::LaneSet::avx512}) {
        if (math::laneSetRuns(set)) sets.push_back(set);
    }
    return sets;
}

// Runs `f` once under each lane set this CPU runs (its lane calls taking that set), then
// goes back to the set the module chose.
inline void forEachLaneSet(const std::function<void(math::LaneSet)>& f) {
    const math::LaneSet chosen = math::laneSet();
    for (math::LaneSet set : laneSetsHere()) {
        math::useLaneSet(set);
        SCOPED_TRACE(std::string("lane set ") + math::laneSetName(set));
        f(set);
    }
    math::useLaneSet(chosen);
}

}  // namespace veltra::testing
