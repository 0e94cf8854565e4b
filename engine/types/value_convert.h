// Conversion of values between storage types.
//
// ConvertValue turns a value in the storage form of one type into the storage
// form of another. The rules by source:
//   text (the four text types and both clobs; a clob uses exactly its size):
//     to text        re-encoding between UTF-8 and UTF-16
//     to integers    the 32-bit integer parse (64-bit for bftSignedInt64;
//                    for bftUnsignedInt32 the signed and unsigned 32-bit
//                    ranges), then the low bytes of the target
//     to floats      the float parse with "." as decimal separator
//     to currency    the currency parse
//     to logical     true for the upper-cased text "1" or "TRUE"
//     to bftBlob     the text bytes as they are
//     to dates       8-bit text first through the fixed digit layouts
//                    (YYYY MM DD HH MM SS, then YYYY MM DD, for dates and
//                    date-times; HH MM SS for times; one " ", "-" or ":"
//                    between parts; the whole text used), then the locale
//                    parse; wide text and clobs through the locale parse only
//   integers: decimal text; other integers in the target width (sign- or
//     zero-extended, or cut to the low bytes); floats and currency: the
//     value; bftDate the value as day number; bftTime as milliseconds;
//     bftDateTime as day number at time 0; bftLogical: non-zero
//   floats: text in the locale float form; integers and bftDate: Trunc;
//     bftTime: Trunc(value) mod 86400000; bftDateTime: day Trunc(value),
//     time the fraction in milliseconds (rounded); logical: value <> 0; other
//     floats and currency: the value
//   bftDate: text, or empty text for the empty date; integers and floats:
//     the day number; bftTime: day number mod 86400000; bftDateTime: that day
//     at time 0; logical: not the empty date
//   bftTime: text (midnight is "00:00:00"); numbers: the milliseconds;
//     bftDate: the milliseconds as day number; bftDateTime: the empty date
//     with that time; logical: <> 0
//   bftDateTime: text, or empty text for the empty date-time, the time alone
//     for an empty date; integers: the day number; floats and currency: day
//     number (0 for the empty date) + time / 86400000; bftDate, bftTime: the
//     part; logical: not the empty date-time
//   bftLogical: "True" or "False"; integers and floats: 1 or 0
//   bftCurrency: the locale currency text; integers: Trunc; floats: the value
// A conversion to the source's own type copies the value. Every other pair
// raises 30052 "Cannot cast from '%s' to '%s'"; a value that the target
// cannot take (malformed text, a number beyond the target's range where the
// target has no low bytes to keep) raises 30051 with the same message.
#pragma once

#include <cstdint>

#include "engine/types/field_types.h"
#include "engine/types/value_buffer.h"

namespace qvt {

// A new buffer with the value in ResultType storage form. SourceSize is the
// size of the source value; -1 means: the fixed size of the source type, or
// up to the terminator for text.
TQVTValueBuffer ConvertValue(const void* Source, int32_t SourceSize, TQVTBaseFieldType SourceType,
                             TQVTBaseFieldType ResultType);

// Whether ConvertValue supports the pair at all (it may still raise 30051
// for a particular value).
bool IsConversionSupported(TQVTBaseFieldType SourceType, TQVTBaseFieldType ResultType);

}  // namespace qvt
