#pragma once
// One task of a job array, as a cluster node runs it: `veltra-host job-task LIST.json INDEX`.
//
// A job's command line comes from scene files and folder names, so it is never written into a
// shell script: the submitting side writes every job to a list file (JSON) in a folder every
// node sees, and the batch script is fixed text that runs this hidden command with the array
// task's index. The task runs job INDEX of the list in its folder, its standard output and error
// in its log, and records how it ended in a status file beside the list, written under a
// temporary name and renamed when whole. So the outcome is known from the files alone, even
// where the cluster keeps no accounting or has forgotten the task.

#include <filesystem>
#include <optional>
#include <vector>

#include "tools/jobs/scheduler.h"

namespace veltra::tools::jobs {

// Writes the list (the jobs' names, command lines, folders and logs), whole or not at all.
// Throws std::runtime_error naming the file when it cannot be written.
void writeJobList(const std::filesystem::path& list, const std::vector<Job>& jobs);
// Reads it back; throws std::runtime_error naming the file and the fault.
std::vector<Job> readJobList(const std::filesystem::path& list);

// Where the task of job `index` of `list` records its end: status/<index>.json beside the list.
std::filesystem::path statusFile(const std::filesystem::path& list, std::size_t index);
// The recorded end of job `index`, when its task has recorded one (a file that is not whole yet
// counts as none).
std::optional<JobOutcome> readStatus(const std::filesystem::path& list, std::size_t index);

// Runs job `index` of `list` and records its end. Answers the job's exit status (128 + the
// signal's number when a signal ended it), 127 when it could not be started at all. Ctrl-C and
// SIGTERM reach the job, which stops by itself; this task waits for it and records how it ended.
int runJobTask(const std::filesystem::path& list, std::size_t index);

// `veltra-host job-task LIST INDEX`: argv as main received it.
int jobTaskCommand(int argc, char** argv);

}  // namespace veltra::tools::jobs
