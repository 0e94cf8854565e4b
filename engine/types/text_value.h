// Text values in their storage form.
//
// 8-bit text (bftChar, bftVarchar) is UTF-8 followed by one zero byte; wide
// text (bftWideChar, bftWideVarchar) is UTF-16LE followed by one zero code
// unit; clobs hold their bytes without a terminator. Readers never look past
// the size they are given: a value without its terminator ends at its size.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/types/field_types.h"
#include "engine/types/value_buffer.h"

namespace qvt {

// Bytes before the terminator, at most Size; Size -1 scans to the terminator.
inline int32_t AnsiTextLength(const uint8_t* Data, int32_t Size) {
  if (!Data) return 0;
  if (Size < 0) return static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(Data)));
  const void* zero = std::memchr(Data, 0, static_cast<size_t>(Size));
  return zero ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - Data) : Size;
}
// Code units before the terminator, at most Size / 2; Size -1 scans.
int32_t WideTextLength(const uint8_t* Data, int32_t Size);

inline std::string_view AnsiTextView(const uint8_t* Data, int32_t Size) {
  return std::string_view(reinterpret_cast<const char*>(Data),
                          static_cast<size_t>(AnsiTextLength(Data, Size)));
}
std::u16string ReadWideText(const uint8_t* Data, int32_t Size);

// The storage form of a text: the characters up to the first zero, then the
// terminator.
TQVTValueBuffer MakeAnsiText(std::string_view Text);
TQVTValueBuffer MakeWideText(std::u16string_view Text);

// Reads any text-like value (the four text types and both clobs) as UTF-8 or
// UTF-16. A clob uses exactly Size bytes (with Size -1, up to a zero).
std::string TextValueAsUtf8(TQVTBaseFieldType Type, const uint8_t* Data, int32_t Size);
std::u16string TextValueAsUtf16(TQVTBaseFieldType Type, const uint8_t* Data, int32_t Size);

// Copies a value of Type (Size bytes of storage form) into a field area of
// FieldSize bytes. Text that does not fit is cut at a character boundary and
// keeps its terminator; the rest of a text area is zeroed. Other values copy
// their first min(Size, FieldSize) bytes and zero the rest.
void CopyValueToFieldArea(TQVTBaseFieldType Type, const uint8_t* Data, int32_t Size, uint8_t* Field,
                          int32_t FieldSize);

}  // namespace qvt
