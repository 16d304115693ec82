#include "records/object_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "module/host_services.h"

namespace veltra {

const PerEnvelope<EnvelopeChannel> kEnvelopeChannels = {{{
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
}}};

namespace {

constexpr const char* kOwnerName = "VeltraGenerator";

// Whole-number settings: truncated toward zero, negatives and NaN become 0, values above
// `largest` become `largest`.
std::int32_t wholeCount(double value, std::int32_t largest) {
    if (!(value > 0.0)) return 0;
    if (value >= static_cast<double>(largest)) return largest;
    return static_cast<std::int32_t>(value);  // truncation toward zero
}

// Any other animated value, kept within the magnitude limit; NaN counts as 0.
double bounded(double value) {
    if (!(value == value)) return 0.0;
    return std::clamp(value, -kLargestSettingMagnitude, kLargestSettingMagnitude);
}

double nonNegative(double value) { return value < 0.0 ? 0.0 : bounded(value); }

// "Object Size": 0 as it is, any other size at least kSmallestObjectSize from 0.
double objectSizeOf(double value) {
    const double size = bounded(value);
    if (size == 0.0 || std::fabs(size) >= kSmallestObjectSize) return size;
    return std::copysign(kSmallestObjectSize, size);
}

}  // namespace

ObjectInstance::ObjectInstance()
    : gradient(std::make_unique<ColorKey>()),
      particleRandom(std::make_unique<RandomGenerator>()),
      vortexRandom(std::make_unique<RandomGenerator>()) {
    reseedRandom();
}

ObjectInstance::~ObjectInstance() = default;

void ObjectInstance::reseedRandom() {
    particleRandom->seed(randomSeed);
    vortexRandom->seed(randomSeed);
}

void ObjectInstance::setWeightMapName(const char* name) {
    weightMapName.reset();
    if (!name) return;
    const std::size_t n = std::strlen(name) + 1;
    weightMapName = std::make_unique<char[]>(n);
    std::memcpy(weightMapName.get(), name, n);
}

double ObjectInstance::envelopeInitialValue(EnvelopeIndex index) const {
    switch (index) {
        case EnvelopeIndex::birthRate: return birthRate;
        case EnvelopeIndex::lifeSpan: return lifeSpan;
        case EnvelopeIndex::maxSpeed: return maxSpeed;
        case EnvelopeIndex::inertia: return inertia;
        case EnvelopeIndex::heatPower: return heatPower;
        case EnvelopeIndex::turbulences: return vortexProbability;
        case EnvelopeIndex::turbulenceSpin: return vortexSpin;
        case EnvelopeIndex::turbulenceSize: return vortexArea;
        case EnvelopeIndex::turbulenceSpeed: return heatPropagation;
        case EnvelopeIndex::turbulenceSwirl: return vortexRadius;
        case EnvelopeIndex::turbulenceLifeSpan: return vortexLifeSpan;
        case EnvelopeIndex::expand: return expand;
        case EnvelopeIndex::vectNormInfluence: return vectNormInfluence;
        case EnvelopeIndex::wind: return wind.x;  // the vector envelope starts from all of `wind`
        case EnvelopeIndex::emitterVelocity: return emitterVelocity;
        case EnvelopeIndex::objectSize: return objectSize;
        case EnvelopeIndex::windPower: return windPower;
        case EnvelopeIndex::count: break;
    }
    return 0.0;
}

void ObjectInstance::storeEnvelopeValue(EnvelopeIndex index, const double* v) {
    switch (index) {
        case EnvelopeIndex::birthRate: birthRate = wholeCount(v[0], kLargestBirthRate); break;
        case EnvelopeIndex::lifeSpan: lifeSpan = wholeCount(v[0], kLargestLifeSpan); break;
        case EnvelopeIndex::maxSpeed: maxSpeed = nonNegative(v[0]); break;
        case EnvelopeIndex::inertia: inertia = bounded(v[0]); break;
        case EnvelopeIndex::heatPower: heatPower = bounded(v[0]); break;
        case EnvelopeIndex::turbulences: vortexProbability = std::min(nonNegative(v[0]), kLargestVortexProbability); break;
        case EnvelopeIndex::turbulenceSpin: vortexSpin = bounded(v[0]); break;
        case EnvelopeIndex::turbulenceSize: vortexArea = bounded(v[0]); break;
        case EnvelopeIndex::turbulenceSpeed: heatPropagation = nonNegative(v[0]); break;
        case EnvelopeIndex::turbulenceSwirl: vortexRadius = bounded(v[0]); break;
        case EnvelopeIndex::turbulenceLifeSpan: vortexLifeSpan = wholeCount(v[0], kLargestLifeSpan); break;
        case EnvelopeIndex::expand: expand = std::max(bounded(v[0]), kLowestNormalPush); break;
        case EnvelopeIndex::vectNormInfluence: vectNormInfluence = std::max(bounded(v[0]), kLowestNormalPush); break;
        case EnvelopeIndex::wind: wind = Vector3(bounded(v[0]), bounded(v[1]), bounded(v[2])); break;
        case EnvelopeIndex::emitterVelocity:
            emitterVelocity = std::clamp(bounded(v[0]), -kLargestEmitterVelocity, kLargestEmitterVelocity);
            break;
        case EnvelopeIndex::objectSize: objectSize = objectSizeOf(v[0]); break;
        case EnvelopeIndex::windPower: windPower = bounded(v[0]); break;
        case EnvelopeIndex::count: break;
    }
}

bool ObjectInstance::createEnvelopes() {
    const LWVParmFuncs* vparm = hostServices.vparmFuncs;
    if (!vparm) return false;
    const LWItemInfo* items = hostServices.itemInfo;
    LWChanGroupID group = items && itemId ? items->chanGroup(itemId) : nullptr;
    for (std::int32_t i = 0; i < kEnvelopeCount; ++i) {
        const auto index = static_cast<EnvelopeIndex>(i);
        LWVParmID parm = vparm->create(kEnvelopeChannels[i].valueType, LWVPDT_NOTXTR);
        if (!parm) return false;
        envelopes[i] = parm;
        vparm->setup(parm, kEnvelopeChannels[i].name, group, kOwnerName, this);
        if (index == EnvelopeIndex::wind) {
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
        parm = nullptr;
    }
}

void ObjectInstance::evaluateAnimatedSettings(double atTime) {
    if (const LWVParmFuncs* vparm = hostServices.vparmFuncs) {
        for (std::int32_t i = 0; i < kEnvelopeCount; ++i) {
            if (!envelopes[i]) continue;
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
    for (std::int32_t k = 1; windItem && k < windObjectIndex; ++k) windItem = items->next(windItem);
    if (!windItem) return {};

    Vector3 d;
    items->param(windItem, LWIP_W_POSITION, atTime, d.data());
    if (localWind && itemId) {
        Vector3 own;
        items->param(itemId, LWIP_W_POSITION, atTime, own.data());
        d = d - own;
    }
    if (windPower != 0.0) d = d.normalized() * windPower;
    if (objectSize == 0.0) return {};
    return d / objectSize;
}

void ObjectInstance::updateMeshBounds() {
    if (meshInfo) {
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
