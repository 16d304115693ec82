#pragma once
// What the files of the panel service share: the forms a value takes in memory, reading what
// an artist types into a control and writing numbers and ids the way the panel shows them,
// and the limits on the lists the module hands over. Only host/panels/ includes this.

#include <string>
#include <vector>

namespace veltra::host::panel_forms {

// A module handing over an id or string list without its terminator would otherwise run on
// forever; no real panel comes near this many entries.
inline constexpr int kListLimit = 100000;

// A zero-terminated list of ids, a null-terminated list of strings (both empty for null).
std::vector<unsigned> idList(const unsigned* ids);
std::vector<std::string> stringList(const char* const* strings);

bool contains(const std::vector<unsigned>& list, unsigned id);

// A number as the panel shows it (%g), a control's id as "#0x<hex>".
std::string formatNumber(double v);
std::string hexId(unsigned id);

// Parses the whole text as a whole number; false for trailing rubbish, empty text or a value
// outside 32 bits.
bool parseInt(const std::string& text, int& out);
// The text without leading and trailing blanks and tabs.
std::string trim(const std::string& s);
// Numbers separated by blanks or commas; a trailing '%' on a number divides it by 100 when
// `percent` allows it. False for anything that is not a finite number, or no number at all.
bool parseNumbers(const std::string& text, bool percent, std::vector<double>& out);

enum class Form { None, Integer, Number, Vector, Text, Envelope };

// The memory form of a data type, as get answers it.
Form formOf(const std::string& type);

}  // namespace veltra::host::panel_forms
