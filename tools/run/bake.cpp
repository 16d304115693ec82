// <emitter>.vlp: "Bake Particles" of every emitter, or of the one named. The replay plays these.

#include "tools/run/run.h"

#include "host/panels/standin_host.h"

namespace veltra::tools {

void readBake(const nlohmann::json& v, const std::string& place, Plan& plan, const host::Scene&, const SceneFault& fault) {
    readFileOutput(v, plan.bake, place, ".vlp", fault);
}

void writeBake(Run& run) {
    for (auto [item, index] : run.emittersFor(run.plan.bake, "bake")) {
        run.makeFolder();
        const std::filesystem::path file = run.fileFor(run.plan.bake, *item, ".vlp");
        // The module's messages are said once it is known whether the file stays: after a
        // Ctrl-C it goes, and the module's "The file holds frames ..." would not be true.
        host::Services& services = run.standin.services;
        const bool echo = services.echoMessages();
        const std::size_t shownBefore = services.messages().size();
        std::string temporary;
        services.setEchoMessages(false);
        const std::string f = writeWhole(file, [&](const std::filesystem::path& temp) {
            temporary = temp.string();
            const std::string fault = run.pressWriting([&] { return run.pressOn(*item, index, "Bake Particles", temp); });
            // Ctrl-C stops the module's writing at its next frame: the file is short, and goes.
            return fault.empty() && run.interrupted() ? std::string("stopped") : fault;
        });
        services.setEchoMessages(echo);
        if (run.interrupted()) {
            run.cancelledFiles.push_back(file.filename().string() + " was not written: the bake was stopped");
            return;
        }
        if (echo) echoHostMessages(run.standin, shownBefore, temporary);
        if (!f.empty()) fail("cannot bake " + file.string() + ": " + f);
        run.baked[item->name] = file;
        run.outputsWritten.push_back("Bake: " + file.filename().string() + " (" + item->name + ", frames " +
                                     std::to_string(run.scene.previewStart) + " to " + std::to_string(run.plan.frames.last) +
                                     ", " + std::to_string(std::filesystem::file_size(file)) + " bytes)");
    }
}

}  // namespace veltra::tools
