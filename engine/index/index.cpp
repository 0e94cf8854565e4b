/*
 * Implements the shared base of an index: creating or opening one stores a private copy of the
 * given definition.
 */
#include "engine/index/index.h"

namespace qvt {

TQVTIndex::TQVTIndex(TQVTBaseIndexManager* IndexManager) : FIndexManager(IndexManager) {}

TQVTIndex::~TQVTIndex() = default;

void TQVTIndex::CreateIndex(TQVTIndexCursor* Cursor, TQVTIndexDef& aIndexDef) {
  // Passing the held copy itself is a no-op, so it is never replaced from itself.
  if (FIndexDef.get() == &aIndexDef) return;
  auto copy = std::make_unique<TQVTIndexDef>();
  copy->Assign(aIndexDef);
  FIndexDef = std::move(copy);
}

void TQVTIndex::OpenIndex(const TQVTIndexDef& aIndexDef) {
  if (FIndexDef.get() == &aIndexDef) return;
  auto copy = std::make_unique<TQVTIndexDef>();
  copy->Assign(aIndexDef);
  FIndexDef = std::move(copy);
}

}  // namespace qvt
