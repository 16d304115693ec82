#include "host/panels/panel_forms.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace veltra::host::panel_forms {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Parses the whole text as a number; false for trailing rubbish, empty text, NaN or infinity.
bool parseDouble(const std::string& text, double& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

}  // namespace

std::vector<unsigned> idList(const unsigned* ids) {
    std::vector<unsigned> list;
    for (int i = 0; ids && i < kListLimit && ids[i] != 0; ++i) list.push_back(ids[i]);
    return list;
}

std::vector<std::string> stringList(const char* const* strings) {
    std::vector<std::string> list;
    for (int i = 0; strings && i < kListLimit && strings[i]; ++i) list.emplace_back(strings[i]);
    return list;
}

bool contains(const std::vector<unsigned>& list, unsigned id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

std::string formatNumber(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

std::string hexId(unsigned id) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "#0x%x", id);
    return buffer;
}

bool parseInt(const std::string& text, int& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    out = static_cast<int>(v);
    return true;
}

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Numbers separated by blanks or commas; a trailing '%' on a number divides it by 100 when
// `percent` allows it.
bool parseNumbers(const std::string& text, bool percent, std::vector<double>& out) {
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::istringstream in(spaced);
    std::string token;
    out.clear();
    while (in >> token) {
        double scale = 1.0;
        if (percent && token.size() > 1 && token.back() == '%') {
            token.pop_back();
            scale = 0.01;
        }
        double v = 0.0;
        if (!parseDouble(token, v)) return false;
        out.push_back(v * scale);
    }
    return !out.empty();
}

// The memory form of a data type, as get answers it.
Form formOf(const std::string& type) {
    if (endsWith(type, "-env")) return Form::Envelope;
    if (type == "integer" || type == "iBoolean" || type == "iPopChoice" || type == "iSlider" || type == "iChoice")
        return Form::Integer;
    if (type == "float" || type == "percent" || type == "distance" || type == "angle" || type == "time")
        return Form::Number;
    if (type == "color" || type == "float3" || type == "distance3" || type == "percent3") return Form::Vector;
    if (type == "string" || type == "sInfo" || type == "sFileName") return Form::Text;
    return Form::None;
}

}  // namespace veltra::host::panel_forms
