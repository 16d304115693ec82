#include "playback/playback_state.h"

#include "control/control_centre.h"
#include "module/host_services.h"
#include "module/text_helpers.h"

namespace veltra {

PlayerEntry::~PlayerEntry() {
    // Unlink the followers first so that each is destroyed with an empty tail: a long list
    // never recurses.
    std::unique_ptr<PlayerEntry> rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

bool playerCopySourceKept() noexcept { return playbackState.playerCopySource != nullptr; }

const PlayerEntry* playerEntryOf(LWItemID itemId) noexcept {
    for (const PlayerEntry* e = playbackState.playerEntries.get(); e; e = e->next.get()) {
        if (e->itemId == itemId) return e;
    }
    return nullptr;
}

const ReplayedFrames* playerFramesOf(LWItemID itemId) noexcept {
    const PlayerEntry* entry = playerEntryOf(itemId);
    return entry ? entry->frames : nullptr;
}

bool runFileDialog(int requestType, const char* title, const char* filter) noexcept {
    LWFileActivateFunc* request = hostServices.fileRequest;
    if (!request) return false;
    PlaybackState& s = playbackState;
    copyTextBounded(filter, s.dialogBaseName.data(), kFileDialogBufferLength);
    s.dialogFullName[0] = '\0';
    LWFileReqLocal local{};
    local.reqType = requestType;
    local.result = 0;
    local.title = title;
    local.fileType = nullptr;
    local.path = s.dialogPath.data();
    local.baseName = s.dialogBaseName.data();
    local.fullName = s.dialogFullName.data();
    local.bufLen = kFileDialogBufferLength;
    const int answer = request(LWFILEREQ_VERSION, &local);
    // The host fills the buffers up to their length; keep every one a terminated text.
    s.dialogPath.back() = '\0';
    s.dialogBaseName.back() = '\0';
    s.dialogFullName.back() = '\0';
    return answer == 0 && local.result > 0 && s.dialogFullName[0] != '\0';
}

}  // namespace veltra
