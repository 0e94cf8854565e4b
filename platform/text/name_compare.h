// Comparison of names of tables, fields, indexes and other objects.
//
// Names compare the same way everywhere (the table list, the table-object
// registry, look-ups by name): case-insensitive by the simple case mapping,
// character by character. For ASCII names this is ASCII case-insensitivity.
// Names are UTF-8; an ill-formed byte compares as itself, after every
// character.
#pragma once

#include <string_view>

namespace qvt {

// Negative, zero or positive as Left sorts before, with or after Right when
// both are upper-cased.
int CompareNames(std::string_view Left, std::string_view Right);
// CompareNames(Left, Right) == 0.
bool SameName(std::string_view Left, std::string_view Right);

}  // namespace qvt
