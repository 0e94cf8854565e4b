// Index definitions: the key columns of an index and the table's list of
// indexes.
//
// An index definition names its key columns in key order, each ascending or
// descending, case-sensitive or not, with the number of bytes of the field's
// in-memory value that a short key keeps (MaxIndexedSize). Temporary indexes
// are private to one session, built on demand and never stored.
//
// Stored form of an index definition, after the base part:
//   1 byte  IndexType            10344 / 10349 (write / read)
//   1 byte  Unique               10345 / 10350
//   1 byte  Primary              10346 / 10351
//   4 bytes column count k       10347 / 10352
//   4 bytes RootPageNo           10348 / 10353
//   k columns, each:
//     1 byte  field name length n  10354 / 10358
//     n bytes field name           10355 / 10359
//     1 byte  Descending           10356 / 10360
//     1 byte  CaseInsensitive      10357 / 10361
//     4 bytes MaxIndexedSize       20169 / 20168
// Reading refuses an index type other than 0 and 1, a negative column count, a
// root page below -1 and a negative MaxIndexedSize, each with the item's read
// code. The list stores only the non-temporary definitions; loading marks
// every definition non-temporary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/meta/meta_object_defs.h"

namespace qvt {

class TQVTFieldDef;
class TQVTFieldDefs;

enum TQVTIndexType : uint8_t { itBTree = 0, itAnotherOne = 1 };

// One key column.
class TQVTIndexColumn {
 public:
  const std::string& FieldName() const { return FFieldName; }
  // A name longer than 255 bytes raises 10433.
  void SetFieldName(std::string_view Value);
  bool Descending() const { return FDescending; }
  void SetDescending(bool Value) { FDescending = Value; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool Value) { FCaseInsensitive = Value; }
  int32_t MaxIndexedSize() const { return FMaxIndexedSize; }
  // A negative size raises 20163.
  void SetMaxIndexedSize(int32_t Value);

  void LoadFromStream(TQVTStream* Stream);
  void SaveToStream(TQVTStream* Stream) const;

  bool operator==(const TQVTIndexColumn&) const = default;

 private:
  std::string FFieldName;
  bool FDescending = false;
  bool FCaseInsensitive = false;
  int32_t FMaxIndexedSize = 0;
};

// Refuses (20163) a MaxIndexedSize with which a short key would cut a value
// of Field other than by whole units of text or bytes: a cut (a size below the
// field's MemoryDataSize) is allowed only for text and bytes fields and keeps
// whole UTF-16 units of wide text. 0, the stored default, is accepted for
// every field: other fields are kept whole, and a text or bytes part keeps no
// value bytes (its records order it).
void CheckMaxIndexedSize(const TQVTIndexColumn& Column, const TQVTFieldDef& Field);

class TQVTIndexDef : public TQVTMetaObjectDef {
 public:
  void Assign(const TQVTMetaObjectDef& Source) override;
  void LoadFromStream(TQVTStream* Stream) override;
  void SaveToStream(TQVTStream* Stream) const override;
  const char* ClassName() const override { return "TQVTIndexDef"; }

  // Replaces the columns: one per name, descending when the entry of
  // AscDescList is exactly "DESC", case-insensitive when the entry of
  // CaseSensitivityList is exactly "NO_CASE", MaxIndexedSize 20. Lists of
  // another length than FieldNames raise 10278 (AscDescList) or 10279
  // (CaseSensitivityList) "Error - different list lengths. L1 = %d, L2 = %d".
  void AssignByNames(const std::vector<std::string>& FieldNames,
                     const std::vector<std::string>& AscDescList,
                     const std::vector<std::string>& CaseSensitivityList);

  // Applies CheckMaxIndexedSize to every column whose field FieldDefs holds.
  void CheckMaxIndexedSizes(const TQVTFieldDefs& FieldDefs) const;

