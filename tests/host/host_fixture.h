#pragma once
// The real veltra.p driven through the stand-in host: a scene, every host service, and the
// loaded module. Each test case runs in its own process, so the module's state is fresh.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/module_loader.h"
#include "host/standin_host.h"

namespace veltra::host::testing {

inline std::filesystem::path modulePath() { return std::filesystem::path(VELTRA_BINARY_DIR) / "veltra.p"; }

// A folder of its own for each test case, removed afterwards.
inline std::filesystem::path scratchFolder(const std::string& what) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::temp_directory_path() /
           ("veltra_" + what + "_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
}

// Records every service name the module asks for, then answers as the host does.
struct LookupLog {
    static std::vector<std::string>& names() {
        static std::vector<std::string> n;
        return n;
    }
    static void* lookup(const char* name, int use) {
        names().push_back(name ? name : "(null)");
        return Services::globalFunc()(name, use);
    }
};

struct ModuleHost : ::testing::Test {
    Scene scene;
    std::filesystem::path folder = scratchFolder("host");
    std::unique_ptr<StandinHost> host;
    std::unique_ptr<Module> module;

    void SetUp() override {
        std::filesystem::remove_all(folder);
        host = std::make_unique<StandinHost>(scene, folder / "shelf");
        host->services.setEchoMessages(false);
        host->services.setProgressStream(nullptr);
        std::string error;
        module = Module::load(modulePath(), &error);
        ASSERT_TRUE(module) << error;
        LookupLog::names().clear();
    }
    void TearDown() override {
        if (host) host->panels.destroyAll();  // while the module can still hear about it
        module.reset();
        host.reset();
        std::filesystem::remove_all(folder);
    }
};

}  // namespace veltra::host::testing
