#include "host/services/file_faults.h"

#include "host/services/output_file.h"

#include <unistd.h>

#include <array>
#include <cerrno>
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

std::string folderWriteFault(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path wanted = fs::absolute(folder, ec);
    if (ec) return "cannot be found: " + ec.message();
    for (fs::path at = wanted;; at = at.parent_path()) {
        const fs::file_status status = fs::status(at, ec);
        if (fs::exists(status)) {
            const std::string which = at == wanted ? std::string() : at.string() + " ";
            if (!fs::is_directory(status)) return which + "is a file, not a folder";
            if (::access(at.c_str(), W_OK | X_OK) != 0)
                return which + "cannot be written: " + std::generic_category().message(errno);
            return {};
        }
        if (at == at.parent_path()) return {};
    }
}

}  // namespace veltra::host
