// "LWLMonFuncs": progress windows, recorded, drawn as a bar and cancelled on request.

#include "host/services/service_tables.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace veltra::host {

struct MonitorTable {
    static MonitorRecord* monitor(LWLMonID id) {
        if (!activeHost() || !id) return nullptr;
        auto it = activeHost()->monitorsLive_.find(id);
        return it == activeHost()->monitorsLive_.end() ? nullptr : &activeHost()->monitorLog_[it->second->record];
    }
    static void drawBar(const MonitorRecord& r, bool finished, bool now = true) {
        std::FILE* out = activeHost()->progressStream_;
        if (!out && !activeHost()->progressListener_) return;
        const auto clock = std::chrono::steady_clock::now();
        if (!now && !finished && clock - activeHost()->lastBar_ < std::chrono::milliseconds(100)) return;
        activeHost()->lastBar_ = clock;
        if (activeHost()->progressListener_) activeHost()->progressListener_(r, finished);
        if (!out) return;
        const unsigned total = r.total ? r.total : 1;
        const unsigned filled = std::min(30u, r.progress * 30u / total);
        std::fprintf(out, "\r%s [%.*s%*s] %u/%u %s\033[K", r.title.c_str(), static_cast<int>(filled),
                     "##############################", static_cast<int>(30 - filled), "", std::min(r.progress, r.total),
                     r.total, r.text.c_str());
        if (finished) std::fputc('\n', out);
        std::fflush(out);
    }
    static LWLMonID lmCreate() {
        if (!activeHost()) return nullptr;
        auto m = std::make_unique<Services::Monitor>();
        m->record = activeHost()->monitorLog_.size();
        activeHost()->monitorLog_.emplace_back();
        LWLMonID id = reinterpret_cast<LWLMonID>(m.get());
        activeHost()->monitorsLive_.emplace(id, std::move(m));
        return id;
    }
    static void lmSetup(LWLMonID id, const char* title, unsigned /*flags*/, const char* /*history*/) {
        if (MonitorRecord* r = monitor(id)) r->title = title ? title : "";
    }
    static void lmInit(LWLMonID id, unsigned total, const char* text) {
        MonitorRecord* r = monitor(id);
        if (!r) return;
        r->total = total;
        r->progress = 0;
        r->text = text ? text : "";
        r->initialised = true;
        drawBar(*r, false);
    }
    static int lmStep(LWLMonID id, unsigned increment, const char* text) {
        MonitorRecord* r = monitor(id);
        if (!r) return 0;
        r->progress += increment;
        ++r->steps;
        if (text) r->text = text;
        drawBar(*r, false, r->progress >= r->total);
        ++activeHost()->stepCalls_;
        holdForTests(*r);
        if (activeHost()->onProgressStep) activeHost()->onProgressStep(r->title, r->steps);
        if ((activeHost()->cancelAtStep_ > 0 && activeHost()->stepCalls_ == activeHost()->cancelAtStep_) ||
            (activeHost()->cancelFlag_ && *activeHost()->cancelFlag_)) {
            r->cancelled = true;
            return 1;
        }
        return 0;
    }
    static void lmDone(LWLMonID id) {
        MonitorRecord* r = monitor(id);
        if (!r) return;
        r->done = true;
        drawBar(*r, true);
    }
    static void lmDestroy(LWLMonID id) {
        MonitorRecord* r = monitor(id);
        if (!r) return;
        r->destroyed = true;
        activeHost()->monitorsLive_.erase(id);
    }

    // The environment's holds (Services::TestHold), read when the host is made.
    static std::vector<Services::TestHold> testHolds() {
        std::vector<Services::TestHold> holds;
        const char* asked = std::getenv("VELTRA_HOST_HOLD_AT");
        if (!asked) return holds;
        std::stringstream list(asked);
        for (std::string text; std::getline(list, text, ';');) {
            const std::size_t at = text.rfind('@');
            holds.push_back({text.substr(0, at), at == std::string::npos ? 1 : std::atoi(text.c_str() + at + 1)});
        }
        return holds;
    }
    static void holdForTests(const MonitorRecord& r) {
        Services& host = *activeHost();
        const auto hold = std::find_if(host.testHolds_.begin(), host.testHolds_.end(), [&](const Services::TestHold& h) {
            return h.title == r.title && h.step == r.steps;
        });
        if (hold == host.testHolds_.end()) return;
        host.testHolds_.erase(hold);
        std::fprintf(stderr, "\nveltra-host: held at step %d of \"%s\" until Ctrl-C\n", r.steps, r.title.c_str());
        std::fflush(stderr);
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!(host.cancelFlag_ && *host.cancelFlag_) && std::chrono::steady_clock::now() < until) ::usleep(1000);
    }

    static LWLMonFuncs table;
};

LWLMonFuncs MonitorTable::table = {&lmCreate, &lmSetup, &lmInit, &lmStep, &lmDone, &lmDestroy};

void registerProgressMonitors(Services& services) {
    services.registerTable(LWLMONFUNCS_GLOBAL, &MonitorTable::table);
    services.testHolds_ = MonitorTable::testHolds();
}

}  // namespace veltra::host
