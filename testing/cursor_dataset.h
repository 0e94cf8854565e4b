// A dataset over one table of its database, for tests and benchmarks of the
// dataset base: its cursor opens TableName in the order of IndexName.
#pragma once

#include <memory>
#include <string>

#include "components/database.h"
#include "components/dataset.h"

namespace qvt::testing {

class TQVTCursorDataSet : public TQVTDataSet {
 public:
  std::string TableName;
  std::string IndexName;

  using TQVTDataSet::ApplyCursorRange;
  using TQVTDataSet::CreateBlobStream;
  using TQVTDataSet::EditKeyBuffer;
  using TQVTDataSet::EndKeyEdit;
  using TQVTDataSet::GotoKeyBuffer;
  using TQVTDataSet::GotoNearestKeyBuffer;
  using TQVTDataSet::KeyBuffer;
  using TQVTDataSet::ResetCursorRange;

 protected:
  std::unique_ptr<TQVTCursor> CreateHandle() override {
    auto cursor = std::make_unique<TQVTCursor>(Database()->Handle());
    cursor->SetTableName(TableName);
    cursor->SetReadOnly(ReadOnly());
    cursor->OpenTable();
    if (!IndexName.empty()) cursor->SetIndexName(IndexName);
    return cursor;
  }
};

}  // namespace qvt::testing
