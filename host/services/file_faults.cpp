#include "host/services/file_faults.h"

#include <array>
#include <cstddef>

namespace veltra::host {

namespace {

// One process's plan; the host's outputs are written from one thread at a time.
struct Plan {
    FileCall call = FileCall::write;
    long long nth = 0;  // 0: nothing fails
    std::array<long long, 3> counts{};
};

Plan gPlan;

std::size_t slot(FileCall call) { return static_cast<std::size_t>(call); }

}  // namespace

void failFileCallForTests(FileCall call, long long nth) {
    gPlan.call = call;
    gPlan.nth = nth;
    gPlan.counts = {};
}

long long fileCallsForTests(FileCall call) { return gPlan.counts[slot(call)]; }

bool fileCallFails(FileCall call) {
    const long long n = ++gPlan.counts[slot(call)];
    return gPlan.nth > 0 && call == gPlan.call && n == gPlan.nth;
}

}  // namespace veltra::host
