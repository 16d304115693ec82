#include "host/services/envelopes.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace veltra::host {
namespace {

constexpr const char* kTag = "VeltraVParm 1";

// The text printf's "%.17g" gives (17 significant digits: any double reads back exactly),
// formatted without the locale and the format string.
void writeNumber(const LWSaveState& state, double v) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::general, 17);
    *r.ptr = '\0';
    state.writeStr(state.writeData, buf);
}

bool readNumber(const LWLoadState& state, double& v) {
    char buf[64];
    if (state.readStr(state.readData, buf, sizeof buf) < 1) return false;
    char* end = nullptr;
    v = std::strtod(buf, &end);
    // The whole text must be a number: "12x" stops at the x and is refused. strtod does accept
    // "nan" and "inf", which is why load tests key times separately.
    return end && *end == '\0';
}

}  // namespace

Envelope::Envelope(int valueType) : valueType_(valueType) {}

void Envelope::setValue(double time, const double* values) {
    if (!values) return;
    if (keys_.empty()) {
        for (int i = 0; i < components(); ++i) constant_[i] = values[i];
        return;
    }
    setKey(time, values);
}

void Envelope::setKey(double time, const double* values) {
    // Keys are kept in time order; a time that is not a number has no place in it (and would
    // break the order every look-up relies on).
    if (!values || !std::isfinite(time)) return;
    EnvelopeKey key;
    key.time = time;
    for (int i = 0; i < components(); ++i) key.value[i] = values[i];
    // Finds the first key not earlier than `time`. With keys at 0, 1 and 2, time 1 replaces the
    // middle key, while 1.5 is inserted before the key at 2.
    auto it = std::lower_bound(keys_.begin(), keys_.end(), time, [](const EnvelopeKey& k, double t) { return k.time < t; });
    if (it != keys_.end() && it->time == time) *it = key;
    else keys_.insert(it, key);
}

int Envelope::value(double time, double* values) const {
    const int n = components();
    // With null values the call just answers the component count.
    if (!values) return n;
    std::array<double, 3> v = constant_;
    if (!keys_.empty()) {
        if (time <= keys_.front().time) v = keys_.front().value;
        else if (time >= keys_.back().time) v = keys_.back().value;
        else {
            auto after = std::upper_bound(keys_.begin(), keys_.end(), time, [](double t, const EnvelopeKey& k) { return t < k.time; });
            const EnvelopeKey& k1 = *after;
            const EnvelopeKey& k0 = *(after - 1);
            // Key times are distinct, so the divisor is not zero. Between a key of 10 at time 1
            // and one of 20 at time 3, time 1.5 gives s = 0.25 and the value 12.5.
            const double s = (time - k0.time) / (k1.time - k0.time);
            for (int i = 0; i < 3; ++i) v[i] = k0.value[i] + (k1.value[i] - k0.value[i]) * s;
        }
    }
    for (int i = 0; i < n; ++i) values[i] = v[i];
    return n;
}

// Copies type, constant and keys only; channel name, group, owner and user data stay those of this
// parameter.
void Envelope::copyFrom(const Envelope& other) {
    if (&other == this) return;
    valueType_ = other.valueType_;
    constant_ = other.constant_;
    keys_ = other.keys_;
}

void Envelope::save(const LWSaveState& state) const {
    state.writeStr(state.writeData, kTag);
    // The type goes first because it tells load how many components to read for the constant and
    // for each key.
    const std::int32_t head[2] = {valueType_, static_cast<std::int32_t>(keys_.size())};
    state.writeI4(state.writeData, head, 2);
    for (int i = 0; i < components(); ++i) writeNumber(state, constant_[i]);
    for (const EnvelopeKey& k : keys_) {
        writeNumber(state, k.time);
        for (int i = 0; i < components(); ++i) writeNumber(state, k.value[i]);
    }
}

const char* Envelope::load(const LWLoadState& state) {
    char tag[32];
    if (state.readStr(state.readData, tag, sizeof tag) < 0 || std::string(tag) != kTag)
        return "Not an animated parameter";
    std::int32_t head[2] = {0, 0};
    if (state.readI4(state.readData, head, 2) != 2 || head[1] < 0) return "Animated parameter data is cut short";
    Envelope loaded(head[0]);
    for (int i = 0; i < loaded.components(); ++i)
        if (!readNumber(state, loaded.constant_[i])) return "Animated parameter data is cut short";
    for (std::int32_t k = 0; k < head[1]; ++k) {
        EnvelopeKey key;
        if (!readNumber(state, key.time)) return "Animated parameter data is cut short";
        if (!std::isfinite(key.time)) return "Animated parameter key at a time that is not a number";
        for (int i = 0; i < loaded.components(); ++i)
            if (!readNumber(state, key.value[i])) return "Animated parameter data is cut short";
        loaded.setKey(key.time, key.value.data());
    }
    valueType_ = loaded.valueType_;
    constant_ = loaded.constant_;
    keys_ = std::move(loaded.keys_);  // what copyFrom(loaded) gives, without copying the keys
    return nullptr;
}

}  // namespace veltra::host
