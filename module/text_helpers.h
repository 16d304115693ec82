#pragma once
// Small text helpers for file-name patterns, progress lines and the version texts of stored
// blocks. Every text they make is newly allocated and owned by the caller.

#include <cstdint>
#include <memory>

namespace veltra {

using OwnedText = std::unique_ptr<char[]>;  // zero-terminated, or null for "none"

// A copy of text; null for null.
OwnedText duplicateText(const char* text);

// a followed by b in a new text; a null operand counts as empty (two nulls give "").
OwnedText joinTexts(const char* a, const char* b);

// The decimal form of n: an optional "-" and the digits without leading zeros ("0" for 0).
OwnedText decimalText(std::int32_t n);

// Copies source into destination, at most n bytes, up to and including the terminator, and
// answers the bytes written. A source of n bytes or more is cut to n - 1 bytes and terminated,
// so destination always holds a text. Nothing happens (answer 0) when n < 1 or a pointer is
// null.
int copyTextBounded(const char* source, char* destination, int n);

// Position of the first c in text; -1 when there is none or text is null.
int indexOfChar(const char* text, char c);

// Version number of a stored block's version text such as "1, 1, 20, 1469": the third
// comma-separated field as a decimal integer (20 here; blanks after the second comma are
// skipped). A text without three commas, or whose third field is not a plain decimal number,
// counts as older than every version: the answer is -1.
int versionNumber(const char* text);

}  // namespace veltra
