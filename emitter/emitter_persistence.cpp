#include "emitter/emitter_persistence.h"

#include <array>
#include <cstdint>
#include <new>
#include <vector>

#include "module/host_services.h"
#include "module/text_helpers.h"
#include "records/color_gradient.h"
#include "records/module_settings.h"
#include "records/object_instance.h"
#include "sim/particle_store.h"

namespace veltra {

namespace {

// Texts are read into buffers of this size: at most 29 characters and the terminator.
constexpr int kTextBufferSize = 30;
constexpr const char* kKeyTag = "color_data";

constexpr int kOldestReadable = 14;
constexpr int kWithAppearAndWeightMap = 15;
constexpr int kWithEmitterVelocity = 16;
constexpr int kWithObjectSizeAndLocalWind = 17;
constexpr int kWithWindObjectAndRange = 18;
constexpr int kWithWindPower = 19;

// The first fourteen envelopes in the order the block stores them (not the record's order).
constexpr std::array<EnvelopeIndex, 14> kStoredEnvelopeOrder = {
    EnvelopeIndex::birthRate,      EnvelopeIndex::expand,          EnvelopeIndex::heatPower,          EnvelopeIndex::inertia,
    EnvelopeIndex::lifeSpan,       EnvelopeIndex::maxSpeed,        EnvelopeIndex::turbulenceSpeed,    EnvelopeIndex::turbulenceSpin,
    EnvelopeIndex::turbulenceSwirl, EnvelopeIndex::turbulenceSize, EnvelopeIndex::turbulences,        EnvelopeIndex::turbulenceLifeSpan,
    EnvelopeIndex::vectNormInfluence, EnvelopeIndex::wind,
};

// ---- writing ----

class BlockWriter {
public:
    // Keeps only a reference, so the save state must outlive the writer.
    explicit BlockWriter(const LWSaveState& state) : s_(state) {}

    // A null text is stored as an empty one, so the row is present either way and the reader stays
    // in step.
    void text(const char* t) const { s_.writeStr(s_.writeData, t ? t : ""); }
    void i4(std::int32_t v) const { s_.writeI4(s_.writeData, &v, 1); }
    // Doubles are stored in single precision: 0.1 comes back as about 0.1000000015, so a saved and
    // reloaded value need not compare equal.
    void f4(double v) const {
        const float f = static_cast<float>(v);
        s_.writeFP(s_.writeData, &f, 1);
    }
    void f4x3(const Vector3& v) const {
        const float f[3] = {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
        s_.writeFP(s_.writeData, f, 3);
    }
    // An envelope the record lacks cannot be written; the block then misses it (an emitter
    // always has all of them, its creation fails otherwise).
    void envelope(LWVParmID parm) const {
        const LWVParmFuncs* vparm = hostServices.vparmFuncs;
        if (vparm && parm) vparm->save(parm, &s_);
    }

private:
    const LWSaveState& s_;
};

// ---- reading ----

// Every read lands in its field only when the value was really there: at the end of the data
// the state answers short and the field keeps its value.
class BlockReader {
public:
    explicit BlockReader(const LWLoadState& state) : s_(state) {}

