/*
 * Makes newly allocated texts and reads positions and version numbers out of existing ones. The
 * allocating functions hand ownership over through OwnedText, while the bounded copy fills the
 * caller's buffer and the searches allocate nothing.
 */
#include "module/text_helpers.h"

#include <climits>
#include <cstring>

#include "core/string.h"

namespace veltra {

OwnedText duplicateText(const char* text) {
    if (!text) return nullptr;
    const std::size_t n = std::strlen(text) + 1;
    OwnedText copy(new char[n]);
    std::memcpy(copy.get(), text, n);
    return copy;
}

OwnedText joinTexts(const char* a, const char* b) {
    const std::size_t na = a ? std::strlen(a) : 0;
    const std::size_t nb = b ? std::strlen(b) : 0;
    OwnedText joined(new char[na + nb + 1]);
    // A null operand has length 0 and skips its copy, because memcpy must not be given a null
    // pointer even for zero bytes.
    if (na) std::memcpy(joined.get(), a, na);
    if (nb) std::memcpy(joined.get() + na, b, nb);
    joined[na + nb] = '\0';
    return joined;
}

// The temporary String lives until the full expression ends, so it outlasts the copying.
OwnedText decimalText(std::int32_t n) { return duplicateText(String(n).c_str()); }

int copyTextBounded(const char* source, char* destination, int n) {
    if (n < 1 || !source || !destination) return 0;
    int i = 0;
    // Stopping at n - 1 leaves room for the terminator: "abcdef" with n = 4 stores "abc" and
    // answers 4.
    for (; i < n - 1 && source[i] != '\0'; ++i) destination[i] = source[i];
    destination[i] = '\0';
    return i + 1;
}

int indexOfChar(const char* text, char c) {
    if (!text) return -1;
    const char* found = std::strchr(text, c);
    // strchr also finds the terminator when c is '\0'; that is not a character of the text.
    if (!found || c == '\0') return -1;
    return static_cast<int>(found - text);
}

int versionNumber(const char* text) {
    if (!text) return -1;
    const char* p = text;
    // The increment also runs after the second comma is counted, leaving p just past it.
    for (int commas = 0; commas < 2; ++p) {
        if (*p == '\0') return -1;
        if (*p == ',') ++commas;
    }
    while (*p == ' ') ++p;
    long long value = 0;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        digits = true;
        // Once value exceeds INT_MAX it stops growing, so long long cannot overflow; later digits
        // are still consumed to reach the comma.
        if (value <= INT_MAX) value = value * 10 + (*p - '0');
    }
    while (*p == ' ') ++p;
    if (!digits || *p != ',') return -1;
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace veltra
