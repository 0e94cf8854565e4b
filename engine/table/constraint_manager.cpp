/*
 * Turns constraint definitions that refer to fields and indexes by name into checks on record
 * buffers. LinkObjectId resolves the names to object IDs, and CheckConstraints finds fields and
 * indexes through those IDs, so linking has to come before checking. Adding from an index,
 * deleting, renaming and automatic naming all edit the same FConstraintDefs list that the checks
 * walk in order. Whether a key is a duplicate is decided by the table, which is asked with the
 * linked index ID.
 */
#include "engine/table/constraint_manager.h"

#include <string>

#include "engine/core/exception.h"
#include "engine/meta/field_manager.h"
#include "engine/meta/record_layout.h"
#include "engine/table/table_data.h"
#include "engine/table/table_errors.h"
#include "engine/types/value_compare.h"
#include "platform/text/name_compare.h"
#include "platform/text/utf.h"

namespace qvt {
namespace {

constexpr size_t kMaxNameLength = 255;
// Room kept for the decimal suffix of an automatic name (0 to 65534).
constexpr size_t kAutoNameSuffixLength = 5;

std::string CutName(std::string_view Name, size_t MaxBytes) {
  return std::string(Name.substr(0, Utf8PrefixLength(Name, MaxBytes)));
}

const TQVTFieldDefs& FieldDefsOf(const TQVTTableData* Table) {
  return Table->FieldManager()->FieldDefs();
}

}  // namespace

TQVTConstraintDefUnique* ConvertIndexDefToConstraint(const TQVTIndexDef& IndexDef,
                                                     TQVTConstraintDefs& ConstraintDefs) {
  TQVTConstraintDefUnique* def = nullptr;
  std::string name;
  // Primary is tested first, so an index that is both primary and unique yields one PRIMARY KEY
  // definition and no additional UNIQUE one.
  if (IndexDef.Primary()) {
    def = ConstraintDefs.AddPK();
    name = "C_PK";
  } else if (IndexDef.Unique()) {
    def = ConstraintDefs.AddUnique();
    name = "C_Unique";
  } else {
    return nullptr;
  }
  // A primary index on Id and Name gives "C_PK$Id$Name".
  for (const TQVTIndexColumn& column : IndexDef.IndexColumns()) name += "$" + column.FieldName();
  def->SetName(CutName(name, kMaxNameLength));
  def->SetIndexName(IndexDef.Name());
  // The columns go in by name in index order; -1 holds the place of the field's object ID until
  // LinkObjectId fills it in.
  for (const TQVTIndexColumn& column : IndexDef.IndexColumns())
    def->AddColumn(column.FieldName(), -1);
  return def;
}

// The generator is seeded from the random device, so automatic suffixes differ between runs unless
// a caller reseeds it through Random().
TQVTBaseConstraintManager::TQVTBaseConstraintManager(TQVTTableData* aTableData)
    : FConstraintDefs(std::make_unique<TQVTConstraintDefs>()),
      FTableData(aTableData),
      FRandom(std::random_device{}()) {}

TQVTBaseConstraintManager::~TQVTBaseConstraintManager() = default;

void TQVTBaseConstraintManager::LoadMetadata(TQVTStream* Stream) {
  FConstraintDefs->LoadFromStream(Stream);
}

void TQVTBaseConstraintManager::SaveMetadata(TQVTStream* Stream) const {
  FConstraintDefs->SaveToStream(Stream);
}

void TQVTBaseConstraintManager::LinkObjectId(TQVTConstraintDef& ConstraintDef) {
  const TQVTFieldDefs& fields = FieldDefsOf(FTableData);
  switch (ConstraintDef.ConstraintType()) {
    case ctPK:
    case ctUnique: {
      // The two kinds are linked alike; this flag only selects which error code is raised.
      const bool primary = ConstraintDef.ConstraintType() == ctPK;
      auto& def = static_cast<TQVTConstraintDefUnique&>(ConstraintDef);
      // A table that has no index manager is treated the same as one whose index is missing: both
      // raise below.
      const TQVTIndexDef* index =
          FTableData->IndexManager()
              ? FTableData->IndexManager()->IndexDefs().GetIndexDefByName(def.IndexName())
              : nullptr;
      if (index == nullptr)
        QVTRaise(primary ? kErrLinkPrimaryIndexMissing : kErrLinkUniqueIndexMissing,
                 kMsgTableIndexNameNotFound, def.IndexName());
      // Links are written as they are found. If a later column is missing, the exception leaves
      // the index and the earlier columns linked, so a caller must not go on using the definition
      // as if it were complete.
      def.SetIndexObjectID(index->ObjectID());
      for (int32_t i = 0; i < def.ColumnCount(); ++i) {
        const TQVTFieldDef* field = fields.GetFieldDefByName(def.Columns()[i].ColumnName);
        if (field == nullptr)
          QVTRaise(primary ? kErrLinkPrimaryFieldMissing : kErrLinkUniqueFieldMissing,
                   kMsgTableFieldNameNotFound, def.Columns()[i].ColumnName);
        def.SetColumnObjectID(i, field->ObjectID());
      }
      break;
    }
    case ctNotNull:
    case ctCheck: {
      // NOT NULL and CHECK definitions share this base class, which holds their single column, so
      // one cast serves both.
      auto& def = static_cast<TQVTColumnConstraintDef&>(ConstraintDef);
      const TQVTFieldDef* field = fields.GetFieldDefByName(def.ColumnName());
      if (field == nullptr)
        QVTRaise(kErrLinkColumnFieldMissing, kMsgTableFieldNameNotFound, def.ColumnName());
      def.SetColumnObjectID(field->ObjectID());
      break;
    }
    default:
      QVTRaise(kErrLinkConstraintType, kMsgTableNotImplemented);
  }
}

void TQVTBaseConstraintManager::LinkObjectIds() {
  for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) LinkObjectId(*FConstraintDefs->Items(i));
}

