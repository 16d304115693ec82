// _veltra: the compiled half of the Python package `veltra` (python/veltra/ is the other). It
// runs scenes, steps through their frames and replays bakes through the same code as
// `veltra-host run` and `veltra-host convert`; the package's Python code gives it its shape.

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/scene/scene_file.h"
#include "host/services/driver.h"
#include "host/services/services.h"
#include "host/panels/standin_host.h"
#include "python/frame_arrays.h"
#include "tools/convert/convert.h"
#include "tools/convert/replay.h"
#include "tools/exports.h"
#include "tools/interrupt.h"
#include "tools/run/plan.h"
#include "tools/run/run.h"
#include "tools/run/session.h"
#include "tools/run_scene.h"

namespace py = pybind11;
using namespace veltra;

namespace {

// A refusal of the scene or of the run, with the message veltra-host prints after "veltra-host: ".
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

py::dtype particleDtype() {
    py::list names, formats, offsets;
    auto field = [&](const char* name, const char* format, std::size_t offset) {
        names.append(name);
        formats.append(format);
        offsets.append(offset);
    };
    field("position", "(3,)<f4", offsetof(python::ParticleRecord, position));
    field("velocity", "(3,)<f4", offsetof(python::ParticleRecord, velocity));
    field("age", "<f4", offsetof(python::ParticleRecord, age));
    field("life", "<f4", offsetof(python::ParticleRecord, life));
    field("id", "<i4", offsetof(python::ParticleRecord, id));
    field("colour", "(3,)u1", offsetof(python::ParticleRecord, colour));
    field("opacity", "u1", offsetof(python::ParticleRecord, opacity));
    py::dict spec;
    spec["names"] = names;
    spec["formats"] = formats;
    spec["offsets"] = offsets;
    spec["itemsize"] = sizeof(python::ParticleRecord);
    return py::dtype::from_args(spec);
}

py::dtype vortexDtype() {
    py::dict spec;
    spec["names"] = py::make_tuple("position", "area", "radius");
    spec["formats"] = py::make_tuple("(3,)<f4", "<f4", "<f4");
    spec["offsets"] = py::make_tuple(offsetof(python::VortexRecord, position), offsetof(python::VortexRecord, area),
                                     offsetof(python::VortexRecord, radius));
    spec["itemsize"] = sizeof(python::VortexRecord);
    return py::dtype::from_args(spec);
}

// The module keeps one scene at a time (its module-wide state is one per process, and the
// stand-in host is one active host): opening a scene's frames, a bake or a run closes the one
// open before, whose frames then refuse to be read.
class Open {
public:
    virtual ~Open() {
        if (current_ == this) current_ = nullptr;
    }
    // Closes whatever is open (the GIL released or not: nothing of Python is touched).
    static void closeCurrent() {
        if (current_) {
            Open* was = current_;
            current_ = nullptr;
            was->close();
        }
    }

protected:
    void becomeCurrent() {
        closeCurrent();
        current_ = this;
    }
    virtual void close() = 0;

private:
    static inline Open* current_ = nullptr;
};

[[noreturn]] void closedFault(const char* what) {
    throw py::value_error(std::string(what) +
                          " was closed: another scene's frames, a bake or a run was opened since (the module holds "
                          "one scene at a time)");
}

// The records handed to NumPy without a copy: the array owns the vector through a capsule.
template <typename Record>
py::array ownedArray(std::vector<Record>&& records, const py::dtype& dtype) {
    auto* held = new std::vector<Record>(std::move(records));
    py::capsule owner(held, [](void* p) { delete static_cast<std::vector<Record>*>(p); });
    return py::array(dtype, {static_cast<py::ssize_t>(held->size())}, {static_cast<py::ssize_t>(sizeof(Record))},
                     held->data(), owner);
}

py::array particleArray(const std::vector<host::HostParticle>& particles) {
    python::ParticleRecords records;
    {
        py::gil_scoped_release free;
        records = python::particleRecords(particles);
    }
    // NumPy owns the block from here, through the capsule: no second copy.
    python::ParticleRecord* block = records.data.release();
    py::capsule owner(block, [](void* p) { delete[] static_cast<python::ParticleRecord*>(p); });
    // Made once: the interpreter keeps the dtype for the life of the process.
    static const py::dtype* dtype = new py::dtype(particleDtype());
    return py::array(*dtype, {static_cast<py::ssize_t>(records.size)},
                     {static_cast<py::ssize_t>(sizeof(python::ParticleRecord))}, block, owner);
}

// The run's options from the keywords the package passes.
tools::RunOptions runOptions(const std::string& scene, const std::optional<std::string>& text, const py::dict& kw) {
    tools::RunOptions o;
    o.scene = scene;
    o.sceneText = text;
    o.quiet = true;
    auto get = [&](const char* key) -> py::object { return kw.contains(key) ? py::object(kw[key]) : py::none(); };
    if (py::object v = get("out"); !v.is_none()) o.out = v.cast<std::string>();
    if (py::object v = get("module"); !v.is_none()) o.module = v.cast<std::string>();
    if (py::object v = get("frames"); !v.is_none()) {
        auto [first, last] = v.cast<std::pair<int, int>>();
        o.frames = tools::FrameRange{first, last};
    }
    if (py::object v = get("pictures"); !v.is_none()) o.pictures = v.cast<std::string>();
    if (py::object v = get("views"); !v.is_none()) o.views = v.cast<std::string>();
    if (py::object v = get("sheet"); !v.is_none()) o.sheet = v.cast<bool>();
    if (py::object v = get("size"); !v.is_none()) o.size = v.cast<int>();
    if (py::object v = get("catch_up"); !v.is_none()) o.catchUp = v.cast<bool>();
    if (py::object v = get("off"); !v.is_none()) o.off = v.cast<std::vector<std::string>>();
    if (py::object v = get("on"); !v.is_none()) o.on = v.cast<std::vector<std::string>>();
    if (py::object v = get("up"); !v.is_none()) o.up = v.cast<std::string>();
    if (py::object v = get("check"); !v.is_none()) o.checkOnly = v.cast<bool>();
    return o;
}

py::dict reportDict(const tools::RunReport& r) {
    py::dict d;
    d["status"] = r.status;
    d["error"] = r.error;
    d["scene"] = r.scene;
    d["saved_scene"] = r.savedScene;
    d["frames"] = py::make_tuple(r.frames.first, r.frames.last);
    d["computed_from"] = r.computedFrom;
    d["compute_seconds"] = r.computeSeconds;
    d["total_seconds"] = r.totalSeconds;
    py::list servers;
    for (const tools::RunReport::Server& s : r.servers) {
        py::dict e;
        e["item"] = s.item;
        e["server"] = s.server;
        e["attached"] = s.attached;
        e["refusal"] = s.refusal;
        e["particles"] = s.isEmitter ? py::object(py::int_(s.particles)) : py::object(py::none());
        e["start_frame"] = s.isEmitter ? py::object(py::int_(s.startFrame)) : py::object(py::none());
        e["holds"] = s.holds;
        servers.append(e);
    }
    d["servers"] = servers;
    d["actions"] = r.actions;
    d["cancelled"] = r.cancelled;
    d["cancelled_computing"] = r.cancelledComputing;
    d["cancelled_files"] = r.cancelledFiles;
    d["disabled"] = r.disabled;
    d["faults"] = r.faults;
    d["warnings"] = r.warnings;
    d["skipped"] = r.skipped;
    d["out"] = r.out.string();
    py::list pictures;
    for (const auto& p : r.pictures) pictures.append(p.string());
    d["pictures"] = pictures;
    d["outputs"] = r.outputs;
    return d;
}

// A Python progress callback as the host's progress listener: called with the GIL taken; an
// exception it raises stops the work as Ctrl-C does and is raised again once the work is over.
class ProgressBridge {
public:
    explicit ProgressBridge(py::object callback) : callback_(std::move(callback)) {}
    ~ProgressBridge() {
        py::gil_scoped_acquire gil;
        error_.reset();
        callback_ = py::object();
    }
    std::function<void(const host::MonitorRecord&, bool)> listener() {
        if (callback_.is_none()) return {};
        return [this](const host::MonitorRecord& w, bool finished) {
            py::gil_scoped_acquire gil;
            if (error_) return;
            try {
                callback_(w.title, std::min(w.progress, w.total), w.total, w.text, finished);
            } catch (py::error_already_set& e) {
                error_.emplace(std::move(e));
                tools::requestInterrupt();
            }
        };
    }
    // Raises what the callback raised (the GIL held).
    void raiseIfFailed() {
        if (!error_) return;
        py::error_already_set e = std::move(*error_);
        error_.reset();
        throw e;
    }

private:
    py::object callback_;
    std::optional<py::error_already_set> error_;
};

py::dict runScene(const std::string& scene, const std::optional<std::string>& text, const py::dict& kw,
                  py::object progress) {
    tools::RunOptions options = runOptions(scene, text, kw);
    tools::RunReport report;
    options.report = &report;
    ProgressBridge bridge(progress);
    options.progress = bridge.listener();
    {
        py::gil_scoped_release free;
        Open::closeCurrent();
        tools::startCommand();
        tools::runScene(options);
    }
    bridge.raiseIfFailed();
    return reportDict(report);
}

// A scene opened as the run opens it, stepped frame by frame from the start of its preview range.
class Session : public Open {
public:
    Session(const std::string& scene, const std::optional<std::string>& text, const py::dict& kw) {
        options_ = runOptions(scene, text, kw);
        try {
            py::gil_scoped_release free;
            becomeCurrent();
            session_ = std::make_unique<tools::RunSession>(options_);
            session_->begin();
        } catch (const host::SceneFileError& e) {
            throw Refused(e.what());
        } catch (const tools::RunError& e) {
            throw Refused(e.what());
        }
        next_ = session_->loaded.scene->previewStart;
    }

