// "LWLMonFuncs": progress windows, recorded, drawn as a bar and cancelled on request.

#include "host/services/service_tables.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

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

    static LWLMonFuncs table;
};

LWLMonFuncs MonitorTable::table = {&lmCreate, &lmSetup, &lmInit, &lmStep, &lmDone, &lmDestroy};

void registerProgressMonitors(Services& services) { services.registerTable(LWLMONFUNCS_GLOBAL, &MonitorTable::table); }

}  // namespace veltra::host