void TQVTBaseConstraintManager::FillConstraintAutoNames() {
  for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
    TQVTConstraintDef* def = FConstraintDefs->Items(i);
    // Existing names are left alone, so a repeated call affects only definitions added without a
    // name since then.
    if (!def->Name().empty()) continue;
    std::string base;
    switch (def->ConstraintType()) {
      case ctNotNull:
        base = "$C_NotNull$";
        break;
      case ctCheck:
        base = "$C_Check$";
        break;
      // Raising here also protects the cast below, which is valid only for NOT NULL and CHECK
      // definitions.
      default:
        QVTRaise(kErrAutoNameConstraintType, kMsgTableNotImplemented);
    }
    const auto& column = static_cast<const TQVTColumnConstraintDef&>(*def);
    base += FTableData->TableName() + "$" + column.ColumnName();
    // Cut before the name is made unique, so that a suffix is never cut away.
    base = CutName(base, kMaxNameLength - kAutoNameSuffixLength);
    std::string name = base;
    std::uniform_int_distribution<int> suffix(0, 65534);
    int tries = 0;
    // The definition being named is still nameless, so a hit is another definition. If
    // "$C_Check$Orders$Qty" is taken, the next candidate might be "$C_Check$Orders$Qty417". Each
    // number is appended to base, not to the previous candidate, so suffixes do not pile up.
    while (FConstraintDefs->GetDefByName(name) != nullptr) {
      // Up to 262140 draws are made over 65535 possible numbers, so the ordered search below is
      // reached only when nearly all of them are taken.
      if (++tries <= 4 * 65535) {
        name = base + std::to_string(suffix(FRandom));
        continue;
      }
      // Random draws keep missing: take the first free number instead.
      for (int n = 0; n <= 65534; ++n) {
        name = base + std::to_string(n);
        if (FConstraintDefs->GetDefByName(name) == nullptr) break;
      }
      break;
    }
    // The name is stored before the next definition is handled, so a second check on the same
    // column finds it taken and gets a suffix.
    def->SetName(name);
  }
}