    // Computes the next frame as the run's play does; answers it, or None after the last.
    std::optional<int> step() {
        open();
        if (next_ > session_->plan.frames.last) return std::nullopt;
        const int frame = next_++;
        {
            py::gil_scoped_release free;
            session_->views.clear();
            for (std::string& f : session_->driver->goToFrame(frame)) faults_.push_back(std::move(f));
        }
        return frame;
    }

    std::vector<std::string> items() {
        open();
        std::vector<std::string> out;
        for (const auto& item : session_->loaded.scene->items())
            if (tools::serverIndex(*item, "VeltraGenerator") >= 0 || tools::serverIndex(*item, "VeltraPlayer") >= 0)
                out.push_back(item->name);
        return out;
    }

    py::array particles(int frame, const std::string& item) {
        open();
        checkFrame(frame);
        std::vector<host::ItemParticles> all;
        {
            py::gil_scoped_release free;
            all = handOver(frame, item);
        }
        for (const host::ItemParticles& p : all)
            if (p.item == item) return particleArray(p.particles);
        std::string known;
        for (const host::ItemParticles& p : all) known += (known.empty() ? "" : ", ") + ("\"" + p.item + "\"");
        throw py::key_error("the scene has no emitter or player \"" + item + "\"" +
                            (known.empty() ? std::string(" (it has none)") : " (it has " + known + ")"));
    }

