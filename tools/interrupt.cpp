#include "tools/interrupt.h"

#include <unistd.h>

#include "host/services/output_file.h"

namespace veltra::tools {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;  // since the innermost scope began
volatile std::sig_atomic_t gRequests = 0;     // every request of this command
volatile std::sig_atomic_t gStopAtOnce = 0;
volatile std::sig_atomic_t gFirstSignal = 0;

void say(const char* text, std::size_t size) {
    const ssize_t ignored = ::write(STDERR_FILENO, text, size);  // async-signal-safe
    (void)ignored;
}

extern "C" void onInterrupt(int sig) {
    if (gFirstSignal == 0) gFirstSignal = sig;
    gInterrupted = 1;
    const int requests = gRequests + 1;
    gRequests = requests;
    if (requests == 1) {
        static const char kSaid[] =
            "\nveltra-host: Ctrl-C: stopping at the next step (Ctrl-C again stops the rest at once)\n";
        static const char kTerm[] =
            "\nveltra-host: SIGTERM: stopping at the next step, as Ctrl-C does (again: the rest stops at once)\n";
        if (sig == SIGTERM) say(kTerm, sizeof kTerm - 1);
        else say(kSaid, sizeof kSaid - 1);
    } else if (requests == 2) {
        gStopAtOnce = 1;
        host::stopOutputFilesNow();
        static const char kSaid[] =
            "\nveltra-host: stopping the rest at once: the file being written is left out (again: ends now)\n";
        say(kSaid, sizeof kSaid - 1);
    } else {
        // Ends now, leaving no temporary file behind; the status is the first signal's.
        host::removeTemporaryFilesNow();
        ::_exit(128 + (gFirstSignal ? gFirstSignal : sig));
    }
}

}  // namespace

InterruptScope::InterruptScope() {
    gInterrupted = 0;
    struct sigaction on {};
    on.sa_handler = onInterrupt;
    sigemptyset(&on.sa_mask);
    on.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, nullptr, &previousInt_);
    ::sigaction(SIGTERM, nullptr, &previousTerm_);
    if (previousInt_.sa_handler != SIG_IGN) ::sigaction(SIGINT, &on, nullptr);
    if (previousTerm_.sa_handler != SIG_IGN) ::sigaction(SIGTERM, &on, nullptr);
}

InterruptScope::~InterruptScope() {
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
}

void requestInterrupt() { gInterrupted = 1; }

void startCommand() {
    gInterrupted = 0;
    gRequests = 0;
    gStopAtOnce = 0;
    gFirstSignal = 0;
    host::resumeOutputFiles();
}

bool interruptRequested() { return gInterrupted != 0 || gStopAtOnce != 0; }

bool stopAtOnce() { return gStopAtOnce != 0; }

const volatile std::sig_atomic_t* interruptFlag() { return &gInterrupted; }

int interruptStatus() { return 128 + (gFirstSignal ? gFirstSignal : SIGINT); }

}  // namespace veltra::tools
