#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "host/exports/point_file.h"
#include "host/exports/viewer_page.h"
#include "host/exports/volume_file.h"
#include "host/panels/shelf.h"
#include "host/pictures/contact_sheet.h"
#include "host/pictures/gif_writer.h"
#include "host/services/png_image.h"
#include "host/scene/scene_save.h"
#include "host/services/file_faults.h"
#include "host/services/states.h"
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
    // then once for every call of every kind with that one call failing. `files` is how many
    // files the output writes (each closed once, and renamed `renamesPerFile` times); its folder
    // must hold the same files after a failure as before it.
    void walkEveryCall(const fs::path& file, const std::function<bool()>& write, long long files = 1,
                       long long renamesPerFile = 1) {
        failFileCallForTests(FileCall::write, 0);
        ASSERT_TRUE(write()) << "the output must succeed when nothing fails";
        ASSERT_TRUE(fs::exists(file));
        constexpr std::array kinds{FileCall::write, FileCall::close, FileCall::rename};
        constexpr std::array names{"write", "close", "rename"};
        std::array<long long, 3> calls{};
        for (std::size_t k = 0; k < kinds.size(); ++k) calls[k] = fileCallsForTests(kinds[k]);
        EXPECT_GE(calls[0], files) << "the output's writes reach the file service";
        EXPECT_EQ(calls[1], files) << "one close a file";
        EXPECT_EQ(calls[2], files * renamesPerFile) << "one rename a file (and one for the name it was written to)";
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            for (long long n = 1; n <= calls[k]; ++n) {
                const std::string what = std::string(names[k]) + " " + std::to_string(n) + " of " + std::to_string(calls[k]);
                { std::ofstream(file, std::ios::binary | std::ios::trunc) << kPrevious; }
                const std::set<fs::path> before = listing(file.parent_path());
                failFileCallForTests(kinds[k], n);
                EXPECT_FALSE(write()) << what << ": the failure is reported";
                failFileCallForTests(FileCall::write, 0);
                EXPECT_EQ(contents(file), kPrevious) << what << ": the previous file survives";
                EXPECT_EQ(listing(file.parent_path()), before) << what << ": a file was left behind or lost";
            }
        }
    }
    static std::set<fs::path> listing(const fs::path& folder) {
        std::set<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder)) files.insert(entry.path());
        return files;
    }
    // A writer's fault names the file as the user knows it.
    static bool reported(const std::string& error, const fs::path& file) {
        if (error.empty()) return false;
        EXPECT_NE(error.find(file.string()), std::string::npos) << error;
        EXPECT_EQ(error.find(".part"), std::string::npos) << error;
        return true;
    }
    // A few particles, as the exports read them from the host.
    static std::vector<HostParticle> someParticles() {
        std::vector<HostParticle> particles;
        for (int i = 0; i < 40; ++i) {
            HostParticle p;
            p.position = {0.01f * static_cast<float>(i), 0.02f * static_cast<float>(i % 7), -0.01f * static_cast<float>(i % 3)};
            p.velocity = {0.0f, 0.1f, 0.0f};
            p.age = 0.025f * static_cast<float>(i);
            p.id = i;
            p.rgba = {200, 120, 40, 128};
            particles.push_back(p);
        }
        return particles;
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

// The animation: giflib's writes go through the hook one by one.
TEST_F(DiskFaults, AnAnimationReportsEveryFailedCallAndKeepsThePreviousFile) {
    const fs::path file = folder / "out" / "animation.gif";
    fs::create_directories(file.parent_path());
    const std::vector<RgbImage> frames{RgbImage(40, 30, Rgb{200, 40, 10}), RgbImage(40, 30, Rgb{10, 200, 40}),
                                       RgbImage(40, 30, Rgb{10, 40, 200})};
    walkEveryCall(file, [&] {
        std::string why;
        if (writeAnimatedGif(file, frames, 4, &why)) return true;
        EXPECT_TRUE(reported(why, file));
        return false;
    });
}

// The contact sheet is a picture of the range's frames, written as every picture is.
TEST_F(DiskFaults, AContactSheetReportsEveryFailedCallAndKeepsThePreviousFile) {
    const fs::path file = folder / "out" / "contact_sheet.png";
    fs::create_directories(file.parent_path());
    std::vector<std::pair<int, RgbImage>> frames;
    for (int f = 0; f <= kLastFrame; ++f) frames.emplace_back(f, RgbImage(64, 64, Rgb{static_cast<std::uint8_t>(40 * f), 80, 120}));
    const RgbImage sheet = contactSheet(frames, 6, 48);
    walkEveryCall(file, [&] { return !reported(writePng(file.string(), sheet), file); });
}

// The preset shelf: a preset's block and the shelf's index, each written whole; a failure of
// either adds no preset and leaves the index and the earlier presets as they were.
TEST_F(DiskFaults, TheShelfsIndexReportsEveryFailedCallAndKeepsThePreviousFile) {
    Shelf& shelf = host->shelf;
    const fs::path shelfFolder = shelf.folder();
    struct Client {
        static int loadOk(void*) { return 1; }
        static void load(void*, const LWLoadState*) {}
        static void save(void*, const LWSaveState* s) {
            const std::int32_t numbers[2] = {7, -3};
            s->writeStr(s->writeData, "settings");
            s->writeI4(s->writeData, numbers, 2);
        }
    } client;
    const LWShelfCltID id = Shelf::table()->subscribe("MasterHandler", "Veltra", &client, LWSHELF_BINARY, &Client::loadOk,
                                                      &Client::load, &Client::save);
    ASSERT_EQ(Shelf::table()->addPreset(id, nullptr, nullptr), 1);  // an earlier preset
    const fs::path index = shelfFolder / kShelfIndexName;
    ASSERT_TRUE(fs::exists(index));
    std::size_t presets = shelf.presets().size();
    walkEveryCall(
        index,
        [&] {
            const bool added = Shelf::table()->addPreset(id, nullptr, nullptr) == 1;
            EXPECT_EQ(shelf.presets().size(), presets + (added ? 1 : 0)) << "a preset is added when, and only when, it was written";
            presets = shelf.presets().size();
            return added;
        },
        2);
}

// viewer.html, the VDB and the PLY files, each written whole under its name. OpenVDB's writes
// reach the file through a stream of ours: a volume large enough to take several of them has
// each one failed in turn (the library does not look at its stream; we do).
TEST_F(DiskFaults, TheViewerPageVolumesAndPointFilesReportEveryFailedCallAndKeepThePreviousFile) {
    const std::vector<HostParticle> particles = someParticles();
    std::vector<HostParticle> cloud;
    for (int i = 0; i < 3000; ++i) {
        HostParticle p = particles[static_cast<std::size_t>(i) % particles.size()];
        p.position = {0.05f * static_cast<float>(i % 20), 0.05f * static_cast<float>((i / 20) % 15), 0.05f * static_cast<float>(i / 300)};
        p.id = i;
        cloud.push_back(p);
    }
    ViewerContent page;
    page.title = "shot";
    page.emitters = {"Emitter"};
    page.frames.resize(2);
    VolumeSettings volume;
    volume.voxelSize = 0.02;
    volume.radius = 0.04;
    const struct {
        const char* name;
        std::function<std::string(const fs::path&)> write;
        long long leastWrites;
    } outputs[] = {
        {"viewer.html", [&](const fs::path& file) { return writeViewerPage(file, page); }, 1},
        {"Emitter_0004.vdb", [&](const fs::path& file) { return writeVolumeFile(file, particles, volume, {"Emitter", 4, 30.0}); }, 2},
        {"Cloud_0004.vdb", [&](const fs::path& file) { return writeVolumeFile(file, cloud, volume, {"Cloud", 4, 30.0}); }, 4},
        {"Emitter_0004.ply", [&](const fs::path& file) { return writePointFile(file, particles, "Emitter, frame 4"); }, 1},
    };
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.name);
        const fs::path file = folder / o.name / o.name;
        fs::create_directories(file.parent_path());
        walkEveryCall(file, [&] { return !reported(o.write(file), file); });
        failFileCallForTests(FileCall::write, 0);
        ASSERT_EQ(o.write(file), "");
        EXPECT_GE(fileCallsForTests(FileCall::write), o.leastWrites) << "each write of the library is one call";
    }
}

// A writer that can only write to a name it is given (the module's buttons) writes to a
// temporary name made for it and renamed when whole.
TEST_F(DiskFaults, AFileWrittenByNameReportsEveryFailedCallAndKeepsThePreviousFile) {
    const fs::path file = folder / "out" / "named.vlp";
    fs::create_directories(file.parent_path());
    walkEveryCall(file, [&] {
        host->services.clearMessages();
        const std::string fault = writeFileWhole(file, [&](const fs::path& temp) {
            host->files.queueFile(temp.string());
            panelOf(*emitter).press("Bake Particles");
            return host->services.messages().empty() ? std::string() : host->services.messages()[0].line1;
        });
        return fault.empty();
    }, 1, 2);
}

}  // namespace
}  // namespace veltra::host
