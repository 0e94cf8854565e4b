// Arithmetic on values in storage form.
//
// Both operands are already in the operation's result type (see
// GetOperationDataType); the result has that type too:
//   text (addition only)      concatenation
//   integers                  exact arithmetic, integer division truncating;
//                             a result outside the type raises 30122
//   floats, currency          IEEE arithmetic; a finite computation that
//                             leaves the range of the type raises 30122
//   bftDate, bftTime          on the day numbers or milliseconds, as integers
//   bftDateTime               on the days and on the milliseconds separately;
//                             milliseconds outside one day carry into (or
//                             borrow from) the days; an empty date counts as
//                             no days
//   bftLogical                the logical OR, for every operation
// Any other type raises 30124 to 30127 "Not numeric argument in numeric
// operator '%s'". Division by zero raises 30128 "Division error: %s".
#pragma once

#include <cstdint>

#include "engine/types/field_types.h"
#include "engine/types/value_buffer.h"

namespace qvt {

enum TQVTArithmeticOperation : uint8_t { aoAdd, aoSub, aoMul, aoDiv };

// The operator's character: "+", "-", "*", "/".
const char* ArithmeticOperatorText(TQVTArithmeticOperation Operation);

// Whether Operation is defined on values of Type (else it raises 30124-30127).
bool IsArithmeticType(TQVTArithmeticOperation Operation, TQVTBaseFieldType Type);
// Raises the error of Operation on a type it is not defined on: 30124-30127
// "Not numeric argument in numeric operator '<operator>'".
[[noreturn]] void RaiseNotNumericArgument(TQVTArithmeticOperation Operation);

// REQUIRES: Left and Right hold values of Type with the given sizes.
TQVTValueBuffer ComputeArithmetic(TQVTArithmeticOperation Operation, TQVTBaseFieldType Type,
                                  const uint8_t* Left, int32_t LeftSize, const uint8_t* Right,
                                  int32_t RightSize);

// Integer arithmetic on the exact values of two integers (of any integer
// types) with the result in integer type Type; a result outside Type raises
// 30122, an integer division by zero 30128.
TQVTValueBuffer ComputeIntegerArithmetic(TQVTArithmeticOperation Operation, TQVTBaseFieldType Type,
                                         int64_t Left, int64_t Right);

// The negated value: signed integers, floats, currency and dates negated;
// unsigned integers negated into the signed type of the same width (a
// result that does not fit raises 30122); bftLogical inverted. ResultType
// receives the result's type. Other types raise 30123 "Cannot invert value
// with not numeric type '%s'".
TQVTValueBuffer NegateValue(TQVTBaseFieldType Type, const uint8_t* Data, int32_t Size,
                            TQVTBaseFieldType& ResultType);

}  // namespace qvt
