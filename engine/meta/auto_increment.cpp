/*
 * Works out the next auto-increment value of a field and reads such a value from record bytes.
 * NextAutoincValue limits its result by AutoincTypeRange and keeps no state itself: the counter is
 * the caller's LastValue, which it updates.
 */
#include "engine/meta/auto_increment.h"

#include <algorithm>

#include "engine/core/exception.h"
#include "engine/meta/field_def.h"
#include "engine/meta/meta_errors.h"
#include "engine/meta/record_layout.h"

namespace qvt {
namespace {

[[noreturn]] void RaiseAutoincOutOfRange(std::string_view FieldName) {
  QVTRaise(kErrAutoincOutOfRange, kMsgAutoincOutOfRange, FieldName);
}

}  // namespace

TQVTAutoincRange AutoincTypeRange(TQVTBaseFieldType DataType) {
  switch (DataType) {
    case bftSignedInt8:
      return {INT8_MIN, INT8_MAX};
    case bftSignedInt16:
      return {INT16_MIN, INT16_MAX};
    case bftSignedInt32:
      return {INT32_MIN, INT32_MAX};
    case bftUnsignedInt8:
      return {0, UINT8_MAX};
    case bftUnsignedInt16:
      return {0, UINT16_MAX};
    case bftUnsignedInt32:
      return {0, UINT32_MAX};
    default:
      return {INT64_MIN, INT64_MAX};
  }
}

int64_t NextAutoincValue(const TQVTFieldDef& Field, int64_t& LastValue) {
  const TQVTAutoincRange range = AutoincTypeRange(Field.BaseFieldType());
  const int64_t increment = Field.AutoincIncrement() == 0 ? 1 : Field.AutoincIncrement();
  // A maximum of 0 means none is set, and a larger one is cut to the type: 300 on an unsigned
  // 8-bit field becomes 255.
  const int64_t max =
      Field.AutoincMaxValue() != 0 ? std::min(Field.AutoincMaxValue(), range.Max) : range.Max;
  int64_t value = 0;
  bool overflow = __builtin_add_overflow(LastValue, increment, &value);
  if (overflow && increment < 0) RaiseAutoincOutOfRange(Field.Name());
  if (overflow || value > max) {
    if (!Field.AutoincCycled()) {
      if (!overflow) LastValue = value;
      QVTRaise(kErrAutoincMaxExceeded, kMsgAutoincMaxExceeded, Field.Name());
    }
    value = Field.AutoincMinValue();
  }
  // Also catches a minimum taken by cycling and steps downwards: 0 with increment -1 on an
  // unsigned field raises, and LastValue stays 0.
  if (value < range.Min || value > range.Max) RaiseAutoincOutOfRange(Field.Name());
  LastValue = value;
  return value;
}

int64_t ReadAutoincValue(const TQVTFieldDef& Field, const uint8_t* Data) {
  // The result has 64 bits, so at most 8 bytes are read.
  int32_t size = std::clamp(Field.MemoryDataSize(), 1, 8);
  return ReadRecordInteger(Data, size, IsSignedIntegerDataType(Field.BaseFieldType()));
}

}  // namespace qvt
