// What the stages of a run share (run.h): the players' frames, going to a frame, Ctrl-C between
// files, the output folder and its pictures, pressing a panel's file button, the emitters and
// files an output names, the perspective view of the range, and the small helpers of names and
// counts. The run itself, from loading to the summary, is in run.cpp.

#include "tools/run/run.h"

#include <cstdio>
#include <iostream>
#include <optional>

#include "host/panels/panels.h"
#include "host/panels/standin_host.h"
#include "host/services/driver.h"
#include "host/services/file_faults.h"
#include "host/services/item_names.h"
#include "host/services/output_file.h"
#include "tools/interrupt.h"

namespace veltra::tools {

namespace fs = std::filesystem;

std::string Run::playerHolds(const host::SceneServer& player) {
    const host::AttachedServer& a = player.item->servers.at(player.index);
    const bool none = a.handler && a.handler->inst.descln &&
                      std::string(a.handler->inst.descln(a.instance)) == "Veltra Player. NO Data.";
    if (none) return "holds no frames";
    const host::InterfaceResult ui = driver.openInterface(*player.item, player.index);
    host::Panel* panel = ui.result.ok ? standin.panels.panel(ui.panel) : nullptr;
    if (!panel) return "holds frames";
    std::string holds = "holds frames";
    try {
        // Appended piece by piece: GCC 12 at -O3 takes " " + a temporary for an overlapping copy.
        const std::string first = std::to_string(panel->read("Start Frame").integer);
        const std::string last = std::to_string(panel->read("End Frame").integer);
        holds += ' ';
        holds += first;
        holds += " to ";
        holds += last;
    } catch (const host::PanelError&) {
    }
    if (standin.panels.panel(ui.panel)) standin.panels.destroy(ui.panel);
    return holds;
}

void Run::announce(int frame) {
    views.clear();
    for (std::string& f : driver.goToFrame(frame)) faults.push_back(std::move(f));
}

bool Run::interrupted() {
    if (interruptRequested()) outputsCancelled = true;
    return interruptRequested();
}

bool Run::carryOn() {
    if (interruptRequested()) outputsCancelled = true;
    return !outputsCancelled;
}

void Run::makeFolder() {
    std::error_code error;
    fs::create_directories(plan.out, error);
    if (error) fail("cannot make the folder " + plan.out.string() + ": " + error.message());
}

void Run::writeImage(const fs::path& file, const host::RgbImage& image) {
    makeFolder();
    // The picture writer keeps its own temporary name and renames it when whole.
    const std::string f = host::writePng(file.string(), image);
    if (!f.empty()) fail(f);
}

host::RasterOptions Run::pictureRaster() const {
    host::RasterOptions raster;
    raster.width = raster.height = plan.size;
    raster.pointSize = std::max(2, plan.size / 160);
    return raster;
}

std::string Run::pressOn(host::Item& item, std::size_t index, const std::string& button, const fs::path& file,
                         const std::function<void(host::Panel&)>& before) {
    return pressButton(driver, standin, item, index, button, file, before);
}

std::string pressButton(host::Driver& driver, host::StandinHost& standin, host::Item& item, std::size_t index,
                        const std::string& button, const fs::path& file, const std::function<void(host::Panel&)>& before,
                        const std::function<void(host::Panel&)>& after, std::vector<host::HostMessage>* shown) {
    const host::InterfaceResult ui = driver.openInterface(item, index);
    host::Panel* panel = ui.result.ok ? standin.panels.panel(ui.panel) : nullptr;
    if (!panel) return item.name + ": its panel could not be opened: " + ui.result.message;
    const std::size_t messagesBefore = standin.services.messages().size();
    std::string fault;
    // The host's messages are printed here rather than as they come, so that a file written
    // under a temporary name (see writeWhole) is named as the user knows it.
    const bool echo = standin.services.echoMessages();
    standin.services.setEchoMessages(false);
    try {
        if (before) before(*panel);
        standin.files.clearQueue();
        standin.files.queueFile(file.string());
        panel->press(button);
        if (after) after(*panel);
    } catch (const host::PanelError& e) {
        fault = item.name + ": " + e.what();
    }
    standin.services.setEchoMessages(echo);
    const std::vector<host::HostMessage>& messages = standin.services.messages();
    if (echo) echoHostMessages(standin, messagesBefore, file.string());
    if (fault.empty() && shown) shown->assign(messages.begin() + static_cast<long>(messagesBefore), messages.end());
    else if (fault.empty() && messages.size() != messagesBefore)
        fault = item.name + ": \"" + button + "\": " + messages.back().line1;
    if (fault.empty() && standin.files.pending() != 0) fault = item.name + ": \"" + button + "\" asked for no file";
    standin.files.clearQueue();
    if (standin.panels.panel(ui.panel)) standin.panels.destroy(ui.panel);
    return fault;
}

void echoHostMessages(const host::StandinHost& standin, std::size_t from, const std::string& temporary) {
    const std::vector<host::HostMessage>& messages = standin.services.messages();
    const std::string known = host::finalNameOf(temporary).string();
    auto named = [&](std::string line) {
        for (std::size_t at = line.find(temporary); !temporary.empty() && at != std::string::npos;
             at = line.find(temporary, at + known.size()))
            line.replace(at, temporary.size(), known);
        return line;
    };
    for (std::size_t i = from; i < messages.size(); ++i) {
        std::cerr << "Error: " << host::printable(named(messages[i].line1)) << "\n";
        if (messages[i].hasLine2) std::cerr << "       " << host::printable(named(messages[i].line2)) << "\n";
    }
}

std::string Run::pressWriting(const std::function<std::string()>& press) {
    const int failedBefore = standin.services.failedFileWrites();
    std::string fault = press();
    const std::string& why = standin.services.lastFileWriteFailure();
    if (!fault.empty() && standin.services.failedFileWrites() != failedBefore && !why.empty()) fault += " (" + why + ")";
    return fault;
}

std::vector<std::pair<host::Item*, std::size_t>> Run::emittersFor(const FileOutput& output, const char* place) {
    std::vector<std::pair<host::Item*, std::size_t>> out;
    for (const host::SceneServer& s : servers)
        if (s.attached && s.name == "VeltraGenerator" && (output.emitter.empty() || s.item->name == output.emitter))
            out.emplace_back(s.item, s.index);
    if (!output.emitter.empty() && out.empty())
        fail(sceneName + ": outputs." + place + ".emitter: \"" + output.emitter + "\" has no VeltraGenerator");
    return out;
}

fs::path Run::fileFor(const FileOutput& output, const host::Item& item, const char* ext) {
    if (output.file.empty()) return names.forItem(item.name, ext);
    std::string fault;
    if (std::optional<fs::path> file = names.asked(output.file, &fault)) return *file;
    fail(sceneName + ": the file \"" + output.file + "\": " + fault);  // the plan refuses it first
}

const std::vector<std::pair<int, host::RgbImage>>& Run::perspectiveOfRange() {
    if (rangePictures) return *rangePictures;
    rangePictures.emplace();
    host::RasterOptions small;
    small.width = small.height = 256;
    small.pointSize = 2;
    for (int frame = plan.frames.first; frame <= plan.frames.last && !interrupted(); ++frame) {
        announce(frame);
        small.caption = "FRAME " + std::to_string(frame);
        rangePictures->emplace_back(frame, host::rasteriseView(scene, scene.time(), host::ViewKind::Perspective,
                                                               views.of(host::ViewKind::Perspective).primitives(), small));
    }
    announce(plan.frames.last);
    return *rangePictures;
}

std::string frameTag(int frame) {
    char buf[32];
    // A negative frame keeps four digits after its sign: frame_-0010, not frame_-010.
    std::snprintf(buf, sizeof buf, "frame_%s%04d", frame < 0 ? "-" : "", frame < 0 ? -frame : frame);
    return buf;
}

std::size_t pointsOf(const host::ViewRecorder& view, host::ItemId item) {
    std::size_t n = 0;
    for (const host::RecordedPrimitive& p : view.primitives())
        if (p.kind == host::RecordedPrimitive::Kind::Point && p.item == item) ++n;
    return n;
}

std::string writeWhole(const fs::path& file, const std::function<std::string(const fs::path& temp)>& write) {
    return host::writeFileWhole(file, write);
}

}  // namespace veltra::tools
