#include "host/services/item_names.h"

#include <cstdint>
#include <cstdio>

namespace veltra::host {
namespace {

constexpr std::size_t kLongestName = 255;  // bytes, as a file system's longest file name

// One character of UTF-8 text: its code point and its length in bytes; a length of 0 when the
// bytes at `at` are not a whole, shortest-form character.
struct Decoded {
    std::uint32_t codePoint = 0;
    std::size_t length = 0;
};

Decoded decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    std::uint32_t cp = 0, lowest = 0;
    if ((lead & 0xE0) == 0xC0) length = 2, cp = lead & 0x1Fu, lowest = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, cp = lead & 0x0Fu, lowest = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, cp = lead & 0x07u, lowest = 0x10000;
    else return {};
    if (at + length > text.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (byte(at + i) & 0x3Fu);
    }
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, length};
}

bool isControl(std::uint32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F); }

// The marks, embeddings, overrides and isolates that change the direction text is shown in.
bool turnsDirection(std::uint32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

std::string escape(std::uint32_t cp) {
    switch (cp) {
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: break;
    }
    char buf[16];
    if (cp < 0x80) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
    else std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    return buf;
}

}  // namespace

std::string itemNameFault(std::string_view name) {
    if (name.empty()) return "must not be empty";
    if (name.size() > kLongestName) return "is longer than " + std::to_string(kLongestName) + " bytes";
    for (std::size_t at = 0; at < name.size();) {
        const Decoded c = decode(name, at);
        if (c.length == 0) return "is not UTF-8 text";
        if (isControl(c.codePoint))
            return "holds a control character (" + escape(c.codePoint) + "): a name is one line of visible text";
        if (turnsDirection(c.codePoint))
            return "holds a character that turns the direction of the text (" + escape(c.codePoint) +
                   "): the name would print as another one";
        at += c.length;
    }
    if (name.front() == ' ' || name.back() == ' ')
        return "begins or ends with a space: the panels' lists trim it, so the item could not be chosen";
    if (name == kNoItemChoice)
        return "is the panels' own choice \"" + std::string(kNoItemChoice) + "\": choosing the item would choose nothing";
    return {};
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Decoded c = decode(text, at);
        if (c.length == 0) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(text[at])));
            out += buf;
            ++at;
            continue;
        }
        if (isControl(c.codePoint) || turnsDirection(c.codePoint)) out += escape(c.codePoint);
        else out.append(text.substr(at, c.length));
        at += c.length;
    }
    return out;
}

std::string printableLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = text.find('\n', start);
        out += printable(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

}  // namespace veltra::host
