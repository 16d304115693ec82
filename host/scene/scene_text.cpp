// A scene file's text as JSON, before the reader gives its values a meaning: parsed in two
// passes (a check that stops at the first fault or at nesting deeper than a scene needs, then the
// document), each fault refused with its line and column; and the line of a value by its path,
// for the reader's faults.

#include "host/scene/scene_text.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/scene/scene_file.h"

namespace veltra::host::scene_text {
namespace {

using nlohmann::json;

// The line of the value at `path` (a path as the reader reports it, "objects[1].mesh.primitive")
// in a JSON text, 0 where the text holds no value there; a key given twice reports the line of
// its last value, the one the parser keeps. Only run over text that parsed, so it can be lenient.
// Asked only when a fault is reported: one walk over the text, spelling out the paths of the
// values on the way to `path` in one buffer, and skipping every other value without a path.
class LineFinder {
public:
    LineFinder(const std::string& text, const std::string& path) : text_(text), probe_(path) {
        skipSpace();
        value(true);
    }
    int line() const { return found_; }

private:
    void skipSpace() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
            if (text_[pos_] == '\n') ++line_;
            ++pos_;
        }
    }
    // A quoted text, its characters appended to *into when given (an escape keeps the
    // character after the backslash).
    void string(std::string* into) {
        ++pos_;  // opening quote
        while (pos_ < text_.size() && text_[pos_] != '"') {
            if (text_[pos_] == '\\') ++pos_;
            if (pos_ < text_.size()) {
                if (into) into->push_back(text_[pos_]);
                ++pos_;
            }
        }
        ++pos_;  // closing quote
    }
    // The value at pos_, whose path is path_ when `spelled` (else one that cannot lead to the
    // probe: none of its values is looked at).
    void value(bool spelled) {
        if (spelled && path_ == probe_) found_ = line_;
        // Values below this one can only match when its path begins the probe (or is it: an
        // empty key at the top level has the top level's empty path).
        const bool below = spelled && probe_.compare(0, path_.size(), path_) == 0;
        if (pos_ >= text_.size()) return;
        const std::size_t mark = path_.size();
        const char c = text_[pos_];
        if (c == '{') {
            ++pos_;
            for (;;) {
                skipSpace();
                if (pos_ >= text_.size() || text_[pos_] == '}') break;
                if (text_[pos_] == ',') { ++pos_; continue; }
                if (below && !path_.empty()) path_.push_back('.');
                string(below ? &path_ : nullptr);
                skipSpace();
                ++pos_;  // ':'
                skipSpace();
                value(below);
                path_.resize(mark);
            }
            ++pos_;
        } else if (c == '[') {
            ++pos_;
            int index = 0;
            for (;;) {
                skipSpace();
                if (pos_ >= text_.size() || text_[pos_] == ']') break;
                if (text_[pos_] == ',') { ++pos_; continue; }
                if (below) {
                    char digits[16];
                    const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
                    path_.push_back('[');
                    path_.append(digits, end);
                    path_.push_back(']');
                }
                ++index;
                value(below);
                path_.resize(mark);
            }
            ++pos_;
        } else if (c == '"') {
            string(nullptr);
        } else {
            while (pos_ < text_.size() && !std::strchr(",]} \t\r\n", text_[pos_])) ++pos_;
        }
    }

    const std::string& text_;
    const std::string& probe_;
    std::size_t pos_ = 0;
    int line_ = 1;
    std::string path_;
    int found_ = 0;
};

// Line and column of a byte offset, for parse errors.
std::string lineColumn(const std::string& text, std::size_t byte) {
    const char* p = text.data();
    const char* const end = p + std::min(byte, text.size());
    std::size_t line = 1;
    const char* lineStart = p;
    while (const void* lineEnd = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        ++line;
        p = lineStart = static_cast<const char*>(lineEnd) + 1;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(1 + (end - lineStart));
}

// The parser's fault, kept rather than thrown: a text that does not parse costs no exception
// inside the parser, only the one that reports it.
struct ParseFault {
    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& fault) {
        failed = true;
        what = fault.what();
        if constexpr (std::is_same_v<Exception, json::parse_error>) {
            syntax = true;
            byte = fault.byte;
        }
        return false;
    }

    bool failed = false;
    bool syntax = false;    // a parse_error, with the byte where it was found; else an out_of_range
    std::size_t byte = 0;
    std::string what;       // nlohmann's message
};

