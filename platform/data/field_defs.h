// Field and index definitions of a dataset.
//
// TFieldDefs describes the columns a dataset offers (name, type, size,
// required), numbered from 1 in order; TIndexDefs the indexes it knows. Both
// own their entries; look-ups by name are case-insensitive. A collection
// marked stale (Updated false) is refreshed by its dataset before use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/field_type.h"

namespace qvt {

class TFieldDef {
 public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool Hidden = false;
  int32_t FieldNo = 0;  // 1-based position in the collection
};

class TFieldDefs {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TFieldDef& operator[](int Index) { return *FItems.at(Index); }
  const TFieldDef& operator[](int Index) const { return *FItems.at(Index); }
  // Appends a definition; a duplicate name raises "Duplicate field name '%s'".
  TFieldDef& Add(const std::string& Name, TFieldType DataType, int32_t Size = 0,
                 bool Required = false);
  TFieldDef* Find(std::string_view Name) const;
  int IndexOf(std::string_view Name) const;
  void Clear() { FItems.clear(); }
  void Assign(const TFieldDefs& Source);
  bool Updated = false;

 private:
  std::vector<std::unique_ptr<TFieldDef>> FItems;
};

enum TIndexOption : uint32_t {
  ixPrimary = 1u << 0,
  ixUnique = 1u << 1,
  ixDescending = 1u << 2,
  ixCaseInsensitive = 1u << 3,
  ixExpression = 1u << 4,
};
using TIndexOptions = uint32_t;

class TIndexDef {
 public:
  std::string Name;
  std::string Fields;  // field names separated by ";"
  std::string DescFields;
  std::string CaseInsFields;
  TIndexOptions Options = 0;
};

class TIndexDefs {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TIndexDef& operator[](int Index) { return *FItems.at(Index); }
  const TIndexDef& operator[](int Index) const { return *FItems.at(Index); }
  TIndexDef& Add(const std::string& Name, const std::string& Fields, TIndexOptions Options = 0);
  TIndexDef* Find(std::string_view Name) const;
  void Clear() { FItems.clear(); }
  void Assign(const TIndexDefs& Source);
  // The first index whose leading fields are Fields (compared field by field,
  // case-insensitively), or none. With CaseInsensitive the index must have
  // the case-insensitive option.
  TIndexDef* GetIndexForFields(std::string_view Fields, bool CaseInsensitive = false) const;
  // As GetIndexForFields, requiring the whole field list to match; none
  // raises "No index for fields '%s'".
  TIndexDef& FindIndexForFields(std::string_view Fields) const;
  bool Updated = false;

 private:
  std::vector<std::unique_ptr<TIndexDef>> FItems;
};

// The names of a field list ("A;B" or "A,B"), blanks around each dropped,
// empty entries skipped.
std::vector<std::string> SplitFieldNames(std::string_view Fields);

}  // namespace qvt
