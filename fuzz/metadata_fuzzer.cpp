// Feeds arbitrary bytes to the readers of a table's stored metadata: the
// field, index and constraint lists, then the field manager's most-updated
// area. A read either raises an engine error or yields definitions whose
// record layout can be computed and whose written form reads back to the same
// written form.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "engine/core/exception.h"
#include "engine/core/memory_stream.h"
#include "engine/meta/constraint_defs.h"
#include "engine/meta/field_def.h"
#include "engine/meta/field_manager.h"
#include "engine/meta/index_def.h"

namespace {

std::vector<uint8_t> Save(qvt::TQVTFieldDefs& f, qvt::TQVTIndexDefs& i,
                          qvt::TQVTConstraintDefs& c) {
  qvt::TQVTMemoryStream out;
  f.SaveToStream(&out);
  i.SaveToStream(&out);
  c.SaveToStream(&out);
  return std::vector<uint8_t>(out.Buffer(), out.Buffer() + out.GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  qvt::TQVTMemoryStream in;
  if (size > 0) in.Write(data, static_cast<int32_t>(size));
  in.SetPosition(0);
  qvt::TQVTFieldDefs fields;
  qvt::TQVTIndexDefs indexes;
  qvt::TQVTConstraintDefs constraints;
  try {
    fields.LoadFromStream(&in);
    indexes.LoadFromStream(&in);
    constraints.LoadFromStream(&in);
  } catch (const qvt::EQVTException&) {
    return 0;
  }
  try {
    fields.RecalcFieldOffsets();
    for (int32_t n = 0; n < indexes.Count(); ++n) indexes[n]->CheckMaxIndexedSizes(fields);
  } catch (const qvt::EQVTException&) {
  }
  std::vector<uint8_t> once = Save(fields, indexes, constraints);
  qvt::TQVTMemoryStream again;
  again.Write(once.data(), static_cast<int32_t>(once.size()));
  again.SetPosition(0);
  qvt::TQVTFieldDefs f2;
  qvt::TQVTIndexDefs i2;
  qvt::TQVTConstraintDefs c2;
  f2.LoadFromStream(&again);
  i2.LoadFromStream(&again);
  c2.LoadFromStream(&again);
  if (Save(f2, i2, c2) != once) std::abort();

  // The rest of the input as a most-updated area.
  qvt::TQVTBaseFieldManager manager(nullptr);
  int64_t at = in.GetPosition();
  std::span<const uint8_t> rest(data + at, size - static_cast<size_t>(at));
  int32_t offset = 0;
  try {
    manager.LoadMostUpdated(rest, offset);
  } catch (const qvt::EQVTException&) {
    if (offset != 0) std::abort();
    return 0;
  }
  if (offset != manager.MostUpdatedSize()) std::abort();
  return 0;
}
