#include "host/services/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "host/services/file_faults.h"

namespace veltra::host {

namespace {

namespace fs = std::filesystem;

// The temporary files a signal handler may have to remove: a fixed table, since the handler
// can neither allocate nor lock. A slot is 0 free, 1 being filled, 2 a live temporary file.
constexpr std::size_t kSlots = 64;
struct Slot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
std::array<Slot, kSlots> gSlots;

volatile std::sig_atomic_t gStopped = 0;  // stopOutputFilesNow was called

int takeSlot(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (std::size_t i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!gSlots[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
        return static_cast<int>(i);
    }
    return -1;  // more files open at once than the table holds: that one is not listed
}

void releaseSlot(int& slot) {
    if (slot >= 0) gSlots[static_cast<std::size_t>(slot)].state.store(0);
    slot = -1;
}

// 12 hex digits no other writer picks: the system's random bytes, else the clock and a count.
std::string uniqueTag() {
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned> count{0};
        const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
        const unsigned long long mix = now ^ (static_cast<unsigned long long>(::getpid()) << 24) ^ (count++ * 0x9E3779B97F4A7C15ull);
        for (int i = 0; i < 6; ++i) bytes[i] = static_cast<unsigned char>(mix >> (8 * i));
    }
    char text[13];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
    return text;
}

// The final name as the temporary one starts, cut so that the whole stays a legal file name
// (at most 255 bytes), on a character boundary.
std::string namePart(const fs::path& file) {
    std::string name = file.filename().string();
    constexpr std::size_t kMost = 200;
    if (name.size() > kMost) {
        std::size_t cut = kMost;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}

// The files this process reads, by device and inode: a name that leads to one by any path (a
// link, "..", another spelling) is seen.
std::mutex gInputsMutex;
std::set<std::pair<unsigned long long, unsigned long long>> gInputs;

bool isProtected(const struct stat& st) {
    std::lock_guard<std::mutex> lock(gInputsMutex);
    return gInputs.count({static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)}) != 0;
}

}  // namespace

void protectInputFile(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return;
    std::lock_guard<std::mutex> lock(gInputsMutex);
    gInputs.insert({static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)});
}

OutputFile::OutputFile(fs::path file) : file_(std::move(file)) {
    const fs::path folder = file_.parent_path();
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary_ = folder / (namePart(file_) + "." + uniqueTag() + ".part");
        slot_ = takeSlot(temporary_.string());
        fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            created_ = true;
            struct stat st {};
            if (::fstat(fd_, &st) == 0) inode_ = st.st_ino;
            if (slot_ >= 0) gSlots[static_cast<std::size_t>(slot_)].state.store(2);
            return;
        }
        const int why = errno;
        releaseSlot(slot_);
        if (why != EEXIST) {
            error_ = why;
            return;
        }
    }
    error_ = EEXIST;
}

OutputFile::~OutputFile() { discard(); }

std::string OutputFile::failure() const {
    if (input_) return "it is a file this command reads";
    return error_ ? std::strerror(error_) : std::string();
}

void OutputFile::fail(int error) {
    if (error_ == 0) error_ = error ? error : EIO;
}