// Follows the parser through a text and builds nothing: whether it is JSON, and its fault.
// Most texts a loader is refused are (a damaged or mistyped file), and a fuzzer's nearly all are;
// they cost no document built up to the fault and torn down again. It also stops at the first
// array or object nested deeper than kDeepestNesting.
struct JsonCheck : ParseFault {
    bool start_object(std::size_t) { return deeper(); }
    bool end_object() { return shallower(); }
    bool start_array(std::size_t) { return deeper(); }
    bool end_array() { return shallower(); }
    bool deeper() {
        if (++depth <= kDeepestNesting) return true;
        tooDeep = true;
        return false;
    }
    bool shallower() {
        --depth;
        return true;
    }
    int depth = 0;
    bool tooDeep = false;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t&) { return true; }
    bool binary(json::binary_t&) { return true; }
    bool key(json::string_t&) { return true; }
};

// The line of the first array or object nested deeper than kDeepestNesting, in a text the
// check stopped there (so JSON up to that point).
int lineOfTooDeep(const std::string& text) {
    int depth = 0, line = 1;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') ++line;
        if (quoted) {
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kDeepestNesting) return line;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return line;
}

// Builds the document as nlohmann's parser does (a key given twice keeps its last value), with
// an array starting with room for four values, so a point's [x, y, z] is one allocation, not
// three.
class DocumentBuilder : public ParseFault {
public:
    explicit DocumentBuilder(json& root) : root_(root) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) { return add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    bool number_float(json::number_float_t value, const json::string_t& /*text*/) { return add(value); }
    bool string(json::string_t& value) { return add(value); }
    bool binary(json::binary_t& value) { return add(std::move(value)); }
    bool start_object(std::size_t /*size*/) { return open(json::value_t::object); }
    bool key(json::string_t& key) {
        element_ = &(*open_.back())[key];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*size*/) { return open(json::value_t::array); }
    bool end_array() { return close(); }

private:
    // Places a value: the whole document, the next element of the open array, or the value of
    // the key just read in the open object.
    template <class Value>
    json* place(Value&& value) {
        if (open_.empty()) {
            root_ = json(std::forward<Value>(value));
            return &root_;
        }
        if (open_.back()->is_array()) {
            json::array_t& array = open_.back()->get_ref<json::array_t&>();
            if (array.capacity() == 0) array.reserve(4);
            array.emplace_back(std::forward<Value>(value));
            return &array.back();
        }
        *element_ = json(std::forward<Value>(value));
        return element_;
    }
    template <class Value>
    bool add(Value&& value) {
        place(std::forward<Value>(value));
        return true;
    }
    bool open(json::value_t type) {
        open_.push_back(place(type));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    json& root_;
    std::vector<json*> open_;  // the arrays and objects being filled, innermost last
    json* element_ = nullptr;  // where the open object's next value goes
};

// The fault of a text that is not JSON, as the reader reports it.
[[noreturn]] void refuseJson(const std::string& text, const std::string& name, const ParseFault& fault) {
    std::string what = fault.what;
    const std::size_t byte = fault.byte;
    if (fault.syntax) {
        // nlohmann's message reads "[json.exception.parse_error.101] parse error at line 3,
        // column 1: syntax error ..."; keep only the fault, the place is given once.
        if (auto cut = what.find(": "); cut != std::string::npos) what = what.substr(cut + 2);
        throw SceneFileError(name + ": " + lineColumn(text, byte > 0 ? byte - 1 : 0) + ": not valid JSON: " + what);
    }
    // A number too large for a double ("1e999") is refused by the parser with an out_of_range
    // that carries no place: it names the number, found again in the text.
    if (auto cut = what.find("] "); cut != std::string::npos) what = what.substr(cut + 2);
    std::string place;
    const auto open = what.find('\''), close = what.rfind('\'');
    if (open != std::string::npos && close > open) {
        const auto at = text.find(what.substr(open + 1, close - open - 1));
        if (at != std::string::npos) place = lineColumn(text, at) + ": ";
    }
    throw SceneFileError(name + ": " + place + "not valid JSON: " + what);
}

}  // namespace

int lineOf(const std::string& text, const std::string& path) { return LineFinder(text, path).line(); }

json parseSceneJson(const std::string& text, const std::string& name) {
    {
        JsonCheck check;
        json::sax_parse(text, &check);
        if (check.tooDeep)
            throw SceneFileError(name + ": line " + std::to_string(lineOfTooDeep(text)) + ": arrays and objects nested more than " +
                                 std::to_string(kDeepestNesting) + " deep; a scene file needs far fewer levels");
        if (check.failed) refuseJson(text, name, check);
    }
    json root;
    {
        DocumentBuilder builder(root);
        json::sax_parse(text, &builder);
        if (builder.failed) refuseJson(text, name, builder);  // not after the check; kept so no fault is lost
    }
    return root;
}

}  // namespace veltra::host::scene_text
