#pragma once
// Ctrl-C during long work (a run, a conversion, a wedge), and a scheduler's SIGTERM (Slurm sends
// it at a job's time limit), which asks the same. While an InterruptScope lives, the first
// request only sets a mark and says so on stderr; the work looks at the mark between two whole
// pieces (a frame, a file, a progress step) and stops with everything it wrote whole. Handed to
// the host's services as their cancel flag, it makes every progress window answer cancel, so the
// module's own long work stops too. A second request stops the rest at once: the file being
// written is given up (its temporary file removed), the outputs after it are left out, and the
// summary still says what was kept. A third ends the process at once, removing the temporary
// files it held. The exit status of a command stopped so is 128 + the first signal: 130 after
// Ctrl-C, 143 after SIGTERM. A program started with Ctrl-C ignored keeps it ignored.

#include <csignal>

namespace veltra::tools {

class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

// Ctrl-C or SIGTERM came since the innermost InterruptScope began.
bool interruptRequested();
// A second request came (in any scope of this command): every stage stops at once.
bool stopAtOnce();
// Sets the mark as Ctrl-C does, without the message: a caller's own reason to stop (a progress
// display that failed) stops the work the same way.
void requestInterrupt();
// A new command in a process that runs several (the Python interface's next run): its requests
// are counted afresh, so its first Ctrl-C stops at the next step again, and files are written.
void startCommand();
// The mark itself, for the host's services (Services::setCancelFlag).
const volatile std::sig_atomic_t* interruptFlag();
// The exit status of a command stopped by a request: 128 + the first signal (130 or 143).
int interruptStatus();

}  // namespace veltra::tools
