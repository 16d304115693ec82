/*
 * Wraps the host's progress window so that callers can open, step and close without checking
 * whether one is showing. The window handle serves as the state: while it is null, step and close
 * do nothing.
 */
#include "module/progress_monitor.h"

#include "module/host_services.h"

namespace veltra {

namespace {
constexpr int kLargestSilentTotal = 5;  // runs this short show no window
}

ProgressMonitor::~ProgressMonitor() { close(); }

void ProgressMonitor::open(const char* title, int total) noexcept {
    // A total of 5 opens nothing, 6 does. This also keeps negative totals from the unsigned cast
    // below.
    if (total <= kLargestSilentTotal || monitor_ || !service_) return;
    monitor_ = service_->create();
    if (!monitor_) return;
    service_->setup(monitor_, title, 0, nullptr);
    service_->init(monitor_, static_cast<unsigned int>(total), "initialisating...");
}

int ProgressMonitor::step(const char* text, int increment) noexcept {
    if (!monitor_) return 0;
    // A negative increment becomes 0; cast directly, -1 would turn into a huge unsigned step.
    const unsigned int units = increment > 0 ? static_cast<unsigned int>(increment) : 0u;
    return service_->step(monitor_, units, text);
}

void ProgressMonitor::close() noexcept {
    if (!monitor_) return;
    service_->done(monitor_);
    service_->destroy(monitor_);
    // Clearing the handle lets the destructor call close() again harmlessly and lets open() start
    // a new window.
    monitor_ = nullptr;
}

void showError(const char* line1, const char* line2) noexcept {
    const LWMessageFuncs* messages = hostServices.messageFuncs;
    if (messages && messages->error) messages->error(line1, line2);
}

}  // namespace veltra
