#pragma once
// The one progress window of the module, over the host's "LWLMonFuncs". Long computations and
// file transfers use it as: open, step once per unit of work while checking for a cancel, then
// close whatever the outcome.

#include "module/host_interface.h"

namespace veltra {

class ProgressMonitor {
public:
    ProgressMonitor() = default;
    ProgressMonitor(const ProgressMonitor&) = delete;
    ProgressMonitor& operator=(const ProgressMonitor&) = delete;
    virtual ~ProgressMonitor();  // closes an open window as close() does

    // Keeps the host progress service (null: the monitor never opens a window).
    void setService(const LWLMonFuncs* service) noexcept { service_ = service; }
    const LWLMonFuncs* service() const noexcept { return service_; }

    // Opens a window only for more than 5 units of work and only when none is open: a second
    // open keeps the running window's title and total. Shows "initialisating..." until the
    // first step.
    void open(const char* title, int total) noexcept;

    // Advances the open window by `increment` units and shows `text`; answers the host's
    // answer, 1 when the user asked to cancel. Without an open window: 0, nothing shown.
    int step(const char* text, int increment) noexcept;
    int stepText(const char* text) noexcept { return step(text, 0); }

    // Tells the host the work is done and destroys the window; nothing when none is open.
    void close() noexcept;

    bool isOpen() const noexcept { return monitor_ != nullptr; }

private:
    LWLMonID monitor_ = nullptr;          // the window currently open, null when closed
    const LWLMonFuncs* service_ = nullptr;
};

// Shows the host's error box with two lines (line2 may be null). Without the host's message
// service the error is dropped: there is no log.
void showError(const char* line1, const char* line2 = nullptr) noexcept;

}  // namespace veltra
