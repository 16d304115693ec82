#include "playback/pfx_export.h"

#include <new>

#include "module/host_services.h"
#include "module/progress_monitor.h"
#include "module/text_helpers.h"
#include "playback/playback_state.h"
#include "records/object_instance.h"

namespace veltra {

namespace {

constexpr std::int32_t kPfxFormat = 3;
constexpr const char* kNothingComputed = "Compute particle movements first";
constexpr const char* kExportFailed = "Error exporting file";

void putI4(const LWSaveState* save, std::int32_t value) { save->writeI4(save->writeData, &value, 1); }
void putF4(const LWSaveState* save, double value) {
    const float narrowed = static_cast<float>(value);
    save->writeFP(save->writeData, &narrowed, 1);
}

// Shows `text` followed by `n` in decimal, advancing the window by `increment`.
void stepWithNumber(ProgressMonitor* monitor, const char* text, std::int32_t n, int increment) {
    if (!monitor) return;
    const OwnedText number = decimalText(n);
    const OwnedText line = joinTexts(text, number.get());
    monitor->step(line.get(), increment);
}

// Whether `c` continues the path whose last point is `p`: one frame older, the same life span
// and exactly the same birth normal.
bool continues(const Particle& c, const Particle& p) {
    return c.age <= c.lifeSpan && static_cast<std::int64_t>(c.age) == static_cast<std::int64_t>(p.age) + 1 &&
           c.lifeSpan == p.lifeSpan && c.normal.x == p.normal.x && c.normal.y == p.normal.y &&
           c.normal.z == p.normal.z;
}

// The successor of `p` in `node`, searched from `followIndex` downwards: the frame step keeps
// the survivors in order and appends births after them, so a particle's index never grows
// from one frame to the next. `followIndex` becomes the successor's index.
const Particle* successorIn(const FrameNode& node, LWItemID item, const Particle& p, std::int32_t& followIndex) {
    const Particle* particles = particlesOf(node.blocks.get(), item);
    const std::int32_t n = countOf(node.blocks.get(), item);
    if (!particles || n <= 0) return nullptr;
    if (followIndex >= n) followIndex = n - 1;
    for (std::int32_t k = followIndex; k >= 0; --k) {
        if (continues(particles[k], p)) {
            followIndex = k;
            return &particles[k];
        }
    }
    return nullptr;
}

bool hasComputed(const FrameNode* head, LWItemID item) {
    return head && item && findBlock(head->blocks.get(), item);
}

}  // namespace

PfxPoint::~PfxPoint() {
    // Unlink the rest of the path one point at a time: a long path never recurses deeply.
    std::unique_ptr<PfxPoint> rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

bool PfxExport::allocatePaths(std::int32_t n) noexcept {
    paths.reset();
    tails_.reset();
    pathCount = 0;
    if (n <= 0) return false;
    const auto size = static_cast<std::size_t>(n);
    paths.reset(new (std::nothrow) PfxPoint[size]);
    tails_.reset(new (std::nothrow) PfxPoint*[size]);
    if (!paths || !tails_) {
        paths.reset();
        tails_.reset();
        return false;
    }
    for (std::size_t i = 0; i < size; ++i) tails_[i] = &paths[i];
    pathCount = n;
    return true;
}

void PfxExport::addPoint(std::int32_t path, std::int32_t frame, const Vector3& position) {
    if (!paths || path < 0 || path >= pathCount) return;
    auto point = std::make_unique<PfxPoint>();
    point->position = position;
    point->frame = frame;
    PfxPoint*& tail = tails_[static_cast<std::size_t>(path)];
    tail->next = std::move(point);
    tail = tail->next.get();
}

std::int32_t PfxExport::firstFrameOf(std::int32_t path) const {
    if (!paths || path < 0 || path >= pathCount) return 0;
    const PfxPoint* first = paths[static_cast<std::size_t>(path)].next.get();
    return first ? first->frame : 0;
}

std::int32_t PfxExport::lastFrameOf(std::int32_t path) const {
    if (!paths || path < 0 || path >= pathCount) return 0;
    const auto i = static_cast<std::size_t>(path);
    return tails_[i] != &paths[i] ? tails_[i]->frame : 0;
}

std::int32_t PfxExport::pointCountOf(std::int32_t path) const {
    if (!paths || path < 0 || path >= pathCount) return 0;
    std::int32_t count = 0;
    for (const PfxPoint* p = paths[static_cast<std::size_t>(path)].next.get(); p; p = p->next.get()) ++count;
    return count;
}

std::int32_t PfxExport::segmentTotal() const {
    std::int64_t total = 0;
    for (std::int32_t i = 0; i < pathCount; ++i) total += pointCountOf(i) - 1;
    return static_cast<std::int32_t>(total);
}

int PfxExport::write(const LWFileIOFuncs* io, const char* fullName) const {
    if (!io || !fullName || !*fullName) return 0;
    LWSaveState* save = io->openSave(fullName, LWIO_BINARY);
    if (!save) return 0;
    putI4(save, kPfxFormat);
    putI4(save, pathCount);
    putI4(save, segmentTotal());
    for (std::int32_t i = 0; i < pathCount; ++i) {
        const std::int32_t first = firstFrameOf(i);
        const std::int32_t last = lastFrameOf(i);
        putI4(save, first);
        putI4(save, last);
        putI4(save, last - first + 1);
        // Three constants of every path record, always these values.
        putF4(save, 1.0);
        putF4(save, 1.0);
        putF4(save, 0.0);
        if (first == last) continue;
        for (const PfxPoint* p = paths[static_cast<std::size_t>(i)].next.get(); p; p = p->next.get()) {
            putF4(save, p->position.x);
            putF4(save, p->position.y);
            putF4(save, p->position.z);
        }
    }
    return closeFileSave(io, save) ? 1 : 0;
}

std::int32_t countPfxPaths(const FrameNode* head, LWItemID item) {
    if (!head || !item) return 0;
    std::int64_t births = 0;
    for (const FrameNode* node = head->next.get(); node; node = node->next.get()) {
        const Particle* particles = particlesOf(node->blocks.get(), item);
        const std::int32_t n = countOf(node->blocks.get(), item);
        for (std::int32_t k = 0; k < n; ++k) births += particles[k].age == 0 ? 1 : 0;
    }
    return births > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(births);
}

void followPfxPaths(PfxExport& out, const FrameNode* head, LWItemID item, ProgressMonitor* monitor) {
    // The birth search only moves forward: path i is the i-th birth in frame order, and within
    // a frame in particle order.
    const FrameNode* current = head ? head->next.get() : nullptr;
    std::int32_t birthIndex = -1;  // none: the search in `current` starts at its first particle
    for (std::int32_t i = 0; i < out.pathCount; ++i) {
        if (!current) continue;
        const Particle* p = nullptr;
        while (current) {
            const Particle* particles = particlesOf(current->blocks.get(), item);
            const std::int32_t n = countOf(current->blocks.get(), item);
            for (std::int32_t k = birthIndex + 1; k < n; ++k) {
                if (particles[k].age == 0) {
                    birthIndex = k;
                    p = &particles[k];
                    break;
                }
            }
            if (p) break;
            current = current->next.get();
            birthIndex = -1;
        }
        if (!p) {
            stepWithNumber(monitor, "ERROR: particle problem!! ", i, 1);
            continue;
        }
        if (monitor) monitor->stepText("-------------------add_particle");
        out.addPoint(i, current->frame, p->position);

        std::int32_t followIndex = birthIndex;
        if (monitor) monitor->stepText("-------------------find next position start");
        for (const FrameNode* follow = current->next.get(); follow; follow = follow->next.get()) {
            const Particle* successor = successorIn(*follow, item, *p, followIndex);
            if (!successor) break;
            p = successor;
            out.addPoint(i, follow->frame, p->position);
        }
        stepWithNumber(monitor, "------particle path added: ", i, 1);
    }
}

bool exportPfxTo(LWItemID item, const char* fileName) noexcept {
    ProgressMonitor* monitor = progressMonitor();
    bool written = false;
    try {
        const FrameNode* head = simulationStore.frameChain.get();
        const std::int32_t paths = countPfxPaths(head, item);
        if (monitor) monitor->open("Please wait - Writting Particles Data to the File", paths);
        PfxExport pfx;
        // The monitor's cancel answer is not used: an export always runs to its end.
        if (paths == 0 || pfx.allocatePaths(paths)) {
            followPfxPaths(pfx, head, item, monitor);
            if (monitor) monitor->step("Writing data to file. please wait", 1);
            written = pfx.write(hostServices.fileIO, fileName) == 1;
        }
    } catch (...) {
        written = false;  // out of memory while following the paths
    }
    if (!written) showError(kExportFailed);
    if (monitor) monitor->close();
    return written;
}

void exportPfx(const ObjectInstance& emitter) noexcept {
    // An emitter that has computed nothing would only give an empty export: tell the artist
    // before asking for a name.
    if (!hasComputed(simulationStore.frameChain.get(), emitter.itemId)) {
        showError(kNothingComputed);
        return;
    }
    if (!hostServices.fileRequest) return;
    if (!runFileDialog(FREQ_SAVE, "Particle FX Export", "*.pfx")) return;
    exportPfxTo(emitter.itemId, playbackState.dialogFullName.data());
}

void exportPfx(LWXPanelID panel, unsigned int) noexcept {
    if (!simulationStore.frameChain) {
        showError(kNothingComputed);
        return;
    }
    const LWXPanelFuncs* panels = hostServices.panelFuncs;
    if (!panel || !panels || !panels->getData) return;
    if (auto* emitter = static_cast<const ObjectInstance*>(panels->getData(panel, 0))) exportPfx(*emitter);
}

}  // namespace veltra
