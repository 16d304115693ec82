/*
 * Implements an owning text whose buffer is either null or an exactly sized, zero-terminated array
 * from new[]. Copies go through one duplicating helper, moves hand the pointer over and leave null
 * behind, and clear() is the single place that frees a buffer. Null and "" stay distinct, although
 * both have length 0.
 */
#include "core/string.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace veltra {
namespace {

char* duplicate(const char* text) {
    if (!text) return nullptr;
    const std::size_t n = std::strlen(text) + 1;
    char* copy = new char[n];
    std::memcpy(copy, text, n);
    return copy;
}

// |value| as an unsigned number, defined for INT32_MIN as well.
std::uint32_t magnitude(std::int32_t value) {
    // Subtracting in unsigned arithmetic wraps instead of overflowing: INT32_MIN becomes
    // 2147483648, which a signed negation could not hold.
    return value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
}

}  // namespace

String::String(const char* text) : text_(duplicate(text)) {}

String::String(std::int32_t value) {
    const std::uint32_t m = magnitude(value);
    int digits = 1;
    std::uint32_t power = 1;  // largest power of ten not above m
    // Dividing m, rather than comparing with power * 10, keeps the test from overflowing. For
    // -305, m is 305, power ends at 100 and digits at 3, so five bytes are allocated; 0 keeps
    // power at 1 and yields "0".
    while (m / power >= 10) {
        power *= 10;
        ++digits;
    }
    const int sign = value < 0 ? 1 : 0;
    text_ = new char[sign + digits + 1];
    char* out = text_;
    if (sign) *out++ = '-';
    std::uint32_t rest = m;
    for (; power > 0; power /= 10) {
        *out++ = static_cast<char>('0' + rest / power);
        rest %= power;
    }
    *out = '\0';
}

String::String(const String& other) : text_(duplicate(other.text_)) {}

String::String(String&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}

String::~String() { clear(); }

String String::operator=(const String& other) {
    if (this != &other) {
        // The copy is made before the release, so if the allocation throws, this string keeps its
        // old text.
        char* copy = duplicate(other.text_);
        clear();
        text_ = copy;
    }
    return *this;
}

String& String::operator=(String&& other) noexcept {
    if (this != &other) {
        clear();
        text_ = std::exchange(other.text_, nullptr);
    }
    return *this;
}

String String::hexadecimal(std::int32_t value) {
    char buffer[11] = {'0', 'x', '0', '0', '0', '0', '0', '0', '0', '0', '\0'};
    std::uint32_t m = magnitude(value);
    for (int i = 9; i >= 2 && m != 0; --i, m >>= 4) {
        const unsigned digit = m & 0xF;
        buffer[i] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10));
    }
    return String(buffer);
}

String operator+(const String& a, const String& b) {
    const std::size_t na = a.length(), nb = b.length();
    if (na + nb == 0) {
        // Two empty operands: keep a text only if one of them had one ("" + "" is "").
        return String(a.c_str() ? a.c_str() : b.c_str());
    }
    String result;
    result.text_ = new char[na + nb + 1];
    // A null operand has length 0, and these guards keep its null pointer away from memcpy.
    if (na) std::memcpy(result.text_, a.text_, na);
    if (nb) std::memcpy(result.text_ + na, b.text_, nb);
    result.text_[na + nb] = '\0';
    return result;
}

bool String::equals(const char* text) const {
    return text_ != nullptr && text != nullptr && std::strcmp(text_, text) == 0;
}

std::size_t String::length() const { return text_ ? std::strlen(text_) : 0; }

void String::clear() {
    delete[] text_;
    text_ = nullptr;
}

}  // namespace veltra
