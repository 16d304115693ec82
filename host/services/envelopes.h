#pragma once
// Animatable value parameters ("envelopes") of the stand-in host. A parameter has a value type
// (LWVP_ codes: one component, or three for LWVP_FLOAT_XYZ), a constant value used while it has
// no keys, and keys interpolated linearly in time and held outside them.
//
// Saved form, through any save state: the text "VeltraVParm 1", I4 value type, I4 key count,
// then the constant and every key as texts of decimal numbers (%.17g: doubles survive exactly,
// in text and binary states alike): per key its time and its components.

#include <array>
#include <string>
#include <vector>

#include "module/host_interface.h"

namespace veltra::host {

struct EnvelopeKey {
    double time = 0.0;  // seconds
    std::array<double, 3> value{};
};

class Envelope {
public:
    explicit Envelope(int valueType);

    int valueType() const { return valueType_; }
    int components() const { return valueType_ == LWVP_FLOAT_XYZ ? 3 : 1; }

    // An unkeyed parameter takes `values` as its constant; a keyed one gets a key at `time`
    // (replacing a key at that very time).
    void setValue(double time, const double* values);
    // Adds or replaces a key whatever the parameter holds (scene files, tests).
    void setKey(double time, const double* values);
    // The value at `time` into values[0 .. components - 1]; answers the component count.
    int value(double time, double* values) const;
    const std::vector<EnvelopeKey>& keys() const { return keys_; }

    void copyFrom(const Envelope& other);
    void save(const LWSaveState& state) const;
    // Null on success, otherwise an error text (the parameter is then left unchanged).
    const char* load(const LWLoadState& state);

    // What setup recorded.
    std::string channelName;
    LWChanGroupID group = nullptr;
    std::string ownerName;
    void* userData = nullptr;

private:
    int valueType_;
    std::array<double, 3> constant_{};
    std::vector<EnvelopeKey> keys_;
};

}  // namespace veltra::host
