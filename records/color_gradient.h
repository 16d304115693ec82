#pragma once
// Colour gradients over a particle's relative age (age / life span: 0 at birth, 1 at the end
// of its life). A gradient is the doubly linked list of its keys, referenced by its starting
// key: age 0, always first, never removed. Keys run in non-decreasing order of age.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/vector3.h"

namespace veltra {

// Blending between keys, as chosen in the emitter's colour-mixing popup. Any other value
// blends linearly.
enum class ColorMixing : std::int32_t {
    soft = 0,    // uniform cubic B-spline through four neighbouring keys
    hard = 1,    // Catmull-Rom spline through four neighbouring keys
    linear = 2,  // straight line between the two keys of the segment
};

class ColorKey {
public:
    ColorKey() = default;  // black, age 0, no neighbours
    ColorKey(const ColorKey&) = delete;
    ColorKey& operator=(const ColorKey&) = delete;
    // Destroys every key after this one too (one at a time, without recursion).
    virtual ~ColorKey();

    // Number of keys before this one; the starting key has index 0.
    std::int32_t indexOf() const;

    // On the starting key: inserts a black key at `newAge` in order of age and returns it, or
    // returns null and changes nothing when a key already has exactly that age.
    ColorKey* addKey(double newAge);

    // On a key other than the starting key: moves it to `newAge`, swapping it with neighbours
    // until the order holds again; it never passes a key of equal age. Ages below 0 are taken
    // as 0, so no key can pass the starting key; a NaN age changes nothing, and the starting
    // key's age is never changed.
    void setAge(double newAge);

    ColorKey* prev = nullptr;        // key before this one; null for the starting key
    std::unique_ptr<ColorKey> next;  // key after this one; null for the last key
    double age = 0.0;                // relative age at which this colour holds, 0..1
    // Stored blue, green, red; every triple outside the key reads red, green, blue.
    double blue = 0.0;
    double green = 0.0;
    double red = 0.0;
};

// List-level queries, given the starting key; a null gradient is accepted everywhere.
ColorKey* keyAt(ColorKey* start, std::int32_t index);  // null for index < 0 or >= count
const ColorKey* keyAt(const ColorKey* start, std::int32_t index);
std::int32_t keyCount(const ColorKey* start);           // 0 for a null gradient
// Index of the key nearest to `age`; the earlier of equally near keys; 0 when none is nearer
// than 2.0.
std::int32_t nearestKeyIndex(const ColorKey* start, double age);
// A new gradient with the same ages and colours in the same order (equal ages included).
std::unique_ptr<ColorKey> clone(const ColorKey* start);
// Colour (x = red, y = green, z = blue) at relative age `t`; null only for a null gradient.
// At or beyond the last key's age the last key's colour is returned unclamped; elsewhere each
// component is clamped to 0..1.
std::unique_ptr<Vector3> evaluate(const ColorKey* start, double t, ColorMixing mixing);
// Column x of a strip `width` columns wide shows evaluate(x / width). A width of 0 or less
// shows the colour at age 0.
std::unique_ptr<Vector3> evaluateColumn(const ColorKey* start, std::int32_t x, std::int32_t width,
                                        ColorMixing mixing);

// Unlinks `key` from its neighbours and destroys it alone. The starting key (or a null key)
// is refused: false, nothing changed.
bool removeKey(ColorKey* key);

// One key as the scene block and the particle-movement file store it.
struct StoredColorKey {
    double age = 0.0;
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
};

// Rebuilds the owner's gradient from stored keys in list order. An existing gradient keeps
// its starting key and loses every other key; a missing one is created. A stored age of
// exactly 0 recolours the starting key; any other age adds a key. An age that is already
// present (stored data may hold two keys of equal age) recolours the existing key of that
// age, so the later stored colour wins.
void rebuildGradient(std::unique_ptr<ColorKey>& gradient, const std::vector<StoredColorKey>& keys);

// The blending formulas. Triples are (red, green, blue); s runs over 0..1 within a segment.
class CurveInterpolator {
public:
    CurveInterpolator() = default;
    virtual ~CurveInterpolator() = default;

    // Position of age t within the segment [a1, a2], 0 at or before a1, 1 at or after a2, and
    // 0 for a segment of zero length.
    double segmentParameter(double a1, double a2, double t) const;
    Vector3 bSpline(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3,
                    double s) const;
    Vector3 catmullRom(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3,
                       double s) const;
    Vector3 linear(const Vector3& p1, const Vector3& p2, double s) const;
};

}  // namespace veltra
