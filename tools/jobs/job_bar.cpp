#include "tools/jobs/job_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace veltra::tools::jobs {

JobBar::JobBar(std::string title, std::size_t total, bool quiet)
    : title_(std::move(title)), shown_(!quiet && ::isatty(STDERR_FILENO)) {
    draw(0, total);
}

JobBar::~JobBar() {
    if (drawn_) std::fputc('\n', stderr);
}

void JobBar::draw(std::size_t done, std::size_t total) {
    if (!shown_) return;
    constexpr std::size_t kWidth = 30;
    const std::size_t filled = total == 0 ? kWidth : std::min(kWidth, done * kWidth / total);
    std::fprintf(stderr, "\r%s [%.*s%*s] %zu/%zu\033[K", title_.c_str(), static_cast<int>(filled),
                 "##############################", static_cast<int>(kWidth - filled), "", done, total);
    std::fflush(stderr);
    drawn_ = true;
}

Progress JobBar::progress(std::function<bool()> cancelled) {
    return {[this](std::size_t done, std::size_t total) { draw(done, total); }, std::move(cancelled)};
}

}  // namespace veltra::tools::jobs
