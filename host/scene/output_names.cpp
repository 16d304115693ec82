/*
 * Turns free text into file names inside one folder, working on the text alone without looking at
 * the disk. forItem repairs an item's name and remembers its choice, while asked accepts a name as
 * it stands or refuses it with a reason. Both record what they give out in the same set, and
 * forItem consults that set before settling on a name.
 */
#include "host/scene/output_names.h"

#include <cstring>

namespace veltra::host {
namespace {

// The longest item part of a file name, in bytes: file systems take 255, and the suffix and a
// "-NN" for uniqueness need room after it.
constexpr std::size_t kLongestStem = 200;

bool unsafe(unsigned char c) { return c < 0x20 || c == 0x7f || std::strchr("/\\:*?\"<>|", c) != nullptr; }

}  // namespace

std::string OutputNames::safeStem(const std::string& itemName) {
    std::string stem;
    for (const char ch : itemName) stem += unsafe(static_cast<unsigned char>(ch)) ? '_' : ch;
    if (!stem.empty() && stem.front() == '.') stem.front() = '_';
    if (stem.size() > kLongestStem) {
        // stem[200] exists here because the size is above 200. If it is the second byte of a
        // two-byte character, cut becomes 199 and the whole character goes.
        std::size_t cut = kLongestStem;
        // Never in the middle of a UTF-8 character: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem.empty() ? "_" : stem;
}

std::string OutputNames::plainNameFault(const std::string& name) {
    if (name.empty()) return "expected a file name";
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return "\"" + name + "\" names a folder: give a plain file name, it is written into the output folder";
    if (name == "." || name == "..") return "\"" + name + "\" is not a file name";
    if (name.front() == '.') return "\"" + name + "\" would be a hidden file: give a name that does not start with '.'";
    for (const char ch : name)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return "the file name holds a control character";
    if (name.size() > 255) return "the file name is longer than 255 bytes";
    return {};
}

std::filesystem::path OutputNames::forItem(const std::string& itemName, const std::string& suffix) {
    // The raw name is the key, not the repaired one, so "a:b" and "a?b" count as two items: with
    // ".vlp" the first gets a_b.vlp and the second a_b-2.vlp.
    const auto key = std::make_pair(itemName, suffix);
    if (auto it = byItem_.find(key); it != byItem_.end()) return folder_ / it->second;
    const std::string stem = safeStem(itemName);
    std::string name = stem + suffix;
    for (int n = 2; taken_.count(name); ++n) name = stem + "-" + std::to_string(n) + suffix;
    taken_.insert(name);
    byItem_[key] = name;
    return folder_ / name;
}

std::optional<std::filesystem::path> OutputNames::asked(const std::string& name, std::string* fault) {
    if (std::string why = plainNameFault(name); !why.empty()) {
        if (fault) *fault = why;
        return std::nullopt;
    }
    taken_.insert(name);
    return folder_ / name;
}

}  // namespace veltra::host
