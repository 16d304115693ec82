#include "host/services/file_faults.h"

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
                           const std::function<std::string(const std::filesystem::path& temporary)>& write,
                           const std::string& suffix) {
    namespace fs = std::filesystem;
    const fs::path temp = file.string() + suffix;
    std::error_code ec;
    fs::remove(temp, ec);
    std::string fault = write(temp);
    if (fault.empty() && !fs::exists(temp, ec)) fault = "nothing was written to " + file.string();
    if (fault.empty()) {
        if (fileCallFails(FileCall::rename)) ec = std::make_error_code(std::errc::read_only_file_system);
        else fs::rename(temp, file, ec);
        if (ec) fault = "cannot write " + file.string() + ": " + ec.message();
    }
    if (!fault.empty()) fs::remove(temp, ec);
    // The user knows the file by its own name.
    const std::string named = temp.string();
    for (std::size_t at = fault.find(named); at != std::string::npos; at = fault.find(named, at))
        fault.replace(at, named.size(), file.string());
    return fault;
}

}  // namespace veltra::host
