#include "host/services/file_faults.h"

#include "host/services/output_file.h"

#include <array>
#include <cstddef>
#include <system_error>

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

std::string writeFileWhole(const std::filesystem::path& file,
                           const std::function<std::string(const std::filesystem::path& temporary)>& write) {
    OutputFile out(file);
    if (!out.ok()) return out.keep();
    out.release();
    const std::string temp = out.temporary().string();
    std::string fault = write(out.temporary());
    if (fault.empty() && out.untouched()) fault = "nothing was written to " + file.string();
    if (fault.empty()) fault = out.keep();
    // The user knows the file by its own name.
    for (std::size_t at = fault.find(temp); at != std::string::npos; at = fault.find(temp, at))
        fault.replace(at, temp.size(), file.string());
    return fault;  // a fault leaves nothing under the temporary name (OutputFile's destructor)
}

}  // namespace veltra::host
