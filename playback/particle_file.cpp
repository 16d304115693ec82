#include "playback/particle_file.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "module/host_services.h"
#include "module/progress_monitor.h"
#include "module/text_helpers.h"
#include "playback/playback_state.h"
#include "records/object_instance.h"
#include "sim/particle_color.h"

namespace veltra {

namespace {

constexpr std::int32_t kFileVersion = 2;
constexpr const char* kKeyTag = "color_data";
constexpr int kTagBufferSize = 30;  // the tag is read and ignored; longer texts are cut
constexpr const char* kNothingComputed = "Compute particle movements first";

void putI4(const LWSaveState* save, std::int32_t value) { save->writeI4(save->writeData, &value, 1); }
void putF4(const LWSaveState* save, double value) {
    const float narrowed = static_cast<float>(value);
    save->writeFP(save->writeData, &narrowed, 1);
}

// Number of consecutive frames from `head` on that hold a block of `itemId`: the frames an
// emitter has computed, since every emitter gets its first block in the head (the item id 0
// names the head's dummy block, never an emitter).
std::int32_t computedRunLength(const FrameNode* head, LWItemID itemId) {
    if (!itemId) return 0;
    std::int32_t frames = 0;
    for (const FrameNode* node = head; node && findBlock(node->blocks.get(), itemId);
         node = node->next.get()) {
        ++frames;
    }
    return frames;
}

// One particle record as stored: 28 bytes in the file.
struct ParticleRecord {
    std::int32_t id = 0;
    float position[3] = {0.0f, 0.0f, 0.0f};
    std::int32_t age = 0;
    std::int32_t lifeSpan = 0;
    float alpha = 0.0f;
};

// Reads values one at a time and answers false at the end of the data: the load state answers
// fewer values than asked for then (and -1 for a text).
class FieldReader {
public:
    explicit FieldReader(const LWLoadState* load) : load_(load) {}

    bool i4(std::int32_t& value) { return load_->readI4(load_->readData, &value, 1) == 1; }
    bool f4(float* values, int count) { return load_->readFP(load_->readData, values, count) == count; }
    bool text(char* buffer, int size) { return load_->readStr(load_->readData, buffer, size) >= 0; }

    bool record(ParticleRecord& r) {
        return i4(r.id) && f4(r.position, 3) && i4(r.age) && i4(r.lifeSpan) && f4(&r.alpha, 1);
    }

private:
    const LWLoadState* load_;
};

bool isStoredAge(float age) { return std::isfinite(age) && age >= 0.0f; }

// The gradient section, after a gradientFlag of 1. The keys read whole make the gradient even
// when the section is cut short.
FileOutcome readGradient(FieldReader& in, MovementsRead& result) {
    std::int32_t mixing = 0;
    std::int32_t keyTotal = 0;
    if (!in.i4(mixing) || !in.i4(keyTotal)) return FileOutcome::damaged;
    result.colorMixing = mixing;
    FileOutcome outcome = keyTotal < 0 ? FileOutcome::damaged : FileOutcome::done;
    std::vector<StoredColorKey> keys;
    for (std::int32_t k = 0; k < keyTotal; ++k) {
        char tag[kTagBufferSize];
        float values[4];  // age, red, green, blue
        if (!in.text(tag, kTagBufferSize) || !in.f4(&values[0], 1) || !in.f4(&values[1], 1) ||
            !in.f4(&values[2], 1) || !in.f4(&values[3], 1) || !isStoredAge(values[0])) {
            outcome = FileOutcome::damaged;
            break;
        }
        keys.push_back({values[0], values[1], values[2], values[3]});
    }
    // A stored age of 0 recolours the starting key; a repeated age recolours the key already
    // there, so every record's colour values are used and the reading stays in step.
    rebuildGradient(result.gradient, keys);
    playbackState.loadedGradient = result.gradient.get();
    playbackState.loadedColorMixing = mixing;
    return outcome;
}

// The frame the record numbered `number` becomes, or false when it is not the frame after
// `previous` (the frames of a player rise by exactly one) or, stored or shifted, lies beyond
// the largest frame a bake may hold.
bool nextFrameNumber(std::int32_t number, std::int32_t frameOffset, const ReplayedFrame* previous,
                     std::int32_t& frame) {
    const std::int64_t shifted = static_cast<std::int64_t>(frameOffset) + number;
    const auto beyond = [](std::int64_t f) { return f < -kLargestBakedFrame || f > kLargestBakedFrame; };
    if (beyond(number) || beyond(shifted)) return false;
    if (previous && shifted != static_cast<std::int64_t>(previous->frame) + 1) return false;
    frame = static_cast<std::int32_t>(shifted);
    return true;
}

// The shades of the frame being read: one per pair of age and life span its particles have,
// coloured from the gradient (when there is one) when the pair is first met. The particles born
// in one frame follow each other, so a pair is mostly the one just met; the others are found in
// a small table of the pairs met so far in the frame.
class ShadeTable {
public:
    ShadeTable(const ColorKey* gradient, int mixing) : gradient_(gradient), mixing_(mixing) {}