void TQVTBaseConstraintManager::AddConstraintFromIndex(const TQVTIndexDef& IndexDef) {
  TQVTConstraintDefUnique* def = ConvertIndexDefToConstraint(IndexDef, *FConstraintDefs);
  if (def == nullptr) return;
  // The definition is already in the list at this point. LinkObjectId raises when the table's
  // index manager does not know the index, so the index definition has to be registered there
  // before this method is called.
  try {
    def->SetTableName(FTableData->TableName());
    def->SetObjectID(FTableData->GetNewObjectId());
    LinkObjectId(*def);
  } catch (...) {
    // The new definition was appended last and nothing has been added since, so the last position
    // is the one to undo. The list then holds what it held before the call, and the caller still
    // gets the error.
    FConstraintDefs->Delete(FConstraintDefs->Count() - 1);
    throw;
  }
}

void TQVTBaseConstraintManager::DeleteConstraintForIndexID(int32_t IndexObjectID) {
  for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
    const TQVTConstraintDef* def = FConstraintDefs->Items(i);
    // Only these two types carry an index link, so the others must be skipped before the cast
    // below.
    if (def->ConstraintType() != ctPK && def->ConstraintType() != ctUnique) continue;
    if (static_cast<const TQVTConstraintDefUnique*>(def)->IndexObjectID() == IndexObjectID) {
      FConstraintDefs->Delete(i);
      // Returning at once also avoids walking on with an index that the deletion has shifted. If
      // no definition matches, the call does nothing.
      return;
    }
  }
}

void TQVTBaseConstraintManager::RenameField(std::string_view FieldName,
                                            std::string_view NewFieldName) {
  // A column name the not-null and check definitions cannot hold is refused
  // (10433) before any definition changes.
  for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
    const TQVTConstraintDef* def = FConstraintDefs->Items(i);
    if ((def->ConstraintType() == ctNotNull || def->ConstraintType() == ctCheck) &&
        SameName(static_cast<const TQVTColumnConstraintDef*>(def)->ColumnName(), FieldName)) {
      // The new name is tried on a throwaway definition, whose setter raises if it cannot hold the
      // name. One trial is enough because each affected definition would receive the same name.
      // Without it, a refusal in the second loop could leave some definitions renamed and others
      // not.
      TQVTConstraintDefNotNull probe;
      probe.SetColumnName(NewFieldName);
      break;
    }
  }
  for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
    TQVTConstraintDef* def = FConstraintDefs->Items(i);
    switch (def->ConstraintType()) {
      case ctNotNull:
      case ctCheck: {
        auto& c = static_cast<TQVTColumnConstraintDef&>(*def);
        if (SameName(c.ColumnName(), FieldName)) c.SetColumnName(NewFieldName);
        break;
      }
      case ctPK:
      case ctUnique: {
        auto& c = static_cast<TQVTConstraintDefUnique&>(*def);
        // The column keeps its object ID, so existing links stay valid after the rename. The
        // constraint's own name is not rebuilt and may still contain the old field name.
        for (int32_t k = 0; k < c.ColumnCount(); ++k)
          if (SameName(c.Columns()[k].ColumnName, FieldName))
            c.SetColumn(k, NewFieldName, c.Columns()[k].ColumnObjectID);
        break;
      }
      default:
        break;
    }
  }
}

