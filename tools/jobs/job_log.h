#pragma once
// What a wedge and a chunked export share about their jobs: the program every job runs, how a
// job's end is told, the end of a failed job's log, and the exit status that counts the failed
// ones.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/jobs/scheduler.h"

namespace veltra::tools::jobs {

// A job's outcome from the status waitpid gave for its process: its exit status, or 128 + the
// signal's number and "killed by signal N (name)" when a signal ended it.
JobOutcome outcomeOfWaitStatus(int status);

// The exit status of a command whose jobs failed: 10 + how many, at most 125 (above it the shell
// keeps its own statuses); 1 stays "refused before anything ran", 130 "cancelled".
inline constexpr int kFailedJobsBase = 10;
inline constexpr int kMostFailedStatus = 125;
int failedJobsStatus(std::size_t failed);

// This veltra-host's own file, argv[0] of the jobs it makes; throws std::runtime_error when the
// system cannot say.
std::filesystem::path thisProgram();

// The last `lines` lines of a log that are not empty (none when it cannot be read).
std::vector<std::string> logTail(const std::filesystem::path& log, std::size_t lines);

}  // namespace veltra::tools::jobs
