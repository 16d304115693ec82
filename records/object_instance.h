#pragma once
// The record of one scene item the module is attached to. Emitters use every field; the
// collision object uses the item id, the time fields and its panel mirrors; the player builds
// one as a temporary context when it pushes replayed particles to the host.
//
// Units: positions in scene units, velocities and displacements in scene units per frame,
// ages and life spans in whole frames, times in seconds, colours 0..1.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/random_generator.h"
#include "core/vector3.h"
#include "module/host_interface.h"
#include "records/color_gradient.h"

namespace veltra {

// The largest values the module takes from an animated setting. A host passes envelope values
// through unchecked, and a value far outside anything an artist uses must neither hang a frame
// step nor make it allocate without bound (a vortex birth test per unit of probability, a
// particle slot per birth) nor overflow into infinities and NaN positions. Every limit lies far
// beyond what a scene uses, so an ordinary scene computes exactly as without them.
inline constexpr std::int32_t kLargestBirthRate = 1000000;  // particles born per frame
inline constexpr std::int32_t kLargestLifeSpan = 1000000;   // frames, of particles and vortices
inline constexpr double kLargestVortexProbability = 100.0;  // vortex births per frame
// Every other animated value (a percent as a fraction, a distance or a wind component) is kept
// within +-1e9; NaN counts as 0.
inline constexpr double kLargestSettingMagnitude = 1e9;
// Settings the motion divides by, or multiplies into a particle once per frame, have tighter
// bounds, so that the arithmetic of a frame stays finite however long a scene runs:
// - "Object Size" divides every distance from the emitter: a size other than 0 (which switches
//   the weighting by distance off) is at least this large, either sign;
inline constexpr double kSmallestObjectSize = 1e-6;
// - "Vect. norm. influence" and "Expand" divide their push by 1 + the value: at least -90%;
inline constexpr double kLowestNormalPush = -0.9;
// - "Get Velocity from Emitter" multiplies a particle's inherited velocity again in every frame:
//   at most the emitter's whole motion, either sign, so the share never grows.
inline constexpr double kLargestEmitterVelocity = 1.0;

// The animatable settings, in the order the record holds their envelopes.
enum class EnvelopeIndex : std::int32_t {
    birthRate,
    lifeSpan,
    maxSpeed,
    inertia,
    heatPower,
    turbulences,
    turbulenceSpin,
    turbulenceSize,
    turbulenceSpeed,
    turbulenceSwirl,
    turbulenceLifeSpan,
    expand,
    vectNormInfluence,
    wind,
    emitterVelocity,
    objectSize,
    windPower,
    count
};
inline constexpr std::int32_t kEnvelopeCount = static_cast<std::int32_t>(EnvelopeIndex::count);

// One T per envelope: indexed by EnvelopeIndex, or by the envelope's number (0 .. kEnvelopeCount
// - 1, the record's order) where code walks all of them.
template <class T>
struct PerEnvelope {
    std::array<T, kEnvelopeCount> items;

    constexpr T& operator[](EnvelopeIndex index) { return items[static_cast<std::size_t>(index)]; }
    constexpr const T& operator[](EnvelopeIndex index) const { return items[static_cast<std::size_t>(index)]; }
    constexpr T& operator[](std::size_t number) { return items[number]; }
    constexpr const T& operator[](std::size_t number) const { return items[number]; }
    constexpr auto begin() { return items.begin(); }
    constexpr auto end() { return items.end(); }
    constexpr auto begin() const { return items.begin(); }
    constexpr auto end() const { return items.end(); }
    static constexpr std::size_t size() { return kEnvelopeCount; }
};

// Channel name and host value type of each envelope, indexed by EnvelopeIndex.
struct EnvelopeChannel {
    const char* name;
    int valueType;  // LWVP_FLOAT, LWVP_PERCENT, LWVP_DIST or LWVP_FLOAT_XYZ
};
extern const PerEnvelope<EnvelopeChannel> kEnvelopeChannels;

class ObjectInstance {
public:
    ObjectInstance();
    ObjectInstance(const ObjectInstance&) = delete;
    ObjectInstance& operator=(const ObjectInstance&) = delete;
    // Releases the gradient, the random sources and the weight-map name. Host handles
    // (envelopes, particle system, shelf) are released by the owning server's destroy first.
    virtual ~ObjectInstance();

    // Creates the 17 envelopes in the item's channel group, owned by "VeltraGenerator", each
    // starting at its field's current value. False when the envelope service is missing or
    // one cannot be created (those made so far are kept for the caller's destroy).
    bool createEnvelopes();
    // Destroys every envelope the record holds and forgets them.
    void destroyEnvelopes();
    // Copies every envelope's value at `time` into its field with the field's conversion, then
    // adds the wind object's contribution to `wind`.
    void evaluateAnimatedSettings(double time);
    // Measures meshMin, meshMax and meshCentre over the points of meshInfo.
    void updateMeshBounds();
    // The wind object's contribution at `time`, or (0, 0, 0) when there is none.
    Vector3 windObjectContribution(double time) const;

