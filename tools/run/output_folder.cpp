#include "tools/run/output_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/scene/output_names.h"
#include "host/services/file_faults.h"
#include "host/services/output_file.h"
#include "tools/run/plan.h"

namespace veltra::tools {

namespace fs = std::filesystem;

namespace {

// The nearest folder of `folder` that exists (itself, or a parent), made absolute.
fs::path nearestExisting(const fs::path& folder) {
    std::error_code ec;
    fs::path at = fs::absolute(folder, ec).lexically_normal();
    while (!at.empty() && !fs::exists(at, ec) && at != at.parent_path()) at = at.parent_path();
    return at;
}

// Whether the lock is taken by another command: the folder opened and its lock asked for
// without waiting; answers the descriptor (the lock held) or -1 with errno.
int lockFolder(const fs::path& folder, FolderUse use) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::flock(fd, (use == FolderUse::alone ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return fd;
    const int why = errno;
    if (why == EWOULDBLOCK) {
        ::close(fd);
        errno = why;
        return -1;
    }
    return fd;  // no locks on this file system: unlocked, the temporary files still keep files whole
}

std::string heldMessage(const fs::path& folder) {
    return "another veltra-host is writing into " + folder.string() +
           ": wait for it to end, or give another --out (two commands writing one folder would mix their files)";
}

}  // namespace

fs::path defaultFolderFor(const std::string& stem, const std::string& suffix) {
    return fs::path("veltra-out") / (host::OutputNames::safeStem(stem) + suffix);
}

FolderLock::FolderLock(const fs::path& folder, FolderUse use) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        const fs::path first = nearestExisting(folder);
        fs::create_directories(folder, ec);
        if (ec) fail("cannot make the folder " + folder.string() + ": " + ec.message());
        // The outermost folder made here goes again when the command leaves nothing in it.
        fs::path top = fs::absolute(folder).lexically_normal();
        while (top.parent_path() != first && top != top.parent_path()) top = top.parent_path();
        made_ = top;
    }
    if (std::string why = host::folderWriteFault(folder); !why.empty()) fail("the folder " + folder.string() + " " + why);
    fd_ = lockFolder(folder, use);
    if (fd_ < 0 && errno == EWOULDBLOCK) fail(heldMessage(folder));
    // Held alone, the folder's temporary files are those of a command that was killed (SIGKILL,
    // a node that went down): nothing will ever rename them, so they go.
    if (use == FolderUse::alone && fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& entry = it->path();
            if (host::finalNameOf(entry) != entry && it->is_regular_file(ec) && !it->is_symlink(ec)) fs::remove(entry, ec);
        }
    }
}

FolderLock::~FolderLock() {
    // Emptied folders go while the lock is still held, so no other command is writing there.
    if (!made_.empty()) {
        std::error_code ec;
        std::vector<fs::path> folders;
        bool empty = true;
        for (fs::recursive_directory_iterator it(made_, ec), end; !ec && it != end && empty; it.increment(ec)) {
            if (it->is_directory(ec)) folders.push_back(it->path());
            else empty = false;
        }
        if (empty && !ec) {
            for (auto f = folders.rbegin(); f != folders.rend(); ++f) fs::remove(*f, ec);
            fs::remove(made_, ec);  // refuses a folder that holds anything
        }
    }
    if (fd_ >= 0) ::close(fd_);
}

std::string outputFolderFault(const fs::path& folder, FolderUse use) {
    if (std::string why = host::folderWriteFault(folder); !why.empty()) return why;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {};  // made by the command: nobody holds it yet
    const int fd = lockFolder(folder, use);
    if (fd < 0) return errno == EWOULDBLOCK ? "another veltra-host is writing into it: wait for it to end, or give another --out" : std::string();
    ::close(fd);
    return {};
}

void refuseInputsAmongOutputs(const std::vector<fs::path>& inputs, const fs::path& folder,
                              const std::function<bool(const fs::path& relative)>& writes) {
    std::error_code ec;
    const fs::path out = fs::weakly_canonical(fs::absolute(folder), ec);
    for (const fs::path& input : inputs) {
        host::protectInputFile(input);
        const fs::path in = fs::weakly_canonical(fs::absolute(input), ec);
        const fs::path relative = in.lexically_relative(out);
        if (relative.empty() || *relative.begin() == "..") continue;
        if (writes(relative))
            fail(input.string() + " is one of the files written into " + folder.string() +
                 ": it would be overwritten; give another --out");
    }
}

}  // namespace veltra::tools
