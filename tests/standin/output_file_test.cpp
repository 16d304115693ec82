// How every output of the host is written (host/services/output_file.h): a temporary file made
// afresh and exclusively beside the final name, never a link followed, never shared with another
// writer, renamed over the name only when whole, and removed when anything failed or the process
// is ended by a signal.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/exports/point_file.h"
#include "host/exports/viewer_page.h"
#include "host/exports/volume_file.h"
#include "host/pictures/gif_writer.h"
#include "host/services/png_image.h"
#include "host/services/output_file.h"
#include "host/services/states.h"
#include "tests/support/test_helpers.h"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct OutputFiles : ::testing::Test {
    fs::path folder = fs::temp_directory_path() / ("veltra_output_file_" + std::to_string(::getpid()) + "_" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        fs::remove_all(folder);
        fs::create_directories(folder / "out");
        fs::create_directories(folder / "elsewhere");
    }
    void TearDown() override { fs::remove_all(folder); }

    static std::vector<HostParticle> someParticles() {
        std::vector<HostParticle> particles;
        for (int i = 0; i < 30; ++i) {
            HostParticle p;
            p.position = {0.02f * static_cast<float>(i), 0.01f * static_cast<float>(i % 5), 0.0f};
            p.id = i;
            p.rgba = {200, 100, 50, 255};
            particles.push_back(p);
        }
        return particles;
    }
};

// Every writer of the host, writing its file under a name in out/.
struct Writer {
    const char* name;
    std::function<std::string(const fs::path&)> write;
};

std::vector<Writer> everyWriter() {
    static const std::vector<HostParticle> particles = OutputFiles::someParticles();
    VolumeSettings volume;
    volume.voxelSize = 0.05;
    volume.radius = 0.1;
    std::vector<Writer> writers = {
        {"frame_0060.png", [](const fs::path& f) { return writePng(f.string(), RgbImage(6, 4, Rgb{10, 20, 30})); }},
        {"animation.gif",
         [](const fs::path& f) {
             std::string why;
             return writeAnimatedGif(f, {RgbImage(8, 8, Rgb{200, 0, 0}), RgbImage(8, 8, Rgb{0, 200, 0})}, 4, &why) ? "" : why;
         }},
        {"Burner.vlp",
         [](const fs::path& f) {
             FileSaveState s(f, LWIO_BINARY);
             const std::int32_t v[3] = {1, 2, 3};
             s.state()->writeI4(s.state()->writeData, v, 3);
             return s.close() ? std::string() : "cannot write " + f.string() + ": " + s.failure();
         }},
        {"Burner_0012.vdb", [volume](const fs::path& f) { return writeVolumeFile(f, particles, volume, {"Burner", 12, 30.0}); }},
        {"Burner_0012.ply", [](const fs::path& f) { return writePointFile(f, particles, "frame 12"); }},
        {"wedge.json", [](const fs::path& f) { return writeWholeFile(f, "{}\n"); }},
    };
    if (viewerPageAvailable()) {
        writers.push_back({"viewer.html", [](const fs::path& f) {
                               ViewerContent page;
                               page.title = "shot";
                               return writeViewerPage(f, page);
                           }});
    }
    return writers;
}

// A link planted in the output folder, under a name a writer once used for its temporary file
// or under the final name itself, points outside it: the file it points to is never written,
// and the output is a file of its own.
TEST_F(OutputFiles, ALinkPlantedInTheFolderIsNeverFollowed) {
    const fs::path secret = folder / "elsewhere" / "secret.txt";
    for (const Writer& w : everyWriter()) {
        SCOPED_TRACE(w.name);
        const fs::path file = folder / "out" / w.name;
        for (bool underTheName : {false, true}) {
            std::ofstream(secret, std::ios::binary) << "not yours";
            fs::remove(file);
            for (const char* tail : {".part", ".tmp", ".part.tmp"}) {
                fs::remove(file.string() + tail);
                fs::create_symlink(secret, file.string() + tail);
            }
            if (underTheName) fs::create_symlink(secret, file);
            ASSERT_EQ(w.write(file), "");
            EXPECT_EQ(contents(secret), "not yours") << "the link was followed";
            EXPECT_FALSE(fs::is_symlink(file)) << "the output is a link";
            EXPECT_TRUE(fs::is_regular_file(file));
            EXPECT_GT(fs::file_size(file), 0u);
            EXPECT_TRUE(veltra::testing::temporariesOf(file).empty());
        }
    }
}

