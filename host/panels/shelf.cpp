#include "host/panels/shelf.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "host/services/images.h"
#include "host/services/services.h"
#include "host/services/output_file.h"
#include "host/services/states.h"

namespace veltra::host {
namespace {
// Not owned. It is null before a Shelf is constructed and after the active one is destroyed, so
// each table function tests it before use.
Shelf* gActiveShelf = nullptr;
using json = nlohmann::json;

// The number is padded to at least four digits and grows beyond that: 7 gives "preset-0007", 12345
// gives "preset-12345". readIndex parses this same prefix back, so the two formats must change
// together.
std::string stemOf(int number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "preset-%04d", number);
    return buf;
}

// A file name from the index must stay inside the folder.
bool plainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}
}  // namespace

struct ShelfTable {
    // The id is the address of the heap-allocated ShelfClient. Holding clients by unique_ptr keeps
    // that address fixed while clients_ grows, so an id stays valid until unsubscribe or the end
    // of the shelf. Null names become empty strings, because std::string cannot be built from
    // null.
    static LWShelfCltID subscribe(const char* name, const char* subName, void* userData, int flags,
                                  LWShelfLoadOkFunc* loadOk, LWShelfLoadFunc* load, LWShelfSaveFunc* save) {
        if (!gActiveShelf) return nullptr;
        auto c = std::make_unique<ShelfClient>();
        c->name = name ? name : "";
        c->subName = subName ? subName : "";
        c->userData = userData;
        c->flags = flags;
        c->loadOk = loadOk;
        c->load = load;
        c->save = save;
        auto id = reinterpret_cast<LWShelfCltID>(c.get());
        gActiveShelf->clients_.push_back(std::move(c));
        return id;
    }
    static void unsubscribe(LWShelfCltID id) {
        Shelf* s = gActiveShelf;
        ShelfClient* c = s ? s->find(id) : nullptr;
        if (!c) return;
        // The context is a raw pointer into clients_, so it has to be cleared before the erase
        // destroys its target.
        if (s->context_ == c) s->context_ = nullptr;
        std::erase_if(s->clients_, [&](const auto& p) { return p.get() == c; });
    }
    static void open(LWShelfCltID id) {
        if (gActiveShelf && gActiveShelf->find(id)) gActiveShelf->windowOpen_ = true;
    }
    static int isOpen(LWShelfCltID id) { return gActiveShelf && gActiveShelf->find(id) && gActiveShelf->windowOpen_ ? 1 : 0; }
    static void close(LWShelfCltID id) {
        if (gActiveShelf && gActiveShelf->find(id)) gActiveShelf->windowOpen_ = false;
    }
    // An unknown or null id leaves the current context as it was; it does not clear it.
    static void setContext(LWShelfCltID id) {
        if (!gActiveShelf) return;
        if (ShelfClient* c = gActiveShelf->find(id)) gActiveShelf->context_ = c;
    }
    static int addPreset(LWShelfCltID id, LWImageID picture, const char** parameters) {
        ShelfClient* c = gActiveShelf ? gActiveShelf->find(id) : nullptr;
        if (!c) return 0;
        // Building strings, growing vectors and path operations can all throw, and the caller is
        // on the far side of a C interface, so any exception becomes the answer 0.
        try {
            return gActiveShelf->addPreset(*c, picture, parameters);
        } catch (...) {  // nothing throws back into the module
            return 0;
        }
    }
    static LWShelfFuncs table;
};

// The entries are matched by position to the members of LWShelfFuncs, so their order must follow
// that struct.
LWShelfFuncs ShelfTable::table = {&ShelfTable::subscribe, &ShelfTable::unsubscribe, &ShelfTable::open,
                                  &ShelfTable::isOpen,    &ShelfTable::close,       &ShelfTable::setContext,
                                  &ShelfTable::addPreset};

// The shelf becomes active even if its index is then refused; clients can still subscribe, but
// addPreset answers 0 while error_ is set.
Shelf::Shelf(std::filesystem::path folder, const Images* images) : folder_(std::move(folder)), images_(images) {
    if (gActiveShelf) std::fprintf(stderr, "veltra host: a second preset shelf was made active; the first is replaced\n");
    gActiveShelf = this;
    readIndex();
}

