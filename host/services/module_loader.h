#pragma once
// Loading a module file (veltra.p) as the animation host does: dlopen with RTLD_NOW |
// RTLD_LOCAL (the module's symbols never mix with the host's or another module's), the one
// symbol "_mod_descrip", its sync word and version, start-up, then servers found by class and
// name and activated with a structure version and the global lookup.
//
// A module that cannot be used is refused with a message that names the file and the check that
// failed (the dlerror text when the system loader refused it); nothing asserts. Unloading calls
// the module's shut-down with start-up's token, then closes the file.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "module/host_interface.h"

namespace veltra::host {

// Checks a descriptor as the loader does: sync word, version, start-up and shut-down present, a
// server table that ends with the all-zero record within kMaxServers records, each record with
// a class, a name and an activation. Answers an empty text when it is usable, otherwise which
// check failed.
inline constexpr int kMaxServers = 1024;
std::string checkDescriptor(const ModuleDescriptor& descriptor);

struct ServerEntry {
    std::string className;
    std::string name;
    ActivateFunc* activate = nullptr;
    const ServerTagInfo* tags = nullptr;
};

// The answer of an activation, with a message for the user when it is not AFUNC_OK.
struct Activation {
    int code = AFUNC_BADGLOBAL;
    bool found = false;      // a server of that class and name exists
    std::string message;     // empty for AFUNC_OK
    bool ok() const { return found && code == AFUNC_OK; }
};

// Text for an activation code: "ok", "unsupported version", "missing host service or failed
// set-up", or the number for any other answer.
std::string activationCodeText(int code);

class Module {
public:
    // Loads and starts the module; null with the reason in *error when it is refused.
    static std::unique_ptr<Module> load(const std::filesystem::path& file, std::string* error);
    // A module already in this process (a test's own servers): the same checks and start-up,
    // without a file; `name` stands for the file in messages.
    static std::unique_ptr<Module> adopt(const ModuleDescriptor& descriptor, const std::string& name,
                                         std::string* error);
    ~Module();  // shut-down, then dlclose
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::filesystem::path& file() const { return file_; }
    const ModuleDescriptor& descriptor() const { return *descriptor_; }
    void* token() const { return token_; }  // start-up's answer, passed to every activation

    // The servers in the module's order.
    const std::vector<ServerEntry>& servers() const { return servers_; }
    const ServerEntry* findServer(const std::string& className, const std::string& name) const;

    // Activates a server: its activation gets the version, the lookup, `local` and the token.
    Activation activate(const std::string& className, const std::string& name, int version, GlobalFunc* global,
                        void* local) const;

private:
    Module() = default;
    // Checks and starts the descriptor; null with the reason when refused.
    static std::unique_ptr<Module> start(const ModuleDescriptor& descriptor, const std::filesystem::path& file,
                                         std::string* error);
    std::filesystem::path file_;
    void* handle_ = nullptr;
    const ModuleDescriptor* descriptor_ = nullptr;
    void* token_ = nullptr;
    std::vector<ServerEntry> servers_;
};

}  // namespace veltra::host