    // A new frame: no pair met yet.
    void start() {
        for (Slot& s : slots_) s.shade = kEmpty;
        used_ = 0;
        lastShade_ = kEmpty;
    }
    // The index in `shades` of the shade of (age, lifeSpan), added there when the pair is new.
    std::uint32_t shadeOf(std::int32_t age, std::int32_t lifeSpan, std::vector<ReplayedShade>& shades) {
        const std::uint64_t key = (std::uint64_t{static_cast<std::uint32_t>(age)} << 32) | static_cast<std::uint32_t>(lifeSpan);
        if (lastShade_ != kEmpty && key == lastKey_) return lastShade_;
        if (2 * (used_ + 1) > slots_.size()) grow();
        Slot* slot = find(key);
        if (slot->shade == kEmpty) {
            ReplayedShade shade;
            shade.age = age;
            shade.lifeSpan = lifeSpan;
            if (gradient_) applyGradientColor(shade, age, lifeSpan, gradient_, mixing_);
            shades.push_back(shade);
            *slot = {key, static_cast<std::uint32_t>(shades.size() - 1)};
            ++used_;
        }
        lastKey_ = key;
        lastShade_ = slot->shade;
        return slot->shade;
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t shade = kEmpty;
    };
    Slot* find(std::uint64_t key) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;; s = (s + 1) & mask) {
            if (slots_[s].shade == kEmpty || slots_[s].key == key) return &slots_[s];
        }
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
        for (const Slot& s : old)
            if (s.shade != kEmpty) *find(s.key) = s;
    }

    const ColorKey* gradient_;
    int mixing_;
    std::vector<Slot> slots_;  // open addressing, a power of two, at most half full
    std::size_t used_ = 0;
    std::uint64_t lastKey_ = 0;
    std::uint32_t lastShade_ = kEmpty;
};

// A frame's particles from its records: the values a Particle filled from the same records
// would hold (alpha byte from the stored alpha, colours from the gradient when there is one,
// black otherwise). Every field is written.
ReplayedFrame replayedFrame(std::int32_t frame, const std::vector<ParticleRecord>& records, ShadeTable& shadeTable) {
    ReplayedFrame f;
    f.frame = frame;
    if (records.empty()) return f;
    f.count = static_cast<std::int32_t>(records.size());
    f.particles = std::make_unique_for_overwrite<ReplayedParticle[]>(records.size());
    shadeTable.start();
    ReplayedParticle* particles = f.particles.get();
    for (std::size_t k = 0; k < records.size(); ++k) {
        const ParticleRecord& r = records[k];
        ReplayedParticle& p = particles[k];
        p.id = r.id;
        p.position[0] = r.position[0];
        p.position[1] = r.position[1];
        p.position[2] = r.position[2];
        p.alpha = r.alpha;
        p.shade = shadeTable.shadeOf(r.age, r.lifeSpan, f.shades);
        p.mirrored = 0;
    }
    f.shades.shrink_to_fit();
    return f;
}

