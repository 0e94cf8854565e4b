// Comparison of values: the order of keys, constraints and expressions.
//
// CompareValues compares two values in storage form:
//   1. Nulls: both null gives cmprBothNull, only one gives cmprLeftNull or
//      cmprRightNull.
//   2. Two numbers (integers, floats, currency) compare by their exact
//      mathematical values, whatever their types and whichever comes first.
//      Otherwise equal types other than the clobs compare directly, and
//      different types in the type GetOperationDataType(Left, Right, true)
//      gives (bftUnknown raises 30044), each side converted to it.
//   3. By that type: 8-bit text and wide text by the engine collation (case-
//      insensitive on request, over the first Length characters when Length
//      is not -1); bftBytes and bftVarBytes byte by byte over their whole
//      size (a zero byte is data; either may be compared with the other;
//      their sizes must be given); integers, dates and times by value;
//      date-times by day, then time; floats by value, NaN after every number
//      and equal to NaN; bftLogical false < true. Other types raise 30047.
// Text is compared up to its terminator (or its size when known), so a
// value whose bytes end inside its area compares by its characters only.
//
// Characters of 8-bit text are bytes and those of wide text UTF-16 code
// units, as in field sizes; a length cuts back to a character boundary.
#pragma once

#include <cstdint>

#include "engine/types/field_types.h"

namespace qvt {

enum TQVTCompareResult : uint8_t {
  cmprEqual = 0,
  cmprLower = 1,
  cmprGreater = 2,
  cmprLeftNull = 3,
  cmprRightNull = 4,
  cmprBothNull = 5,
};

// The locale argument of the comparison routines. The engine has one
// collation (the CollationLocale setting); the argument is kept for callers
// that name the user's default locale.
inline constexpr int32_t kQVTLocaleUserDefault = 0x0400;

// LeftSize and RightSize are the value sizes when known, else -1 (fixed
// types have their fixed size; text ends at its terminator). A clob must
// come with its size.
TQVTCompareResult CompareValues(const void* Left, const void* Right, TQVTBaseFieldType LeftType,
                                int32_t Locale, bool CaseInsensitive, int32_t Length,
                                bool RightIsNull, bool LeftIsNull, TQVTBaseFieldType RightType,
                                int32_t LeftSize = -1, int32_t RightSize = -1);

// -1 for cmprLower and cmprLeftNull, 1 for cmprGreater and cmprRightNull,
// 0 otherwise: nulls first. Record keys are ordered by it.
int CompareValuesOrder(const void* Left, const void* Right, TQVTBaseFieldType LeftType,
                       int32_t Locale, bool CaseInsensitive, int32_t Length, bool RightIsNull,
                       bool LeftIsNull, TQVTBaseFieldType RightType, int32_t LeftSize = -1,
                       int32_t RightSize = -1);

}  // namespace qvt
