#pragma once
// Test hook of the stand-in host's file service: every output the host writes for the module or
// for itself (file save states, saved scenes, pictures, the animation, the shelf's presets and
// index, the viewer page, volumes and point files) asks here before each write, close and
// rename of its temporary file, so a test can make the n-th such call fail as a full disk, a
// failing device or a read-only folder would, and walk n over every call an output makes.
// Writers whose library writes for them (libpng, OpenVDB) count its writes as one call.
// The module knows nothing of it: it only sees the service's answers.

#include <filesystem>
#include <functional>
#include <string>

namespace veltra::host {

enum class FileCall { write, close, rename };

// From now on the `nth` call (counting from 1) of that kind fails, once; 0 fails none. Either
// way the counts of every kind start again from zero.
void failFileCallForTests(FileCall call, long long nth);
// Calls of that kind made since the last failFileCallForTests.
long long fileCallsForTests(FileCall call);

// For the file service: counts the call and answers true when it must fail.
bool fileCallFails(FileCall call);

// A file written whole or not at all, for a writer that can only write to a name it is given
// (the module's file saves): `write` fills the temporary name it is handed (made afresh and
// exclusively beside `file`, see output_file.h) and answers an empty text or its fault; the
// temporary file is then renamed over `file` (a rename the hook can fail). On any fault the
// temporary file goes, whatever was under `file` stays, and the fault names `file` wherever the
// writer named the temporary one. Writers that write bytes use OutputFile itself.
std::string writeFileWhole(const std::filesystem::path& file,
                           const std::function<std::string(const std::filesystem::path& temporary)>& write);

// Empty when files can be made in `folder`, or in the nearest folder above it that exists (the
// writer makes the rest); otherwise why not: a file stands at that name, or the folder cannot
// be written (permissions, a read-only file system). Asked before anything is computed.
std::string folderWriteFault(const std::filesystem::path& folder);

}  // namespace veltra::host
