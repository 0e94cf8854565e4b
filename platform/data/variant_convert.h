// Conversions of framework values (TPlatformVariant).
//
// Values crossing the framework's API (Locate and Lookup keys, field values as
// variants, parameters) are TPlatformVariant. These functions read one as a
// typed value, raising EDatabaseError with the value in the message when it
// does not convert; null reads as 0, false or empty text. Text is UTF-8 and is
// formatted and parsed in the fixed engine forms: decimal point, dates
// "YYYY-MM-DD", times "HH:MM:SS", date-times "YYYY-MM-DD HH:MM:SS".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/data/date_time.h"
#include "platform/data/platform_variant.h"

namespace qvt {

inline bool VarIsNull(const TPlatformVariant& Value) { return Value.IsNullOrEmpty(); }
inline bool VarIsText(const TPlatformVariant& Value) {
  return Value.VarType == varOleStr ||
         (Value.VarType >= varString && Value.VarType <= varLastString);
}

int64_t VarToInt64(const TPlatformVariant& Value);
double VarToFloat(const TPlatformVariant& Value);
bool VarToBool(const TPlatformVariant& Value);
TDateTime VarToDateTime(const TPlatformVariant& Value);
std::string VarToString(const TPlatformVariant& Value);
std::u16string VarToWideString(const TPlatformVariant& Value);

// Text forms shared with the fields.
std::string FloatToText(double Value);
std::string DateToText(TDateTime Value);
std::string TimeToText(TDateTime Value);
std::string DateTimeToText(TDateTime Value);
// Parses "YYYY-MM-DD", "HH:MM:SS[.mmm]" or both separated by one blank.
bool TryTextToDateTime(std::string_view Text, TDateTime& Value);

// Whether a field value matches a key for Locate and Lookup. A null key
// matches only a null value. Text compares by text, case-insensitively with
// CaseInsensitive (simple case mapping), and with PartialKey the value need
// only start with the key; other values compare as numbers.
bool VarMatchesKey(const TPlatformVariant& Value, const TPlatformVariant& Key, bool CaseInsensitive,
                   bool PartialKey);

}  // namespace qvt
