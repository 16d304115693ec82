#pragma once
// What an item name may be, and text from outside made safe to print.
//
// An item name is chosen by name everywhere after the scene is read: typed into a panel's
// popup, named by an output ("outputs.bake.emitter"), matched by a wedge or a scene action.
// One rule, applied where the name comes in, keeps every later choice possible:
// - not empty, at most 255 bytes;
// - no space (or tab) at its beginning or its end: a popup's entries are read trimmed, so
//   "Burner " could never be chosen again;
// - no control character (NUL, newline, escape ...: C0, DEL, C1) and no character that turns the
//   direction of the text (bidirectional embeddings, overrides and isolates), which would make a
//   name print as another one;
// - not a choice the panels offer themselves ("(none)"): choosing the item would choose nothing.
//
// printable() is for every message that shows text from outside (names, keys, values, file
// names): control and direction characters, and bytes that are not UTF-8, are shown as escapes
// (\n, \t, \x1b, \u202e), so that a message can neither break its line, drive the terminal nor
// turn the text around.

#include <string>
#include <string_view>

namespace veltra::host {

// The panels' own choice that no item may be named: "(none)".
inline constexpr std::string_view kNoItemChoice = "(none)";

// Empty when `name` may name an item; otherwise why not ("begins with a space", ...), without
// the name itself.
std::string itemNameFault(std::string_view name);

// `text` with every control or direction character, and every byte that is not part of a UTF-8
// character, written as an escape; the rest as it is.
std::string printable(std::string_view text);

// printable() line by line: the text's own line breaks kept, everything else escaped (a
// summary or report of several lines).
std::string printableLines(std::string_view text);

}  // namespace veltra::host