// Everything after the version. Frames are appended to result.frames only once read whole; the
// records of a frame are collected first and its particles are made at the count actually
// read, so a particleCount larger than the data allocates nothing for what is missing.
FileOutcome readBody(FieldReader& in, MovementsRead& result, std::int32_t frameOffset) {
    std::int32_t gradientFlag = 0;
    if (!in.i4(gradientFlag)) return FileOutcome::damaged;
    if (gradientFlag == 1) {
        const FileOutcome gradient = readGradient(in, result);
        if (gradient != FileOutcome::done) return gradient;
    }

    std::int32_t frameCount = 0;
    if (!in.i4(frameCount)) return FileOutcome::damaged;
    result.frameCount = frameCount;
    if (frameCount < 0) return FileOutcome::damaged;

    ProgressMonitor* monitor = progressMonitor();
    if (monitor) monitor->open("Loading Particles Data from the File", frameCount);
    const ColorKey* gradient = playbackState.loadedGradient;
    const int mixing = playbackState.loadedColorMixing;

    std::vector<ParticleRecord> records;
    ShadeTable shades(gradient, mixing);
    for (std::int32_t i = 0; i < frameCount; ++i) {
        if (monitor) {
            const OwnedText number = decimalText(i);
            const OwnedText text = joinTexts("Reading Frame: ", number.get());
            if (monitor->step(text.get(), 1) == 1) return FileOutcome::cancelled;
        }
        const ReplayedFrame* last = result.frames && !result.frames->empty() ? &result.frames->last() : nullptr;
        std::int32_t frameNumber = 0;
        std::int32_t particleCount = 0;
        std::int32_t frame = 0;
        if (!in.i4(frameNumber) || !nextFrameNumber(frameNumber, frameOffset, last, frame) ||
            !in.i4(particleCount) || particleCount < 0) {
            return FileOutcome::damaged;
        }
        records.clear();
        for (std::int32_t k = 0; k < particleCount; ++k) {
            ParticleRecord record;
            if (!in.record(record)) return FileOutcome::damaged;
            records.push_back(record);
        }

        ReplayedFrame replayed = replayedFrame(frame, records, shades);
        if (!result.frames) result.frames = std::make_unique<ReplayedFrames>();
        result.frames->append(std::move(replayed));
        if (result.framesRead == 0) result.firstFrame = frame;
        ++result.framesRead;
        result.lastFrame = frame;
    }
    return FileOutcome::done;
}

// "Particle file ended early or is damaged: <file>" / "Frames read whole: <n>".
void reportDamage(const char* fileName, std::int32_t framesRead) noexcept {
    try {
        const OwnedText line1 = joinTexts("Particle file ended early or is damaged: ", fileName);
        const OwnedText kept = decimalText(framesRead);
        const OwnedText line2 = joinTexts("Frames read whole: ", kept.get());
        showError(line1.get(), line2.get());
    } catch (...) {
        showError("Particle file ended early or is damaged", fileName);
    }
}

// The whole file after it was opened: the header, frameCount = `frames`, then the first
// `frames` frames of the emitter's run. With a monitor every frame is a step; a cancel stops
// before that frame, with *written frames in the file (fewer than its frameCount promises).
// Only the progress texts allocate, so only they throw, and only with a monitor.
FileOutcome writeBody(const LWSaveState* save, const ObjectInstance& emitter, std::int32_t frames,
                      ProgressMonitor* monitor, std::int32_t* written) {
    *written = 0;
    putI4(save, kFileVersion);
    putI4(save, emitter.useColorGradient);
    if (emitter.useColorGradient == 1) {
        putI4(save, emitter.colorMixing);
        putI4(save, keyCount(emitter.gradient.get()));
        for (const ColorKey* key = emitter.gradient.get(); key; key = key->next.get()) {
            save->writeStr(save->writeData, kKeyTag);
            putF4(save, key->age);
            putF4(save, key->red);
            putF4(save, key->green);
            putF4(save, key->blue);
        }
    }
    putI4(save, frames);

    const FrameNode* node = simulationStore.frameChain.get();
    for (std::int32_t i = 0; i < frames; ++i, node = node->next.get()) {
        if (monitor) {
            const OwnedText number = decimalText(node->frame);
            const OwnedText text = joinTexts("Writting Frame: ", number.get());
            if (monitor->step(text.get(), 1) == 1) return FileOutcome::cancelled;
        }
        const ParticleBlock* block = findBlock(node->blocks.get(), emitter.itemId);
        putI4(save, node->frame);
        putI4(save, block->count);
        for (std::int32_t k = 0; k < block->count; ++k) {
            const Particle& p = block->particles[k];
            const float position[3] = {static_cast<float>(p.position.x),
                                       static_cast<float>(p.position.y),
                                       static_cast<float>(p.position.z)};
            putI4(save, p.id);
            save->writeFP(save->writeData, position, 3);
            putI4(save, p.age);
            putI4(save, p.lifeSpan);
            save->writeFP(save->writeData, &p.color[3], 1);
        }
        *written = i + 1;
    }
    return FileOutcome::done;
}

