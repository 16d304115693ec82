// <emitter>.pfx: "PFX Export" of every emitter's particle paths, or of the one named.

#include "tools/run/run.h"

namespace veltra::tools {

void readPathExport(const nlohmann::json& v, const std::string& place, Plan& plan, const host::Scene&,
                    const SceneFault& fault) {
    readFileOutput(v, plan.pfx, place, ".pfx", fault);
}

void writePathExport(Run& run) {
    for (auto [item, index] : run.emittersFor(run.plan.pfx, "pfx")) {
        run.makeFolder();
        const std::filesystem::path file = run.fileFor(run.plan.pfx, *item, ".pfx");
        const std::string f = writeWhole(file, [&](const std::filesystem::path& temp) {
            return run.pressWriting([&] { return run.pressOn(*item, index, "PFX Export", temp); });
        });
        if (!f.empty()) fail("cannot export " + file.string() + ": " + f);
        run.outputsWritten.push_back("PFX export: " + file.filename().string() + " (" + item->name + ", " +
                                     std::to_string(std::filesystem::file_size(file)) + " bytes)");
    }
}

}  // namespace veltra::tools
