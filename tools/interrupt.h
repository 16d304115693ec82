#pragma once
// Ctrl-C during long work (a run, a conversion). While an InterruptScope lives, the first Ctrl-C
// only sets a mark and says so on stderr; the work looks at the mark between two whole pieces (a
// frame, a file, a progress step) and stops with everything it wrote whole. Handed to the host's
// services as their cancel flag, it makes every progress window answer cancel, so the module's
// own long work stops too. A second Ctrl-C ends the process at once. A program started with
// Ctrl-C ignored keeps it ignored.

#include <csignal>

namespace veltra::tools {

class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    void (*previous_)(int);
};

// Ctrl-C was pressed since the innermost InterruptScope began.
bool interruptRequested();
// The mark itself, for the host's services (Services::setCancelFlag).
const volatile std::sig_atomic_t* interruptFlag();

}  // namespace veltra::tools
