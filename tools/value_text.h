// Field values as the text of the CSV and JSON the qvt tool reads and
// writes.
//
// Every value is written in the engine locale's form (engine/types/
// engine_locale.h), the same text a conversion of the value to a string
// gives: "-42", "1.5", "2024-01-05", "13:45:00", "2024-01-05 13:45:00",
// "True"; texts as they are (UTF-8). Byte strings (BYTES, VARBYTES), which
// may hold any byte, travel as hexadecimal digits, two a byte ("00FF1A"),
// always as many bytes as the column's size: the engine keeps no length for
// them, and pads a shorter value with zero bytes.
// BLOB fields go through the cursor's BLOB streams: MEMO and FORMATTEDMEMO
// values are their text, WIDEMEMO values their text (stored as UTF-16),
// BLOB and GRAPHIC values hexadecimal digits of their bytes.
// Reading takes the same text through the engine's conversion to the
// field's type, so a value that does not fit its field is refused with the
// engine's error; byte strings take hexadecimal digits in either case.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/meta/field_def.h"
#include "engine/types/variant.h"

namespace qvt::tools {

// Appends the text of Value (not null), a value of Field, to Out.
void AppendValueText(const TQVTFieldDef& Field, const TQVTVariant& Value, std::string& Out);

// Value as JSON: numbers as numbers (a float that is not finite as its
// text), booleans as true and false, a null as null, everything else as
// its text.
nlohmann::ordered_json ValueJson(const TQVTFieldDef& Field, const TQVTVariant& Value);

// Sets Value to Text read for Field: the text converted to the field's
// type by the engine's conversion (raising its error for text that is no
// value of the type), or for a byte string its bytes (30905 for a byte
// string that is not hexadecimal). An empty text is a null.
void SetValueFromText(const TQVTFieldDef& Field, std::string_view Text, TQVTVariant& Value);
// Whether Field is a byte string, whose text SetValueFromText reads as
// hexadecimal; the text of any other non-BLOB field is the engine's.
bool IsByteStringField(const TQVTFieldDef& Field);

// The stored bytes of a BLOB field's value given as Text (30905 for a
// binary value that is not hexadecimal).
std::string BlobBytesFromText(const TQVTFieldDef& Field, std::string_view Text);
// Appends the text of a BLOB field's stored Bytes to Out.
void AppendBlobText(const TQVTFieldDef& Field, std::string_view Bytes, std::string& Out);

}  // namespace qvt::tools
