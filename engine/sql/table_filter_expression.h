// Dataset filters over the records of one table.
//
// TQVTFieldDefsCursor lets field references bind to a table's field
// definitions (by name, ASCII case ignored) and read them from an in-memory
// record buffer (record_layout.h). TQVTTableFilterExpression is a dataset
// filter over such records in the form the table objects search with
// (TQVTSearchExpression, engine/table/table_cursor.h): it is evaluated for
// every record it is given. It offers the table's search planner no index
// scan conditions; turning its conditions into index scans belongs to the
// expressions' index planner, which comes with the query planner, and until
// then a filtered search reads every record and keeps those that match.
#pragma once

#include <functional>
#include <string_view>

#include "engine/meta/field_def.h"
#include "engine/sql/expression.h"
#include "engine/table/table_cursor.h"

namespace qvt {

// Reads the whole value of CLOB field FieldNo of the record in RecordBuffer
// into Value (8-bit or wide text).
using TQVTClobReader =
    std::function<void(int32_t FieldNo, const uint8_t* RecordBuffer, TQVTVariant& Value)>;

class TQVTFieldDefsCursor final : public TQVTExprCursor {
 public:
  // FieldDefs (not owned) must outlive the cursor, with offsets computed.
  explicit TQVTFieldDefsCursor(const TQVTFieldDefs& FieldDefs, TQVTClobReader ClobReader = {})
      : FFieldDefs(FieldDefs), FClobReader(std::move(ClobReader)) {}
  bool FindField(std::string_view FieldName, TQVTExprFieldInfo& Info) const override;
  uint8_t* CurrentRecordBuffer() const override { return FBuffer; }
  void SetCurrentRecordBuffer(uint8_t* Buffer) override { FBuffer = Buffer; }
  // The record holds a reference to the stored value only; reading it goes
  // through the table's BLOB storage (the reader); without one raises 30510.
  void ReadClobField(const TQVTExprFieldInfo& Field, const uint8_t* RecordBuffer,
                     TQVTVariant& Value) override;

 private:
  const TQVTFieldDefs& FFieldDefs;
  TQVTClobReader FClobReader;
  uint8_t* FBuffer = nullptr;
};

class TQVTTableFilterExpression final : public TQVTSearchExpression {
 public:
  // Parses Filter as a dataset filter over FieldDefs; raises as
  // TQVTExpression::ParseForFilter does.
  // ClobReader reads CLOB fields the filter names (none: such a filter
  // raises 30510 when it meets a record).
  TQVTTableFilterExpression(const TQVTFieldDefs& FieldDefs, std::string_view Filter,
                            bool CaseInsensitive, bool PartialKey, TQVTClobReader ClobReader = {});

  void AssignCursorBuffer(const uint8_t* Buffer) override;
  bool GetResult() override { return FExpression.GetResult(); }
  bool IsEmpty() const override { return FExpression.IsEmpty(); }
  // No index scan conditions are offered (see above).
  void CreateIndexScanConditions(TQVTScanSearchConditionArray&, const TQVTIndexDefs&,
                                 int32_t) override {}
  bool ExtendMultiFieldIndexCondition(TQVTTableScanCondition&, const TQVTIndexDef&) override {
    return false;
  }
  // No node is ever handed out, so none is taken back.
  bool RemoveExtractedNode(TQVTExpressionNode*) override { return false; }
  void AddNode(TQVTExpressionNode*) override {}

  TQVTExpression& Expression() { return FExpression; }

 private:
  TQVTFieldDefsCursor FCursor;
  TQVTExpression FExpression;
};

}  // namespace qvt
