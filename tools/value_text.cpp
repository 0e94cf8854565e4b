#include "tools/value_text.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/exception.h"
#include "engine/types/engine_locale.h"
#include "engine/types/field_types.h"
#include "platform/text/utf.h"
#include "tools/tool_errors.h"

namespace qvt::tools {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

bool IsBytes(const TQVTFieldDef& Field) {
  return Field.BaseFieldType() == bftBytes || Field.BaseFieldType() == bftVarBytes;
}

void AppendHex(const uint8_t* Data, size_t Size, std::string& Out) {
  for (size_t i = 0; i < Size; ++i) {
    Out += kHexDigits[Data[i] >> 4];
    Out += kHexDigits[Data[i] & 15];
  }
}

// The bytes of hexadecimal Text (Bytes keeps one byte more, so that an
// empty value still has a buffer); 30905 when it is not hexadecimal.
void DecodeHex(std::string_view Text, std::vector<uint8_t>& Bytes) {
  // The message shows at most the first 40 characters.
  const std::string shown =
      Text.size() <= 40 ? std::string(Text) : std::string(Text.substr(0, 40)) + "...";
  if (Text.size() % 2 != 0) QVTRaise(kErrCsvHexBytes, kMsgCsvHexBytes, shown);
  Bytes.assign(Text.size() / 2 + 1, 0);
  for (size_t i = 0; i < Text.size() / 2; ++i) {
    const int high = HexValue(Text[2 * i]), low = HexValue(Text[2 * i + 1]);
    if (high < 0 || low < 0) QVTRaise(kErrCsvHexBytes, kMsgCsvHexBytes, shown);
    Bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
}

}  // namespace

void AppendValueText(const TQVTFieldDef& Field, const TQVTVariant& Value, std::string& Out) {
  if (IsBytes(Field)) {
    // The column size: the stored form has one byte more and no length.
    const int32_t size = std::min(Value.DataSize(), Field.FieldSize());
    AppendHex(Value.pData(), static_cast<size_t>(std::max(size, 0)), Out);
    return;
  }
  Out += Value.AsAnsiString();
}

nlohmann::ordered_json ValueJson(const TQVTFieldDef& Field, const TQVTVariant& Value) {
  if (Value.IsNull()) return nullptr;
  const TQVTBaseFieldType type = Field.BaseFieldType();
  if (IsIntegerDataType(type)) {
    if (type == bftUnsignedInt32) return static_cast<uint64_t>(Value.AsCardinal());
    return Value.AsInt64();
  }
  if (type == bftLogical) return Value.AsBoolean();
  if (IsFloatDataType(type) || type == bftCurrency) {
    // The engine's text read back as a double, so that a single prints
    // with its own digits (0.1, not 0.10000000149011612).
    const std::string text = Value.AsAnsiString();
    const std::optional<double> number = ParseFloat(text);
    if (number && std::isfinite(*number)) return *number;
    return text;
  }
  std::string text;
  AppendValueText(Field, Value, text);
  return text;
}

void SetValueFromText(const TQVTFieldDef& Field, std::string_view Text, TQVTVariant& Value) {
  if (!IsBytes(Field)) {
    // A variant converts the text it is given to its own type: here the
    // field's, by the engine's conversion from text.
    Value.Clear(Field.BaseFieldType());
    Value.SetAsAnsiString(Text);
    return;
  }
  std::vector<uint8_t> bytes;
  DecodeHex(Text, bytes);
  Value.SetData(bytes.data(), static_cast<int32_t>(Text.size() / 2), Field.BaseFieldType(), true);
}

bool IsByteStringField(const TQVTFieldDef& Field) { return IsBytes(Field); }

std::string BlobBytesFromText(const TQVTFieldDef& Field, std::string_view Text) {
  switch (Field.BaseFieldType()) {
    case bftClob:
      return std::string(Text);
    case bftWideClob: {
      const std::u16string wide = Utf8ToUtf16(Text);
      std::string bytes(wide.size() * 2, '\0');
      for (size_t i = 0; i < wide.size(); ++i) {
        bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
      }
      return bytes;
    }
    default: {
      std::vector<uint8_t> bytes;
      DecodeHex(Text, bytes);
      return std::string(reinterpret_cast<const char*>(bytes.data()), Text.size() / 2);
    }
  }
}

void AppendBlobText(const TQVTFieldDef& Field, std::string_view Bytes, std::string& Out) {
  switch (Field.BaseFieldType()) {
    case bftClob:
      Out.append(Bytes);
      return;
    case bftWideClob: {
      std::u16string wide(Bytes.size() / 2, u'\0');
      for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<uint8_t>(Bytes[2 * i]) |
                                        static_cast<uint8_t>(Bytes[2 * i + 1]) << 8);
      Out += Utf16ToUtf8(wide);
      return;
    }
    default:
      AppendHex(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size(), Out);
  }
}

}  // namespace qvt::tools