    // Fields in the record's declaration order. "C" marks the collision object's panel mirrors.
    double collisionSlide = 0.0;       // C "Collision slide" (refreshed from the mesh before shown)
    double collisionBounce = 0.0;      // C "Collision bounce" (likewise)
    std::int32_t simpleCollisions = 1; // C "Simple Collisions"
    double windPower = 0.0;            // "Manual Wind Velocity": wind object length, 0 = its distance
    std::int32_t weightCutOff = 1;     // "Weight Cut off"
    std::int32_t propagation = 0;      // "Propagation": weight-map spread period, frames; 0 = off
    double objectSize = 1.0;           // "Object Size": divisor of distances from the emitter
                                       // (scene units); 0 switches the weighting by distance
                                       // off and the wind object adds nothing
    std::int32_t localWind = 0;        // "Local wind": measure the wind object from the emitter
    Vector3 worldPosition;             // offset added to positions pushed to the host (player)
    Vector3 worldScale;                // per-axis scale before the offset; all zero = none
    double emitterVelocity = 0.15;     // "Get Velocity from Emitter": share of emitter motion
    std::int32_t noWindObject = 1;     // hidden: always windObjectIndex == 0
    std::int32_t windObjectIndex = 0;  // "Wind controlled by object": k-th object, 0 = none
    std::int32_t ageSlider = 0;        // "Age" slider of the selected key, 0..1000
    std::unique_ptr<char[]> weightMapName;  // selected weight map, null when none
    std::int32_t weightMapIndex = 0;   // "Emission WeightMap": k-th weight map, 0 = none
    std::int32_t gradientOnlySave = 0; // 1 while a gradient-only preset is written
    LWShelfCltID shelfClient = nullptr;
    PerEnvelope<LWVParmID> envelopes{};
    Vector3 meshCentre;                // centre of the emitter mesh's box: origin of heat and wind
    LWMeshInfoID meshInfo = nullptr;   // the item's frozen mesh, fetched at every new time
    std::int32_t showColorInViewports = 1;  // "Show Color in Viewports"
    std::int32_t colorMixing = 0;      // "Color Mixing": 0 soft, 1 hard, 2 linear
    std::int32_t useColorGradient = 0; // "Use Color Gradient"
    std::array<double, 3> keyColor{0.0, 0.0, 0.0};  // "Color" of the selected key, red, green, blue
    double keyAge = 0.0;               // age of the selected key, ageSlider / 1000
    std::unique_ptr<ColorKey> gradient;  // the emitter's colour gradient from its starting key
    std::int32_t selectedKey = 0;      // index of the key being edited, 0 = starting key
    double vortexSpeedLimit = 0.0;     // heatPower × maxSpeed / 20, set by every motion pass
    double expand = 0.04;              // "Expand particles": push along the birth normal
    std::int32_t killParticles = 0;    // C "Kill Particles"
    LWPSBufID positionBuffer = nullptr;
    LWPSBufID velocityBuffer = nullptr;
    LWPSBufID ageBuffer = nullptr;
    LWPSBufID colorBuffer = nullptr;
    LWPSBufID idBuffer = nullptr;
    LWPSBufID enableBuffer = nullptr;
    LWPSysID particleSystem = nullptr;
    double spareVariation = 0.3;       // stored and copied; no control and no effect
    double spinVariation = 0.5;        // "Spin variations": vortex spin spread
    double areaVariation = 0.5;        // "Area variations": vortex size spread
    double maxSpeed = 1.0;             // "Max Speed": scales the limit on the vortex part of a step
    std::int32_t moveVortexesLikeParticles = 0;  // "Move Vortexes like particles"
    std::int32_t skipFirstNewTime = 1; // the first new time after creation is ignored
    std::int32_t collisionEnabled = 1; // C "Enable Collisions"
    std::int32_t staticObject = 1;     // C "Static Object"
    double inertia = 0.9;              // "Inertness": weight of the last displacement
    double vortexRadius = 0.1;         // "Vortex Radius": core radius of new vortices
    double vortexSpin = 0.1;           // "Spin": swirl strength of new vortices
    double heatPropagation = 1.1;      // "Propagation with Heat (up)": rise factor of new vortices
    std::int32_t vortexLifeSpan = 90;  // vortex "Life Span", frames
    double dissolve = 0.3;             // "Dissolve": fraction of the life span spent fading out
    std::int32_t appear = 5;           // "Appear": frames spent fading in
    double vectNormInfluence = 0.1;    // "Vect. norm. influence": push along the birth normal
    Vector3 wind;                      // "Wind" plus the wind object's contribution, units/frame
    double heatPower = 0.3;            // "Heat Power": upward drift of particles and vortices
    double vortexArea = 0.4;           // "Vortex Area": nominal ring diameter of new vortices
    Vector3 meshMin;                   // smallest x, y, z over the emitter mesh's points
    Vector3 meshMax;                   // largest x, y, z
    double time = 0.0;                 // seconds, of the last accepted new time
    std::int32_t frame = 0;            // frame of the last accepted new time
    std::int32_t randomSeed = 256;     // "Random Seed" of both random sources
    std::int32_t startFrame = 0;       // "Start Frame"
    std::int32_t endFrame = 200;       // "End Frame"
    std::int32_t autoRange = 1;        // "Auto Range": follow the host's preview range
    std::int32_t autoRangeOff = 0;     // hidden: always autoRange == 0
    std::int32_t birthRate = 10;       // "Birth Rate": particles born per frame
    std::int32_t lifeSpan = 70;        // "Life Span": particle life, frames
    double lifeSpanVariation = 0.2;    // "Life Span variations": relative spread
    LWItemID itemId = nullptr;         // the item; key of its particle blocks
    double vortexProbability = 0.2;    // "Vortexes probability": expected vortex births per frame
    std::unique_ptr<RandomGenerator> particleRandom;  // particle births and heat jitter
    std::unique_ptr<RandomGenerator> vortexRandom;    // vortex births and vortex heat jitter

    // Reseeds both random sources with randomSeed (a simulation starting over).
    void reseedRandom();
    // Replaces the weight-map name (null for none).
    void setWeightMapName(const char* name);

private:
    // The field an envelope's value goes to at a new time, and back from at creation.
    double envelopeInitialValue(EnvelopeIndex index) const;
    void storeEnvelopeValue(EnvelopeIndex index, const double* values);
};

}  // namespace veltra