// "Bake cancelled: <file>" / "The file holds frames 0 to 2 (3 of 10)", or "The file holds no
// frames (0 of 10)".
void reportShortBake(const char* fileName, const FrameNode* head, std::int32_t kept,
                     std::int32_t total) noexcept {
    try {
        const std::string line1 = std::string("Bake cancelled: ") + fileName;
        const std::string share = " (" + std::to_string(kept) + " of " + std::to_string(total) + ")";
        const std::string line2 =
            kept == 0 ? "The file holds no frames" + share
                      : "The file holds frames " + std::to_string(head->frame) + " to " +
                            std::to_string(head->frame + kept - 1) + share;
        showError(line1.c_str(), line2.c_str());
    } catch (...) {
        showError("Bake cancelled", fileName);
    }
}

// "Bake cancelled: <file>" / "Its rewrite was stopped: the file holds frames 0 to 1 (2 of 10) and
// reads as cut short after them".
void reportStoppedRewrite(const char* fileName, const FrameNode* head, std::int32_t kept, std::int32_t promised,
                          std::int32_t total) noexcept {
    try {
        const std::string line1 = std::string("Bake cancelled: ") + fileName;
        const std::string share = " (" + std::to_string(kept) + " of " + std::to_string(total) + ")";
        const std::string holds = kept == 0 ? "no frames" + share
                                            : "frames " + std::to_string(head->frame) + " to " +
                                                  std::to_string(head->frame + kept - 1) + share;
        const std::string line2 = "Its rewrite was stopped: the file holds " + holds +
                                  " and reads as cut short after them (it promises " + std::to_string(promised) + ")";
        showError(line1.c_str(), line2.c_str());
    } catch (...) {
        showError("Bake cancelled", fileName);
    }
}

// The host could not write the file whole (a full disk): the bake did not happen, whatever
// the frames written so far, and the name keeps the old file or none.
FileOutcome reportWriteFailure(const char* fileName) noexcept {
    showError("Cannot write the file", fileName);
    return FileOutcome::writeFailed;
}

}  // namespace

FileOutcome writeParticleMovements(const ObjectInstance& emitter, const char* fileName) noexcept {
    const LWFileIOFuncs* io = hostServices.fileIO;
    if (!io) return FileOutcome::noService;
    LWSaveState* save = fileName && *fileName ? io->openSave(fileName, LWIO_BINARY) : nullptr;
    if (!save) {
        showError("Cannot open the file for writing", fileName);
        return FileOutcome::cannotOpen;
    }
    const std::int32_t frames = computedRunLength(simulationStore.frameChain.get(), emitter.itemId);
    ProgressMonitor* monitor = progressMonitor();
    if (monitor) monitor->open("Writting Particles Data to the File", frames);
    FileOutcome outcome = FileOutcome::done;
    std::int32_t written = 0;
    bool outOfMemory = false;
    try {
        outcome = writeBody(save, emitter, frames, monitor, &written);
    } catch (...) {
        outcome = FileOutcome::cancelled;
        outOfMemory = true;
    }
    const bool closed = closeFileSave(io, save);
    if (monitor) monitor->close();
    if (!closed) return reportWriteFailure(fileName);
    if (outcome == FileOutcome::done) return outcome;

    // Stopped early: the frame count at the head of the file promises frames that are not
    // there, and a save state cannot go back to it. The file is written again with the frames
    // that were let through, so that it reads back whole. On a large bake that is hundreds of
    // megabytes: it has its own progress window and can be cancelled too. Cancelled (or out of
    // memory for a progress text), the file keeps the frames rewritten so far, which read back
    // whole before the reader meets the end of the data and says so.
    LWSaveState* again = io->openSave(fileName, LWIO_BINARY);
    if (!again) {
        showError("Cannot open the file for writing", fileName);
        return FileOutcome::cannotOpen;
    }
    std::int32_t rewritten = 0;
    bool rewriteStopped = false;
    if (monitor && !outOfMemory) monitor->open("Keeping the Frames Written", written);
    try {
        rewriteStopped =
            writeBody(again, emitter, written, outOfMemory ? nullptr : monitor, &rewritten) != FileOutcome::done;
    } catch (...) {
        rewriteStopped = true;  // a progress text could not be made: the frames rewritten stay
    }
    const bool closedAgain = closeFileSave(io, again);
    if (monitor && !outOfMemory) monitor->close();
    if (!closedAgain) return reportWriteFailure(fileName);
    if (outOfMemory) {
        showError("Not enough memory to write the file", fileName);
    } else if (rewriteStopped) {
        reportStoppedRewrite(fileName, simulationStore.frameChain.get(), rewritten, written, frames);
    } else {
        reportShortBake(fileName, simulationStore.frameChain.get(), written, frames);
    }
    return FileOutcome::cancelled;
}

