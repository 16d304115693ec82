#pragma once
// What every fuzz target shares: the module linked into the target program (the same sources
// as veltra.p, adopted through its descriptor rather than dlopened, so the fuzzer sees its
// coverage), the stand-in host with every service, one scene with a small plane, and a driver.
// They are set up once per process (fuzzHost()): adopting the module and building the host cost
// far more than most inputs; each input holds them through an InputHost. Each input attaches its servers through a ScopedServer, which
// removes them again; removing the last instance releases the module's shared stores, so no
// state leaks from one input into the next.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "host/services/driver.h"
#include "host/services/module_loader.h"
#include "host/scene/primitives.h"
#include "host/panels/standin_host.h"

extern "C" const ModuleDescriptor _mod_descrip;

namespace veltra::fuzz {

// A folder of this process's own for the files a target writes: in memory (/dev/shm) where
// there is one, as a file rewritten for every input on a disk is flushed on each truncation.
inline const std::filesystem::path& scratch() {
    static const std::filesystem::path folder = [] {
        std::error_code ec;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        auto f = base / ("veltra_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        std::atexit([] { std::error_code ec; std::filesystem::remove_all(scratch(), ec); });
        return f;
    }();
    return folder;
}

struct FuzzHost {
    host::Scene scene;
    std::unique_ptr<host::StandinHost> standin;
    std::unique_ptr<host::Module> module;
    std::unique_ptr<host::Driver> driver;
    host::Item* plane = nullptr;

    FuzzHost() {
        plane = &scene.addItem("Plane");
        plane->mesh = std::make_unique<host::Mesh>(host::makePlane(2, 2, 2, 2));
        standin = std::make_unique<host::StandinHost>(scene, scratch() / "shelf");
        standin->services.setEchoMessages(false);
        standin->services.setProgressStream(nullptr);
        std::string error;
        module = host::Module::adopt(_mod_descrip, "veltra.p", &error);
        if (!module) {
            std::fprintf(stderr, "fuzz: the module was refused: %s\n", error.c_str());
            std::abort();
        }
        driver = std::make_unique<host::Driver>(*module, standin->services);
    }
    ~FuzzHost() {
        driver.reset();
        standin->panels.destroyAll();
        module.reset();
        standin.reset();
    }
    FuzzHost(const FuzzHost&) = delete;
    FuzzHost& operator=(const FuzzHost&) = delete;

    // Attaches a server to the plane; aborts when it is refused (the harness is broken then,
    // not the input).
    host::AttachedServer& attach(const char* className, const char* name) {
        const host::DriverResult r = driver->attach(*plane, className, name);
        if (!r.ok) {
            std::fprintf(stderr, "fuzz: %s \"%s\" was refused: %s\n", className, name, r.message.c_str());
            std::abort();
        }
        return *r.server;
    }
};

// The process's one host; never destroyed (the process ends with it), so nothing of it is
// torn down between inputs.
inline FuzzHost& fuzzHost() {
    static FuzzHost* host = new FuzzHost;
    return *host;
}

// One input's hold on the process's host. What the host records while the input runs (the
// module's error boxes, the names of files it could not read) is forgotten when the input ends,
// so an input ends with all it allocated freed and libFuzzer's leak check (a second run and a
// heap scan for an input that ends with more mallocs than frees) is set off only by a real leak.
// Declare it before what else of the input uses the host (a ScopedServer), which then goes first.
class InputHost {
public:
    InputHost() : fuzz_(fuzzHost()) {}
    ~InputHost() { fuzz_.standin->services.forgetRecords(); }
    InputHost(const InputHost&) = delete;
    InputHost& operator=(const InputHost&) = delete;
    FuzzHost& operator*() const { return fuzz_; }
    FuzzHost* operator->() const { return &fuzz_; }

private:
    FuzzHost& fuzz_;
};

// A server on the plane for one input: removed (its instance destroyed) at the end of the scope.
struct ScopedServer {
    FuzzHost& fuzz;
    host::DriverResult result;
    ScopedServer(FuzzHost& f, const char* className, const char* name)
        : fuzz(f), result(f.driver->attach(*f.plane, className, name)) {}
    ~ScopedServer() {
        if (result.ok) fuzz.driver->remove(*fuzz.plane, result.index);
    }
    ScopedServer(const ScopedServer&) = delete;
    ScopedServer& operator=(const ScopedServer&) = delete;
    bool ok() const { return result.ok; }
    host::AttachedServer& server() const { return *result.server; }
};


}  // namespace veltra::fuzz
