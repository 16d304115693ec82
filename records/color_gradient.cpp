#include "records/color_gradient.h"

#include <cmath>

namespace veltra {

namespace {

Vector3 colorOf(const ColorKey& key) { return {key.red, key.green, key.blue}; }

double clampUnit(double c) {
    if (c > 1.0) return 1.0;
    if (c < 0.0) return 0.0;
    return c;
}

// Swaps the adjacent keys a and b (a first) so that b comes first. `a` is never the starting
// key, so it has a predecessor that owns it.
void swapWithSuccessor(ColorKey* a) {
    ColorKey* p = a->prev;
    ColorKey* b = a->next.get();
    std::unique_ptr<ColorKey> ownedA = std::move(p->next);
    std::unique_ptr<ColorKey> ownedB = std::move(a->next);
    a->next = std::move(b->next);
    if (a->next) a->next->prev = a;
    b->next = std::move(ownedA);
    a->prev = b;
    p->next = std::move(ownedB);
    b->prev = p;
}

}  // namespace

ColorKey::~ColorKey() {
    std::unique_ptr<ColorKey> rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

std::int32_t ColorKey::indexOf() const {
    std::int32_t index = 0;
    for (const ColorKey* key = prev; key; key = key->prev) ++index;
    return index;
}

ColorKey* ColorKey::addKey(double newAge) {
    for (const ColorKey* key = this; key; key = key->next.get()) {
        if (key->age == newAge) return nullptr;
    }
    auto added = std::make_unique<ColorKey>();
    added->age = newAge;
    ColorKey* result = added.get();
    ColorKey* key = this;
    while (key->next && !(key->next->age > newAge)) key = key->next.get();
    // Insert between `key` and its successor (whose age is greater), or append at the end.
    added->next = std::move(key->next);
    if (added->next) added->next->prev = result;
    added->prev = key;
    key->next = std::move(added);
    return result;
}

void ColorKey::setAge(double newAge) {
    if (!prev) return;  // the starting key stays at age 0
    if (newAge < 0.0) newAge = 0.0;
    if (newAge < age) {
        age = newAge;
        // The predecessor must not be the starting key; with ages >= 0 it never is older.
        while (prev && prev->prev && prev->age > age) swapWithSuccessor(prev);
    } else if (newAge > age) {
        age = newAge;
        while (next && next->age < age) swapWithSuccessor(this);
    }
}

const ColorKey* keyAt(const ColorKey* start, std::int32_t index) {
    if (index < 0) return nullptr;
    const ColorKey* key = start;
    for (std::int32_t i = 0; key && i < index; ++i) key = key->next.get();
    return key;
}

ColorKey* keyAt(ColorKey* start, std::int32_t index) {
    return const_cast<ColorKey*>(keyAt(static_cast<const ColorKey*>(start), index));
}

std::int32_t keyCount(const ColorKey* start) {
    std::int32_t count = 0;
    for (const ColorKey* key = start; key; key = key->next.get()) ++count;
    return count;
}

std::int32_t nearestKeyIndex(const ColorKey* start, double age) {
    double best = 2.0;
    std::int32_t result = 0;
    std::int32_t i = 0;
    for (const ColorKey* key = start; key; key = key->next.get(), ++i) {
        const double distance = std::fabs(key->age - age);
        if (distance < best) {
            best = distance;
            result = i;
        }
    }
    return result;
}

std::unique_ptr<ColorKey> clone(const ColorKey* start) {
    if (!start) return nullptr;
    auto copy = std::make_unique<ColorKey>();
    ColorKey* tail = copy.get();
    for (const ColorKey* key = start; key; key = key->next.get()) {
        if (key != start) {
            tail->next = std::make_unique<ColorKey>();
            tail->next->prev = tail;
            tail = tail->next.get();
        }
        tail->age = key->age;
        tail->red = key->red;
        tail->green = key->green;
        tail->blue = key->blue;
    }
    return copy;
}

std::unique_ptr<Vector3> evaluate(const ColorKey* start, double t, ColorMixing mixing) {
    if (!start) return nullptr;
    // The segment starts at the last key whose age is not above t; a NaN t (a particle with a
    // life span of 0) therefore ends at the last key.
    const ColorKey* k1 = start;
    while (k1->next && !(k1->next->age > t)) k1 = k1->next.get();
    if (!k1->next) return std::make_unique<Vector3>(colorOf(*k1));

    const ColorKey* k2 = k1->next.get();
    const ColorKey* k0 = k1->prev ? k1->prev : k1;
    const ColorKey* k3 = k2->next ? k2->next.get() : k2;
    const Vector3 p0 = colorOf(*k0), p1 = colorOf(*k1), p2 = colorOf(*k2), p3 = colorOf(*k3);

    const CurveInterpolator curve;
    const double s = curve.segmentParameter(k1->age, k2->age, t);
    Vector3 c;
    switch (mixing) {
        case ColorMixing::soft: c = curve.bSpline(p0, p1, p2, p3, s); break;
        case ColorMixing::hard: c = curve.catmullRom(p0, p1, p2, p3, s); break;
        default: c = curve.linear(p1, p2, s); break;
    }
    return std::make_unique<Vector3>(clampUnit(c.x), clampUnit(c.y), clampUnit(c.z));
}

std::unique_ptr<Vector3> evaluateColumn(const ColorKey* start, std::int32_t x, std::int32_t width,
                                        ColorMixing mixing) {
    const double t = width > 0 ? static_cast<double>(x) / static_cast<double>(width) : 0.0;
    return evaluate(start, t, mixing);
}

bool removeKey(ColorKey* key) {
    if (!key || !key->prev) return false;
    ColorKey* before = key->prev;
    std::unique_ptr<ColorKey> removed = std::move(before->next);
    before->next = std::move(removed->next);
    if (before->next) before->next->prev = before;
    removed->prev = nullptr;
    return true;  // `removed` has no successor left: only this key is destroyed
}

void rebuildGradient(std::unique_ptr<ColorKey>& gradient, const std::vector<StoredColorKey>& keys) {
    if (gradient) {
        gradient->next.reset();
    } else {
        gradient = std::make_unique<ColorKey>();
    }
    for (const StoredColorKey& stored : keys) {
        ColorKey* key = gradient.get();
        if (stored.age != 0.0) {
            key = gradient->addKey(stored.age);
            if (!key) {
                // A repeated age: the values still belong to this entry, so they recolour the
                // key already at that age rather than being dropped or shifting the reading.
                key = gradient.get();
                while (key->age != stored.age) key = key->next.get();
            }
        }
        key->red = stored.red;
        key->green = stored.green;
        key->blue = stored.blue;
    }
}

double CurveInterpolator::segmentParameter(double a1, double a2, double t) const {
    if (t <= a1) return 0.0;
    if (t >= a2) return 1.0;
    if (a2 - a1 == 0.0) return 0.0;
    return (t - a1) / (a2 - a1);
}

namespace {

double bSplineComponent(double p0, double p1, double p2, double p3, double s) {
    const double s2 = s * s;
    const double s3 = s2 * s;
    return ((-p0 + 3.0 * p1 - 3.0 * p2 + p3) * s3 + (3.0 * p0 - 6.0 * p1 + 3.0 * p2) * s2 +
            (-3.0 * p0 + 3.0 * p2) * s + (p0 + 4.0 * p1 + p2)) *
           0.16666666666666666;
}

double catmullRomComponent(double p0, double p1, double p2, double p3, double s) {
    const double s2 = s * s;
    const double s3 = s2 * s;
    return (-0.5 * p0 + 1.5 * p1 - 1.5 * p2 + 0.5 * p3) * s3 +
           (p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3) * s2 + (-0.5 * p0 + 0.5 * p2) * s + p1;
}

}  // namespace

Vector3 CurveInterpolator::bSpline(const Vector3& p0, const Vector3& p1, const Vector3& p2,
                                   const Vector3& p3, double s) const {
    return {bSplineComponent(p0.x, p1.x, p2.x, p3.x, s), bSplineComponent(p0.y, p1.y, p2.y, p3.y, s),
            bSplineComponent(p0.z, p1.z, p2.z, p3.z, s)};
}

Vector3 CurveInterpolator::catmullRom(const Vector3& p0, const Vector3& p1, const Vector3& p2,
                                      const Vector3& p3, double s) const {
    return {catmullRomComponent(p0.x, p1.x, p2.x, p3.x, s),
            catmullRomComponent(p0.y, p1.y, p2.y, p3.y, s),
            catmullRomComponent(p0.z, p1.z, p2.z, p3.z, s)};
}

Vector3 CurveInterpolator::linear(const Vector3& p1, const Vector3& p2, double s) const {
    return {(p2.x - p1.x) * s + p1.x, (p2.y - p1.y) * s + p1.y, (p2.z - p1.z) * s + p1.z};
}

}  // namespace veltra
