// The constraint manager of a table.
//
// Every table object owns one TQVTBaseConstraintManager. It holds the table's
// constraint definitions, links them to the field and index definitions by
// ObjectID, names the unnamed ones and checks a record against them before
// the record is stored. NOT NULL, CHECK (a minimum and/or maximum of one
// field), UNIQUE and PRIMARY KEY are enforced; the last two through the
// unique index that implements them. Foreign keys are not supported.
//
// Invariants: after LinkObjectIds every definition's links name existing
// fields and indexes; after FillConstraintAutoNames no two definitions share
// a name (by the name rule), and every name fits its 255 bytes.
//
// Null rules, kept as the engine has always had them: two null keys of a
// UNIQUE constraint are equal and count as duplicates; a PRIMARY KEY is
// refused as null only when every key column is null.
//
// Runs under the database object's lock, taken by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "engine/core/page_item_id.h"
#include "engine/meta/constraint_defs.h"
#include "engine/meta/index_def.h"

namespace qvt {

class TQVTStream;
class TQVTTableData;

// Appends the PRIMARY KEY constraint of a primary index or the UNIQUE
// constraint of a unique index to ConstraintDefs (nothing for another index)
// and answers it: named "C_PK" or "C_Unique" followed by "$" and the field
// name of each column (cut to 255 bytes), its index name the index's name and
// one column per index column.
TQVTConstraintDefUnique* ConvertIndexDefToConstraint(const TQVTIndexDef& IndexDef,
                                                     TQVTConstraintDefs& ConstraintDefs);

class TQVTBaseConstraintManager {
 public:
  // aTableData: the owning table (not owned; it outlives the manager).
  explicit TQVTBaseConstraintManager(TQVTTableData* aTableData);
  ~TQVTBaseConstraintManager();
  TQVTBaseConstraintManager(const TQVTBaseConstraintManager&) = delete;
  TQVTBaseConstraintManager& operator=(const TQVTBaseConstraintManager&) = delete;

  void LoadMetadata(TQVTStream* Stream);
  void SaveMetadata(TQVTStream* Stream) const;
  // Fills the ObjectID links of one definition: 30325 / 30326 for a missing
  // index, 30331 / 30332 / 30027 for a missing field, 30037 for another type.
  void LinkObjectId(TQVTConstraintDef& ConstraintDef);
  void LinkObjectIds();
  // Names every unnamed NOT NULL and CHECK definition "$C_NotNull$" or
  // "$C_Check$" + table + "$" + column, cut first so that a suffix of up to
  // five digits still fits 255 bytes; a name already taken gets a random
  // number from 0 to 65534 appended. An unnamed definition of another type
  // raises 30038.
  void FillConstraintAutoNames();
  // The constraint of a primary or unique index, with a new ObjectID, linked.
  void AddConstraintFromIndex(const TQVTIndexDef& IndexDef);
  // Deletes the first PRIMARY KEY or UNIQUE definition of that index.
  void DeleteConstraintForIndexID(int32_t IndexObjectID);
  // Checks NewRecordBuffer against every definition in order, stopping at the
  // first violation: raised when RaiseException, else answered false. UNIQUE
  // and PRIMARY KEY are checked only when CheckUniqueIndexes.
  bool CheckConstraints(int32_t SessionID, const uint8_t* NewRecordBuffer,
                        const uint8_t* OldRecordBuffer, bool ToInsert,
                        TQVTPageItemID CurrentRecordID, bool RaiseException,
                        bool CheckUniqueIndexes);
  // Renames the column FieldName (by the name rule) in every definition.
  void RenameField(std::string_view FieldName, std::string_view NewFieldName);

  TQVTConstraintDefs& ConstraintDefs() { return *FConstraintDefs; }
  const TQVTConstraintDefs& ConstraintDefs() const { return *FConstraintDefs; }
  TQVTTableData* TableData() const { return FTableData; }
  // The source of the auto-name suffixes (tests seed it).
  std::mt19937& Random() { return FRandom; }

 private:
  std::unique_ptr<TQVTConstraintDefs> FConstraintDefs;
  TQVTTableData* FTableData;
  std::mt19937 FRandom;
};

}  // namespace qvt