  TQVTIndexType IndexType() const { return FIndexType; }
  void SetIndexType(TQVTIndexType Value) { FIndexType = Value; }
  int32_t ColumnCount() const { return static_cast<int32_t>(FIndexColumns.size()); }
  // Resizes the columns; new columns are default ones. A negative count
  // raises 10435.
  void SetColumnCount(int32_t Value);
  // Column Index; a position outside the columns raises 10435.
  TQVTIndexColumn& Column(int32_t Index);
  const TQVTIndexColumn& Column(int32_t Index) const;
  const std::vector<TQVTIndexColumn>& IndexColumns() const { return FIndexColumns; }
  bool Unique() const { return FUnique; }
  void SetUnique(bool Value) { FUnique = Value; }
  bool Primary() const { return FPrimary; }
  void SetPrimary(bool Value) { FPrimary = Value; }
  int32_t RootPageNo() const { return FRootPageNo; }
  void SetRootPageNo(int32_t Value) { FRootPageNo = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  int32_t SessionID() const { return FSessionID; }
  void SetSessionID(int32_t Value) { FSessionID = Value; }
  int32_t TableState() const { return FTableState; }
  void SetTableState(int32_t Value) { FTableState = Value; }
  bool NeedRebuild() const { return FNeedRebuild; }
  void SetNeedRebuild(bool Value) { FNeedRebuild = Value; }

 private:
  TQVTIndexType FIndexType = itBTree;
  std::vector<TQVTIndexColumn> FIndexColumns;
  bool FUnique = false;
  bool FPrimary = false;
  int32_t FRootPageNo = -1;
  bool FTemporary = false;
  int32_t FSessionID = -1;
  int32_t FTableState = 0;
  bool FNeedRebuild = false;
};

class TQVTIndexDefs : public TQVTTypedDefs<TQVTIndexDef> {
 public:
  // Writes the count of non-temporary definitions and those definitions.
  void SaveToStream(TQVTStream* Stream) const override;
  const char* ClassName() const override { return "TQVTIndexDefs"; }

  // slot 10: definition Index.
  virtual TQVTIndexDef* GetItem(int32_t Index) const { return Items(Index); }
  // slot 11: frees definition Index and puts Def in its place.
  virtual void SetItem(int32_t Index, std::unique_ptr<TQVTIndexDef> Def);

  TQVTIndexDef* GetIndexDefByName(std::string_view Name) const {
    return static_cast<TQVTIndexDef*>(GetDefByName(Name));
  }

  // The ObjectID of the first index whose leading columns serve the request,
  // or -1. FieldNames, AscDescList and CaseSensitivityList give one entry per
  // requested column:
  //   - the column's field name equals the name, ignoring case;
  //   - "ASC" requires an ascending, "DESC" a descending column;
  //   - "CASE" requires a case-sensitive column when the field (looked up in
  //     FieldDefs) is stored as text; "NO_CASE" always requires a
  //     case-insensitive column; other entries require nothing.
  // An index with more columns matches by prefix, one with fewer never;
  // another session's temporary index is skipped. A null list raises 10389,
  // 10390 or 10391 "Nil pointer occured"; lists of another length than
  // FieldNames raise 10276 (AscDescList) or 10277 (CaseSensitivityList).
  int32_t FindIndex(const std::vector<std::string>* FieldNames,
                    const std::vector<std::string>* AscDescList,
                    const std::vector<std::string>* CaseSensitivityList, int32_t SessionID,
                    const TQVTFieldDefs& FieldDefs) const;
  bool IsIndexExists(const std::vector<std::string>* FieldNames,
                     const std::vector<std::string>* AscDescList,
                     const std::vector<std::string>* CaseSensitivityList, int32_t SessionID,
                     const TQVTFieldDefs& FieldDefs) const {
    return FindIndex(FieldNames, AscDescList, CaseSensitivityList, SessionID, FieldDefs) != -1;
  }
};

}  // namespace qvt
