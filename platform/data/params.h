// Query parameters.
//
// TParams holds the parameters of a statement in order, each with a name, a
// field type, a direction and a value; names compare case-insensitively.
// ParseSQL finds the parameter markers of a SQL text: a colon followed by an
// identifier (letters, digits, "_") or by a double-quoted name. Markers inside
// quoted literals ('...'), quoted identifiers ("..." or `...`) and comments
// ("--" to the end of the line, "/* ... */") are text, and "::" is no marker.
// The text keeps its markers (the SQL lexer binds them by name); each name
// appears once in the list, in order of first use.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/date_time.h"
#include "platform/data/field_type.h"
#include "platform/data/platform_variant.h"

namespace qvt {

class TField;

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
 public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = ptUnknown;
  // Set when the application gave the value (a master dataset fills only
  // unbound parameters).
  bool Bound = false;

  const TPlatformVariant& Value() const { return FValue; }
  // Sets the value and marks the parameter bound; an untyped parameter takes
  // the type of the value.
  void SetValue(const TPlatformVariant& Value);
  bool IsNull() const;
  void Clear();
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  std::string AsString() const;
  void SetAsInteger(int32_t Value);
  void SetAsLargeInt(int64_t Value);
  void SetAsFloat(double Value);
  void SetAsBoolean(bool Value);
  void SetAsDateTime(TDateTime Value);
  void SetAsString(std::string_view Value);
  // Takes type and value of a field (of the current record of its dataset).
  void AssignField(const TField& Field);
  void Assign(const TParam& Source);

 private:
  TPlatformVariant FValue = TPlatformVariant::Null();
};

class TParams {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TParam& operator[](int Index) const { return *FItems.at(Index); }
  TParam& CreateParam(TFieldType DataType, const std::string& Name, TParamType ParamType);
  TParam* FindParam(std::string_view Name) const;
  // Raises "Parameter '%s' not found".
  TParam& ParamByName(std::string_view Name) const;
  void Clear() { FItems.clear(); }
  // Copies the list (names, types, values).
  void Assign(const TParams& Source);
  // Copies the values of Source's parameters into those of the same name.
  void AssignValues(const TParams& Source);
  // The names of the markers of SQL, each once in order of first use; with
  // DoCreate the list is replaced by one untyped input parameter per name.
  // Returns the text (unchanged: markers stay where they are).
  std::string ParseSQL(std::string_view SQL, bool DoCreate);

 private:
  std::vector<std::unique_ptr<TParam>> FItems;
};

// The parameter names of SQL in order of first use (see ParseSQL).
std::vector<std::string> ParamNamesOfSQL(std::string_view SQL);

}  // namespace qvt
