// User-level field and index definitions, and the conversions between the
// three levels at which the components describe a table:
//
//   platform definitions (TFieldDefs, TIndexDefs: what data-aware code and
//     the dataset framework know)
//   user-level definitions (TQVTAdvFieldDefs, TQVTAdvIndexDefs: everything
//     the engine supports, in a form an application edits directly)
//   engine definitions (TQVTFieldDefs, TQVTIndexDefs, TQVTConstraintDefs)
//
// Opening a dataset goes engine -> platform and engine -> user level;
// creating a table goes platform or user level -> engine; refreshing index
// definitions goes engine -> user level -> platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/compress/compression.h"
#include "engine/meta/constraint_defs.h"
#include "engine/meta/field_def.h"
#include "engine/meta/index_def.h"
#include "engine/types/field_types.h"
#include "engine/types/variant.h"
#include "platform/data/field_defs.h"

namespace qvt {

class TQVTDataSet;

// One column.
class TQVTAdvFieldDef {
 public:
  TQVTAdvFieldDef();
  void Assign(const TQVTAdvFieldDef& Source);

  std::string Name;
  // The column's engine ObjectID (-1 for a new column); keeps the column's
  // identity through a restructure.
  int32_t ObjectID = -1;
  TQVTAdvancedFieldType DataType = aftUnknown;
  bool Required = false;
  int32_t Size = 0;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
  TQVTCompressionAlgorithm BLOBCompressionAlgorithm = acaNone;
  uint8_t BLOBCompressionMode = 0;
  // Settings().DefaultBLOBBlockSize when made.
  int32_t BLOBBlockSize;

  TQVTVariant& DefaultValue() { return FDefaultValue; }
  const TQVTVariant& DefaultValue() const { return FDefaultValue; }
  TQVTVariant& MinValue() { return FMinValue; }
  const TQVTVariant& MinValue() const { return FMinValue; }
  TQVTVariant& MaxValue() { return FMaxValue; }
  const TQVTVariant& MaxValue() const { return FMaxValue; }

 private:
  TQVTVariant FDefaultValue;
  TQVTVariant FMinValue;
  TQVTVariant FMaxValue;
};

class TQVTAdvFieldDefs {
 public:
  int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
  TQVTAdvFieldDef& operator[](int32_t Index) const { return *FDefsList.at(Index); }
  TQVTAdvFieldDef& AddFieldDef();
  TQVTAdvFieldDef& Add(const std::string& Name, TQVTAdvancedFieldType DataType, int32_t Size = 0,
                       bool Required = false,
                       TQVTCompressionAlgorithm BLOBCompressionAlgorithm = acaNone,
                       uint8_t BLOBCompressionMode = 0);
  // The first entry of that name (case-insensitive); none raises 30349.
  void DeleteFieldDef(std::string_view FieldName);
  // The first entry of that name (ASCII case ignored), or nil.
  TQVTAdvFieldDef* Find(std::string_view Name) const;
  void Clear() { FDefsList.clear(); }
  void Assign(const TQVTAdvFieldDefs& Source);

 private:
  std::vector<std::unique_ptr<TQVTAdvFieldDef>> FDefsList;
};

// One index.
class TQVTAdvIndexDef {
 public:
  void Assign(const TQVTAdvIndexDef& Source) { *this = Source; }

  std::string Name;
  // Field names separated by ";".
  std::string Fields;
  // The fields sorted descending; the text fields compared ignoring case.
  std::string DescFields;
  std::string CaseInsFields;
  TIndexOptions Options = 0;
  // Per field of Fields, separated by ";": the bytes of the in-memory text
  // value kept in the key (empty entry: 20).
  std::string MaxIndexedSizes;
  // A session-private index built on demand.
  bool Temporary = false;
};

class TQVTAdvIndexDefs {
 public:
  // DataSet (not owned) is asked to refresh by Update; may be nil.
  explicit TQVTAdvIndexDefs(TQVTDataSet* DataSet = nullptr) : FDataset(DataSet) {}
  int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
  TQVTAdvIndexDef& operator[](int32_t Index) const { return *FDefsList.at(Index); }
  TQVTAdvIndexDef& AddIndexDef();
  TQVTAdvIndexDef& Add(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                       bool Temporary = false, const std::string& DescFields = "",
                       const std::string& CaseInsFields = "",
                       const std::string& MaxIndexedSizes = "");
  // None raises 20190.
  void DeleteIndexDef(std::string_view IndexName);
  TQVTAdvIndexDef* Find(std::string_view Name) const;
  void Clear() { FDefsList.clear(); }
  // With SkipTemporaryIndexes, temporary entries and entries whose name
  // contains "TEMPORARY" (any case) are left out.
  void Assign(const TQVTAdvIndexDefs& Source, bool SkipTemporaryIndexes = false);
  // Asks the dataset to refresh its index definitions.
  void Update();

