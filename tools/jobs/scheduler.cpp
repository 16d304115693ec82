#include "tools/jobs/scheduler.h"

#include <stdexcept>

#include "tools/jobs/local_scheduler.h"
#include "tools/jobs/slurm_scheduler.h"

namespace veltra::tools::jobs {

std::unique_ptr<Scheduler> makeScheduler(const SchedulerOptions& options) {
    if (options.kind == "local") return std::make_unique<LocalScheduler>(options);
    if (options.kind == "slurm") return makeSlurmScheduler(options);
    throw std::invalid_argument("\"" + options.kind + "\" is not a scheduler (local or slurm)");
}

}  // namespace veltra::tools::jobs
