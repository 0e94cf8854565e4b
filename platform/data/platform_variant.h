// The platform's variant: a dynamically typed value with a type code.
//
// Dataset fields and parameters exchange values in this form. Type codes
// follow the platform's numbering; string codes run from 256 (an 8-bit
// string) to 287, 258 being the Unicode string. A byte array (the value of a
// bytes field) is varArray | varByte and keeps its bytes in Text.
#pragma once

#include <cstdint>
#include <string>

namespace qvt {

enum TVarType : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varDispatch = 0x0009,
  varError = 0x000A,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varUnknown = 0x000D,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varString = 0x0100,
  varUString = 0x0102,
  varLastString = 0x011F,
  varArray = 0x2000,
  varBytes = varArray | varByte,
};

// One value and its type code. Integers of every width are held in Integer,
// floats, currency amounts and date-time values in Float, 8-bit (UTF-8)
// strings in Text and UTF-16 strings in WideText.
struct TPlatformVariant {
  uint16_t VarType = varEmpty;
  int64_t Integer = 0;
  double Float = 0;
  bool Boolean = false;
  std::string Text;
  std::u16string WideText;

  static TPlatformVariant Null() { return Of(varNull); }
  static TPlatformVariant Of(uint16_t Type) {
    TPlatformVariant v;
    v.VarType = Type;
    return v;
  }
  static TPlatformVariant OfInteger(uint16_t Type, int64_t Value) {
    TPlatformVariant v = Of(Type);
    v.Integer = Value;
    return v;
  }
  static TPlatformVariant OfFloat(uint16_t Type, double Value) {
    TPlatformVariant v = Of(Type);
    v.Float = Value;
    return v;
  }
  static TPlatformVariant OfBoolean(bool Value) {
    TPlatformVariant v = Of(varBoolean);
    v.Boolean = Value;
    return v;
  }
  static TPlatformVariant OfString(std::string Value) {
    TPlatformVariant v = Of(varString);
    v.Text = std::move(Value);
    return v;
  }
  static TPlatformVariant OfWideString(std::u16string Value, uint16_t Type = varOleStr) {
    TPlatformVariant v = Of(Type);
    v.WideText = std::move(Value);
    return v;
  }
  static TPlatformVariant OfBytes(std::string Bytes) {
    TPlatformVariant v = Of(varBytes);
    v.Text = std::move(Bytes);
    return v;
  }
  bool IsNullOrEmpty() const { return VarType == varEmpty || VarType == varNull; }
};

}  // namespace qvt