 private:
  std::vector<std::unique_ptr<TQVTAdvIndexDef>> FDefsList;
  TQVTDataSet* FDataset;
};

// --- conversions ----------------------------------------------------------------------------

// Names of a field list: "," counts as ";", blanks around each name are
// dropped, empty entries between separators are kept ("10;;30" is three),
// a separator at the end adds nothing.
std::vector<std::string> SplitFieldNamesKeepEmpty(std::string_view Fields);
// Whether a definition of that name (case-insensitive) exists.
bool FieldDefExists(const TFieldDefs& FieldDefs, std::string_view Name);

// The platform type of a declared type, and the first declared type of a
// platform type (30289 for none).
TFieldType EngineToPlatformFieldType(TQVTAdvancedFieldType DataType);
TQVTAdvancedFieldType PlatformToEngineFieldType(TFieldType DataType);

void ConvertFieldDefsToAdvFieldDefs(const TFieldDefs& FieldDefs, TQVTAdvFieldDefs& AdvFieldDefs);
void ConvertAdvFieldDefsToFieldDefs(const TQVTAdvFieldDefs& AdvFieldDefs, TFieldDefs& FieldDefs);
void ConvertFieldDefsToEngine(const TFieldDefs& FieldDefs, TQVTFieldDefs& EngineFieldDefs);
// Columns with their constraints: NOT NULL for Required, a check for a
// minimum or maximum (unless SkipConstraints), and the PK or unique
// constraint of each primary or unique index of IndexDefs.
void ConvertAdvFieldDefsToEngine(const TQVTAdvFieldDefs& AdvFieldDefs,
                                 TQVTFieldDefs& EngineFieldDefs, const TQVTIndexDefs& IndexDefs,
                                 TQVTConstraintDefs& ConstraintDefs, bool SkipConstraints = false);
// 30032 / 30031 for a NOT NULL / check constraint on a column AllFieldDefs
// lacks; 30039 for another kind of constraint.
void ConvertEngineFieldDefsToAdv(const TQVTFieldDefs& VisibleFieldDefs,
                                 const TQVTFieldDefs& AllFieldDefs,
                                 const TQVTConstraintDefs& ConstraintDefs,
                                 TQVTAdvFieldDefs& AdvFieldDefs);
void ConvertEngineFieldDefsToFieldDefs(const TQVTFieldDefs& EngineFieldDefs,
                                       const TQVTConstraintDefs& ConstraintDefs,
                                       TFieldDefs& FieldDefs);
void ConvertIndexDefsToAdvIndexDefs(const TIndexDefs& IndexDefs, TQVTAdvIndexDefs& AdvIndexDefs);
void ConvertAdvIndexDefsToIndexDefs(const TQVTAdvIndexDefs& AdvIndexDefs, TIndexDefs& IndexDefs);
void ConvertAdvIndexDefsToEngine(const TQVTAdvIndexDefs& AdvIndexDefs, const TFieldDefs& FieldDefs,
                                 TQVTIndexDefs& EngineIndexDefs);
void ConvertEngineIndexDefsToAdv(const TQVTIndexDefs& IndexDefs, TQVTAdvIndexDefs& AdvIndexDefs);
// (The constraint of one primary or unique index is ConvertIndexDefToConstraint
// of engine/table/constraint_manager.h.)
// Fills an engine index definition: 20048 without a name, 20049 without
// fields, 20050 for a field FieldDefs lacks.
void FillEngineIndexDef(TQVTIndexDef& IndexDef, const std::string& Name, const std::string& Fields,
                        const TFieldDefs& FieldDefs, const std::string& MaxIndexedSizes,
                        const std::string& CaseInsFields, const std::string& DescFields,
                        bool Temporary, TIndexOptions Options);

}  // namespace qvt
