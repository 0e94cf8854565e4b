// Result types of binary operations.
//
// GetOperationDataType gives the storage type in which a binary operation
// (arithmetic, or a comparison with ForComparison) combines a left and a
// right value; bftUnknown when the pair is not allowed. The table is not
// symmetric (bftSignedInt8 with bftUnsignedInt16 gives bftUnsignedInt16,
// the reverse gives bftSignedInt32). With ForComparison, and only then, a
// text type paired with a date or time type, in either order, gives the date
// or time type.
#pragma once

#include "engine/types/field_types.h"

namespace qvt {

TQVTBaseFieldType GetOperationDataType(TQVTBaseFieldType LeftType, TQVTBaseFieldType RightType,
                                       bool ForComparison);

// The same on declared types: the left type when its storage type is the
// result, else the right type when its storage type is, else the first
// declared type of the result storage type.
TQVTAdvancedFieldType GetOperationAdvancedType(TQVTAdvancedFieldType LeftType,
                                               TQVTAdvancedFieldType RightType, bool ForComparison);

}  // namespace qvt
