#pragma once
// Minimal owning text for messages, labels and file names handed to the host. A null text
// stands for the empty string; c_str() hands the host that null pointer unchanged.

#include <cstdint>
#include <cstddef>

namespace veltra {

class String {
public:
    String() = default;
    String(const char* text);                 // copies up to the terminator; null gives empty
    explicit String(std::int32_t value);      // decimal form: optional "-", no leading zeros
    String(const String& other);
    String(String&& other) noexcept;
    ~String();

    // Releases the old bytes and duplicates the other's; returns a copy of the result.
    String operator=(const String& other);
    String& operator=(String&& other) noexcept;

    // "0x" and exactly eight upper-case hexadecimal digits of |value| (-255 gives 0x000000FF).
    static String hexadecimal(std::int32_t value);

    friend String operator+(const String& a, const String& b);

    // True only when this string has a text, `text` is not null and the bytes are equal: a
    // default-constructed String never equals anything, not even "".
    bool equals(const char* text) const;
    std::size_t length() const;
    const char* c_str() const { return text_; }
    void clear();

private:
    char* text_ = nullptr;  // owned, zero-terminated, or null for the empty string
};

}  // namespace veltra