// Two writers of the same file at once (two runs into one folder) each write their own
// temporary file: the file is one writer's whole bytes, then the other's, never a mix.
TEST_F(OutputFiles, TwoWritersOfOneFileNeverMixTheirBytes) {
    const fs::path file = folder / "out" / "Burner.vlp";
    const std::vector<std::int32_t> first(300000, 1), second(200000, 2);  // each more than a buffer
    FileSaveState a(file, LWIO_BINARY), b(file, LWIO_BINARY);
    ASSERT_TRUE(a.opened() && b.opened());
    for (int part = 0; part < 3; ++part) {
        a.state()->writeI4(a.state()->writeData, first.data() + part * 100000, 100000);
        if (part < 2) b.state()->writeI4(b.state()->writeData, second.data() + part * 100000, 100000);
    }
    ASSERT_TRUE(a.close());
    EXPECT_EQ(fs::file_size(file), first.size() * 4) << "the first writer's file, whole";
    ASSERT_TRUE(b.close());
    const std::string bytes = contents(file);
    ASSERT_EQ(bytes.size(), second.size() * 4) << "the second writer's file, whole";
    EXPECT_EQ(bytes.find(std::string("\0\0\0\1", 4)), std::string::npos) << "a value of the first writer is in it";
    EXPECT_TRUE(veltra::testing::temporariesOf(file).empty());
}

// The same between processes: two writers of one picture, each writing it many times; the
// file is always a whole picture of one of them.
TEST_F(OutputFiles, TwoProcessesWritingOnePictureLeaveAWholeOne) {
    const fs::path file = folder / "out" / "frame_0060.png";
    const RgbImage red(64, 48, Rgb{255, 0, 0}), blue(64, 48, Rgb{0, 0, 255});
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = ::fork();
        ASSERT_GE(children[k], 0);
        if (children[k] == 0) {
            for (int i = 0; i < 40; ++i)
                if (!writePng(file.string(), k == 0 ? red : blue).empty()) ::_exit(1);
            ::_exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every write of each process succeeded";
    }
    RgbImage back;
    ASSERT_EQ(readPng(file.string(), back), "");
    EXPECT_TRUE(back.at(10, 10) == red.at(0, 0) || back.at(10, 10) == blue.at(0, 0));
    EXPECT_TRUE(veltra::testing::temporariesOf(file).empty());
}

// A write that fails, a folder that is not there, a file kept twice: the fault names the file
// as the user knows it, and nothing is left under any name.
TEST_F(OutputFiles, AFileThatCannotBeWrittenSaysWhyAndLeavesNothing) {
    {
        OutputFile out(folder / "missing" / "a.png");
        EXPECT_FALSE(out.ok());
        const std::string fault = out.keep();
        EXPECT_NE(fault.find((folder / "missing" / "a.png").string()), std::string::npos) << fault;
        EXPECT_NE(fault.find("No such file or directory"), std::string::npos) << fault;
    }
    EXPECT_FALSE(fs::exists(folder / "missing"));
    const fs::path file = folder / "out" / "a.json";
    std::ofstream(file) << "old";
    {
        OutputFile out(file);
        ASSERT_TRUE(out.ok());
        EXPECT_TRUE(out.write("new", 3));
        out.fail(ENOSPC);
        EXPECT_FALSE(out.write("more", 4)) << "a failed file takes no more";
        EXPECT_NE(out.keep().find("No space left on device"), std::string::npos);
        EXPECT_NE(out.keep(), "") << "kept twice";
    }
    EXPECT_EQ(contents(file), "old");
    EXPECT_TRUE(veltra::testing::temporariesOf(file).empty());
    {
        OutputFile dropped(file);
        dropped.write("lost", 4);
    }  // never kept
    EXPECT_EQ(contents(file), "old");
    EXPECT_TRUE(veltra::testing::temporariesOf(file).empty());
}

// A process ended by a signal while it writes (its handler calls removeTemporaryFilesNow
// before it ends) leaves no temporary file; a file it kept before stays.
TEST_F(OutputFiles, AProcessEndedByASignalLeavesNoTemporaryFile) {
    const fs::path kept = folder / "out" / "kept.json", cut = folder / "out" / "cut.json";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGTERM, [](int) {
            removeTemporaryFilesNow();
            ::_exit(143);
        });
        if (!writeWholeFile(kept, "whole\n").empty()) ::_exit(1);
        OutputFile a(cut), b(folder / "out" / "other.json");
        a.write("half", 4);
        b.write("half", 4);
        ::raise(SIGTERM);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 143);
    EXPECT_EQ(contents(kept), "whole\n");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder / "out")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"kept.json"});
}

TEST(OutputFileNames, ATemporaryNameStandsForItsFinalName) {
    const fs::path out = "/data/out";
    OutputFile file(fs::temp_directory_path() / "veltra_name_of.png");
    EXPECT_EQ(finalNameOf(file.temporary()), fs::temp_directory_path() / "veltra_name_of.png");
    const struct {
        const char* name;
        const char* final;
    } cases[] = {
        {"frame_0060.png.0123456789ab.part", "frame_0060.png"},
        {"Burner.vlp.a1b2c3d4e5f6.part", "Burner.vlp"},
        {"frame_0060.png.part", "frame_0060.png.part"},        // not one of ours: itself
        {"x.0123456789zz.part", "x.0123456789zz.part"},        // not hex digits
        {".0123456789ab.part", ".0123456789ab.part"},          // no name before them
        {"viewer.html", "viewer.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(finalNameOf(out / c.name), out / c.final) << c.name;
}

}  // namespace
}  // namespace veltra::host
