#pragma once
// The folder a command writes into, as `run`, `convert` and `wedge` share it.
//
// - Its default name is made from the input file's stem as an item's name is made into a file
//   name (host::OutputNames::safeStem): a name of dots, separators or control characters can
//   never lead out of veltra-out/.
// - While a command writes, it holds the folder's lock (flock on the folder itself, which the
//   system releases when the process ends, however it ends): a run or a wedge holds it alone, so
//   a second one into the same folder is refused at once with a clear message; conversions share
//   it (the chunks of one conversion write their own frames side by side) but not with a run.
//   Where the file system has no locks (some network file systems), the command goes on
//   unlocked: every file is still written whole under a temporary name of its own. A folder held
//   alone loses the temporary files a killed command left in it.
// - No input of the command (the scene, its meshes, the bakes its players load, the bake a
//   conversion reads) may be a file the command writes: that is refused before anything is
//   computed, and every input is also guarded where files are renamed into place.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace veltra::tools {

// veltra-out/<safe stem of `input`>, with `suffix` after the stem ("-wedge").
std::filesystem::path defaultFolderFor(const std::string& stem, const std::string& suffix = "");

enum class FolderUse {
    alone,   // a run, a wedge
    shared,  // a conversion (its chunks write side by side)
};

class FolderLock {
public:
    // Makes the folder when needed and takes its lock; throws RunError when it cannot be made or
    // written into, or another command holds it.
    FolderLock(const std::filesystem::path& folder, FolderUse use);
    // Lets the lock go; a folder made here and left empty goes too.
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
    std::filesystem::path made_;  // the folder, when this lock made it
};

// Empty when the folder can be written into as it stands (host::folderWriteFault), and no other
// command holds it as `use` would need; else why ("is a file, not a folder", "another veltra-host
// is writing into it: ..."). Checked before anything is computed (and by --check), without making
// or locking anything.
std::string outputFolderFault(const std::filesystem::path& folder, FolderUse use);

// Refuses (RunError, before anything is computed) an input file the command would write over:
// one inside `folder` for which `writes` (its name relative to the folder) answers true. Every
// input is then guarded at the rename of every output (host::protectInputFile), which catches
// the names no pattern foresaw.
void refuseInputsAmongOutputs(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& folder,
                              const std::function<bool(const std::filesystem::path& relative)>& writes);

}  // namespace veltra::tools