bool OutputFile::write(const void* data, std::size_t size) {
    if (!ok()) return false;
    if (size == 0) return true;
    if (gStopped) {
        fail(ECANCELED);
        return false;
    }
    if (fileCallFails(FileCall::write)) {
        fail(ENOSPC);  // the hook stands for a full disk
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(position_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    position_ += size;
    if (position_ > size_) size_ = position_;
    return true;
}

bool OutputFile::seek(std::uint64_t position) {
    if (!ok() || position > size_) return false;
    position_ = position;
    return true;
}

bool OutputFile::readBack(std::uint64_t at, std::size_t size, void* into) {
    if (fd_ < 0 || at + size > size_) return false;
    auto* bytes = static_cast<unsigned char*>(into);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, bytes + done, size - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void OutputFile::release() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    released_ = true;
}

bool OutputFile::untouched() const {
    struct stat st {};
    return created_ && ::lstat(temporary_.c_str(), &st) == 0 && st.st_ino == inode_ && st.st_size == 0;
}

std::string OutputFile::keep() {
    if (fd_ >= 0 || (released_ && created_)) {
        const int closed = fd_ >= 0 ? ::close(fd_) : 0;
        const bool counted = fd_ >= 0;  // a released file's writer closed it
        fd_ = -1;
        if (error_ == 0 && (closed != 0 || (counted && fileCallFails(FileCall::close)))) fail(closed != 0 ? errno : EIO);
        if (error_ == 0) {
            std::error_code ec;
            struct stat st {};
            if (::lstat(file_.c_str(), &st) == 0 && isProtected(st)) {
                input_ = true;
                ec = std::make_error_code(std::errc::file_exists);
            } else if (fileCallFails(FileCall::rename)) ec = std::make_error_code(std::errc::read_only_file_system);
            else fs::rename(temporary_, file_, ec);
            if (!ec) {
                created_ = false;
                releaseSlot(slot_);
                return {};
            }
            fail(ec.value());
        }
    } else if (error_ == 0) {
        fail(EBADF);  // kept twice, or discarded first
    }
    discard();
    return "cannot write " + file_.string() + ": " + failure();
}

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Only a file this one created: a name another writer holds is never touched.
    if (created_) ::unlink(temporary_.c_str());
    created_ = false;
    releaseSlot(slot_);
}

// ---- the stream ----

OutputFileBuffer::OutputFileBuffer(OutputFile& file, std::size_t bufferBytes) : file_(file), buffer_(bufferBytes) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

OutputFileBuffer::~OutputFileBuffer() { flushBuffer(); }

bool OutputFileBuffer::flushBuffer() {
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return pending == 0 ? file_.ok() : file_.write(buffer_.data(), pending);
}

OutputFileBuffer::int_type OutputFileBuffer::overflow(int_type c) {
    if (!flushBuffer()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize OutputFileBuffer::xsputn(const char* s, std::streamsize n) {
    const auto room = static_cast<std::streamsize>(epptr() - pptr());
    if (n <= room) {
        std::memcpy(pptr(), s, static_cast<std::size_t>(n));
        pbump(static_cast<int>(n));
        return n;
    }
    // Larger than the room left: what is buffered goes first, then the block itself.
    if (!flushBuffer()) return 0;
    if (n < static_cast<std::streamsize>(buffer_.size())) return xsputn(s, n);
    return file_.write(s, static_cast<std::size_t>(n)) ? n : 0;
}

int OutputFileBuffer::sync() { return flushBuffer() ? 0 : -1; }

OutputFileBuffer::pos_type OutputFileBuffer::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
    if (!(which & std::ios_base::out)) return pos_type(off_type(-1));
    if (dir == std::ios_base::cur && off == 0)  // tellp: nothing moves, nothing is written
        return pos_type(static_cast<off_type>(file_.position() + static_cast<std::uint64_t>(pptr() - pbase())));
    if (!flushBuffer()) return pos_type(off_type(-1));
    const auto base = static_cast<off_type>(dir == std::ios_base::beg   ? 0
                                            : dir == std::ios_base::cur ? file_.position()
                                                                        : file_.size());
    if (base + off < 0 || !file_.seek(static_cast<std::uint64_t>(base + off))) return pos_type(off_type(-1));
    return pos_type(base + off);
}

OutputFileBuffer::pos_type OutputFileBuffer::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

fs::path finalNameOf(const fs::path& temporary) {
    const std::string name = temporary.filename().string();
    constexpr std::size_t kTail = 1 + 12 + 5;  // ".<12 hex digits>.part"
    if (name.size() <= kTail || !name.ends_with(".part") || name[name.size() - kTail] != '.') return temporary;
    for (std::size_t i = name.size() - kTail + 1; i < name.size() - 5; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return temporary;
    return temporary.parent_path() / name.substr(0, name.size() - kTail);
}

std::string writeWholeFile(const fs::path& file, const std::string& bytes) {
    OutputFile out(file);
    out.write(bytes.data(), bytes.size());
    return out.keep();
}

void stopOutputFilesNow() { gStopped = 1; }

void resumeOutputFiles() { gStopped = 0; }

void removeTemporaryFilesNow() {
    for (Slot& s : gSlots)
        if (s.state.load() == 2) ::unlink(s.path);
}

}  // namespace veltra::host