Shelf::~Shelf() {
    // With shelf A replaced by B, destroying A must not switch B off. Destroying B leaves no
    // active shelf; A does not come back.
    if (gActiveShelf == this) gActiveShelf = nullptr;
}

Shelf* Shelf::active() { return gActiveShelf; }
const LWShelfFuncs* Shelf::table() { return &ShelfTable::table; }
void Shelf::install(Services& services) const { services.provide(LWSHELFFUNCS_GLOBAL, &ShelfTable::table); }

// The pointers are borrowed from clients_ and end with the client's unsubscribe or with the shelf.
std::vector<const ShelfClient*> Shelf::clients() const {
    std::vector<const ShelfClient*> out;
    for (const auto& c : clients_) out.push_back(c.get());
    return out;
}

// The id is only compared with the addresses of live clients and never dereferenced, so an id that
// was never issued simply yields null.
ShelfClient* Shelf::find(LWShelfCltID id) const {
    for (const auto& c : clients_)
        if (reinterpret_cast<LWShelfCltID>(c.get()) == id) return c.get();
    return nullptr;
}

// Fills presets_ entry by entry and stops at the first bad one. A missing index is no error: the
// shelf starts empty with numbering at 1.
void Shelf::readIndex() {
    const std::filesystem::path index = folder_ / kShelfIndexName;
    std::error_code ec;
    if (!std::filesystem::exists(index, ec)) return;
    // Clearing presets_ drops entries accepted before the bad one, so a refused index never shows
    // as a partial list. The text in error_ is also what blocks addPreset.
    auto refuse = [&](const std::string& why) {
        error_ = index.string() + ": " + why;
        presets_.clear();
    };
    std::ifstream in(index);
    // The last argument turns parse exceptions off; broken JSON comes back as a discarded value,
    // tested next.
    json root = json::parse(in, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return refuse("not a shelf index (unreadable JSON)");
    const auto v = root.find("version");
    if (v == root.end() || !v->is_number_integer()) return refuse("no version");
    const int version = v->get<int>();
    if (version > kShelfFolderVersion)
        return refuse("version " + std::to_string(version) + " is newer than this host reads (" +
                      std::to_string(kShelfFolderVersion) + ")");
    const auto list = root.find("presets");
    if (list == root.end() || !list->is_array()) return refuse("no preset list");
    for (std::size_t i = 0; i < list->size(); ++i) {
        const json& e = (*list)[i];
        const std::string place = "presets[" + std::to_string(i) + "]";
        if (!e.is_object()) return refuse(place + " is not an object");
        ShelfPreset p;
        // A missing or null key passes only when it is optional, and then leaves `out` untouched.
        // That is how "encoding" keeps its preset value "binary" when the index omits it. A value
        // of another type fails either way.
        auto text = [&](const char* key, std::string& out, bool required) {
            auto it = e.find(key);
            if (it == e.end() || it->is_null()) return !required;
            if (!it->is_string()) return false;
            out = it->get<std::string>();
            return true;
        };
        if (!text("name", p.name, true) || !text("client", p.client, true) || !text("subName", p.subName, true) ||
            !text("data", p.data, true) || !text("picture", p.picture, false))
            return refuse(place + " lacks a name, client, subName or data text");
        // These names are later joined to folder_ and opened, so a separator or a parent reference
        // is rejected here. An empty picture name is allowed and means no picture.
        if (!plainName(p.data) || (!p.picture.empty() && !plainName(p.picture)))
            return refuse(place + " names a file outside the shelf folder");
        std::string encoding = "binary";
        if (!text("encoding", encoding, false) || (encoding != "binary" && encoding != "text"))
            return refuse(place + ".encoding must be \"binary\" or \"text\"");
        p.ioMode = encoding == "binary" ? LWIO_BINARY : LWIO_ASCII;
        if (auto it = e.find("parameters"); it != e.end()) {
            if (!it->is_array()) return refuse(place + ".parameters is not a list");
            for (const json& s : *it) {
                if (!s.is_string()) return refuse(place + ".parameters holds a non-text");
                p.parameters.push_back(s.get<std::string>());
            }
        }
        presets_.push_back(std::move(p));
    }
    // New presets continue the numbering after the highest stem in use.
    for (const ShelfPreset& p : presets_) {
        int n = 0;
        if (std::sscanf(p.data.c_str(), "preset-%d", &n) == 1) nextNumber_ = std::max(nextNumber_, n + 1);
    }
}

bool Shelf::writeIndex(const std::vector<ShelfPreset>& presets) const {
    json list = json::array();
    for (const ShelfPreset& p : presets) {
        list.push_back({{"name", p.name},
                        {"client", p.client},
                        {"subName", p.subName},
                        {"data", p.data},
                        {"picture", p.picture.empty() ? json(nullptr) : json(p.picture)},
                        {"encoding", p.ioMode == LWIO_BINARY ? "binary" : "text"},
                        {"parameters", p.parameters}});
    }
    const json root = {{"version", kShelfFolderVersion}, {"presets", list}};
    const std::filesystem::path index = folder_ / kShelfIndexName;
    return writeWholeFile(index, root.dump(2) + '\n').empty();
}

// Works on a local preset and a copy of the list; presets_ and nextNumber_ change only at the end,
// so a failed attempt leaves both alone and its number is used again.
int Shelf::addPreset(ShelfClient& client, LWImageID picture, const char** parameters) {
    if (!error_.empty() || !client.save) return 0;
    const HostImage* image = nullptr;
    // The picture is resolved before the folder or any file is created, so a bad id leaves nothing
    // on disk.
    if (picture) {
        image = images_ ? images_->find(picture) : nullptr;
        if (!image) return 0;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) return 0;

    ShelfPreset p;
    const int number = nextNumber_;
    p.name = "Preset " + std::to_string(number);
    p.client = client.name;
    p.subName = client.subName;
    // The mode picks both the state handed to the save callback and the file extension, and it is
    // stored with the preset so that apply opens the file the same way.
    p.ioMode = (client.flags & LWSHELF_BINARY) ? LWIO_BINARY : LWIO_ASCII;
    p.data = stemOf(number) + (p.ioMode == LWIO_BINARY ? ".bin" : ".txt");
    // The parameter array ends with a null pointer; a null array means no parameters.
    if (parameters)
        for (const char** s = parameters; *s; ++s) p.parameters.push_back(*s);

    FileSaveState state(folder_ / p.data, p.ioMode);
    client.save(client.userData, state.state());
    // Closing comes before the picture and the index, so the index never lists a data file whose
    // close failed.
    if (!state.close()) return 0;
    if (image) {
        p.picture = stemOf(number) + ".png";
        // writeImagePng answers an error text, so non-empty means failure and the data file just
        // written is taken away again.
        if (!writeImagePng(*image, folder_ / p.picture).empty()) {
            std::filesystem::remove(folder_ / p.data, ec);
            return 0;
        }
    }
    std::vector<ShelfPreset> next = presets_;
    next.push_back(p);
    if (!writeIndex(next)) {
        std::filesystem::remove(folder_ / p.data, ec);
        if (!p.picture.empty()) std::filesystem::remove(folder_ / p.picture, ec);
        return 0;
    }
    presets_ = std::move(next);
    nextNumber_ = number + 1;
    return 1;
}

// The index counts from 0 while the message counts from 1. The checks run from cheap to costly:
// the file is opened only after the names match and loadOk has answered exactly 1. A client
// without loadOk counts as refusing.
std::string Shelf::apply(std::size_t index) {
    if (index >= presets_.size()) return "the shelf has no preset " + std::to_string(index + 1);
    const ShelfPreset& p = presets_[index];
    ShelfClient* c = context_;
    if (!c) return "no client is the shelf's context";
    if (c->name != p.client || c->subName != p.subName)
        return "preset \"" + p.name + "\" belongs to " + p.client + " " + p.subName + ", not to " + c->name + " " +
               c->subName;
    if (!c->loadOk || c->loadOk(c->userData) != 1) return "the client refused preset \"" + p.name + "\"";
    auto state = openFileLoadState(folder_ / p.data, p.ioMode);
    if (!state) return "cannot read " + (folder_ / p.data).string();
    if (c->load) c->load(c->userData, state->state());
    return {};
}

// Names need not be unique in an index; the first match in list order is applied.
std::string Shelf::apply(const std::string& presetName) {
    for (std::size_t i = 0; i < presets_.size(); ++i)
        if (presets_[i].name == presetName) return apply(i);
    return "the shelf has no preset \"" + presetName + "\"";
}

}  // namespace veltra::host
