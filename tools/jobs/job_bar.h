#pragma once
// The progress of a scheduler's jobs as veltra-host shows it: a bar of the jobs done on stderr
// when it is a terminal ("Running Variations [#######       ] 3/8"), nothing otherwise or when
// quiet.

#include <functional>
#include <string>

#include "tools/jobs/scheduler.h"

namespace veltra::tools::jobs {

class JobBar {
public:
    JobBar(std::string title, std::size_t total, bool quiet);
    ~JobBar();  // ends the bar's line
    JobBar(const JobBar&) = delete;
    JobBar& operator=(const JobBar&) = delete;

    // For Scheduler::run: draws the bar as jobs end; `cancelled` is asked between polls (Ctrl-C).
    Progress progress(std::function<bool()> cancelled);

private:
    void draw(std::size_t done, std::size_t total);
    std::string title_;
    bool shown_ = false;
    bool drawn_ = false;
};

}  // namespace veltra::tools::jobs
