/*
 * Turns SIGINT into a flag that the running work polls: each scope clears the flag and installs
 * the handler, and its destructor puts the earlier disposition back.
 */
#include "tools/interrupt.h"

#include <unistd.h>

namespace veltra::tools {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void onInterrupt(int) {
    gInterrupted = 1;
    std::signal(SIGINT, SIG_DFL);
    static const char kSaid[] = "\nveltra-host: Ctrl-C: stopping at the next step (Ctrl-C again stops at once)\n";
    const ssize_t ignored = ::write(STDERR_FILENO, kSaid, sizeof kSaid - 1);  // async-signal-safe
    (void)ignored;
}

}  // namespace

InterruptScope::InterruptScope() {
    gInterrupted = 0;
    previous_ = std::signal(SIGINT, onInterrupt);
    // signal() reveals the old disposition only by replacing it, so an inherited ignore is put
    // back afterwards.
    if (previous_ == SIG_IGN) std::signal(SIGINT, SIG_IGN);
}

InterruptScope::~InterruptScope() { std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_); }

bool interruptRequested() { return gInterrupted != 0; }

const volatile std::sig_atomic_t* interruptFlag() { return &gInterrupted; }

}  // namespace veltra::tools
