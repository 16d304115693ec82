// `veltra-host wedge` and `convert --chunks` with --scheduler slurm on the test cluster, as an
// artist runs them: a wedge of the fire example and an eight-chunk conversion of its bake give the
// same files as on this machine's cores, and --no-wait hands back the array's job id while the
// runs go on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/slurm/slurm_test_support.h"
#include "tools/jobs/job_task.h"

namespace veltra::tools::jobs {
namespace {

using namespace slurmtest;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const fs::path kFire = fs::path(VELTRA_SOURCE_DIR) / "examples" / "fire" / "scene.json";

// Every file under `root` by its path relative to it, with its bytes; what only says how or
// where the jobs ran is left out: the jobs' logs and the slurm scheduler's own folder.
std::map<std::string, std::string> filesUnder(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = it->path().lexically_relative(root);
        if (it->is_directory() && relative.filename().string().rfind("slurm_", 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || relative.extension() == ".log") continue;
        files[relative.generic_string()] = readText(it->path());
    }
    return files;
}

// wedge.json without the keys that name the scheduler and its job.
// A Slurm job id: one or more decimal digits and nothing else.
bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The last line of a program's output, without its newline ("" when the output does not end
// in one: a line cut short is no answer).
std::string lastLine(const std::string& out) {
    if (out.empty() || out.back() != '\n') return "";
    const std::size_t before = out.size() >= 2 ? out.find_last_of('\n', out.size() - 2) : std::string::npos;
    const std::size_t start = before == std::string::npos ? 0 : before + 1;
    return out.substr(start, out.size() - 1 - start);
}

json withoutScheduler(const std::string& text) {
    json list = json::parse(text);
    list.erase("scheduler");
    list.erase("jobId");
    return list;
}

std::vector<std::string> wedgeOfFourSeeds(const fs::path& out, const std::string& scheduler) {
    return {kHost.string(), "wedge", kFire.string(), "--vary", "Burner/Random Seed=1:4", "--out", out.string(),
            "--scheduler", scheduler, "--jobs", "2", "--quiet"};
}

TEST(SlurmWedge, FourSeedsOfTheFireGiveTheSameFilesAsOnThisMachine) {
    const fs::path dir = testFolder();
    // Both wedges write to the same folder, one after the other, so that the files that name
    // their own folder (the saved scene, the viewer page) are alike too.
    const fs::path out = dir / "wedge";
    const Ran local = runProgram(wedgeOfFourSeeds(out, "local"), dir);
    ASSERT_EQ(local.status, 0) << local.out << local.err;
    fs::rename(out, dir / "local");
    const Ran slurm = runProgram(wedgeOfFourSeeds(out, "slurm"), dir);
    ASSERT_EQ(slurm.status, 0) << slurm.out << slurm.err;

    const std::map<std::string, std::string> onCores = filesUnder(dir / "local");
    std::map<std::string, std::string> onCluster = filesUnder(out);
    // Every variation ran and wrote its bake and its last frame, on both.
    for (const char* name : {"wedge_001", "wedge_002", "wedge_003", "wedge_004"}) {
        EXPECT_TRUE(onCluster.count(std::string(name) + "/out/Burner.vlp")) << name;
        EXPECT_TRUE(onCluster.count(std::string(name) + "/out/frame_0060.png")) << name;
    }
    ASSERT_TRUE(onCluster.count("wedge.json") && onCores.count("wedge.json"));
    const json listed = json::parse(onCluster["wedge.json"]);
    EXPECT_EQ(listed["scheduler"], "slurm");
    EXPECT_TRUE(allDigits(listed["jobId"].get<std::string>())) << listed["jobId"];
    EXPECT_EQ(withoutScheduler(onCluster["wedge.json"]), withoutScheduler(onCores.at("wedge.json")));
    onCluster.erase("wedge.json");
    std::map<std::string, std::string> rest = onCores;
    rest.erase("wedge.json");
    // Byte for byte, file by file, the same set.
    for (const auto& [name, bytes] : rest) {
        ASSERT_TRUE(onCluster.count(name)) << name << " is missing from the cluster's wedge";
        EXPECT_TRUE(onCluster[name] == bytes) << name << " differs";
    }
    for (const auto& [name, bytes] : onCluster) EXPECT_TRUE(rest.count(name)) << name << " is only in the cluster's wedge";
    // The tasks said how each run ended.
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<JobOutcome> status = readStatus(out / "slurm_wedge" / "jobs.json", i);
        ASSERT_TRUE(status) << i;
        EXPECT_EQ(status->exitStatus, 0) << status->detail;
    }
}

TEST(SlurmWedge, WithoutWaitingItPrintsTheJobIdAndTheRunsGoOn) {
    const fs::path dir = testFolder();
    const fs::path out = dir / "wedge";
    const Ran submitted = runProgram({kHost.string(), "wedge", kFire.string(), "--vary", "Burner/Random Seed=7,8",
                                      "--out", out.string(), "--scheduler", "slurm", "--no-wait"},
                                     dir);
    ASSERT_EQ(submitted.status, 0) << submitted.out << submitted.err;
    const std::string id = lastLine(submitted.out);
    ASSERT_TRUE(allDigits(id)) << submitted.out;
    const Ran shown = runProgram({"scontrol", "--oneliner", "show", "job", id}, dir);
    EXPECT_NE(shown.out.find("ArrayJobId=" + id), std::string::npos) << shown.out << shown.err;

    const fs::path list = out / "slurm_wedge" / "jobs.json";
    const Clock::time_point start = Clock::now();
    while ((!readStatus(list, 0) || !readStatus(list, 1)) && Clock::now() - start < std::chrono::minutes(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    for (std::size_t i = 0; i < 2; ++i) {
        const std::optional<JobOutcome> status = readStatus(list, i);
        ASSERT_TRUE(status) << "variation " << i << " did not end within two minutes";
        EXPECT_EQ(status->exitStatus, 0) << status->detail;
    }
    EXPECT_TRUE(fs::exists(out / "wedge_001" / "out" / "Burner.vlp"));
    EXPECT_TRUE(fs::exists(out / "wedge_002" / "out" / "frame_0060.png"));
    EXPECT_FALSE(fs::exists(out / "wedge_sheet.png"));
}

TEST(SlurmChunks, EightChunksOfTheFiresBakeGiveTheSameFilesAsOnThisMachine) {
    const fs::path dir = testFolder();
    const Ran baked = runProgram({kHost.string(), "run", kFire.string(), "--out", (dir / "bake").string(), "--only",
                                  "bake", "--pictures", "none", "--quiet"},
                                 dir);
    ASSERT_EQ(baked.status, 0) << baked.out << baked.err;
    auto convert = [&](const std::string& out, std::vector<std::string> more) {
        std::vector<std::string> args = {kHost.string(), "convert", (dir / "bake" / "Burner.vlp").string(),
                                         "--to", "vdb,ply,viewer", "--out", (dir / out).string(), "--quiet"};
        args.insert(args.end(), more.begin(), more.end());
        const Ran ran = runProgram(args, dir);
        EXPECT_EQ(ran.status, 0) << out << ": " << ran.out << ran.err;
        return filesUnder(dir / out);
    };
    const auto onCores = convert("local", {"--chunks", "8", "--jobs", "4"});
    const auto onCluster = convert("slurm", {"--chunks", "8", "--jobs", "4", "--scheduler", "slurm"});
    // Frames 0..60 of the fire: a volume and a point file each, and the viewer page.
    ASSERT_EQ(onCores.size(), 2u * 61u + 1u);
    EXPECT_TRUE(onCores.count("Burner_0000.vdb") && onCores.count("Burner_0060.ply") && onCores.count("viewer.html"));
    ASSERT_EQ(onCluster.size(), onCores.size());
    for (const auto& [name, bytes] : onCores) {
        ASSERT_TRUE(onCluster.count(name)) << name << " is missing from the cluster's conversion";
        EXPECT_TRUE(onCluster.at(name) == bytes) << name << " differs";
    }
}

}  // namespace
}  // namespace veltra::tools::jobs
