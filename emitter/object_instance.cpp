#include "emitter/object_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "module/host_services.h"

namespace veltra {

const std::array<EnvelopeChannel, envelopeCount> kEnvelopeChannels = {{
    {"BirthRate", LWVP_FLOAT},
    {"LifeSpan", LWVP_FLOAT},
    {"MaxSpeed", LWVP_PERCENT},
    {"Inertia", LWVP_PERCENT},
    {"HeatPower", LWVP_PERCENT},
    {"Turbulences", LWVP_PERCENT},
    {"TurbulenceSpin", LWVP_PERCENT},
    {"TurbulenceSize", LWVP_DIST},
    {"TurbulenceSpeed", LWVP_PERCENT},
    {"TurbulenceSwirl", LWVP_PERCENT},
    {"TurbulenceLifeSpan", LWVP_FLOAT},
    {"Expand", LWVP_PERCENT},
    {"VectNormInfluence", LWVP_PERCENT},
    {"Wind", LWVP_FLOAT_XYZ},
    {"EmitterVelocity", LWVP_PERCENT},
    {"ObjectSize", LWVP_DIST},
    {"WindPower", LWVP_DIST},
}};

namespace {

constexpr const char* kOwnerName = "VeltraGenerator";

// Whole-number settings: truncated toward zero, negatives and NaN become 0, values above
// `largest` become `largest`.
std::int32_t wholeCount(double value, std::int32_t largest) {
    // The negated test also catches NaN, for which every ordered comparison is false. The upper
    // limit is tested before the cast because converting an out-of-range double to an integer is
    // undefined. So 10.9 gives 10, and 5e9 gives `largest`.
    if (!(value > 0.0)) return 0;
    if (value >= static_cast<double>(largest)) return largest;
    return static_cast<std::int32_t>(value);  // truncation toward zero
}

// Any other animated value, kept within the magnitude limit; NaN counts as 0.
double bounded(double value) {
    // NaN has to be filtered first, since std::clamp would hand it back unchanged.
    if (!(value == value)) return 0.0;
    return std::clamp(value, -kLargestSettingMagnitude, kLargestSettingMagnitude);
}

// NaN fails the comparison and so reaches bounded, which turns it into 0.
double nonNegative(double value) { return value < 0.0 ? 0.0 : bounded(value); }

}  // namespace

ObjectInstance::ObjectInstance()
    : gradient(std::make_unique<ColorKey>()),
      particleRandom(std::make_unique<RandomGenerator>()),
      vortexRandom(std::make_unique<RandomGenerator>()) {
    // Runs after every member is initialised, so both generators exist and randomSeed already
    // holds its default.
    reseedRandom();
}

ObjectInstance::~ObjectInstance() = default;

void ObjectInstance::reseedRandom() {
    particleRandom->seed(randomSeed);
    vortexRandom->seed(randomSeed);
}

// Keeps its own copy of the text, terminator included. The old copy is freed before `name` is
// read, so `name` must not point into the current weightMapName. An empty name is stored as a
// one-byte string, distinct from null.
void ObjectInstance::setWeightMapName(const char* name) {
    weightMapName.reset();
    if (!name) return;
    const std::size_t n = std::strlen(name) + 1;
    weightMapName = std::make_unique<char[]>(n);
    std::memcpy(weightMapName.get(), name, n);
}

double ObjectInstance::envelopeInitialValue(EnvelopeIndex index) const {
    switch (index) {
        case envBirthRate: return birthRate;
        case envLifeSpan: return lifeSpan;
        case envMaxSpeed: return maxSpeed;
        case envInertia: return inertia;
        case envHeatPower: return heatPower;
        case envTurbulences: return vortexProbability;
        case envTurbulenceSpin: return vortexSpin;
        case envTurbulenceSize: return vortexArea;
        case envTurbulenceSpeed: return heatPropagation;
        case envTurbulenceSwirl: return vortexRadius;
        case envTurbulenceLifeSpan: return vortexLifeSpan;
        case envExpand: return expand;
        case envVectNormInfluence: return vectNormInfluence;
        case envWind: return wind.x;  // the vector envelope starts from all of `wind`
        case envEmitterVelocity: return emitterVelocity;
        case envObjectSize: return objectSize;
        case envWindPower: return windPower;
        case envelopeCount: break;
    }
    return 0.0;
}

// Inverse of envelopeInitialValue, with limits applied; a new envelope needs a case in both. `v`
// must hold three values for envWind, while the others read only v[0]. A vortex probability of 250
// is stored as 100, and one of -1 as 0.
void ObjectInstance::storeEnvelopeValue(EnvelopeIndex index, const double* v) {
    switch (index) {
        case envBirthRate: birthRate = wholeCount(v[0], kLargestBirthRate); break;
        case envLifeSpan: lifeSpan = wholeCount(v[0], kLargestLifeSpan); break;
        case envMaxSpeed: maxSpeed = nonNegative(v[0]); break;
        case envInertia: inertia = bounded(v[0]); break;
        case envHeatPower: heatPower = bounded(v[0]); break;
        case envTurbulences: vortexProbability = std::min(nonNegative(v[0]), kLargestVortexProbability); break;
        case envTurbulenceSpin: vortexSpin = bounded(v[0]); break;
        case envTurbulenceSize: vortexArea = bounded(v[0]); break;
        case envTurbulenceSpeed: heatPropagation = nonNegative(v[0]); break;
        case envTurbulenceSwirl: vortexRadius = bounded(v[0]); break;
        case envTurbulenceLifeSpan: vortexLifeSpan = wholeCount(v[0], kLargestLifeSpan); break;
        case envExpand: expand = bounded(v[0]); break;
        case envVectNormInfluence: vectNormInfluence = bounded(v[0]); break;
        case envWind: wind = Vector3(bounded(v[0]), bounded(v[1]), bounded(v[2])); break;
        case envEmitterVelocity: emitterVelocity = bounded(v[0]); break;
        case envObjectSize: objectSize = bounded(v[0]); break;
        case envWindPower: windPower = bounded(v[0]); break;
        case envelopeCount: break;
    }
}

bool ObjectInstance::createEnvelopes() {
    const LWVParmFuncs* vparm = hostServices.vparmFuncs;
    if (!vparm) return false;
    const LWItemInfo* items = hostServices.itemInfo;
    LWChanGroupID group = items && itemId ? items->chanGroup(itemId) : nullptr;
    for (std::int32_t i = 0; i < envelopeCount; ++i) {
        const auto index = static_cast<EnvelopeIndex>(i);
        LWVParmID parm = vparm->create(kEnvelopeChannels[i].valueType, LWVPDT_NOTXTR);
        if (!parm) return false;
        envelopes[i] = parm;
        vparm->setup(parm, kEnvelopeChannels[i].name, group, kOwnerName, this);
        if (index == envWind) {
            vparm->setVal(parm, time, wind.data());
        } else {
            const double value = envelopeInitialValue(index);
            vparm->setVal(parm, time, &value);
        }
    }
    return true;
}

void ObjectInstance::destroyEnvelopes() {
    const LWVParmFuncs* vparm = hostServices.vparmFuncs;
    for (LWVParmID& parm : envelopes) {
        if (parm && vparm) vparm->destroy(parm);
        // Cleared even without the service, so a second call has nothing left to destroy.
        parm = nullptr;
    }
}

void ObjectInstance::evaluateAnimatedSettings(double atTime) {
    if (const LWVParmFuncs* vparm = hostServices.vparmFuncs) {
        for (std::int32_t i = 0; i < envelopeCount; ++i) {
            if (!envelopes[i]) continue;
            // Sized for the vector channel; scalar channels use just the first element.
            double values[3] = {0.0, 0.0, 0.0};
            vparm->getVal(envelopes[i], atTime, values);
            storeEnvelopeValue(static_cast<EnvelopeIndex>(i), values);
        }
    }
    // The wind object's share is kept within the same limit (a tiny "Object Size" divides).
    const Vector3 total = wind + windObjectContribution(atTime);
    wind = Vector3(bounded(total.x), bounded(total.y), bounded(total.z));
}

Vector3 ObjectInstance::windObjectContribution(double atTime) const {
    const LWItemInfo* items = hostServices.itemInfo;
    if (windObjectIndex <= 0 || !items) return {};
    // Index k names the k-th object item in the host's order, counting from 1.
    LWItemID windItem = items->first(LWI_OBJECT, nullptr);
    // Stops early when the scene has fewer objects than the index: index 3 with two objects ends
    // on null and adds no wind.
    for (std::int32_t k = 1; windItem && k < windObjectIndex; ++k) windItem = items->next(windItem);
    if (!windItem) return {};

    Vector3 d;
    items->param(windItem, LWIP_W_POSITION, atTime, d.data());
    if (localWind && itemId) {
        Vector3 own;
        items->param(itemId, LWIP_W_POSITION, atTime, own.data());
        d = d - own;
    }
    // With windPower 0 the distance itself is the strength; otherwise only the direction counts.
    // For d = (3, 0, 4), windPower 10 and objectSize 2, the direction (0.6, 0, 0.8) becomes (6, 0,
    // 8) and the result is (3, 0, 4).
    if (windPower != 0.0) d = d.normalized() * windPower;
    if (objectSize == 0.0) return {};
    return d / objectSize;
}

void ObjectInstance::updateMeshBounds() {
    if (meshInfo) {
        // State handed to the scan through its void pointer, as the callback captures nothing. It
        // starts from the current box, so a mesh without points leaves the bounds as they were.
        struct Bounds {
            LWMeshInfoID mesh;
            Vector3 min, max;
            bool any = false;
        } bounds{meshInfo, meshMin, meshMax};
        meshInfo->scanPoints(
            meshInfo,
            [](void* data, LWPntID point) -> int {
                auto& b = *static_cast<Bounds*>(data);
                float p[3] = {0.0f, 0.0f, 0.0f};
                b.mesh->pntOtherPos(b.mesh, point, p);
                const Vector3 v(p[0], p[1], p[2]);
                // The first point replaces the old box outright; otherwise earlier extents would
                // survive after the mesh shrinks or moves.
                if (!b.any) {
                    b.min = b.max = v;
                    b.any = true;
                    return 0;
                }
                if (v.x < b.min.x) b.min.x = v.x;
                if (v.y < b.min.y) b.min.y = v.y;
                if (v.z < b.min.z) b.min.z = v.z;
                if (v.x > b.max.x) b.max.x = v.x;
                if (v.y > b.max.y) b.max.y = v.y;
                if (v.z > b.max.z) b.max.z = v.z;
                return 0;
            },
            &bounds);
        meshMin = bounds.min;
        meshMax = bounds.max;
    }
    meshCentre = meshMin + (meshMax - meshMin) / 2.0;
}

}  // namespace veltra