    // The next text into a buffer of kTextBufferSize bytes; false when there is none.
    bool text(char (&buffer)[kTextBufferSize]) const {
        buffer[0] = '\0';
        return s_.readStr(s_.readData, buffer, kTextBufferSize) >= 0;
    }
    bool i4(std::int32_t& field) const {
        std::int32_t v = 0;
        if (s_.readI4(s_.readData, &v, 1) != 1) return false;
        field = v;
        return true;
    }
    bool f4(double& field) const {
        float v = 0.0f;
        if (s_.readFP(s_.readData, &v, 1) != 1) return false;
        field = v;
        return true;
    }
    bool f4x3(Vector3& field) const {
        float v[3] = {0.0f, 0.0f, 0.0f};
        if (s_.readFP(s_.readData, v, 3) != 3) return false;
        field = Vector3(v[0], v[1], v[2]);
        return true;
    }
    void envelope(LWVParmID parm) const {
        const LWVParmFuncs* vparm = hostServices.vparmFuncs;
        if (vparm && parm) vparm->load(parm, &s_);
    }

private:
    const LWLoadState& s_;
};

// Rows 36 to 40: the gradient and its switches, present in every block.
void writeGradient(const ObjectInstance& in, const BlockWriter& w) {
    w.i4(keyCount(in.gradient.get()));
    for (const ColorKey* key = in.gradient.get(); key; key = key->next.get()) {
        w.text(kKeyTag);
        w.f4(key->age);
        w.f4(key->red);
        w.f4(key->green);
        w.f4(key->blue);
    }
    w.i4(in.useColorGradient);
    w.i4(in.colorMixing);
    w.i4(in.showColorInViewports);
}

void readGradient(ObjectInstance& in, const BlockReader& r) {
    std::int32_t n = -1;
    if (r.i4(n)) {
        // Only keys read whole are rebuilt; a count beyond the data ends with the data. The
        // stored count is not trusted for an allocation.
        std::vector<StoredColorKey> keys;
        char tag[kTextBufferSize];
        for (std::int32_t k = 0; k < n; ++k) {
            StoredColorKey key;
            const bool whole = r.text(tag) && r.f4(key.age) && r.f4(key.red) && r.f4(key.green) &&
                               r.f4(key.blue);
            if (!whole) break;
            keys.push_back(key);
        }
        rebuildGradient(in.gradient, keys);
        // The editor's selection must still name a key of the new gradient.
        if (in.selectedKey < 0 || in.selectedKey >= keyCount(in.gradient.get())) in.selectedKey = 0;
    }
    r.i4(in.useColorGradient);
    r.i4(in.colorMixing);
    r.i4(in.showColorInViewports);
}

}  // namespace

LWError saveEmitter(ObjectInstance& in, const LWSaveState& state) noexcept {
    const BlockWriter w(state);
    const bool full = in.gradientOnlySave != 1;
    w.text(kEmitterBlockVersion);
    w.i4(full ? 0 : 1);
    if (full) {
        w.f4(in.areaVariation);
        w.i4(in.moveVortexesLikeParticles);
        w.i4(in.collisionEnabled);
        w.i4(in.staticObject);
        w.i4(in.vortexLifeSpan);
        w.i4(in.startFrame);
        w.i4(in.endFrame);
        w.f4(in.dissolve);
        w.f4x3(in.wind);
        w.i4(moduleSettings.computeMode);
        w.i4(in.randomSeed);
        w.i4(in.lifeSpan);
        w.f4(in.lifeSpanVariation);
        w.f4(in.spareVariation);
        w.f4(in.spinVariation);
        w.f4(in.areaVariation);
        for (EnvelopeIndex index : kStoredEnvelopeOrder) w.envelope(in.envelopes[index]);
        w.envelope(in.envelopes[EnvelopeIndex::emitterVelocity]);
        w.envelope(in.envelopes[EnvelopeIndex::objectSize]);
        w.envelope(in.envelopes[EnvelopeIndex::windPower]);
    }
    writeGradient(in, w);
    if (full) {
        w.i4(moduleSettings.showHostParticles);
        w.i4(in.appear);
        w.text(in.weightMapName.get());
        w.i4(in.weightMapIndex);
        w.i4(in.localWind);
        w.i4(in.propagation);
        w.i4(in.weightCutOff);
        w.i4(in.windObjectIndex);
        in.noWindObject = in.windObjectIndex == 0 ? 1 : 0;
        w.i4(in.autoRange);
        in.autoRangeOff = in.autoRange == 0 ? 1 : 0;
    }
    return nullptr;
}

LWError loadEmitter(ObjectInstance& in, const LWLoadState& state) noexcept {
    try {
        const BlockReader r(state);
        char version[kTextBufferSize];
        r.text(version);
        const int v = versionNumber(version);
        if (v < kOldestReadable) return kOlderVersionError;

        std::int32_t gradientOnly = 0;
        r.i4(gradientOnly);
        const bool full = gradientOnly == 0;
        if (full) {
            r.f4(in.areaVariation);  // superseded by the second copy below
            r.i4(in.moveVortexesLikeParticles);
            r.i4(in.collisionEnabled);
            r.i4(in.staticObject);
            r.i4(in.vortexLifeSpan);
            r.i4(in.startFrame);
            r.i4(in.endFrame);
            r.f4(in.dissolve);
            r.f4x3(in.wind);
            r.i4(moduleSettings.computeMode);
            r.i4(in.randomSeed);
            r.i4(in.lifeSpan);
            r.f4(in.lifeSpanVariation);
            r.f4(in.spareVariation);
            r.f4(in.spinVariation);
            r.f4(in.areaVariation);
            for (EnvelopeIndex index : kStoredEnvelopeOrder) r.envelope(in.envelopes[index]);
            if (v >= kWithEmitterVelocity) r.envelope(in.envelopes[EnvelopeIndex::emitterVelocity]);
            if (v >= kWithObjectSizeAndLocalWind) r.envelope(in.envelopes[EnvelopeIndex::objectSize]);
            if (v >= kWithWindPower) r.envelope(in.envelopes[EnvelopeIndex::windPower]);
        }
        readGradient(in, r);
        if (full) {
            r.i4(moduleSettings.showHostParticles);
            if (v >= kWithAppearAndWeightMap) {
                r.i4(in.appear);
                char name[kTextBufferSize];
                // The empty text stands for "no weight map".
                if (r.text(name)) in.setWeightMapName(name[0] != '\0' ? name : nullptr);
                r.i4(in.weightMapIndex);
            }
            moduleSettings.simulationEnabled = 0;
            if (v >= kWithObjectSizeAndLocalWind) r.i4(in.localWind);
            if (v >= kWithWindObjectAndRange) {
                r.i4(in.propagation);
                r.i4(in.weightCutOff);
                r.i4(in.windObjectIndex);
                in.noWindObject = in.windObjectIndex == 0 ? 1 : 0;
                r.i4(in.autoRange);
                in.autoRangeOff = in.autoRange == 0 ? 1 : 0;
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory while rebuilding the gradient or the name: what was read stays.
    }
    // Cached frames were coloured with the old gradient.
    if (simulationStore.frameChain && in.itemId) simulationStore.frameChain->markColorsDirty(1, in.itemId);
    return nullptr;
}

LWError copyEmitter(ObjectInstance& target, const ObjectInstance& source, bool isPaste,
                    int includeGradient) noexcept {
    if (&target == &source) return nullptr;
    try {
        target.birthRate = source.birthRate;
        if (!isPaste || includeGradient == 1) {
            target.colorMixing = source.colorMixing;
            target.showColorInViewports = source.showColorInViewports;
            target.useColorGradient = source.useColorGradient;
            std::unique_ptr<ColorKey> copied = clone(source.gradient.get());
            target.gradient = copied ? std::move(copied) : std::make_unique<ColorKey>();
            if (target.selectedKey < 0 || target.selectedKey >= keyCount(target.gradient.get())) {
                target.selectedKey = 0;
            }
            // The target's cached frames were coloured with its old gradient.
            if (simulationStore.frameChain && target.itemId) {
                simulationStore.frameChain->markColorsDirty(1, target.itemId);
            }
        }
        target.expand = source.expand;
        target.endFrame = source.endFrame;
        target.startFrame = source.startFrame;
        target.heatPower = source.heatPower;
        target.inertia = source.inertia;
        target.lifeSpan = source.lifeSpan;
        target.lifeSpanVariation = source.lifeSpanVariation;
        target.vectNormInfluence = source.vectNormInfluence;
        target.maxSpeed = source.maxSpeed;
        target.vortexSpin = source.vortexSpin;
        target.spinVariation = source.spinVariation;
        target.moveVortexesLikeParticles = source.moveVortexesLikeParticles;
        target.vortexLifeSpan = source.vortexLifeSpan;
        target.vortexArea = source.vortexArea;
        target.areaVariation = source.areaVariation;
        target.heatPropagation = source.heatPropagation;
        target.vortexRadius = source.vortexRadius;
        target.spareVariation = source.spareVariation;
        target.vortexProbability = source.vortexProbability;
        target.dissolve = source.dissolve;

        target.setWeightMapName(source.weightMapName.get());
        target.weightMapIndex = source.weightMapIndex;
        target.wind = source.wind;

        if (const LWVParmFuncs* vparm = hostServices.vparmFuncs) {
            for (std::int32_t i = 0; i < kEnvelopeCount; ++i) {
                if (target.envelopes[i] && source.envelopes[i]) {
                    vparm->copy(target.envelopes[i], source.envelopes[i]);
                }
            }
        }

        target.windPower = source.windPower;
        target.windObjectIndex = source.windObjectIndex;
        target.noWindObject = source.noWindObject;
        target.autoRange = source.autoRange;
        target.autoRangeOff = source.autoRangeOff;
        target.appear = source.appear;
        target.emitterVelocity = source.emitterVelocity;
        target.propagation = source.propagation;
        target.weightCutOff = source.weightCutOff;
    } catch (const std::bad_alloc&) {
        // Out of memory copying the gradient or the name: what was copied stays.
    }
    return nullptr;
}

}  // namespace veltra
