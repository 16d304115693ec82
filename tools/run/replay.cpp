// replay_frame_NNNN.png: each bake asked for loaded on its player item ("Load Particle" at its
// "Start Frame Offset"; VeltraPlayer is attached when the item has none), and the sheet of the
// frame the players show.

#include <algorithm>
#include <limits>

#include "host/panels/panels.h"
#include "host/services/driver.h"
#include "tools/run/run.h"

namespace veltra::tools {

using nlohmann::json;

void readReplay(const json& v, const std::string& place, Plan& plan, const host::Scene& scene, const SceneFault& fault) {
    if (v.is_boolean() && !v.get<bool>()) return;
    if (!v.is_object() && !v.is_array())
        throw fault(place, "expected {\"player\": \"Item\", \"offset\": 10}, a list of them, or false");
    const json entries = v.is_array() ? v : json::array({v});
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ReplayOutput r;
        r.place = v.is_array() ? place + "[" + std::to_string(i) + "]" : place;
        if (!entries[i].is_object()) throw fault(r.place, "expected {\"player\": \"Item\", \"offset\": 10}");
        for (const auto& [k, e] : entries[i].items()) {
            const std::string at = r.place + "." + k;
            if (k == "player") r.player = textOf(e, at, fault);
            else if (k == "emitter") r.emitter = textOf(e, at, fault);
            else if (k == "offset") {
                if (!e.is_number_integer() || e.get<long>() < -100000 || e.get<long>() > 100000)
                    throw fault(at, "expected a whole number of frames");
                r.offset = e.get<int>();
            } else throw fault(at, "unknown key (known: player, emitter, offset)");
        }
        if (r.player.empty()) throw fault(r.place + ".player", "expected the player item's name");
        if (!scene.findItemByName(r.player)) throw fault(r.place + ".player", "the scene has no object \"" + r.player + "\"");
        plan.replays.push_back(std::move(r));
    }
    plan.replayOn = !plan.replays.empty();
}

void writeReplay(Run& run) {
    host::Scene& scene = run.scene;
    struct Loaded {
        host::Item* player;
        std::string file;
        int offset;
    };
    std::vector<Loaded> players;
    int firstShown = std::numeric_limits<int>::max();  // the first frame a player shows
    for (const ReplayOutput& replay : run.plan.replays) {
        const std::string source =
            replay.emitter.empty() ? (run.baked.empty() ? "" : run.baked.begin()->first) : replay.emitter;
        if (!run.baked.count(source))
            fail(run.sceneName + ": " + replay.place + ": " +
                 (source.empty() ? std::string("there is no bake to replay (outputs.bake is off)")
                                 : "\"" + source + "\" was not baked"));
        host::Item* player = scene.findItemByName(replay.player);
        long index = serverIndex(*player, "VeltraPlayer");
        if (index < 0) {
            const host::DriverResult r = run.driver.attach(*player, LWCUSTOMOBJ_HCLASS, "VeltraPlayer");
            if (!r.ok) fail(run.sceneName + ": " + replay.place + ".player: " + r.message);
            index = static_cast<long>(r.index);
        }
        // By its name alone: bakes lie in the output folder, the host's content folder now.
        const std::string f =
            run.pressOn(*player, static_cast<std::size_t>(index), "Load Particle", run.baked[source].filename(),
                        [&](host::Panel& p) { p.set("Start Frame Offset", std::to_string(replay.offset)); });
        if (!f.empty()) fail("cannot replay " + run.baked[source].string() + ": " + f);
        // Ctrl-C stops the module's reading at its next frame: the player holds part of the bake.
        if (run.interrupted()) {
            run.cancelledFiles.push_back("the replay picture was not drawn: loading " + run.baked[source].filename().string() +
                                         " was stopped");
            return;
        }
        players.push_back({player, run.baked[source].filename().string(), replay.offset});
        firstShown = std::min(firstShown, scene.previewStart + replay.offset);
    }
    // The replay's picture: the last frame of the run when a player shows a stored frame
    // there, else the last stored frame at the earliest player's shifted time.
    const int last = run.plan.frames.last;
    const int frame = last >= firstShown ? last : last + (firstShown - scene.previewStart);
    run.announce(frame);
    host::RasterOptions raster = run.pictureRaster();
    raster.caption = "REPLAY FRAME " + std::to_string(frame);
    const std::filesystem::path file = run.plan.out / ("replay_" + frameTag(frame) + ".png");
    run.writeImage(file, host::rasteriseSheet(scene, scene.time(), run.views, raster));
    for (const Loaded& p : players)
        run.outputsWritten.push_back("Replay: " + p.player->name + " plays " + p.file + " from frame " +
                                     std::to_string(scene.previewStart + p.offset) + ", " +
                                     std::to_string(pointsOf(run.views.front, host::Scene::idOf(*p.player))) +
                                     " particles at frame " + std::to_string(frame) + ": " + file.filename().string());
    run.announce(last);
}

}  // namespace veltra::tools
