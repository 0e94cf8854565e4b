// Constraint definitions: NOT NULL, CHECK (a value range), UNIQUE and PRIMARY
// KEY, and the table's list of them.
//
// Not-null and check constraints name one column; unique and primary-key
// constraints name their columns and the index that enforces them. Columns
// and indexes are linked by ObjectID once the table object has given the
// definitions their identifiers.
//
// Stored form. Each item of the list starts with its constraint type byte
// (10219 / 10220), then the definition's base part, then:
//
// not-null and check (codes not-null write/read, check write/read):
//   4 bytes TableSchemaObjectID                       10240/10249  10227/10230
//   4 bytes TableObjectID                             10241/10250  10228/10231
//   4 bytes ColumnObjectID                            10242/10251  10229/10232
//   1 byte  n = schema name length + 1                10243/10252  10221/10233
//   n bytes schema name as a short string             10244/10253  10222/10234
//   1 byte  n = table name length + 1                 10245/10254  10223/10235
//   n bytes table name as a short string              10246/10255  10224/10236
//   1 byte  n = column name length + 1                10247/10256  10225/10237
//   n bytes column name as a short string             10248/10257  10226/10238
//   check only: MinValue, then MaxValue, in the variant's stream form
//
// unique and primary key (32-bit length prefixes):
//   4 bytes TableSchemaObjectID                       30313 / 30303
//   4 bytes TableObjectID                             30314 / 30304
//   4 bytes IndexObjectID                             30318 / 30317
//   4 bytes n = schema name length + 1                30315 / 30305
//   n bytes schema name as a short string             30316 / 30306
//   4 bytes n = table name length + 1                 30317 / 30307
//   n bytes table name as a short string              30318 / 30308
//   4 bytes n = index name length + 1                 30323 / 30321
//   n bytes index name as a short string              30324 / 30322
//   4 bytes column count k                            30319 / 30309
//   k columns, each:
//     4 bytes ColumnObjectID                          30320 / 30310
//     4 bytes n = name length + 1                     30321 / 30311
//     n bytes name as a short string                  30322 / 30312
// Several codes serve two items; the messages tell them apart. A stored type
// without a class raises 30316 "Unknown Constraint Type: '<type>'".
//
// Names of not-null and check constraints' table, schema and column hold at
// most 254 bytes (their one-byte prefix counts the length byte too); the
// other names at most 255. Longer names are refused when set (10433).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/meta/meta_object_defs.h"
#include "engine/types/variant.h"

namespace qvt {

enum TQVTConstraintType : uint8_t { ctPK = 0, ctFK = 1, ctUnique = 2, ctNotNull = 3, ctCheck = 4 };

class TQVTConstraintDef : public TQVTMetaObjectDef {
 public:
  TQVTConstraintType ConstraintType() const { return FConstraintType; }
  const char* ClassName() const override { return "TQVTConstraintDef"; }

 protected:
  explicit TQVTConstraintDef(TQVTConstraintType ConstraintType) : FConstraintType(ConstraintType) {}

  // Fixed by the class; Assign leaves it alone.
  const TQVTConstraintType FConstraintType;
};

// The part shared by every kind of constraint built: the table it belongs to.
// Its names are refused when set (10433) if they are longer than the kind's
// stored form can hold (MaxNameLength bytes).
class TQVTTableConstraintDef : public TQVTConstraintDef {
 public:
  const std::string& TableSchemaName() const { return FTableSchemaName; }
  void SetTableSchemaName(std::string_view Value);
  int32_t TableSchemaObjectID() const { return FTableSchemaObjectID; }
  void SetTableSchemaObjectID(int32_t Value) { FTableSchemaObjectID = Value; }
  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string_view Value);
  int32_t TableObjectID() const { return FTableObjectID; }
  void SetTableObjectID(int32_t Value) { FTableObjectID = Value; }

 protected:
  TQVTTableConstraintDef(TQVTConstraintType ConstraintType, int32_t MaxNameLength)
      : TQVTConstraintDef(ConstraintType), FMaxNameLength(MaxNameLength) {}
  // Copies the table part of Source (of the same kind).
  void AssignTable(const TQVTTableConstraintDef& Source);

  const int32_t FMaxNameLength;
  std::string FTableSchemaName;
  int32_t FTableSchemaObjectID = -1;
  std::string FTableName;
  int32_t FTableObjectID = -1;
};

// The part shared by not-null and check constraints: one column of one table.
// Its names hold at most 254 bytes.
class TQVTColumnConstraintDef : public TQVTTableConstraintDef {
 public:
  void Assign(const TQVTMetaObjectDef& Source) override;
  void LoadFromStream(TQVTStream* Stream) override;
  void SaveToStream(TQVTStream* Stream) const override;

  // Column and table name, and the definition's SchemaName (not the stored
  // TableSchemaName). A column or table name longer than 254 bytes raises
  // 10433 and changes nothing.
  void SetNames(std::string_view ColumnName, std::string_view TableName,
                std::string_view SchemaName);

  const std::string& ColumnName() const { return FColumnName; }
  void SetColumnName(std::string_view Value);
  int32_t ColumnObjectID() const { return FColumnObjectID; }
  void SetColumnObjectID(int32_t Value) { FColumnObjectID = Value; }

