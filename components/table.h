// TQVTTable: the dataset component of one stored table.
//
// On top of the dataset base it names the table and opens its cursor, orders
// it by an index (IndexName, or IndexFieldNames: the index whose fields are
// those names), searches by key, restricts to ranges, follows a master
// dataset, and runs the definition operations of the table (create, delete,
// empty, rename, fields and indexes).
//
// Key entry: SetKey / EditKey put the dataset into dsSetKey on the lookup
// key buffer (SetRangeStart / SetRangeEnd / EditRangeStart / EditRangeEnd on
// the range buffers); field values then go into that key buffer (index
// fields only); Post keeps the key, Cancel restores it as it was. GotoKey,
// GotoNearest, ApplyRange use what was entered. FindKey, FindNearest and
// SetRange do all of it from a list of values.
//
// Each key buffer has beside it a trailer: whether it was modified, whether
// the key is exclusive, and how many index fields it gives (0: all).
//
// Master-detail: with MasterSource and MasterFields set, the table shows the
// records whose leading index fields equal the master's fields, re-ranged
// whenever the master moves; a new record takes the master's values.
//
// Definition operations hold the database and work through a cursor of
// their own, opened for writing and exclusively (AddIndex and the index
// deletions use the open cursor when there is one); inside a transaction
// they are refused.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/dataset.h"
#include "platform/data/data_source.h"

namespace qvt {

class TQVTTable : public TQVTDataSet {
 public:
  TQVTTable();
  ~TQVTTable() override;

  // --- the table ---
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool Temporary() const { return FTemporary; }
  // True puts the table in the temporary database ("TEMP").
  void SetTemporary(bool Value);
  bool DisableTempFiles = false;
  bool IsRepairing = false;
  // Whether the table exists (false on any failure).
  bool Exists();

  // --- index order ---
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  void SetIndexName(const std::string& Value);
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  void SetIndexFieldNames(const std::string& Value);
  // The lists hold per field "ASC" or "DESC", and "CASE" or "NO_CASE", as
  // the cursor takes them; an empty list means ascending, case-sensitive.
  std::string FindOrCreateIndex(const std::vector<std::string>& FieldNamesList,
                                const std::vector<std::string>& AscDescList = {},
                                const std::vector<std::string>& CaseSensitivityList = {});
  bool IndexExists(const std::vector<std::string>& FieldNamesList,
                   const std::vector<std::string>& AscDescList = {},
                   const std::vector<std::string>& CaseSensitivityList = {});
  // Takes DataSet's index and distinct restriction (both tables of one
  // table object's index set), clearing the record bitmap.
  void ApplyDistinct(TQVTTable& DataSet);
  // The cursor's distinct view; IndexName follows the index it uses.
  void ApplyDistinct(const std::vector<std::string>& FieldNamesList,
                     const std::vector<std::string>& AscDescList = {},
                     const std::vector<std::string>& CaseSensitivityList = {});

  // --- key search ---
  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const TKeyValues& KeyValues);
  void FindNearest(const TKeyValues& KeyValues);
  // Only in key entry ("Dataset not in edit or insert mode" otherwise).
  bool KeyExclusive() const;
  void SetKeyExclusive(bool Value);
  int32_t KeyFieldCount() const;
  void SetKeyFieldCount(int32_t Value);

  // --- ranges ---
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const TKeyValues& StartValues, const TKeyValues& EndValues);

  // --- master-detail ---
  TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
  void SetMasterSource(TDataSource* Value);
  const std::string& MasterFields() const { return FMasterLink.FieldNames(); }
  void SetMasterFields(const std::string& Value) { FMasterLink.SetFieldNames(Value); }
  TDataSource* GetDataSource() const override { return FMasterLink.DataSource(); }

  // --- definition operations ---
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& NewTableName);
  void RenameField(const std::string& FieldName, const std::string& NewFieldName);
  void AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                const std::string& DescFields = "", const std::string& CaseInsFields = "");
  void DeleteIndex(const std::string& Name);
  void DeleteAllIndexes();

  bool IsRecordLocked();
  int64_t LastAutoincValue(int32_t FieldIndex);
  int64_t LastAutoincValue(const std::string& FieldName);

  void Post() override;
  void Cancel() override;
  void SetActive(bool Value) override;
  // With the table closed, the definitions come from a cursor opened for
  // this alone.
  void InitFieldDefs() override;
  // With the table closed, the index definitions come from a cursor opened
  // for this alone.
  void UpdateIndexDefs() override;

 protected:
  std::unique_ptr<TQVTCursor> CreateHandle() override;
  void AfterOpenCursor() override;
  void DoOnNewRecord() override;

 private:
  struct TKeyTrailer {
    bool Modified = false;
    bool Exclusive = false;
    int32_t FieldCount = 0;
  };

  // Key entry on buffer Index, cleared first when Clear.
  void BeginKeyEdit(TQVTKeyIndex Index, bool Clear);
  // Leaves key entry: Commit keeps the key, else it is restored.
  void LeaveKeyEdit(bool Commit);
  TKeyTrailer& EditedTrailer();
  const TKeyTrailer& EditedTrailer() const;
  // Key buffer Index from Values (in temporary key entry).
  void SetKeyFields(TQVTKeyIndex Index, const TKeyValues& Values);
  int32_t FieldCountOf(const TKeyTrailer& Trailer) const;
  // Moves to the found record under a shared table lock (without it when it
  // cannot be had).
  void ResyncUnderSharedLock(bool First);
  bool SetCursorRange();
  // The index name IndexFieldNames stands for in Cursor, or IndexName.
  std::string ResolveIndex(TQVTCursor& Cursor);
  // The open cursor (edits ended), else a new one of its own in Own.
  TQVTCursor& IndexCursor(std::unique_ptr<TQVTCursor>& Own);
  void SwitchIndex(const std::string& Value, bool FieldsIndex);
  void MasterChanged();
  void MasterDisabled();
  void SetMasterRange();
  // A cursor of its own for a definition operation: writable, exclusive.
  std::unique_ptr<TQVTCursor> DefinitionCursor(bool Open);
  // Runs Action with a read-only cursor of its own as the dataset's cursor.
  template <typename F>
  void WithInfoCursor(F&& Action);
  void CheckNotInTransaction(int32_t Code, const char* Operation);
  void CheckTableName() const;
  // Engine definitions for CreateTable from the platform or user-level ones.
  void BuildEngineDefs(TQVTFieldDefs& Fields, TQVTIndexDefs& Indexes,
                       TQVTConstraintDefs& Constraints);
  void ValidateAdvFieldDefs() const;

  std::string FTableName;
  bool FExclusive = false;
  bool FTemporary = false;
  std::string FIndexName;
  bool FFieldsIndex = false;
  TMasterDataLink FMasterLink;
  std::array<TKeyTrailer, kQVTKeyBufferCount> FTrailers{};
  TQVTKeyIndex FEditedKey = kiLookup;
  // The master range waits for the open to finish.
  bool FMasterRangePending = false;
};

}  // namespace qvt
