/*
 * Hands drawing code a table of function pointers and turns each call through it into one DrawCall
 * appended to a shared list. The constructor stores the recorder's own address in dispData; the
 * static callbacks get it back as their first argument and use it to find that list. Tests pass
 * access() to the code being exercised, then inspect calls or a filtered copy.
 */
#pragma once
// A test-local LWCustomObjAccess that records every drawing call in order, for one view type.

#include <array>
#include <string>
#include <vector>

#include "core/vector3.h"
#include "module/host_interface.h"

namespace veltra::test {

// The kind decides which fields carry data; the rest keep their defaults, so csys stays -1 for
// colour and pattern entries.
struct DrawCall {
    enum Kind { color, pattern, point, line, circle };
    Kind kind = color;
    std::array<float, 4> rgba{};  // color
    int linePattern = 0;          // pattern
    Vector3 a;                    // point, line start, circle centre
    Vector3 b;                    // line end
    double radius = 0.0;          // circle
    int csys = -1;                // point, line, circle
};

class RecordingAccess {
public:
    explicit RecordingAccess(int view) {
        access_.view = view;
        access_.dispData = this;
        access_.setColor = &setColor;
        access_.setPattern = &setPattern;
        access_.point = &point;
        access_.line = &line;
        access_.circle = &circle;
    }
    // A copy's dispData would still point at the original, so its callbacks would append to the
    // wrong list or to a destroyed object.
    RecordingAccess(const RecordingAccess&) = delete;
    RecordingAccess& operator=(const RecordingAccess&) = delete;

    // The pointer is valid only while this recorder lives.
    const LWCustomObjAccess* access() const { return &access_; }
    std::vector<DrawCall> calls;

    // Keeps the order within one kind but loses the interleaving: after colour, line, line, only
    // calls shows that the colour came before both lines.
    std::vector<DrawCall> of(DrawCall::Kind kind) const {
        std::vector<DrawCall> out;
        for (const DrawCall& c : calls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }

private:
    // The cast is unchecked, so d must be the dispData set in the constructor.
    static RecordingAccess& self(void* d) { return *static_cast<RecordingAccess*>(d); }
    static Vector3 v(const double p[3]) { return Vector3(p[0], p[1], p[2]); }
    static void setColor(void* d, const float rgba[4]) {
        DrawCall c;
        c.kind = DrawCall::color;
        for (int i = 0; i < 4; ++i) c.rgba[i] = rgba[i];
        self(d).calls.push_back(c);
    }
    static void setPattern(void* d, int p) {
        DrawCall c;
        c.kind = DrawCall::pattern;
        c.linePattern = p;
        self(d).calls.push_back(c);
    }
    static void point(void* d, const double p[3], int csys) {
        DrawCall c;
        c.kind = DrawCall::point;
        c.a = v(p);
        c.csys = csys;
        self(d).calls.push_back(c);
    }
    static void line(void* d, const double a[3], const double b[3], int csys) {
        DrawCall c;
        c.kind = DrawCall::line;
        c.a = v(a);
        c.b = v(b);
        c.csys = csys;
        self(d).calls.push_back(c);
    }
    static void circle(void* d, const double centre[3], double radius, int csys) {
        DrawCall c;
        c.kind = DrawCall::circle;
        c.a = v(centre);
        c.radius = radius;
        c.csys = csys;
        self(d).calls.push_back(c);
    }

    LWCustomObjAccess access_{};
};

}  // namespace veltra::test