    py::array vortices(int frame) {
        open();
        checkFrame(frame);
        std::vector<python::VortexRecord> records;
        {
            py::gil_scoped_release free;
            session_->views.clear();
            for (std::string& f : session_->driver->goToFrame(frame)) faults_.push_back(std::move(f));
            records = python::drawnVortices(session_->views);
        }
        return ownedArray(std::move(records), vortexDtype());
    }

    int first() {
        open();
        return session_->plan.frames.first;
    }
    const std::vector<std::string>& warnings() {
        open();
        return session_->warnings;
    }
    const std::vector<std::string>& faults() const { return faults_; }

protected:
    void close() override { session_.reset(); }

private:
    void open() const {
        if (!session_) closedFault("this scene's frames");
    }
    // Every emitter's and player's particles at `frame` as the host holds them. When a player's
    // are asked for, its velocities are derived from its frames before and after within the
    // run's frames, as the run's exports derive them (the host is handed none for a replayed
    // frame); its particle systems are emptied first, so that they take the frame in the order
    // of one pass from the start whatever was read before.
    std::vector<host::ItemParticles> handOver(int frame, const std::string& asked) {
        host::Scene& scene = *session_->loaded.scene;
        auto at = [&](int f, bool draw) {
            return tools::hostParticlesAt(*session_->driver, session_->standin->services, scene, session_->views, f,
                                          faults_, draw);
        };
        const host::Item* player = nullptr;
        for (const auto& item : scene.items())
            if (item->name == asked && tools::serverIndex(*item, "VeltraGenerator") < 0 &&
                tools::serverIndex(*item, "VeltraPlayer") >= 0)
                player = item.get();
        if (!player) return at(frame, true);
        // The frames around are only announced (a player hands its frame over at the new time):
        // no emitter computes a frame for them.
        std::optional<std::vector<host::ItemParticles>> before, after;
        if (frame > session_->plan.frames.first) before = at(frame - 1, false);
        for (host::ParticleSystem* system : session_->standin->services.particleSystemsOf(host::Scene::idOf(*player)))
            system->clear();
        std::vector<host::ItemParticles> all = at(frame, true);
        if (frame < session_->plan.frames.last) after = at(frame + 1, false);
        tools::deriveVelocities(all, before ? &*before : nullptr, after ? &*after : nullptr, scene.fps);
        return all;
    }
    // Only frames computed so far can be read back.
    void checkFrame(int frame) const {
        if (frame < session_->loaded.scene->previewStart || frame >= next_)
            throw py::index_error("frame " + std::to_string(frame) + " is not computed yet");
    }

