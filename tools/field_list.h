// The field list of `qvt import --fields`:
//
//   NAME TYPE[(SIZE)] [NOT NULL], ...
//
// NAME is a run of characters other than blanks, commas and parentheses, or
// a name in double quotes (a quote inside doubled). TYPE is a name of the
// SQL type table (engine/types/field_types.h: INTEGER, VARCHAR, DOUBLE,
// DATE, MEMO, ...), in any letter case. Text and byte types take a SIZE
// from 1 to kMaxFieldListSize; the other types take none. Letter case and
// blanks around the parts do not matter.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/meta/constraint_defs.h"
#include "engine/meta/field_def.h"

namespace qvt::tools {

inline constexpr int32_t kMaxFieldListSize = 65535;

// Appends the fields of Text to Fields (offsets recalculated) and a NOT
// NULL constraint per field so marked to Constraints. Raises 30910 (syntax),
// 30911 (unknown type), 30912 (a size missing, not wanted or out of range),
// 30913 (a name given twice, in any letter case).
void ParseFieldList(std::string_view Text, TQVTFieldDefs& Fields, TQVTConstraintDefs& Constraints);

}  // namespace qvt::tools
