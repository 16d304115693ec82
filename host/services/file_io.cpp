// "File IO" and "File IO Status": binary and text files the module saves and loads by name,
// relative names in the content folder; a save is written whole or not at all.

#include "host/services/service_tables.h"

#include <filesystem>
#include <memory>

namespace veltra::host {

struct FileIOTable {
    static LWSaveState* fileOpenSave(const char* fileName, int ioMode) {
        if (!activeHost() || !fileName || !*fileName) return nullptr;
        const std::filesystem::path file = activeHost()->fileInContent(fileName);
        // Refuse up front a file whose folder does not exist, as opening it would.
        const std::filesystem::path parent = file.parent_path();
        if (!parent.empty() && !std::filesystem::is_directory(parent)) return nullptr;
        auto s = std::make_unique<FileSaveState>(file, ioMode);
        if (!s->opened()) return nullptr;
        LWSaveState* state = s->state();
        activeHost()->fileSaves_.emplace(state, std::move(s));
        return state;
    }
    // The host's own close answers nothing, so it tells the user of a failure itself; the
    // checked close of "File IO Status" answers it and leaves the telling to the caller.
    static void fileCloseSave(LWSaveState* state) {
        if (closeFileSave(state) == 0) showError("Cannot write the file", nullptr);
    }
    static int fileCloseSaveChecked(LWSaveState* state) { return closeFileSave(state) == 1 ? 1 : 0; }
    // 1 written, 0 failed, -1 not a state of ours.
    static int closeFileSave(LWSaveState* state) {
        if (!activeHost() || !state) return -1;
        auto it = activeHost()->fileSaves_.find(state);
        if (it == activeHost()->fileSaves_.end()) return -1;
        const bool written = it->second->close();
        if (!written) {
            ++activeHost()->failedFileWrites_;
            activeHost()->lastFileWriteFailure_ = it->second->failure();
        }
        activeHost()->fileSaves_.erase(it);
        return written ? 1 : 0;
    }
    static LWLoadState* fileOpenLoad(const char* fileName, int ioMode) {
        if (!activeHost() || !fileName) return nullptr;
        const std::filesystem::path file = activeHost()->fileInContent(fileName);
        auto s = openFileLoadState(file, ioMode);
        if (!s) {
            activeHost()->unreadFiles_.emplace_back(fileName);
            return nullptr;
        }
        if (activeHost()->readFiles_.empty() || activeHost()->readFiles_.back() != file) activeHost()->readFiles_.push_back(file);
        LWLoadState* state = s->state();
        activeHost()->fileLoads_.emplace(state, std::move(s));
        return state;
    }
    static void fileCloseLoad(LWLoadState* state) {
        if (activeHost() && state) activeHost()->fileLoads_.erase(state);
    }

    static LWFileIOFuncs table;
    static LWFileIOStatus status;
};

LWFileIOFuncs FileIOTable::table = {&fileOpenSave, &fileCloseSave, &fileOpenLoad, &fileCloseLoad};
LWFileIOStatus FileIOTable::status = {&fileCloseSaveChecked};

void registerFileIO(Services& services) {
    services.registerTable(LWFILEIOFUNCS_GLOBAL, &FileIOTable::table);
    services.registerTable(LWFILEIOSTATUS_GLOBAL, &FileIOTable::status);
}

}  // namespace veltra::host