void saveParticleMovements(ObjectInstance& emitter) noexcept {
    // An emitter that has computed nothing (the chain may hold other emitters' frames) would
    // only give an empty file: tell the artist before asking for a name.
    if (computedRunLength(simulationStore.frameChain.get(), emitter.itemId) == 0) {
        showError(kNothingComputed);
        return;
    }
    if (!hostServices.fileRequest) return;
    if (!runFileDialog(FREQ_SAVE, "Save Particle Movements", "*.vlp")) return;
    if (!hostServices.fileIO) return;
    writeParticleMovements(emitter, playbackState.dialogFullName.data());
}

void saveParticleMovements(LWXPanelID panel, unsigned int) noexcept {
    const LWXPanelFuncs* panels = hostServices.panelFuncs;
    if (!simulationStore.frameChain) {
        showError(kNothingComputed);
        return;
    }
    if (!panel || !panels || !panels->getData) return;
    if (auto* emitter = static_cast<ObjectInstance*>(panels->getData(panel, 0))) {
        saveParticleMovements(*emitter);
    }
}

MovementsRead readParticleMovements(const char* fileName, std::int32_t frameOffset) noexcept {
    MovementsRead result;
    const LWFileIOFuncs* io = hostServices.fileIO;
    if (!io) return result;  // noService
    LWLoadState* load = fileName && *fileName ? io->openLoad(fileName, LWIO_BINARY) : nullptr;
    if (!load) {
        result.outcome = FileOutcome::cannotOpen;
        return result;
    }
    ProgressMonitor* monitor = progressMonitor();
    bool outOfMemory = false;
    try {
        FieldReader in(load);
        std::int32_t version = 0;  // any version is accepted
        const bool hasVersion = in.i4(version);
        playbackState.loadedGradient = nullptr;
        playbackState.loadedColorMixing = 0;
        result.outcome = hasVersion ? readBody(in, result, frameOffset) : FileOutcome::damaged;
    } catch (...) {
        // Out of memory: the frames read so far stay.
        result.outcome = FileOutcome::damaged;
        outOfMemory = true;
    }
    io->closeLoad(load);
    if (monitor) monitor->close();
    playbackState.loadedGradient = nullptr;
    // Out of memory before the first frame was kept: no frames, as for a file without any.
    if (result.frames && result.frames->empty()) result.frames.reset();

    // Told once the file and the progress window are closed.
    if (outOfMemory) {
        showError("Not enough memory to read the file", fileName);
    } else if (result.outcome == FileOutcome::damaged) {
        reportDamage(fileName, result.framesRead);
    }
    return result;
}

const char* chooseParticleMovementsToLoad() noexcept {
    if (!runFileDialog(FREQ_LOAD, "Load Particle Movements", "*.vlp")) return nullptr;
    return playbackState.dialogFullName.data();
}

}  // namespace veltra
