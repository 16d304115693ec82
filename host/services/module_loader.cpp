#include "host/services/module_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "host/services/services.h"

namespace veltra::host {
namespace {

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// dlerror clears the error as it answers it, so it is called once here and its text copied into a
// string before a later loader call can replace it.
std::string dlerrorText() {
    const char* e = dlerror();
    return e ? e : "no reason given by the system loader";
}

}  // namespace

std::string checkDescriptor(const ModuleDescriptor& d) {
    if (d.sysSync != MOD_SYSSYNC)
        return "sync word " + hex(d.sysSync) + " is not " + hex(MOD_SYSSYNC) + " (not a module descriptor)";
    if (d.sysVersion != MOD_SYSVER)
        return "descriptor version " + std::to_string(d.sysVersion) + " is not the supported version " +
               std::to_string(MOD_SYSVER);
    if (!d.startup) return "the descriptor has no start-up function";
    if (!d.shutdown) return "the descriptor has no shut-down function";
    if (!d.serverDefs) return "the descriptor has no server table";
    for (int i = 0; i < kMaxServers; ++i) {
        const ServerRecord& r = d.serverDefs[i];
        // This record ends the table, so a table that starts with it is accepted as having no
        // servers. A record with only tagInfo set is not an end and fails the next test.
        if (!r.className && !r.name && !r.activate && !r.tagInfo) return {};
        // Every record before the end has a className, which is what lets start walk the table
        // until className is null.
        if (!r.className || !r.name || !r.activate)
            return "server record " + std::to_string(i + 1) + " lacks a class, a name or an activation";
    }
    return "the server table does not end within " + std::to_string(kMaxServers) + " records";
}

std::string activationCodeText(int code) {
    switch (code) {
    case AFUNC_OK: return "ok";
    case AFUNC_BADVERSION: return "unsupported version";
    case AFUNC_BADGLOBAL: return "missing host service or failed set-up";
    default: return "unknown answer " + std::to_string(code);
    }
}

std::unique_ptr<Module> Module::load(const std::filesystem::path& file, std::string* error) {
    auto refuse = [&](const std::string& why) -> std::unique_ptr<Module> {
        if (error) *error = "cannot load module " + file.string() + ": " + why;
        return nullptr;
    };
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return refuse("no such file");
    dlerror();  // clear any earlier error
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return refuse(dlerrorText());
    // Unloads the file again on every later refusal.
    struct Closer {
        // A reference to load's own variable, not a copy: setting that variable to null on success
        // is what stops the close.
        void*& h;
        ~Closer() {
            if (h) dlclose(h);
        }
    } closer{handle};

    // Clears the error state again so that the text used after a null symbol comes from dlsym.
    dlerror();
    void* symbol = dlsym(handle, "_mod_descrip");
    if (!symbol) return refuse("no module descriptor _mod_descrip (" + dlerrorText() + ")");
    const auto* descriptor = static_cast<const ModuleDescriptor*>(symbol);
    std::unique_ptr<Module> m = start(*descriptor, file, error);
    if (!m) return nullptr;
    m->handle_ = handle;
    handle = nullptr;  // the module owns it now
    return m;
}

std::unique_ptr<Module> Module::adopt(const ModuleDescriptor& descriptor, const std::string& name, std::string* error) {
    return start(descriptor, name, error);
}

std::unique_ptr<Module> Module::start(const ModuleDescriptor& descriptor, const std::filesystem::path& file,
                                      std::string* error) {
    auto refuse = [&](const std::string& why) -> std::unique_ptr<Module> {
        if (error) *error = "cannot load module " + file.string() + ": " + why;
        return nullptr;
    };
    if (std::string why = checkDescriptor(descriptor); !why.empty()) return refuse(why);
    // Start-up runs only after all checks have passed. When it answers null no Module is made, so
    // shut-down is not called for it.
    void* token = descriptor.startup();
    if (!token) return refuse("start-up failed (it answered null)");
    // The constructor is private, so make_unique could not reach it.
    std::unique_ptr<Module> m(new Module);
    m->file_ = file;
    // Only the address is kept: an adopted descriptor must outlive the Module, and a loaded one
    // lies in the file that handle_ keeps open.
    m->descriptor_ = &descriptor;
    m->token_ = token;
    for (const ServerRecord* r = descriptor.serverDefs; r->className; ++r)
        m->servers_.push_back({r->className, r->name, r->activate, r->tagInfo});
    return m;
}

Module::~Module() {
    // Shut-down must come before dlclose, since its code and the descriptor lie in the file. An
    // adopted module has no handle and skips the close.
    if (descriptor_ && descriptor_->shutdown) descriptor_->shutdown(token_);
    if (handle_) dlclose(handle_);
}

// With two servers of the same class and name, the first in the module's order is answered.
const ServerEntry* Module::findServer(const std::string& className, const std::string& name) const {
    for (const ServerEntry& s : servers_)
        if (s.className == className && s.name == name) return &s;
    return nullptr;
}

Activation Module::activate(const std::string& className, const std::string& name, int version, GlobalFunc* global,
                            void* local) const {
    Activation a;
    const ServerEntry* s = findServer(className, name);
    if (!s) {
        a.message = "the module has no server " + className + " \"" + name + "\"";
        return a;
    }
    a.found = true;
    // The names the host cannot answer during the activation: a refusal for a missing service
    // says which ones (in the order the module asked; the module's own error box names the one
    // it could not do without).
    const Services* host = Services::active();
    const std::size_t askedBefore = host ? host->unansweredNames().size() : 0;
    a.code = s->activate(version, global, local, token_);
    if (a.code != AFUNC_OK) {
        a.message = className + " \"" + name + "\" refused activation (version " + std::to_string(version) +
                    "): " + std::to_string(a.code) + ", " + activationCodeText(a.code);
        if (a.code == AFUNC_BADGLOBAL && host) {
            const std::vector<std::string>& asked = host->unansweredNames();
            std::vector<std::string> missing;
            for (std::size_t i = askedBefore; i < asked.size(); ++i)
                if (std::find(missing.begin(), missing.end(), asked[i]) == missing.end()) missing.push_back(asked[i]);
            for (std::size_t i = 0; i < missing.size(); ++i)
                a.message += (i == 0 ? "; the host has no \"" : ", \"") + missing[i] + "\"";
        }
    }
    return a;
}

}  // namespace veltra::host