    tools::RunOptions options_;
    std::unique_ptr<tools::RunSession> session_;
    int next_ = 0;
    std::vector<std::string> faults_;
};

class Bake : public Open {
public:
    Bake(const std::string& path, int offset, double fps, const std::string& module) {
        options_.bake = path;
        options_.offset = offset;
        options_.fps = fps;
        options_.module = module;
        options_.quiet = true;
        try {
            py::gil_scoped_release free;
            becomeCurrent();
            replay_ = std::make_unique<tools::BakeReplay>(options_, std::filesystem::temp_directory_path(),
                                                          std::filesystem::absolute(options_.bake));
        } catch (const tools::RunError& e) {
            throw Refused(e.what());
        }
        frames_ = std::make_unique<python::BakeFrames>(*replay_, fps);
        start_ = replay_->start;
        end_ = replay_->end;
        damage_ = replay_->damage;
        item_ = replay_->item->name;
    }
    py::array particles(int frame) {
        open();
        if (frame < replay_->start || frame > replay_->end)
            throw py::index_error("frame " + std::to_string(frame) + ": the bake holds frames " +
                                  std::to_string(replay_->start) + " to " + std::to_string(replay_->end));
        std::vector<host::HostParticle> out;
        {
            py::gil_scoped_release free;
            out = frames_->at(frame, faults_);
        }
        return particleArray(out);
    }
    // Read when the bake is opened, kept after it is closed.
    int start() const { return start_; }
    int end() const { return end_; }
    const std::string& damage() const { return damage_; }
    const std::string& item() const { return item_; }

protected:
    void close() override {
        frames_.reset();
        replay_.reset();
    }

private:
    void open() const {
        if (!replay_) closedFault("this bake");
    }
    std::unique_ptr<python::BakeFrames> frames_;
    int start_ = 0, end_ = 0;
    std::string damage_, item_;
    tools::ConvertOptions options_;
    std::unique_ptr<tools::BakeReplay> replay_;
    std::vector<std::string> faults_;
};

}  // namespace

PYBIND11_MODULE(_veltra, m) {
    m.doc() = "The compiled half of veltra: runs, frames and bakes through the stand-in host (use the veltra package)";
    m.attr("__version__") = VELTRA_VERSION;
    py::register_exception<Refused>(m, "Refused", PyExc_RuntimeError);
    m.attr("particle_dtype") = particleDtype();
    m.attr("vortex_dtype") = vortexDtype();

    m.def("run_scene", &runScene, py::arg("scene"), py::arg("text"), py::arg("options"), py::arg("progress"),
          "Runs a scene as veltra-host run does; answers its report as a dict.");
    m.def("default_output_folder", [](const std::string& scene) { return tools::defaultOutputFolder(scene).string(); },
          "The folder a run of the scene writes to when no out is given.");
    m.def("output_names", &tools::outputNames, "The outputs a run can switch, in the order it writes them.");

    py::class_<Session>(m, "Session")
        .def(py::init<const std::string&, const std::optional<std::string>&, const py::dict&>())
        .def("step", &Session::step)
        .def("items", &Session::items)
        .def("particles", &Session::particles)
        .def("vortices", &Session::vortices)
        .def_property_readonly("first", &Session::first)
        .def_property_readonly("warnings", &Session::warnings)
        .def_property_readonly("faults", &Session::faults);

    py::class_<Bake>(m, "Bake")
        .def(py::init<const std::string&, int, double, const std::string&>())
        .def("particles", &Bake::particles)
        .def_property_readonly("start", &Bake::start)
        .def_property_readonly("end", &Bake::end)
        .def_property_readonly("damage", &Bake::damage)
        .def_property_readonly("item", &Bake::item);
}
