#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "host/pictures/png_image.h"
#include "host/scene/scene_save.h"
#include "host/services/file_faults.h"
#include "tests/host/host_fixture.h"

// Faults of the disk under every output: the stand-in host's file service fails the n-th write,
// close or rename of an output, for every n that output makes. Each time the failure must be
// reported, nothing may stay under a temporary name, and the file that was under the final name
// before must still be there, byte for byte.
namespace veltra::host {
namespace {

using testing::DrivenScene;
namespace fs = std::filesystem;

constexpr int kLastFrame = 4;  // a few frames: every n of every output is written again
constexpr const char* kPrevious = "the file an earlier run wrote\n";

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct DiskFaults : DrivenScene {
    Item* emitter = nullptr;

    void SetUp() override {
        DrivenScene::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directories(folder);
        emitter = &addMeshItem("Emitter", makePlane(1, 1, 1, 1));
        ASSERT_EQ(attach(*emitter, "VeltraGenerator"), 0u);
        Item& vortex = addNull("Vortex", {0, 0.5, 0});
        attach(vortex, "VeltraVortex");
        enableVeltra(*emitter);
        for (int f = 0; f <= kLastFrame; ++f) showFrame(f);
    }
    void TearDown() override {
        failFileCallForTests(FileCall::write, 0);
        DrivenScene::TearDown();
    }

    // Runs `write` (true: it reported success) once with nothing failing to count its calls,
    // then once for every call of every kind with that one call failing.
    void walkEveryCall(const fs::path& file, const std::function<bool()>& write) {
        failFileCallForTests(FileCall::write, 0);
        ASSERT_TRUE(write()) << "the output must succeed when nothing fails";
        ASSERT_TRUE(fs::exists(file));
        constexpr std::array kinds{FileCall::write, FileCall::close, FileCall::rename};
        constexpr std::array names{"write", "close", "rename"};
        std::array<long long, 3> calls{};
        for (std::size_t k = 0; k < kinds.size(); ++k) calls[k] = fileCallsForTests(kinds[k]);
        EXPECT_GE(calls[0], 1) << "the output's writes reach the file service";
        EXPECT_EQ(calls[1], 1) << "one close";
        EXPECT_EQ(calls[2], 1) << "one rename";
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            for (long long n = 1; n <= calls[k]; ++n) {
                const std::string what = std::string(names[k]) + " " + std::to_string(n) + " of " + std::to_string(calls[k]);
                { std::ofstream(file, std::ios::binary | std::ios::trunc) << kPrevious; }
                failFileCallForTests(kinds[k], n);
                EXPECT_FALSE(write()) << what << ": the failure is reported";
                failFileCallForTests(FileCall::write, 0);
                EXPECT_EQ(contents(file), kPrevious) << what << ": the previous file survives";
                for (const auto& entry : fs::directory_iterator(file.parent_path()))
                    EXPECT_EQ(entry.path(), file) << what << ": left behind";
            }
        }
    }
};

TEST_F(DiskFaults, ABakeReportsEveryFailedCallAndKeepsThePreviousFile) {
    const fs::path file = folder / "out" / "smoke.vlp";
    fs::create_directories(file.parent_path());
    walkEveryCall(file, [&] {
        host->services.clearMessages();
        const int failedBefore = host->services.failedFileWrites();
        host->files.queueFile(file.string());
        panelOf(*emitter).press("Bake Particles");
        const bool reported = !host->services.messages().empty();
        if (reported) {
            const HostMessage& m = host->services.messages()[0];
            EXPECT_NE((m.line1 + " " + m.line2).find(file.string()), std::string::npos) << "the message names the file";
            EXPECT_EQ(host->services.failedFileWrites(), failedBefore + 1) << "a run counts it";
        }
        return !reported;
    });
}

TEST_F(DiskFaults, APathExportReportsEveryFailedCallAndKeepsThePreviousFile) {
    const fs::path file = folder / "out" / "smoke.pfx";
    fs::create_directories(file.parent_path());
    walkEveryCall(file, [&] {
        host->services.clearMessages();
        host->files.queueFile(file.string());
        panelOf(*emitter).press("PFX Export");
        return host->services.messages().empty();
    });
}

TEST_F(DiskFaults, ASavedSceneReportsEveryFailedCallAndKeepsThePreviousFile) {
    const fs::path file = folder / "out" / "shot.json";
    fs::create_directories(file.parent_path());
    walkEveryCall(file, [&] {
        const std::string error = saveSceneFile(file, scene, *driver);
        if (!error.empty()) {
            EXPECT_NE(error.find(file.string()), std::string::npos) << error;
        }
        return error.empty();
    });
}

TEST_F(DiskFaults, ARenderedPictureReportsEveryFailedCallAndKeepsThePreviousFile) {
    const fs::path file = folder / "out" / "frame0004.png";
    fs::create_directories(file.parent_path());
    const RgbImage picture(8, 6, Rgb{40, 80, 120});
    walkEveryCall(file, [&] {
        const std::string error = writePng(file.string(), picture);
        if (!error.empty()) {
            EXPECT_NE(error.find(file.string()), std::string::npos) << error;
        }
        return error.empty();
    });
}

}  // namespace
}  // namespace veltra::host
