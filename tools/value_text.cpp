#include "tools/value_text.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/exception.h"
#include "engine/types/engine_locale.h"
#include "engine/types/field_types.h"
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

}  // namespace

void AppendValueText(const TQVTFieldDef& Field, const TQVTVariant& Value, std::string& Out) {
  if (IsBytes(Field)) {
    // The column size: the stored form has one byte more and no length.
    const uint8_t* data = Value.pData();
    const int32_t size = std::min(Value.DataSize(), Field.FieldSize());
    for (int32_t i = 0; i < size; ++i) {
      Out += kHexDigits[data[i] >> 4];
      Out += kHexDigits[data[i] & 15];
    }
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
  // The message shows at most the first 40 characters.
  const std::string shown =
      Text.size() <= 40 ? std::string(Text) : std::string(Text.substr(0, 40)) + "...";
  if (Text.size() % 2 != 0) QVTRaise(kErrCsvHexBytes, kMsgCsvHexBytes, shown);
  // One byte more, so that an empty byte string has a buffer (no buffer
  // would make it a null).
  std::vector<uint8_t> bytes(Text.size() / 2 + 1);
  for (size_t i = 0; i < Text.size() / 2; ++i) {
    const int high = HexValue(Text[2 * i]), low = HexValue(Text[2 * i + 1]);
    if (high < 0 || low < 0) QVTRaise(kErrCsvHexBytes, kMsgCsvHexBytes, shown);
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  Value.SetData(bytes.data(), static_cast<int32_t>(Text.size() / 2), Field.BaseFieldType(), true);
}

}  // namespace qvt::tools
