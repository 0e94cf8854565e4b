/*
 * Holds statement parameters and finds their names in SQL text. ParseSQL scans the text once and
 * creates an untyped input parameter per name; the first value set then gives each its type. The
 * typed setters all go through SetValue, so type and Bound flag are kept in one place, while the
 * getters convert the stored variant on each call.
 */
#include "platform/data/params.h"

#include "platform/data/data_error.h"
#include "platform/data/field.h"
#include "platform/data/variant_convert.h"
#include "platform/text/name_compare.h"

namespace qvt {

namespace {

// Maps a variant's type to a field type wide enough for it: 8-bit values become ftSmallint, and
// unsigned 32-bit ones ftLargeint because they can exceed ftInteger. A value that is neither
// listed nor text gives ftUnknown.
TFieldType TypeOfValue(const TPlatformVariant& v) {
  switch (v.VarType) {
    case varSmallint:
    case varShortInt:
    case varByte:
      return ftSmallint;
    case varWord:
      return ftWord;
    case varInteger:
      return ftInteger;
    case varInt64:
    case varLongWord:
    case varUInt64:
      return ftLargeint;
    case varSingle:
    case varDouble:
      return ftFloat;
    case varCurrency:
      return ftCurrency;
    case varDate:
      return ftDateTime;
    case varBoolean:
      return ftBoolean;
    case varOleStr:
    case varUString:
      return ftWideString;
    case varBytes:
      return ftBytes;
    default:
      return VarIsText(v) ? ftString : ftUnknown;
  }
}

bool IsNameChar(char c) {
  // Bytes from 0x80 up count as name characters, which keeps UTF-8 names whole; the cast is needed
  // because char may be signed.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

void TParam::SetValue(const TPlatformVariant& Value) {
  FValue = Value;
  Bound = true;
  // A type once known is kept: after SetAsInteger(7) the type is ftInteger, and a later
  // SetAsString changes the value only. If the value gives ftUnknown, a later one can still set
  // the type.
  if (DataType == ftUnknown) DataType = TypeOfValue(Value);
}

bool TParam::IsNull() const { return VarIsNull(FValue); }
// Bound and DataType stay as they are, so a cleared parameter that was bound still counts as
// bound, to null.
void TParam::Clear() { FValue = TPlatformVariant::Null(); }
int32_t TParam::AsInteger() const { return static_cast<int32_t>(VarToInt64(FValue)); }
int64_t TParam::AsLargeInt() const { return VarToInt64(FValue); }
double TParam::AsFloat() const { return VarToFloat(FValue); }
bool TParam::AsBoolean() const { return VarToBool(FValue); }
TDateTime TParam::AsDateTime() const { return VarToDateTime(FValue); }
std::string TParam::AsString() const { return VarToString(FValue); }
void TParam::SetAsInteger(int32_t Value) {
  SetValue(TPlatformVariant::OfInteger(varInteger, Value));
}
void TParam::SetAsLargeInt(int64_t Value) {
  SetValue(TPlatformVariant::OfInteger(varInt64, Value));
}
void TParam::SetAsFloat(double Value) { SetValue(TPlatformVariant::OfFloat(varDouble, Value)); }
void TParam::SetAsBoolean(bool Value) { SetValue(TPlatformVariant::OfBoolean(Value)); }
void TParam::SetAsDateTime(TDateTime Value) { SetValue(TPlatformVariant::OfFloat(varDate, Value)); }
void TParam::SetAsString(std::string_view Value) {
  SetValue(TPlatformVariant::OfString(std::string(Value)));
}

void TParam::AssignField(const TField& Field) {
  // Unlike SetValue, this replaces a type that was already set.
  DataType = Field.DataType();
  FValue = Field.AsVariant();
  Bound = true;
}

void TParam::Assign(const TParam& Source) {
  Name = Source.Name;
  DataType = Source.DataType;
  ParamType = Source.ParamType;
  Bound = Source.Bound;
  FValue = Source.FValue;
}

TParam& TParams::CreateParam(TFieldType DataType, const std::string& Name, TParamType ParamType) {
  auto p = std::make_unique<TParam>();
  p->Name = Name;
  p->DataType = DataType;
  p->ParamType = ParamType;
  // Duplicate names are not checked for; FindParam returns the earliest one.
  FItems.push_back(std::move(p));
  return *FItems.back();
}

TParam* TParams::FindParam(std::string_view Name) const {
  for (const auto& p : FItems)
    if (SameName(p->Name, Name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(std::string_view Name) const {
  TParam* p = FindParam(Name);
  if (p == nullptr) DatabaseErrorFmt("Parameter '%s' not found", {Name});
  return *p;
}

void TParams::Assign(const TParams& Source) {
  if (&Source == this) return;
  FItems.clear();
  for (const auto& p : Source.FItems) {
    auto copy = std::make_unique<TParam>();
    copy->Assign(*p);
    FItems.push_back(std::move(copy));
  }
}

void TParams::AssignValues(const TParams& Source) {
  for (const auto& p : Source.FItems)
    if (TParam* mine = FindParam(p->Name)) {
      // Assign overwrites the name too, so this list's own spelling is saved and put back. Type,
      // direction and Bound come from the source with the value; parameters without a namesake
      // there are left alone.
      const std::string name = mine->Name;
      mine->Assign(*p);
      mine->Name = name;
    }
}

// Moves one index over the text and skips each quoted or commented stretch whole, so a colon is
// looked at only where it can be a marker. Every branch moves i forward, which ends the loop.
std::vector<std::string> ParamNamesOfSQL(std::string_view SQL) {
  std::vector<std::string> names;
  auto add = [&](std::string name) {
    if (name.empty()) return;
    for (const std::string& n : names)
      if (SameName(n, name)) return;
    names.push_back(std::move(name));
  };
  size_t i = 0;
  const size_t n = SQL.size();
  auto skipQuoted = [&](char quote) {
    ++i;
    while (i < n) {
      if (SQL[i] == quote) {
        // A doubled quote is a quote character inside the literal, so both are passed and the scan
        // goes on: 'it''s :no' is one literal. Without a closing quote the scan runs to the end of
        // the text.
        if (i + 1 < n && SQL[i + 1] == quote) {
          i += 2;
          continue;
        }
        ++i;
        return;
      }
      ++i;
    }
  };
  while (i < n) {
    const char c = SQL[i];
    if (c == '\'' || c == '"' || c == '`') {
      skipQuoted(c);
    } else if (c == '-' && i + 1 < n && SQL[i + 1] == '-') {
      while (i < n && SQL[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && SQL[i + 1] == '*') {
      const size_t end = SQL.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == ':') {
      // Both colons are passed together, or the second one in a::int would be taken as a marker
      // named int.
      if (i + 1 < n && SQL[i + 1] == ':') {
        i += 2;
      } else if (i + 1 < n && SQL[i + 1] == '"') {
        const size_t start = i + 2;
        const size_t end = SQL.find('"', start);
        if (end == std::string_view::npos) return names;  // unterminated: no name
        add(std::string(SQL.substr(start, end - start)));
        i = end + 1;
      } else {
        // For a colon alone j stays at i + 1; add drops the empty name and the scan still moves on
        // by one.
        size_t j = i + 1;
        while (j < n && IsNameChar(SQL[j])) ++j;
        add(std::string(SQL.substr(i + 1, j - i - 1)));
        i = j;
      }
    } else {
      ++i;
    }
  }
  return names;
}

std::string TParams::ParseSQL(std::string_view SQL, bool DoCreate) {
  // Replacing the list discards values set earlier, so values have to be set after this call.
  // Without DoCreate the text is not scanned at all.
  if (DoCreate) {
    Clear();
    for (const std::string& name : ParamNamesOfSQL(SQL)) CreateParam(ftUnknown, name, ptInput);
  }
  return std::string(SQL);
}

}  // namespace qvt
