#pragma once
// "File Request 2" of the stand-in host: file dialogs answered from a queue. The command line
// or a test queues the answers in order (a file name, or a cancel); each dialog takes the next
// one, and a dialog with nothing queued is cancelled. Every dialog is recorded.
//
// Host choices the record leaves open:
// - a request of another version than LWFILEREQ_VERSION, or without a fullName buffer, is not
//   understood: the function answers 1 and leaves the record alone (nothing is taken from the
//   queue);
// - a chosen name is copied to fullName, its folder to path and its last component to
//   baseName, as a dialog would leave them; a name that does not fit the buffers (bufLen bytes
//   with the terminator) fails the dialog (result -1) instead of being cut, so the module never
//   writes to a shortened path; the answer is consumed either way;
// - result is 1 for a chosen file, 0 for a cancel.
//
// The function reaches the one active `FileRequests` object: constructing one makes it active,
// destroying it ends that.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "module/host_interface.h"

namespace veltra::host {

class Services;

// One dialog as the module asked for it and as it was answered.
struct FileRequestRecord {
    int reqType = 0;              // FREQ_LOAD, FREQ_SAVE
    std::string title;
    std::string fileType;         // empty when the module gave none
    std::string path;             // folder the module offered
    std::string baseName;         // file name or filter the module offered
    std::optional<std::string> answer;  // the name given; none for a cancel
    int result = 0;               // as set in the record: 1 chosen, 0 cancelled, -1 failed
};

class FileRequests {
public:
    FileRequests();
    ~FileRequests();
    FileRequests(const FileRequests&) = delete;
    FileRequests& operator=(const FileRequests&) = delete;

    static FileRequests* active();
    // The service: the function itself.
    static LWFileActivateFunc* function();
    void install(Services& services) const;

    // Answers for the next dialogs, in order.
    void queueFile(std::string fileName) { queue_.push_back(std::move(fileName)); }
    void queueCancel() { queue_.push_back(std::nullopt); }
    std::size_t pending() const { return queue_.size(); }
    void clearQueue() { queue_.clear(); }

    const std::vector<FileRequestRecord>& requests() const { return requests_; }

private:
    friend struct FileRequestFunction;
    std::deque<std::optional<std::string>> queue_;
    std::vector<FileRequestRecord> requests_;
};

}  // namespace veltra::host
