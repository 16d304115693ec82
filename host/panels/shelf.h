#pragma once
// "LWShelfFuncs" of the stand-in host: a preset shelf kept in a folder.
//
// The folder holds one file per preset (what the client's save callback wrote through a file
// state) and its picture as a PNG of the same stem, plus an index, "shelf.json":
//
//   {"version": 1,
//    "presets": [{"name": "Preset 1", "client": "MasterHandler", "subName": "Veltra",
//                 "data": "preset-0001.bin", "picture": "preset-0001.png",
//                 "encoding": "binary", "parameters": []}, ...]}
//
// An index of a newer version, or one that cannot be read, is refused with a message naming the
// file; such a shelf lists nothing and adds nothing, so it never overwrites what it cannot read.
// Every file is written under a temporary name and renamed when complete.
//
// Host choices the table leaves open:
// - the shelf is one window: open, close and isOpen act on it whichever client asks (isOpen of
//   an unknown client answers 0);
// - presets written by a client subscribed with LWSHELF_BINARY use binary states, others text
//   states; the preset is applied with the encoding it was written in;
// - addPreset answers 1 when the preset was added, 0 when not (unknown client, unreadable
//   folder, a picture that is not a live image, a file that cannot be written); the picture is
//   written at once, so the caller may destroy it right after;
// - a preset is applied (apply) only to the context client and only when it was written by a
//   client of the same name and sub-name; load-ok is asked first, and load is called only on 1.
//
// The table reaches the one active `Shelf`: constructing one makes it active, destroying it
// ends that.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "module/host_interface.h"

namespace veltra::host {

class Images;
class Services;

inline constexpr int kShelfFolderVersion = 1;
inline constexpr const char* kShelfIndexName = "shelf.json";

struct ShelfClient {
    std::string name;
    std::string subName;
    void* userData = nullptr;
    int flags = 0;
    LWShelfLoadOkFunc* loadOk = nullptr;
    LWShelfLoadFunc* load = nullptr;
    LWShelfSaveFunc* save = nullptr;
};

struct ShelfPreset {
    std::string name;      // "Preset 1", ...
    std::string client;    // name and sub-name of the client that wrote it
    std::string subName;
    std::string data;      // file names inside the folder
    std::string picture;   // empty when the preset has no picture
    int ioMode = LWIO_BINARY;
    std::vector<std::string> parameters;
};

class Shelf {
public:
    // Reads the folder's index when there is one; the folder is made by the first addPreset.
    // `images` resolves the pictures handed to addPreset (null: presets get no picture).
    explicit Shelf(std::filesystem::path folder, const Images* images = nullptr);
    ~Shelf();
    Shelf(const Shelf&) = delete;
    Shelf& operator=(const Shelf&) = delete;

    static Shelf* active();
    static const LWShelfFuncs* table();
    void install(Services& services) const;

    const std::filesystem::path& folder() const { return folder_; }
    // Why the folder's index was refused; empty when it is usable.
    const std::string& error() const { return error_; }

    const std::vector<ShelfPreset>& presets() const { return presets_; }
    std::vector<const ShelfClient*> clients() const;
    static const ShelfClient* client(LWShelfCltID id) { return reinterpret_cast<const ShelfClient*>(id); }
    const ShelfClient* context() const { return context_; }
    bool windowOpen() const { return windowOpen_; }

    // Applies the preset to the context client. Answers an empty text when it was loaded,
    // otherwise why not.
    std::string apply(std::size_t index);
    std::string apply(const std::string& presetName);

private:
    friend struct ShelfTable;
    ShelfClient* find(LWShelfCltID id) const;
    void readIndex();
    bool writeIndex(const std::vector<ShelfPreset>& presets) const;
    int addPreset(ShelfClient& client, LWImageID picture, const char** parameters);

    std::filesystem::path folder_;
    const Images* images_;
    std::string error_;
    std::vector<ShelfPreset> presets_;
    std::vector<std::unique_ptr<ShelfClient>> clients_;
    ShelfClient* context_ = nullptr;
    bool windowOpen_ = false;
    int nextNumber_ = 1;
};

}  // namespace veltra::host
