#pragma once
// Test hook of the stand-in host's file service: every output the host writes for the module or
// for itself (file save states, saved scenes, pictures) asks here before each write, close and
// rename of its temporary file, so a test can make the n-th such call fail as a full disk, a
// failing device or a read-only folder would, and walk n over every call an output makes.
// The module knows nothing of it: it only sees the service's answers.

namespace veltra::host {

enum class FileCall { write, close, rename };

// From now on the `nth` call (counting from 1) of that kind fails, once; 0 fails none. Either
// way the counts of every kind start again from zero.
void failFileCallForTests(FileCall call, long long nth);
// Calls of that kind made since the last failFileCallForTests.
long long fileCallsForTests(FileCall call);

// For the file service: counts the call and answers true when it must fail.
bool fileCallFails(FileCall call);

}  // namespace veltra::host
