// Values read from outside input: the stream form of a variant (stored in
// table metadata) and conversions and comparisons of arbitrary storage bytes.
// Every input must end in a value or an engine error, never in a crash, a
// read outside the input or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/exception.h"
#include "engine/types/value_compare.h"
#include "engine/types/value_convert.h"
#include "engine/types/variant.h"
#include "testing/vector_stream.h"

using namespace qvt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // 1. The stream form: what loads must save to the same bytes and reload.
  {
    testing::VectorStream in(std::vector<uint8_t>(Data, Data + Size));
    TQVTVariant v;
    try {
      v.LoadFromStream(&in);
      testing::VectorStream out;
      v.SaveToStream(&out);
      testing::VectorStream again(out.Bytes());
      TQVTVariant back;
      back.LoadFromStream(&again);
      if (back.DataType() != v.DataType() || back.IsNull() != v.IsNull()) __builtin_trap();
      for (int t = 0; t < kBaseFieldTypeCount; ++t) {
        TQVTVariant copy;
        copy.Assign(v, true);
        copy.SetDataType(static_cast<TQVTBaseFieldType>(t));
        try {
          (void)copy.Compare(v, true, t & 1, t & 2);
        } catch (const EQVTException&) {
        }
      }
    } catch (const EQVTException&) {
    }
  }
  // 2. Raw storage bytes: two types, then the two values' bytes.
  if (Size >= 3) {
    const auto left = static_cast<TQVTBaseFieldType>(Data[0] % kBaseFieldTypeCount);
    const auto right = static_cast<TQVTBaseFieldType>(Data[1] % kBaseFieldTypeCount);
    const size_t half = (Size - 2) / 2;
    std::vector<uint8_t> a(Data + 2, Data + 2 + half), b(Data + 2 + half, Data + Size);
    try {
      TQVTValueBuffer c = ConvertValue(a.data(), static_cast<int32_t>(a.size()), left, right);
      (void)c;
    } catch (const EQVTException&) {
    }
    try {
      (void)CompareValues(a.data(), b.data(), left, kQVTLocaleUserDefault, Data[0] & 0x80,
                          (Data[1] & 0x80) ? static_cast<int32_t>(Data[1] & 7) : -1, false, false,
                          right, static_cast<int32_t>(a.size()), static_cast<int32_t>(b.size()));
    } catch (const EQVTException&) {
    }
  }
  return 0;
}
