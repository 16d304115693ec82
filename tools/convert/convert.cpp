#include "tools/convert/convert.h"
#include "tools/convert/replay.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "host/panels/panels.h"
#include "host/pictures/viewport.h"
#include "host/services/driver.h"
#include "host/services/item_names.h"
#include "host/services/module_loader.h"
#include "host/services/output_file.h"
#include "host/panels/standin_host.h"
#include "tools/convert/bake_index.h"
#include "tools/interrupt.h"
#include "tools/run/output_folder.h"
#include "tools/run/run.h"

namespace veltra::tools {
namespace {

namespace fs = std::filesystem;

// The host's progress window over the frames, drawn on stderr (none with --quiet).
class FrameBar {
public:
    // Without the monitor global, or when create answers null, `bar_` stays null: nothing is
    // drawn, and step then heeds the interrupt alone.
    FrameBar(host::StandinHost& standin, const char* title, std::size_t frames) {
        monitor_ = static_cast<const LWLMonFuncs*>(standin.services.lookup(LWLMONFUNCS_GLOBAL));
        bar_ = monitor_ ? monitor_->create() : nullptr;
        if (!bar_) return;
        monitor_->setup(bar_, title, 0, nullptr);
        monitor_->init(bar_, static_cast<unsigned>(frames), "");
    }
    ~FrameBar() {
        if (!bar_) return;
        monitor_->done(bar_);
        monitor_->destroy(bar_);
    }
    // False once the user asked to stop.
    bool step(int frame) {
        const std::string text = "Frame: " + std::to_string(frame);
        // The monitor is stepped before the interrupt is looked at, so a finished frame counts on
        // the bar even when Ctrl-C came during it. A nonzero answer from the monitor means the
        // user cancelled.
        return !(bar_ && monitor_->step(bar_, 1, text.c_str())) && !interruptRequested();
    }

private:
    const LWLMonFuncs* monitor_ = nullptr;
    LWLMonID bar_ = nullptr;
};

// A part of the bake in the temporary folder, removed with this.
struct PartFile {
    fs::path path;
    bool make() {
        std::string name = (fs::temp_directory_path() / "veltra-part-XXXXXX").string();
        const int fd = ::mkstemp(name.data());
        if (fd < 0) return false;
        ::close(fd);
        path = name;
        return true;
    }
    ~PartFile() {
        std::error_code ignored;
        if (!path.empty()) fs::remove(path, ignored);
    }
};

// The particles of a window the player holds at a time (a few MB of its records, and of the
// part file it reads them from); each window's frames are loaded into memory the frames of the
// window before have freed.
constexpr std::int64_t kWindowParticles = 1 << 18;

// Frames first .. last (indices into index.frames) in consecutive windows of about
// kWindowParticles particles (a frame at least).
std::vector<FrameRange> bakeWindows(const BakeIndex& index, int first, int last) {
    std::vector<FrameRange> out;
    std::int64_t particles = 0;
    for (int i = first; i <= last; ++i) {
        const std::int64_t n = index.frames[static_cast<std::size_t>(i)].particles;
        if (out.empty() || (particles > 0 && particles + n > kWindowParticles)) {
            out.push_back({i, i});
            particles = 0;
        }
        out.back().last = i;
        particles += n;
    }
    return out;
}

// The conversion; with `survey`, only what a split into chunks needs (the frames, the damage, the
// gas's extent when a format asks for it) is found and filled in, and nothing is written.
int convert(const ConvertOptions& options, BakeSurvey* survey) {
    // Everything asked for is checked before anything is loaded.
    std::vector<const ConvertFormat*> formats;
    for (const std::string& name : splitList(options.to)) {
        if (name.empty()) continue;
        const auto& all = convertFormats();
        auto it = std::find_if(all.begin(), all.end(), [&](const ConvertFormat& f) { return name == f.name; });
        if (it == all.end()) {
            std::string known;
            for (const ConvertFormat& f : all) known += (known.empty() ? "" : ", ") + std::string(f.name);
            fail("--to: \"" + name + "\" is not a format (" + known + ")");
        }
        if (std::find(formats.begin(), formats.end(), &*it) == formats.end()) formats.push_back(&*it);
    }
    if (formats.empty()) fail("--to: no format is asked for");
    if (std::string f = checkVolumeOptions(options.volume, options.volume.voxelSize.has_value(),
                                                 options.volume.radius.has_value(),
                                                 options.volume.grids != host::volumeGridNames()); !f.empty())
        fail(f);
    if (!(options.fps > 0.0) || options.fps > 1000.0) fail("--fps: expected frames per second above 0, at most 1000");
    if (!fs::is_regular_file(options.bake)) fail(options.bake.string() + ": no such bake file");
    const fs::path modulePath = options.module.empty() ? defaultModulePath() : options.module;
    if (!fs::exists(modulePath))
        fail("the module " + modulePath.string() + " does not exist (build it with cmake --build, or give --module PATH)");
    const fs::path out = options.out.empty() ? defaultFolderFor(options.bake.stem().string()) : options.out;
    // The bake is never among the files written; conversions share the folder (the chunks of one
    // write side by side), a run does not.
    std::optional<FolderLock> folderLock;
    if (!survey) {
        refuseInputsAmongOutputs({options.bake}, out, [](const fs::path& relative) {
            const std::string ext = relative.extension().string(), first = relative.begin()->string();
            return first == "convert-logs" || first == "presets" || relative == "viewer.html" || ext == ".vdb" ||
                   ext == ".ply" || host::finalNameOf(relative) != relative;
        });
        folderLock.emplace(out, FolderUse::shared);
    }

    // Where the file reads whole, parts of it stand for the bake: the player holds a window of
    // the frames converted at a time, never the whole bake, each window loaded when the
    // conversion reaches it (the frames before and after the range, for the velocities, are read
    // from the file). A chunk of a conversion so loads its own share, a survey (which replays
    // nothing) one frame. The bake's frames then come from its index, as the player would number
    // them. The index reads every particle only for the gas's box, else each frame's count alone.
    const bool measure = std::any_of(formats.begin(), formats.end(), [&](const ConvertFormat* f) {
        return f->needsExtent && f->needsExtent(options);
    });
    const BakeIndex index = indexBake(options.bake, measure);
    std::optional<FrameRange> held;
    const fs::path bake = fs::absolute(options.bake);
    fs::path loaded = bake;
    PartFile part;
    std::vector<FrameRange> windows;  // of indices into index.frames; empty: the player holds `loaded` throughout
    if (index.readsWhole(options.offset)) {
        // The frames are consecutive and each one, shifted, is an int (readsWhole checked): the
        // last is the last record's number, never a sum that could pass the int's end.
        held = FrameRange{options.offset + index.frames.front().number, options.offset + index.frames.back().number};
        FrameRange wanted = *held;
        if (survey) wanted.last = wanted.first;
        else if (options.frames)
            wanted = {std::max(held->first, options.frames->first), std::min(held->last, options.frames->last)};
        if (wanted.first <= wanted.last) {
            windows = bakeWindows(index, wanted.first - held->first, wanted.last - held->first);
            const bool whole = windows.size() == 1 && wanted.first == held->first && wanted.last == held->last;
            if (!whole && part.make() &&
                writeBakePart(options.bake, index, static_cast<std::size_t>(windows[0].first),
                              static_cast<std::size_t>(windows[0].last), part.path)
                    .empty())
                loaded = part.path;
            else
                windows.clear();
        }
    }
    if (windows.size() > 1) {
        // Each window's frames in the memory the window before freed, not in pages freshly
        // mapped (and zeroed by the kernel) for every frame: the frames' arrays, up to 32 MB
        // each, come from the heap, which keeps what is freed (up to 1 GB) for the next.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }

    // A scene of one item, which plays the bake.
    host::Scene scene;
    scene.fps = options.fps;
    host::Item& item = scene.addItem(options.bake.stem().string());
    std::string error;
    auto standin = std::make_unique<host::StandinHost>(scene, out / "presets");
    if (options.quiet) standin->services.setProgressStream(nullptr);
    standin->services.setCancelFlag(interruptFlag());
    std::unique_ptr<host::Module> module = host::Module::load(modulePath, &error);
    if (!module) fail("cannot use the module: " + error);
    host::ViewSet views;
    auto driver = std::make_unique<host::Driver>(*module, standin->services);
    struct Teardown {
        std::unique_ptr<host::StandinHost>& standin;
        std::unique_ptr<host::Driver>& driver;
        std::unique_ptr<host::Module>& module;
        ~Teardown() {
            standin->panels.destroyAll();
            driver.reset();
            module.reset();
            standin.reset();
        }
    } teardown{standin, driver, module};

    const BakeOnPlayer onPlayer = loadBakeOnPlayer(options, scene, *driver, *standin, item, loaded);
    int start = onPlayer.start, end = onPlayer.end;
    const std::string& damage = onPlayer.damage;
    if (held) {
        start = held->first;
        end = held->last;
    }

    FrameRange range{start, end};
    if (options.frames) {
        range = {std::max(start, options.frames->first), std::min(end, options.frames->last)};
        const std::string asked = std::to_string(options.frames->first) + ":" + std::to_string(options.frames->last);
        if (range.last < range.first)
            fail("--frames: the bake holds frames " + std::to_string(start) + " to " + std::to_string(end) +
                 " (with the offset), none of " + asked);
        // Frames asked for that the bake does not hold are named, not passed over in silence.
        std::string outside;
        auto name = [&](int a, int b) {
            outside += (outside.empty() ? "" : " and ") +
                       (a == b ? std::to_string(a) : std::to_string(a) + " to " + std::to_string(b));
        };
        if (options.frames->first < start) name(options.frames->first, start - 1);
        if (options.frames->last > end) name(end + 1, options.frames->last);
        if (!outside.empty())
            std::cerr << "veltra-host: warning: --frames " << asked << ": frames " << outside
                      << " are not in the bake (it holds " << start << " to " << end << " with the offset); converting "
                      << range.first << " to " << range.last << "\n";
    }
    scene.previewStart = range.first;
    scene.previewEnd = range.last;

    ConvertJob job{options, out, item.name, {}, 0.0, scene, *driver, *standin, views, {}, {}, {}, {}};
    for (int f = range.first; f <= range.last; ++f) job.frames.push_back(f);
    std::vector<std::string> faults;

    InterruptScope interrupt;
    bool cancelled = false;
    // The next window is loaded when the conversion reaches its first frame; the host's particle
    // systems keep the frame handed over last, so the next one takes its particles in the order
    // one whole load gives. A part that cannot be written leaves the player the whole bake.
    // A load that Ctrl-C cut short (the player keeps the frames read so far) stops the
    // conversion before the frame that needed the frames missing.
    std::size_t window = 0;
    bool cut = held && onPlayer.end < (windows.empty() ? held->last : held->first + windows[0].last);
    auto reach = [&](int frame) {
        while (!cut && !windows.empty() && window + 1 < windows.size() && frame - held->first > windows[window].last) {
            const FrameRange next = windows[++window];
            const bool written = writeBakePart(options.bake, index, static_cast<std::size_t>(next.first),
                                               static_cast<std::size_t>(next.last), part.path)
                                     .empty();
            const int holds = reloadBakeOnPlayer(options, *driver, *standin, item, written ? part.path : bake);
            cut = holds < held->first + (written ? next.last : windows.back().last);
            if (!written) windows.clear();
        }
    };
    // The player hands its frame over at the new time: nothing needs drawing.
    auto handOver = [&](int frame) {
        reach(frame);
        return hostParticlesAt(*driver, standin->services, scene, views, frame, faults, false);
    };
    // A frame handed over after others keeps the particles still alive in the slots they held
    // there: emptied, the systems take the next frame in the order one pass from the start (and
    // every chunk) gives, so the files depend only on the frames converted.
    auto emptySystems = [&] {
        for (host::ParticleSystem* system : standin->services.particleSystemsOf(host::Scene::idOf(item)))
            system->clear();
    };
    if (measure) {
        // One grid for the whole bake, whatever frames are converted: the box of every frame
        // the player holds, read from the file's frame records without replaying them (as the
        // host would hold them: the item is at the origin, unscaled).
        GasBox box;
        const std::size_t frames = static_cast<std::size_t>(end - start + 1);
        if (index.frames.size() >= frames) {
            for (std::size_t i = 0; i < frames; ++i)
                if (index.frames[i].any) {
                    box.add(index.frames[i].min.data());
                    box.add(index.frames[i].max.data());
                }
        } else {
            FrameBar bar(*standin, "Measuring the Gas", frames);
            for (int frame = start; frame <= end; ++frame) {
                box.add(handOver(frame));
                if (!bar.step(frame)) {
                    cancelled = true;
                    break;
                }
            }
            emptySystems();
        }
        job.extent = box.extent();
    }
    if (survey) {
        survey->range = range;
        survey->damage = damage;
        survey->extent = job.extent;
        survey->volume = resolveVolume(options.volume, job.extent);
        if (held)
            for (int frame = range.first; frame <= range.last; ++frame)
                survey->particles.push_back(index.frames[static_cast<std::size_t>(frame - held->first)].particles);
        for (const ConvertFormat* f : formats) survey->formats.push_back(f);
        return cancelled ? interruptStatus() : 0;
    }
    int reached = range.first - 1;
    if (!cancelled) {
        for (const ConvertFormat* f : formats)
            if (f->start) f->start(job);
        FrameBar bar(*standin, "Converting Frames", job.frames.size());
        // The host is handed no velocities by the player: each frame's come from the bake's
        // frames before and after it, the frames converted handed over in order and the one
        // before the first and after the last read from the file's records (or handed over
        // too, where the file is not read whole), so a chunk derives the velocities of its
        // first and last frames as the whole conversion does.
        using Frame = std::optional<std::vector<host::ItemParticles>>;
        auto outside = [&](int frame) -> Frame {
            std::vector<host::HostParticle> particles;
            if (held && readBakePositions(options.bake, index.frames[static_cast<std::size_t>(frame - held->first)], particles))
                return std::vector<host::ItemParticles>{{item.name, std::move(particles), true}};
            Frame handed = handOver(frame);
            emptySystems();
            return handed;
        };
        Frame before, current;
        if (range.first > start) before = outside(range.first - 1);
        current = handOver(range.first);
        for (int frame : job.frames) {
            Frame after;
            if (frame < end) after = frame < range.last ? handOver(frame + 1) : outside(frame + 1);
            if (cut) {
                cancelled = true;
                break;
            }
            deriveVelocities(*current, before ? &*before : nullptr, after ? &*after : nullptr, options.fps);
            for (const ConvertFormat* f : formats)
                if (std::string why = f->frame(job, frame, *current); !why.empty()) fail(why);
            reached = frame;
            if (!bar.step(frame)) {
                cancelled = frame != job.frames.back();
                break;
            }
            before = std::move(current);
            current = std::move(after);
        }
    }
    for (const ConvertFormat* f : formats)
        if (f->finish) f->finish(job);

    if (!damage.empty())
        std::cerr << "veltra-host: " << host::printable(options.bake.string()) << " ended early or is damaged: converted the frames read whole ("
                  << damage << ")\n";
    if (!options.quiet) {
        std::ostringstream text;
        text << "Bake " << options.bake.string() << ": frames " << start << " to " << end;
        if (options.offset != 0) text << " (stored frames shifted by " << options.offset << ")";
        text << "\n";
        if (!damage.empty()) text << "  Damaged: " << damage << "; the frames after them are lost\n";
        if (cancelled)
            text << "  Cancelled: " << (reached < range.first ? std::string("no frame was converted")
                                                               : "the frames after " + std::to_string(reached) +
                                                                     " were not converted")
                 << "\n";
        for (const std::string& f : faults) text << "  " << f << "\n";
        text << "Wrote to " << out.string() << "/:\n";
        for (const std::string& line : job.summary) text << "  " << line << "\n";
        std::cout << host::printableLines(text.str()) << std::flush;
    }
    // A damaged bake is converted as far as it reads whole, but the run did not give all it
    // was asked for: 2, as `run` answers for a player's damaged bake.
    if (cancelled) return interruptStatus();
    return damage.empty() ? 0 : 2;
}

}  // namespace

int convertBake(const ConvertOptions& options) {
    try {
        return convert(options, nullptr);
    } catch (const RunError& e) {
        std::cerr << "veltra-host: " << host::printable(e.what()) << "\n";
    } catch (const std::exception& e) {
        std::cerr << "veltra-host: " << host::printable(options.bake.string()) << ": " << host::printable(e.what()) << "\n";
    }
    return 1;
}

int surveyBake(const ConvertOptions& options, BakeSurvey& survey) { return convert(options, &survey); }

}  // namespace veltra::tools
