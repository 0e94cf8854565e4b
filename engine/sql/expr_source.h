// What expressions read from the rest of the system.
//
// Expression trees are built and evaluated here; the rows they read and the
// queries they run belong to layers above (cursors, relational operators,
// the SELECT engine, table components). Those layers implement these narrow
// interfaces:
//   TQVTExprCursor         a cursor: its fields, its current record buffer,
//                          whole CLOB values
//   TQVTExprAO             the current row of a relational operator
//   TQVTSubqueryCommand    a parsed query expression that can be executed
//   TQVTSubqueryRunner     parses query expressions from the lexer
//   TQVTLastAutoincSource  the last auto-increment value of a table column
//   TQVTExprQueryContext   the query an expression belongs to (names and
//                          the services above)
// An expression never owns a cursor, an operator or a context; it owns the
// commands and sources it opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/types/field_types.h"

namespace qvt {

class TQVTLexer;
class TQVTVariant;

// A field of a cursor's records.
struct TQVTExprFieldInfo {
  int32_t FieldNo = -1;
  // Offset of the field's data in the in-memory record buffer, and its size
  // there (text: FieldSize + 1 characters).
  int32_t Offset = 0;
  int32_t DataSize = 0;
  TQVTAdvancedFieldType AdvancedFieldType = aftUnknown;
  TQVTBaseFieldType BaseFieldType = bftUnknown;
  int32_t FieldSize = 0;
  int32_t Precision = 0;
};

class TQVTExprCursor {
 public:
  virtual ~TQVTExprCursor() = default;
  // The field named FieldName (ASCII case ignored): the field definitions,
  // then the visible field definitions. False when there is none.
  virtual bool FindField(std::string_view FieldName, TQVTExprFieldInfo& Info) const = 0;
  // The record buffer field references read (null flags first, see
  // record_layout.h); null when the cursor has no current record.
  virtual uint8_t* CurrentRecordBuffer() const = 0;
  virtual void SetCurrentRecordBuffer(uint8_t* Buffer) = 0;
  // The whole value of a CLOB or wide CLOB field of RecordBuffer.
  virtual void ReadClobField(const TQVTExprFieldInfo& Field, const uint8_t* RecordBuffer,
                             TQVTVariant& Value) = 0;
};

class TQVTExprAO {
 public:
  virtual ~TQVTExprAO() = default;
  // The number of fields named FieldName (and of table TableName unless it
  // is empty), visible ones only when OnlyVisible; FieldNo receives the
  // first match.
  virtual int32_t FieldExists(std::string_view TableName, std::string_view FieldName,
                              bool OnlyVisible, int32_t& FieldNo) const = 0;
  virtual void GetFieldValue(int32_t FieldNo, TQVTVariant& Value) = 0;
  virtual TQVTAdvancedFieldType FieldType(int32_t FieldNo) const = 0;
  virtual int32_t FieldSize(int32_t FieldNo) const = 0;
  // Grouping operators alone evaluate aggregates.
  virtual bool IsGrouping() const { return false; }
};

class TQVTSubqueryCommand {
 public:
  virtual ~TQVTSubqueryCommand() = default;
  // Whether the query resolves all its names without an outer query.
  virtual bool CanBeAssignedWithoutOuterQuery() = 0;
  // Type and size of the first visible result field (the plan is built, not
  // executed).
  virtual TQVTAdvancedFieldType FirstFieldType() = 0;
  virtual int32_t FirstFieldSize() = 0;
  // Runs the query; outer references read OuterAO and OuterCursor.
  virtual void Execute(TQVTExprAO* OuterAO, TQVTExprCursor* OuterCursor) = 0;
  virtual int32_t FieldCount() = 0;
  virtual int64_t RecordCount() = 0;
  // REQUIRES: executed; 0 <= RowNo < RecordCount(), 0 <= FieldNo < FieldCount().
  virtual void GetFieldValue(int64_t RowNo, int32_t FieldNo, TQVTVariant& Value) = 0;
  // Whether the first field of some row equals Value (the dataset's locate).
  virtual bool LocateFirstField(const TQVTVariant& Value) = 0;
};

class TQVTExprQueryContext;

class TQVTSubqueryRunner {
 public:
  virtual ~TQVTSubqueryRunner() = default;
  // Parses the query expression at the lexer's current token and leaves the
  // lexer on the token after it. Raises on a malformed query.
  virtual std::unique_ptr<TQVTSubqueryCommand> ParseSubquery(TQVTLexer& Lexer,
                                                             TQVTExprQueryContext* Context) = 0;
};

class TQVTLastAutoincSource {
 public:
  virtual ~TQVTLastAutoincSource() = default;
  virtual int64_t LastAutoinc() = 0;
  virtual TQVTAdvancedFieldType ColumnType() const = 0;
};

class TQVTExprQueryContext {
 public:
  virtual ~TQVTExprQueryContext() = default;
  virtual std::string DatabaseName() const = 0;
  virtual std::string SessionName() const = 0;
  // Null when the context runs no sub-queries.
  virtual TQVTSubqueryRunner* SubqueryRunner() = 0;
  // Opens the table (in memory when InMemory) and checks the column (30337
  // "Field '%s' not found"); null when the context opens no tables.
  virtual std::unique_ptr<TQVTLastAutoincSource> OpenLastAutoinc(std::string_view DatabaseName,
                                                                 std::string_view SessionName,
                                                                 std::string_view TableName,
                                                                 bool InMemory,
                                                                 std::string_view ColumnName) = 0;
};

}  // namespace qvt
