// Sample values in storage form for tests, written from the stored format: integers
// little-endian in their width, IEEE singles and doubles, 8-bit text with a
// zero byte, UTF-16LE text with a zero code unit, clobs without terminator.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types/extended.h"
#include "engine/types/field_types.h"

namespace qvt::testing_values {

// Builds expected values byte by byte, each paired with its field type, so that a test can hand
// them to the engine or compare them with what it stored. The number helpers go through
// LittleEndian, the text and byte helpers through Ansi or Wide, and extended values through the
// engine's own EncodeExtended. Describe turns a value into readable text. The helpers share no
// state, and each result owns its bytes.
struct TValue {
  TQVTBaseFieldType Type;
  std::vector<uint8_t> Bytes;
};

// Byte i is v shifted right by 8 * i bits, so the lowest byte comes first: 0x0102 with size 2
// gives 02 01. size must be 0 to 8, since a shift by 64 or more is undefined; higher bytes of v
// that do not fit are dropped.
inline std::vector<uint8_t> LittleEndian(uint64_t v, int size) {
  std::vector<uint8_t> b(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}
inline TValue I8(int8_t v) { return {bftSignedInt8, LittleEndian(static_cast<uint8_t>(v), 1)}; }
inline TValue I16(int16_t v) { return {bftSignedInt16, LittleEndian(static_cast<uint16_t>(v), 2)}; }
inline TValue I32(int32_t v) { return {bftSignedInt32, LittleEndian(static_cast<uint32_t>(v), 4)}; }
inline TValue I64(int64_t v) { return {bftSignedInt64, LittleEndian(static_cast<uint64_t>(v), 8)}; }
inline TValue U8(uint8_t v) { return {bftUnsignedInt8, LittleEndian(v, 1)}; }
inline TValue U16(uint16_t v) { return {bftUnsignedInt16, LittleEndian(v, 2)}; }
inline TValue U32(uint32_t v) { return {bftUnsignedInt32, LittleEndian(v, 4)}; }
inline TValue Sg(float v) { return {bftSingle, LittleEndian(std::bit_cast<uint32_t>(v), 4)}; }
inline TValue Db(double v) { return {bftDouble, LittleEndian(std::bit_cast<uint64_t>(v), 8)}; }
// The buffer must have its full kExtendedSize before the call, because EncodeExtended gets only a
// bare pointer.
inline TValue Ex(double v) {
  std::vector<uint8_t> b(kExtendedSize);
  EncodeExtended(b.data(), v);
  return {bftExtended, b};
}
// Currency is kept as the bits of a double, with the same bytes as Db; only the type differs.
inline TValue Cu(double v) { return {bftCurrency, LittleEndian(std::bit_cast<uint64_t>(v), 8)}; }
inline TValue Da(int32_t v) { return {bftDate, LittleEndian(static_cast<uint32_t>(v), 4)}; }
inline TValue Ti(int32_t v) { return {bftTime, LittleEndian(static_cast<uint32_t>(v), 4)}; }
// Eight bytes, the date in the first four and the time in the last four: DT(1, 2) gives 01 00 00
// 00 02 00 00 00.
inline TValue DT(int32_t date, int32_t time) {
  std::vector<uint8_t> b = LittleEndian(static_cast<uint32_t>(date), 4);
  std::vector<uint8_t> t = LittleEndian(static_cast<uint32_t>(time), 4);
  b.insert(b.end(), t.begin(), t.end());
  return {bftDateTime, b};
}
inline TValue Lg(int16_t v) { return {bftLogical, LittleEndian(static_cast<uint16_t>(v), 2)}; }
inline std::vector<uint8_t> Ansi(std::string_view s, bool terminator) {
  std::vector<uint8_t> b(s.begin(), s.end());
  if (terminator) b.push_back(0);
  return b;
}
inline std::vector<uint8_t> Wide(std::u16string_view s, bool terminator) {
  std::vector<uint8_t> b;
  // Works on code units, so a surrogate pair becomes four bytes, low byte first in each unit.
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminator) b.insert(b.end(), {0, 0});
  return b;
}
inline TValue Ch(std::string_view s) { return {bftChar, Ansi(s, true)}; }
inline TValue VC(std::string_view s) { return {bftVarchar, Ansi(s, true)}; }
inline TValue WCh(std::u16string_view s) { return {bftWideChar, Wide(s, true)}; }
inline TValue WVC(std::u16string_view s) { return {bftWideVarchar, Wide(s, true)}; }
inline TValue Cl(std::string_view s) { return {bftClob, Ansi(s, false)}; }
inline TValue WCl(std::u16string_view s) { return {bftWideClob, Wide(s, false)}; }
inline TValue Bl(std::string_view s) { return {bftBlob, Ansi(s, false)}; }
inline TValue By(std::string_view s) { return {bftBytes, Ansi(s, true)}; }
inline TValue VB(std::string_view s) { return {bftVarBytes, Ansi(s, true)}; }

// Each byte adds two hex digits and a space, the last one too: I16(258) ends in "[02 01 ]".
inline std::string Describe(const TValue& v) {
  std::string s = std::string(BaseFieldTypeName(v.Type)) + "[";
  static const char* hex = "0123456789ABCDEF";
  for (uint8_t b : v.Bytes) {
    s += hex[b >> 4];
    s += hex[b & 15];
    s += ' ';
  }
  return s + "]";
}

}  // namespace qvt::testing_values
