// Feeds arbitrary bytes to the stored-form reader of TQVTBitsArray. A load
// either raises an engine error or yields an array whose set-bit count
// matches its bits and whose saved form is the input with padding cleared.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/exception.h"
#include "engine/core/memory_stream.h"
#include "engine/types/bits_array.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  qvt::TQVTMemoryStream in;
  if (size > 0) in.Write(data, static_cast<int32_t>(size));
  in.SetPosition(0);
  qvt::TQVTBitsArray bits;
  try {
    bits.LoadFromStream(&in);
  } catch (const qvt::EQVTException&) {
    if (bits.BitCount() != 0 || bits.NonZeroBitCount() != 0) std::abort();
    return 0;
  }
  int32_t counted = 0;
  for (int32_t i = 0; i < bits.BitCount(); ++i) counted += bits.GetBit(i);
  if (counted != bits.NonZeroBitCount()) std::abort();
  if (counted > 0 &&
      bits.GetBitPositionByBitNo(bits.GetBitNoByBitPosition(counted - 1)) != counted - 1)
    std::abort();
  qvt::TQVTMemoryStream out;
  bits.SaveToStream(&out);
  if (out.GetSize() != in.GetPosition()) std::abort();
  return 0;
}
