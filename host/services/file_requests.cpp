/*
 * Answers the module's file dialogs without showing one: each accepted call takes the front entry
 * of the active object's queue, writes the outcome into the caller's record and appends the
 * exchange to the request log. The activation function has no context argument, so it finds its
 * object through a file-level pointer that the constructor sets and the destructor clears. Answers
 * must therefore be queued on the active object before the module asks.
 */
#include "host/services/file_requests.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/services/services.h"

namespace veltra::host {
namespace {
FileRequests* gActiveRequests = nullptr;

// Copies text into a buffer of size bytes with its terminator; false (buffer untouched) when it
// does not fit.
bool fits(char* buffer, int size, const std::string& text) {
    if (!buffer || size <= 0 || text.size() + 1 > static_cast<std::size_t>(size)) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}
}  // namespace

struct FileRequestFunction {
    static int activate(int version, LWFileReqLocal* req) {
        FileRequests* self = gActiveRequests;
        // These tests come before the queue is touched, so a refused call neither uses up an
        // answer nor appears in requests().
        if (!self || !req || version != LWFILEREQ_VERSION || !req->fullName || req->bufLen <= 0) return 1;
        FileRequestRecord rec;
        rec.reqType = req->reqType;
        rec.title = req->title ? req->title : "";
        rec.fileType = req->fileType ? req->fileType : "";
        // The module's buffers are bufLen bytes; read them only up to their terminator within it.
        auto bounded = [&](const char* b) { return b ? std::string(b, strnlen(b, static_cast<std::size_t>(req->bufLen))) : std::string(); };
        rec.path = bounded(req->path);
        rec.baseName = bounded(req->baseName);
        std::optional<std::string> answer;
        // An empty queue and a queued cancel both leave answer without a value, so both end as
        // result 0.
        if (!self->queue_.empty()) {
            answer = std::move(self->queue_.front());
            self->queue_.pop_front();
        }
        rec.answer = answer;
        if (!answer) {
            req->result = 0;
        } else {
            const std::filesystem::path chosen(*answer);
            const std::string folder = chosen.parent_path().string();
            const std::string base = chosen.filename().string();
            // All sizes are checked before the first write, so a failed dialog leaves every buffer
            // as it was. With bufLen 16, "/tmp/scene1.lws" (15 characters and the terminator) just
            // fits; one character more gives -1.
            const bool ok = !answer->empty() && answer->size() + 1 <= static_cast<std::size_t>(req->bufLen) &&
                            (!req->path || folder.size() + 1 <= static_cast<std::size_t>(req->bufLen)) &&
                            (!req->baseName || base.size() + 1 <= static_cast<std::size_t>(req->bufLen));
            if (ok) {
                fits(req->fullName, req->bufLen, *answer);
                if (req->path) fits(req->path, req->bufLen, folder);
                if (req->baseName) fits(req->baseName, req->bufLen, base);
                req->result = 1;
            } else {
                req->result = -1;
            }
        }
        rec.result = req->result;
        self->requests_.push_back(std::move(rec));
        return 0;
    }
};

FileRequests::FileRequests() {
    if (gActiveRequests) std::fprintf(stderr, "veltra host: a second file dialog service was made active; the first is replaced\n");
    gActiveRequests = this;
}
FileRequests::~FileRequests() {
    // The test keeps a replaced object from switching off the newer one when it is destroyed
    // later.
    if (gActiveRequests == this) gActiveRequests = nullptr;
}
FileRequests* FileRequests::active() { return gActiveRequests; }
LWFileActivateFunc* FileRequests::function() { return &FileRequestFunction::activate; }
void FileRequests::install(Services& services) const {
    services.provide(LWFILEREQFUNC_GLOBAL, reinterpret_cast<void*>(&FileRequestFunction::activate));
}

}  // namespace veltra::host
