#pragma once
// The one way the stand-in host and veltra-host write a file: whole under its name, or not at
// all. Every output (pictures, the animation, bakes and path exports, saved scenes, the shelf,
// the viewer page, volumes, point files, the wedge's and the jobs' lists) is written through an
// OutputFile:
//
// - The temporary file is made afresh beside the final one, created exclusively (O_CREAT |
//   O_EXCL | O_NOFOLLOW) under a name no other writer uses ("<name>.<12 hex digits>.part"): a
//   link planted under a temporary name is never followed, and two processes writing the same
//   output each write their own temporary file.
// - Every write, the flush of a stream over it and the close are checked, and each asks the
//   disk-fault hook of file_faults.h first; once one failed, the file can no longer be kept.
// - keep() renames the temporary file over the final name (a link there is replaced, not
//   followed); discard(), or the destructor of a file never kept, removes it. The final name is
//   never opened for writing.
// - While a temporary file exists its name is listed where a signal handler can remove it
//   (removeTemporaryFilesNow), so a process ended by a signal leaves none behind.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <streambuf>
#include <string>
#include <vector>

namespace veltra::host {

class OutputFile {
public:
    // Opens the temporary file for `file` (which need not exist; its folder must). ok() tells
    // whether it could be made, failure() why.
    explicit OutputFile(std::filesystem::path file);
    // A file never kept is discarded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::filesystem::path& file() const { return file_; }
    const std::filesystem::path& temporary() const { return temporary_; }
    // False once anything failed (the file cannot be kept then).
    bool ok() const { return fd_ >= 0 && error_ == 0; }
    // The system's words for the first failure ("No space left on device"); empty while none.
    std::string failure() const;
    // The errno of the first failure, 0 while none.
    int error() const { return error_; }
    // Marks the file failed with that errno (a writer's own fault); the first failure stays.
    void fail(int error);

    // Writes at the current position and moves past; false (and failed from then on) when the
    // disk refused any of it.
    bool write(const void* data, std::size_t size);
    // Where the next write goes, and the length of the file so far.
    std::uint64_t position() const { return position_; }
    std::uint64_t size() const { return size_; }
    // Moves the next write to `position` (at most size()); false when it is out of the file.
    bool seek(std::uint64_t position);
    // Reads back `size` bytes at `at` of what was written; false when they are not there.
    bool readBack(std::uint64_t at, std::size_t size, void* into);

    // Closes the descriptor and leaves the temporary file, empty, for a writer that writes to a
    // name (it writes temporary(), or renames its own whole file over it); keep() then renames it.
    void release();
    // The temporary file is still the one made here, as empty as it was made: nothing was
    // written to it by name (after release()).
    bool untouched() const;

    // Closes the temporary file and renames it over the final name. Answers an empty text, or
    // the fault ("cannot write <file>: <why>") after discarding it.
    std::string keep();
    // Removes the temporary file (nothing under the final name changes).
    void discard();

private:
    std::filesystem::path file_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    int error_ = 0;
    bool created_ = false;
    bool input_ = false;  // refused: the final name is a file this process reads
    bool released_ = false;
    unsigned long long inode_ = 0;  // the temporary file is this one's and still there
    int slot_ = -1;  // its place in the list removeTemporaryFilesNow reads
    std::uint64_t position_ = 0, size_ = 0;
};

// A std::streambuf over an OutputFile, for writers that write to a stream (OpenVDB, JSON): its
// bytes are buffered and handed to OutputFile::write, and seeking works (OpenVDB goes back to
// fill in the offsets of its grids). A failed write makes the stream's next write fail, and
// the OutputFile remembers it: check ok() (after flushing) before keeping the file.
class OutputFileBuffer : public std::streambuf {
public:
    explicit OutputFileBuffer(OutputFile& file, std::size_t bufferBytes = 1 << 16);
    ~OutputFileBuffer() override;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    bool flushBuffer();
    OutputFile& file_;
    std::vector<char> buffer_;
};

// Marks a file this process reads (a scene, a mesh, a bake): no OutputFile is ever renamed over
// it, whatever name leads to it; keep() answers "it is a file this command reads" instead.
void protectInputFile(const std::filesystem::path& file);

// The final name an OutputFile's temporary name stands for; the name itself when it is none.
std::filesystem::path finalNameOf(const std::filesystem::path& temporary);

// Writes `bytes` whole under `file`; answers an empty text or the fault naming `file`.
std::string writeWholeFile(const std::filesystem::path& file, const std::string& bytes);

// Async-signal-safe: from now on every OutputFile's writes fail ("Operation canceled"), so a
// file being written is given up at its next write and nothing is kept half-written. A
// command's "stop at once" (a second Ctrl-C) calls it.
void stopOutputFilesNow();
// Writes work again: a process that runs several commands (the Python interface) starts each
// afresh.
void resumeOutputFiles();

// Async-signal-safe: removes every temporary file an OutputFile of this process holds open. A
// handler calls it before it ends the process at once.
void removeTemporaryFilesNow();

}  // namespace veltra::host
