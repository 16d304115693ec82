// contact_sheet.png: the perspective view of the range, up to 24 frames (every n-th one of a
// long range, and the last), labelled.

#include <algorithm>

#include "host/pictures/contact_sheet.h"
#include "tools/run/run.h"

namespace veltra::tools {

void writeContactSheet(Run& run) {
    const Plan& plan = run.plan;
    const auto& range = run.perspectiveOfRange();
    if (run.interrupted()) return;  // the range was not drawn whole
    const int count = plan.frames.last - plan.frames.first + 1;
    constexpr int kSheetCells = 24;  // a sheet of a long range holds every n-th frame
    const int stride = std::max(1, (count + kSheetCells - 1) / kSheetCells);
    std::vector<std::pair<int, host::RgbImage>> frames;
    for (const auto& [frame, image] : range)
        if ((frame - plan.frames.first) % stride == 0 || frame == plan.frames.last) frames.emplace_back(frame, image);
    const std::filesystem::path file = plan.out / "contact_sheet.png";
    run.writeImage(file, host::contactSheet(frames, 6, 192));
    run.outputsWritten.push_back("Contact sheet: " + file.filename().string() + " (" + std::to_string(frames.size()) +
                                 " frames)");
}

}  // namespace veltra::tools
