/*
 * Converts text between its stored bytes and C++ strings, and fits values into fixed-size field
 * areas. Readers first find where the text ends, by terminator or by size, and then decode;
 * writers cut at the first zero and leave room for a terminator. The UTF-8 and UTF-16 readers hand
 * over to each other for the types whose native encoding is the other one.
 */
#include "engine/types/text_value.h"

#include <cstring>

#include "engine/core/coding.h"
#include "platform/text/utf.h"

namespace qvt {

int32_t WideTextLength(const uint8_t* Data, int32_t Size) {
  if (!Data) return 0;
  // A negative Size leaves the zero unit as the only end of the scan. An odd last byte is ignored:
  // Size 5 gives at most 2 units.
  int32_t units = Size < 0 ? INT32_MAX : Size / 2;
  for (int32_t i = 0; i < units; ++i)
    if (Data[2 * i] == 0 && Data[2 * i + 1] == 0) return i;
  return units;
}

std::u16string ReadWideText(const uint8_t* Data, int32_t Size) {
  int32_t n = WideTextLength(Data, Size);
  std::u16string text(static_cast<size_t>(n), u'\0');
  for (int32_t i = 0; i < n; ++i) text[i] = static_cast<char16_t>(DecodeFixed16(Data + 2 * i));
  return text;
}

TQVTValueBuffer MakeAnsiText(std::string_view Text) {
  size_t zero = Text.find('\0');
  if (zero != std::string_view::npos) Text = Text.substr(0, zero);
  // The extra byte is not written below, so the terminator depends on the new buffer being zeroed.
  TQVTValueBuffer buffer(static_cast<int32_t>(Text.size() + 1));
  if (!Text.empty()) std::memcpy(buffer.Data(), Text.data(), Text.size());
  return buffer;
}

TQVTValueBuffer MakeWideText(std::u16string_view Text) {
  size_t zero = Text.find(u'\0');
  if (zero != std::u16string_view::npos) Text = Text.substr(0, zero);
  TQVTValueBuffer buffer(static_cast<int32_t>((Text.size() + 1) * 2));
  for (size_t i = 0; i < Text.size(); ++i) EncodeFixed16(buffer.Data() + 2 * i, Text[i]);
  return buffer;
}

std::string TextValueAsUtf8(TQVTBaseFieldType Type, const uint8_t* Data, int32_t Size) {
  switch (Type) {
    case bftClob:
      if (Size < 0) return std::string(AnsiTextView(Data, Size));
      // With a known size the clob is taken whole, so zero bytes inside it survive; null data
      // gives an empty string.
      return std::string(reinterpret_cast<const char*>(Data), Data ? static_cast<size_t>(Size) : 0);
    case bftWideClob:
      return Utf16ToUtf8(TextValueAsUtf16(Type, Data, Size));
    case bftWideChar:
    case bftWideVarchar:
      return Utf16ToUtf8(ReadWideText(Data, Size));
    default:
      return std::string(AnsiTextView(Data, Size));
  }
}

std::u16string TextValueAsUtf16(TQVTBaseFieldType Type, const uint8_t* Data, int32_t Size) {
  switch (Type) {
    case bftWideClob: {
      if (Size < 0) return ReadWideText(Data, Size);
      std::u16string text(Data ? static_cast<size_t>(Size / 2) : 0, u'\0');
      for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(DecodeFixed16(Data + 2 * i));
      return text;
    }
    case bftWideChar:
    case bftWideVarchar:
      return ReadWideText(Data, Size);
    default:
      // This cannot loop back: the wide types that TextValueAsUtf8 would send here are handled in
      // the cases above.
      return Utf8ToUtf16(TextValueAsUtf8(Type, Data, Size));
  }
}

void CopyValueToFieldArea(TQVTBaseFieldType Type, const uint8_t* Data, int32_t Size, uint8_t* Field,
                          int32_t FieldSize) {
  if (FieldSize <= 0) return;
  // Clearing first supplies both the terminator and the padding, and leaves a null or empty value
  // as an all-zero area. A Size of -1 also ends there, as this function does not scan for a
  // length.
  std::memset(Field, 0, static_cast<size_t>(FieldSize));
  if (!Data || Size <= 0) return;
  if (Type == bftChar || Type == bftVarchar) {
    std::string_view text = AnsiTextView(Data, Size);
    // One byte is kept for the terminator. In a field of 4 bytes, "ab" plus a two-byte character
    // exceeds the limit of 3, so only "ab" is copied.
    size_t n = Utf8PrefixLength(text, static_cast<size_t>(FieldSize - 1));
    std::memcpy(Field, text.data(), n);
  } else if (IsWideStringDataType(Type)) {
    std::u16string text = ReadWideText(Data, Size);
    // One unit is kept for the terminator: 7 bytes hold 3 units, so 2 of text. In a 1-byte field
    // nothing is subtracted, since -1 would turn into a huge size_t.
    size_t n = Utf16PrefixLength(text, static_cast<size_t>(FieldSize / 2 - (FieldSize >= 2)));
    std::memcpy(Field, Data, n * 2);
  } else {
    std::memcpy(Field, Data, static_cast<size_t>(Size < FieldSize ? Size : FieldSize));
  }
}

}  // namespace qvt
