#include "tools/wedge/vary.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace veltra::tools {
namespace {

using nlohmann::json;

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A whole number (optional sign, digits only) within long long.
bool wholeNumber(const std::string& s, long long& out) {
    if (s.empty()) return false;
    std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return false;
    for (std::size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(s.c_str(), &end, 10);
    return errno == 0 && end == s.c_str() + s.size();
}

// A finite decimal number as JSON writes them ("0.5", "-2", "1e-3"; no hex, inf or nan).
bool decimalNumber(const std::string& s, double& out) {
    if (s.empty() || s.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return errno == 0 && end == s.c_str() + s.size() && std::isfinite(out);
}

// One value of a comma list: a number, a switch or a text.
json listValue(const std::string& item) {
    long long whole = 0;
    double number = 0.0;
    if (wholeNumber(item, whole)) return whole;
    if (decimalNumber(item, number)) return number;
    if (item == "true") return true;
    if (item == "false") return false;
    return item;
}

std::string nameOf(const json& server) {
    for (const char* key : {"server", "name"})
        if (server.is_object() && server.contains(key) && server[key].is_string()) return server[key].get<std::string>();
    return {};
}

}  // namespace

std::string parseVaryValues(const std::string& given, std::vector<json>& out) {
    out.clear();
    const std::string text = trimmed(given);
    if (text.empty()) return "no values after '=' (give A:B, A:B:STEP or a list x,y,z)";
    if (text.front() == '[') {
        const json list = json::parse(text, nullptr, false);
        if (list.is_discarded() || !list.is_array()) return "\"" + text + "\" is not a JSON list of values";
        if (list.empty()) return "the list [] holds no value";
        out.assign(list.begin(), list.end());
        return {};
    }
    if (text.find(':') != std::string::npos && text.find(',') == std::string::npos) {
        std::vector<std::string> parts;
        for (std::size_t start = 0;;) {
            const std::size_t colon = text.find(':', start);
            parts.push_back(trimmed(text.substr(start, colon - start)));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        long long first = 0, last = 0, step = 1;
        const bool whole = (parts.size() == 2 || parts.size() == 3) && wholeNumber(parts[0], first) &&
                           wholeNumber(parts[1], last) && (parts.size() == 2 || wholeNumber(parts[2], step));
        if (!whole) {
            double ignored = 0.0;
            if ((parts.size() == 2 || parts.size() == 3) && decimalNumber(parts[0], ignored) && decimalNumber(parts[1], ignored))
                return "\"" + text + "\": a range takes whole numbers (A:B or A:B:STEP); list other values with commas "
                       "(0.5,0.75,1.0)";
            return "\"" + text + "\" is not a range A:B or A:B:STEP of whole numbers";
        }
        if (step <= 0) return "\"" + text + "\": the step must be above 0";
        if (last < first) return "\"" + text + "\" holds no value (" + parts[0] + " is above " + parts[1] + ")";
        // Counted before they are made: a range can name more values than memory holds.
        const long double count = (static_cast<long double>(last) - first) / step + 1;
        if (count > kMostVariations)
            return "\"" + text + "\" gives " + std::to_string(static_cast<unsigned long long>(count)) +
                   " values, more than a wedge makes (" + std::to_string(kMostVariations) + ")";
        for (long long v = first;; v += step) {
            out.push_back(v);
            if (last - v < step) break;
        }
        return {};
    }
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        const std::string item = trimmed(text.substr(start, comma - start));
        if (item.empty()) return "\"" + text + "\" holds an empty value";
        out.push_back(listValue(item));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return {};
}

std::string parseVary(const std::string& text, Vary& out) {
    const std::size_t eq = text.rfind('=');
    if (eq == std::string::npos)
        return "\"" + text + "\" is not SETTING=VALUES (as \"Burner/Random Seed=1:8\" or \"Burner/Heat Power=0.5,1.0\")";
    out.setting = trimmed(text.substr(0, eq));
    if (out.setting.empty()) return "\"" + text + "\" names no setting before '='";
    if (out.setting.find('/') == std::string::npos)
        return "\"" + out.setting + "\" names no object: give the object's name and the label, as \"Burner/" +
               out.setting + "\"";
    const std::string fault = parseVaryValues(text.substr(eq + 1), out.values);
    return fault.empty() ? fault : out.setting + ": " + fault;
}

std::string locateSetting(const json& scene, const std::string& setting, SettingPlace& out) {
    const json* objects = scene.is_object() && scene.contains("objects") ? &scene["objects"] : nullptr;
    // The longest object name that, with a '/', begins the setting: names may hold '/' too.
    std::size_t best = 0;
    bool found = false;
    std::string known;
    for (std::size_t i = 0; objects && objects->is_array() && i < objects->size(); ++i) {
        const json& o = (*objects)[i];
        if (!o.is_object() || !o.contains("name") || !o["name"].is_string()) continue;
        const std::string name = o["name"].get<std::string>();
        known += (known.empty() ? "" : ", ") + name;
        if (setting.size() > name.size() && setting.compare(0, name.size(), name) == 0 && setting[name.size()] == '/' &&
            (!found || name.size() > (*objects)[best]["name"].get<std::string>().size())) {
            best = i;
            found = true;
        }
    }
    if (!found)
        return "the scene has no object \"" + setting.substr(0, setting.find('/')) + "\"" +
               (known.empty() ? std::string(" (it has no objects)") : " (its objects: " + known + ")");
    const json& object = (*objects)[best];
    const std::string name = object["name"].get<std::string>();
    std::string label = setting.substr(name.size() + 1);
    const json servers = object.contains("servers") && object["servers"].is_array() ? object["servers"] : json::array();
    const std::string objectPlace = "objects[" + std::to_string(best) + "]";
    if (servers.empty()) return "\"" + name + "\" (" + objectPlace + ") carries no server";

    std::size_t server = 0;
    bool chosen = false;
    if (const std::size_t slash = label.find('/'); slash != std::string::npos) {
        const std::string first = label.substr(0, slash);
        for (std::size_t j = 0; j < servers.size() && !chosen; ++j)
            if (nameOf(servers[j]) == first) {
                server = j;
                chosen = true;
                label = label.substr(slash + 1);
            }
    }
    if (label.empty()) return "\"" + setting + "\" names no label after the object";
    if (!chosen && servers.size() > 1) {
        std::string names;
        std::size_t giving = 0;
        for (std::size_t j = 0; j < servers.size(); ++j) {
            names += (names.empty() ? "" : ", ") + nameOf(servers[j]);
            const json& s = servers[j];
            if (s.is_object() && s.contains("settings") && s["settings"].is_object() && s["settings"].contains(label)) {
                server = j;
                ++giving;
            }
        }
        if (giving != 1)
            return "\"" + name + "\" carries several servers (" + names + "): name one, as \"" + name + "/" +
                   nameOf(servers[0]) + "/" + label + "\"";
        chosen = true;
    }
    out.object = best;
    out.server = server;
    out.label = label;
    out.place = objectPlace + ".servers[" + std::to_string(server) + "].settings[\"" + label + "\"]";
    return {};
}

std::string combine(const std::vector<Vary>& varies, std::vector<std::vector<json>>& out) {
    out.clear();
    long double count = varies.empty() ? 0 : 1;
    for (const Vary& v : varies) count *= static_cast<long double>(v.values.size());
    if (count == 0) return {};
    if (count > kMostVariations)
        return "the values give " + std::to_string(static_cast<unsigned long long>(count)) +
               " combinations, more than a wedge makes (" + std::to_string(kMostVariations) + ")";
    out.push_back({});
    for (const Vary& v : varies) {
        std::vector<std::vector<json>> grown;
        for (const std::vector<json>& head : out)
            for (const json& value : v.values) {
                grown.push_back(head);
                grown.back().push_back(value);
            }
        out = std::move(grown);
    }
    return {};
}

std::string valueText(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

}  // namespace veltra::tools