bool TQVTBaseConstraintManager::CheckConstraints(int32_t SessionID, const uint8_t* NewRecordBuffer,
                                                 const uint8_t* OldRecordBuffer, bool ToInsert,
                                                 TQVTPageItemID CurrentRecordID,
                                                 bool RaiseException, bool CheckUniqueIndexes) {
  const TQVTFieldDefs& fields = FieldDefsOf(FTableData);
  // Fields are looked up by object ID because their position in the record may differ from the
  // position at linking time. A missing field raises even when RaiseException is false, since it
  // means broken metadata and not a rejected record.
  auto fieldNo = [&](int32_t ObjectID, int32_t Code) {
    const int32_t no = fields.GetDefNumberByObjectId(ObjectID);
    if (no < 0) QVTRaise(Code, kMsgTableFieldNoNotFound, ObjectID);
    return no;
  };
  for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
    const TQVTConstraintDef* def = FConstraintDefs->Items(i);
    switch (def->ConstraintType()) {
      case ctNotNull: {
        const auto& c = static_cast<const TQVTColumnConstraintDef&>(*def);
        const int32_t no = fieldNo(c.ColumnObjectID(), kErrNotNullFieldMissing);
        if (IsFieldNull(NewRecordBuffer, no)) {
          if (!RaiseException) return false;
          QVTRaise(kErrNotNullViolated, kMsgNotNullViolated, c.Name(), fields.Items(no)->Name());
        }
        break;
      }
      case ctCheck: {
        const auto& c = static_cast<const TQVTConstraintDefCheck&>(*def);
        const int32_t no = fieldNo(c.ColumnObjectID(), kErrCheckFieldMissing);
        // A null value passes a CHECK whatever its bounds; refusing nulls is left to a NOT NULL
        // constraint on the field.
        if (IsFieldNull(NewRecordBuffer, no)) break;
        const TQVTFieldDef& field = *fields.Items(no);
        const uint8_t* value = NewRecordBuffer + field.MemoryOffset();
        // The bound is the left operand, so the result describes the bound relative to the value.
        auto compare = [&](const TQVTVariant& bound) {
          return CompareValues(bound.pData(), value, bound.DataType(), kQVTLocaleUserDefault, false,
                               -1, false, false, field.BaseFieldType(), bound.DataSize(), -1);
        };
        // With a minimum of 10, a value of 7 makes the bound greater and is refused, while 10
        // compares equal and passes. A null bound means there is no limit on that side.
        if (!c.MinValue().IsNull() && compare(c.MinValue()) == cmprGreater) {
          if (!RaiseException) return false;
          QVTRaise(kErrCheckBelowMin, kMsgCheckBelowMin, c.Name(), field.Name(),
                   c.MinValue().AsAnsiString());
        }
        // The mirrored case: with a maximum of 20, a value of 25 makes the bound lower and is
        // refused, while 20 passes.
        if (!c.MaxValue().IsNull() && compare(c.MaxValue()) == cmprLower) {
          if (!RaiseException) return false;
          QVTRaise(kErrCheckAboveMax, kMsgCheckAboveMax, c.Name(), field.Name(),
                   c.MaxValue().AsAnsiString());
        }
        break;
      }
      case ctUnique: {
        if (!CheckUniqueIndexes) break;
        const auto& c = static_cast<const TQVTConstraintDefUnique&>(*def);
        if (FTableData->IsUniqueConstraintFailed(SessionID, c.IndexObjectID(), NewRecordBuffer,
                                                 OldRecordBuffer, ToInsert, CurrentRecordID)) {
          if (!RaiseException) return false;
          QVTRaise(kErrUniqueDuplicate, kMsgUniqueDuplicate, c.Name());
        }
        break;
      }
      case ctPK: {
        // Without CheckUniqueIndexes the null test on the key is skipped together with the
        // duplicate test.
        if (!CheckUniqueIndexes) break;
        const auto& c = static_cast<const TQVTConstraintDefUnique&>(*def);
        // This starts true only if the key has columns, and one non-null column clears it. For a
        // key of Id and Name, a null Id with Name "Jo" goes on to the duplicate test, while two
        // nulls are refused.
        bool allNull = c.ColumnCount() > 0;
        std::string names;
        for (int32_t k = 0; k < c.ColumnCount(); ++k) {
          const int32_t no = fieldNo(c.Columns()[k].ColumnObjectID, kErrPrimaryKeyFieldMissing);
          if (!IsFieldNull(NewRecordBuffer, no)) allNull = false;
          // The loop does not stop at the first non-null column, because it also collects the
          // column names, as in "Id,Name", for the error message.
          if (k > 0) names += ",";
          names += c.Columns()[k].ColumnName;
        }
        if (allNull) {
          if (!RaiseException) return false;
          QVTRaise(kErrPrimaryKeyNull, kMsgNotNullViolated, c.Name(), names);
        }
        if (FTableData->IsUniqueConstraintFailed(SessionID, c.IndexObjectID(), NewRecordBuffer,
                                                 OldRecordBuffer, ToInsert, CurrentRecordID)) {
          if (!RaiseException) return false;
          QVTRaise(kErrPrimaryKeyDuplicate, kMsgPrimaryKeyDuplicate, c.Name());
        }
        break;
      }
      default:
        // An unknown constraint type raises regardless of RaiseException, so it is not mistaken
        // for a constraint that was met.
        QVTRaise(kErrCheckConstraintType, kMsgTableNotImplemented);
    }
  }
  return true;
}

}  // namespace qvt
