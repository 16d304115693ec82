// The estimate of what a run's frames will keep, and the memory the system can give, for the
// check a run makes before computing its frames (memory_check.h).

#include "tools/run/memory_check.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "host/panels/panels.h"
#include "host/panels/standin_host.h"
#include "host/services/driver.h"
#include "host/services/envelopes.h"

namespace veltra::tools {
namespace {

// About the memory of one particle in one frame: the module's particle record with its share of
// the frame's block (measured: 860 MB for 5.4 million records).
constexpr std::uint64_t kParticleRecordBytes = 160;

}  // namespace

MemoryEstimate estimateMemory(const std::vector<host::SceneServer>& servers, host::Driver& driver,
                              host::StandinHost& standin, const host::Scene& scene, const Plan& plan) {
    MemoryEstimate m;
    const int first = scene.previewStart, last = plan.frames.last;
    for (const host::SceneServer& s : servers) {
        if (!s.attached || s.name != "VeltraGenerator") continue;
        const host::InterfaceResult ui = driver.openInterface(*s.item, s.index);
        host::Panel* panel = ui.result.ok ? standin.panels.panel(ui.panel) : nullptr;
        if (!panel) continue;
        double births = 0.0, life = 0.0, spread = 0.0;
        try {
            host::Envelope* rate = standin.services.envelope(panel->read("Birth Rate").envelope);
            host::Envelope* span = standin.services.envelope(panel->read("Particle/Life Span").envelope);
            spread = std::max(0.0, panel->read("Life Span variations").number[0]);
            for (int f = first; f <= last && rate && span; ++f) {
                double v[3] = {0, 0, 0};
                rate->value(scene.timeOfFrame(f), v);
                births = std::max(births, v[0]);
                span->value(scene.timeOfFrame(f), v);
                life = std::max(life, v[0]);
            }
        } catch (const host::PanelError&) {
        }
        if (standin.panels.panel(ui.panel)) standin.panels.destroy(ui.panel);
        // The module's own limits bound both.
        births = std::min(std::max(births, 0.0), 1e6);
        const double lives = std::min(std::max(life, 0.0), 1e6) * (1.0 + spread) + 1.0;
        double records = 0.0;
        for (int f = first; f <= last; ++f) records += births * std::min(static_cast<double>(f - first + 1), lives);
        m.bytes += static_cast<std::uint64_t>(records * kParticleRecordBytes);
        if (!m.why.empty()) m.why += "; ";
        m.why += s.item->name + ": " + std::to_string(static_cast<long long>(births)) + " a frame living up to " +
                 std::to_string(static_cast<long long>(lives)) + " frames, over " + std::to_string(last - first + 1) +
                 " frames";
    }
    return m;
}

std::uint64_t availableMemory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    while (in >> key >> kb >> unit)
        if (key == "MemAvailable:") return kb * 1024;
    return 0;
}

std::string byteText(std::uint64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
    return buf;
}

}  // namespace veltra::tools