  // The write and read codes of the nine items, in stored order.
  struct TItemCodes {
    int32_t Save[9];
    int32_t Load[9];
  };

 protected:
  TQVTColumnConstraintDef(TQVTConstraintType ConstraintType, const TItemCodes& Codes);

 private:
  const TItemCodes& FCodes;
  std::string FColumnName;
  int32_t FColumnObjectID = -1;
};

class TQVTConstraintDefNotNull : public TQVTColumnConstraintDef {
 public:
  TQVTConstraintDefNotNull();
  const char* ClassName() const override { return "TQVTConstraintDefNotNull"; }
};

class TQVTConstraintDefCheck : public TQVTColumnConstraintDef {
 public:
  TQVTConstraintDefCheck();
  void Assign(const TQVTMetaObjectDef& Source) override;
  void LoadFromStream(TQVTStream* Stream) override;
  void SaveToStream(TQVTStream* Stream) const override;
  const char* ClassName() const override { return "TQVTConstraintDefCheck"; }

  // The allowed range; null bounds do not limit.
  TQVTVariant& MinValue() { return FMinValue; }
  const TQVTVariant& MinValue() const { return FMinValue; }
  TQVTVariant& MaxValue() { return FMaxValue; }
  const TQVTVariant& MaxValue() const { return FMaxValue; }

 private:
  TQVTVariant FMinValue;
  TQVTVariant FMaxValue;
};

// One column of a unique or primary-key constraint.
struct TQVTConstraintColumn {
  std::string ColumnName;  // at most 255 bytes
  int32_t ColumnObjectID = -1;

  bool operator==(const TQVTConstraintColumn&) const = default;
};

// Names of unique and primary-key constraints hold at most 255 bytes.
class TQVTConstraintDefUnique : public TQVTTableConstraintDef {
 public:
  TQVTConstraintDefUnique() : TQVTConstraintDefUnique(ctUnique) {}
  void Assign(const TQVTMetaObjectDef& Source) override;
  void LoadFromStream(TQVTStream* Stream) override;
  void SaveToStream(TQVTStream* Stream) const override;
  const char* ClassName() const override { return "TQVTConstraintDefUnique"; }

  const std::string& IndexName() const { return FIndexName; }
  void SetIndexName(std::string_view Value);
  int32_t IndexObjectID() const { return FIndexObjectID; }
  void SetIndexObjectID(int32_t Value) { FIndexObjectID = Value; }

  const std::vector<TQVTConstraintColumn>& Columns() const { return FColumns; }
  int32_t ColumnCount() const { return static_cast<int32_t>(FColumns.size()); }
  // Resizes the columns; a negative count raises 10435.
  void SetColumnCount(int32_t Value);
  // Appends a column; a name longer than 255 bytes raises 10433.
  void AddColumn(std::string_view ColumnName, int32_t ColumnObjectID);
  // Replaces column Index (10435 outside the columns, 10433 for a long name).
  void SetColumn(int32_t Index, std::string_view ColumnName, int32_t ColumnObjectID);
  void SetColumnObjectID(int32_t Index, int32_t ColumnObjectID);

 protected:
  explicit TQVTConstraintDefUnique(TQVTConstraintType ConstraintType);

 private:
  std::string FIndexName;
  int32_t FIndexObjectID = -1;
  std::vector<TQVTConstraintColumn> FColumns;
};

class TQVTConstraintDefPrimary : public TQVTConstraintDefUnique {
 public:
  TQVTConstraintDefPrimary() : TQVTConstraintDefUnique(ctPK) {}
  const char* ClassName() const override { return "TQVTConstraintDefPrimary"; }
};

class TQVTConstraintDefs : public TQVTMetaObjectDefs {
 public:
  const char* ClassName() const override { return "TQVTConstraintDefs"; }

  // Clears the list, then copies every definition of Source into a new one of
  // its kind; a type other than ctPK, ctUnique, ctNotNull and ctCheck raises
  // 30035 "Not implemented yet". Names are not required to differ.
  void Assign(const TQVTMetaObjectDefs& Source) override;

  TQVTConstraintDef* Items(int32_t Index) const {
    return static_cast<TQVTConstraintDef*>(Def(Index));
  }
  TQVTConstraintDef* operator[](int32_t Index) const { return Items(Index); }

  // Create, append and return a definition of that kind.
  TQVTConstraintDefNotNull* AddNotNull() { return AddDef<TQVTConstraintDefNotNull>(); }
  TQVTConstraintDefCheck* AddCheck() { return AddDef<TQVTConstraintDefCheck>(); }
  TQVTConstraintDefPrimary* AddPK() { return AddDef<TQVTConstraintDefPrimary>(); }
  TQVTConstraintDefUnique* AddUnique() { return AddDef<TQVTConstraintDefUnique>(); }

 protected:
  void LoadItem(TQVTStream* Stream) override;
  void SaveItem(TQVTStream* Stream, const TQVTMetaObjectDef& Def) const override;

 private:
  template <typename T>
  T* AddDef() {
    auto def = std::make_unique<T>();
    T* result = def.get();
    InternalAdd(std::move(def));
    return result;
  }
};

}  // namespace qvt
