/*
 * Holds the editable lists of column and index definitions and converts them to and from the
 * platform and engine forms. Every list converter clears its target first and then refills it in
 * source order, so nothing set there earlier survives. The engine keeps NOT NULL, minimum, maximum
 * and key rules in a constraint list apart from the columns: on the way in, Required, the bounds
 * and the key indexes become constraints; on the way back, the constraints are tied to their
 * columns by ObjectID. Index definitions reach the engine through FillEngineIndexDef, which needs
 * the platform field list to check the names.
 */
#include "components/adv_defs.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "components/components_errors.h"
#include "components/dataset.h"
#include "engine/core/exception.h"
#include "engine/table/constraint_manager.h"
#include "platform/os/settings.h"
#include "platform/text/name_compare.h"

namespace qvt {

namespace {

// Counted in bytes; CutName shortens longer names instead of raising.
constexpr size_t kMaxNameLength = 255;
// Stands in for a user-level BLOB block size below 1.
constexpr int32_t kDefaultBlockSize = 102400;
// Used per index column when its size entry is missing, empty or not a whole number.
constexpr int32_t kDefaultMaxIndexedSize = 20;

std::string CutName(std::string_view Name) {
  return std::string(Name.substr(0, std::min(Name.size(), kMaxNameLength)));
}

// Compares byte by byte in upper case, so lengths must match first. The casts are needed because
// std::toupper is undefined for negative char values.
bool SameAscii(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(A[i])) !=
        std::toupper(static_cast<unsigned char>(B[i])))
      return false;
  return true;
}

// Narrows the half-open range [b, e) from both ends. For blank text the first loop runs b up to e,
// and the second then has nothing to do, so the result is empty. Blanks inside the text stay.
std::string Trimmed(std::string_view Text) {
  size_t b = 0, e = Text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(Text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(Text[e - 1]))) --e;
  return std::string(Text.substr(b, e - b));
}

// The counterpart of SplitFieldNamesKeepEmpty: separators go between items only, so {"10", "",
// "30"} gives "10;;30" and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& Items) {
  std::string out;
  for (size_t i = 0; i < Items.size(); ++i) {
    if (i > 0) out += ';';
    out += Items[i];
  }
  return out;
}

bool InList(const std::vector<std::string>& List, std::string_view Name) {
  return std::any_of(List.begin(), List.end(),
                     [&](const std::string& n) { return SameName(n, Name); });
}

}  // namespace

// --- field definitions -----------------------------------------------------------------------

TQVTAdvFieldDef::TQVTAdvFieldDef() : BLOBBlockSize(Settings().DefaultBLOBBlockSize) {}

// Copies member by member, so a member added to the class must be added here too, or list copies
// lose it silently. ObjectID is copied as well, so the copy stands for the same engine column.
void TQVTAdvFieldDef::Assign(const TQVTAdvFieldDef& Source) {
  Name = Source.Name;
  ObjectID = Source.ObjectID;
  DataType = Source.DataType;
  Required = Source.Required;
  Size = Source.Size;
  FDefaultValue.Assign(Source.FDefaultValue);
  FMinValue.Assign(Source.FMinValue);
  FMaxValue.Assign(Source.FMaxValue);
  AutoincIncrement = Source.AutoincIncrement;
  AutoincInitialValue = Source.AutoincInitialValue;
  AutoincMinValue = Source.AutoincMinValue;
  AutoincMaxValue = Source.AutoincMaxValue;
  AutoincCycled = Source.AutoincCycled;
  BLOBCompressionAlgorithm = Source.BLOBCompressionAlgorithm;
  BLOBCompressionMode = Source.BLOBCompressionMode;
  BLOBBlockSize = Source.BLOBBlockSize;
}

// Entries live on the heap, so the returned reference stays valid while the list grows; it ends
// when the entry is deleted or the list is cleared.
TQVTAdvFieldDef& TQVTAdvFieldDefs::AddFieldDef() {
  FDefsList.push_back(std::make_unique<TQVTAdvFieldDef>());
  return *FDefsList.back();
}

// Sets only the members given here; the others keep their defaults, such as ObjectID -1. Callers
// set the rest through the returned reference.
TQVTAdvFieldDef& TQVTAdvFieldDefs::Add(const std::string& Name, TQVTAdvancedFieldType DataType,
                                       int32_t Size, bool Required,
                                       TQVTCompressionAlgorithm BLOBCompressionAlgorithm,
                                       uint8_t BLOBCompressionMode) {
  TQVTAdvFieldDef& d = AddFieldDef();
  d.Name = Name;
  d.DataType = DataType;
  d.Size = Size;
  d.Required = Required;
  d.BLOBCompressionAlgorithm = BLOBCompressionAlgorithm;
  d.BLOBCompressionMode = BLOBCompressionMode;
  return d;
}

void TQVTAdvFieldDefs::DeleteFieldDef(std::string_view FieldName) {
  auto it = std::find_if(FDefsList.begin(), FDefsList.end(),
                         [&](const auto& d) { return SameName(d->Name, FieldName); });
  // Raised before anything is erased, so a failed delete leaves the list unchanged.
  if (it == FDefsList.end())
    QVTRaise(kErrAdvFieldNotFound, kMsgAdvFieldNotFound, std::string(FieldName));
  FDefsList.erase(it);
}

// The list keeps ownership of the entry returned, and the entry can be edited through the pointer
// although the method is const.
TQVTAdvFieldDef* TQVTAdvFieldDefs::Find(std::string_view Name) const {
  for (const auto& d : FDefsList)
    if (SameAscii(d->Name, Name)) return d.get();
  return nullptr;
}

void TQVTAdvFieldDefs::Assign(const TQVTAdvFieldDefs& Source) {
  // Without this check, Clear would empty the source before it is copied.
  if (&Source == this) return;
  Clear();
  for (const auto& d : Source.FDefsList) AddFieldDef().Assign(*d);
}

// --- index definitions -----------------------------------------------------------------------

TQVTAdvIndexDef& TQVTAdvIndexDefs::AddIndexDef() {
  // As in the field list, heap entries keep references valid while the vector grows.
  FDefsList.push_back(std::make_unique<TQVTAdvIndexDef>());
  return *FDefsList.back();
}

// Stores the field lists as given. Names are checked only when the definition is turned into an
// engine index.
TQVTAdvIndexDef& TQVTAdvIndexDefs::Add(const std::string& Name, const std::string& Fields,
                                       TIndexOptions Options, bool Temporary,
                                       const std::string& DescFields,
                                       const std::string& CaseInsFields,
                                       const std::string& MaxIndexedSizes) {
  TQVTAdvIndexDef& d = AddIndexDef();
  d.Name = Name;
  d.Fields = Fields;
  d.Options = Options;
  d.Temporary = Temporary;
  d.DescFields = DescFields;
  d.CaseInsFields = CaseInsFields;
  d.MaxIndexedSizes = MaxIndexedSizes;
  return d;
}

// Removes the first match only; a second entry of the same name would remain.
void TQVTAdvIndexDefs::DeleteIndexDef(std::string_view IndexName) {
  auto it = std::find_if(FDefsList.begin(), FDefsList.end(),
                         [&](const auto& d) { return SameName(d->Name, IndexName); });
  if (it == FDefsList.end())
    QVTRaise(kErrAdvIndexNotFound, kMsgAdvIndexNotFound, std::string(IndexName));
  FDefsList.erase(it);
}

TQVTAdvIndexDef* TQVTAdvIndexDefs::Find(std::string_view Name) const {
  for (const auto& d : FDefsList)
    if (SameName(d->Name, Name)) return d.get();
  return nullptr;
}

void TQVTAdvIndexDefs::Assign(const TQVTAdvIndexDefs& Source, bool SkipTemporaryIndexes) {
  // A list assigned to itself returns here, so SkipTemporaryIndexes filters nothing in that case.
  if (&Source == this) return;
  Clear();
  for (const auto& d : Source.FDefsList) {
    if (SkipTemporaryIndexes) {
      // The upper-case copy serves the search only; the stored name keeps its case. An index named
      // "mytemporaryindex" is skipped even when its Temporary flag is false.
      std::string upper = d->Name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (d->Temporary || upper.find("TEMPORARY") != std::string::npos) continue;
    }
    AddIndexDef().Assign(*d);
  }
}

// Does nothing for a list made without a dataset.
void TQVTAdvIndexDefs::Update() {
  if (FDataset != nullptr) FDataset->UpdateIndexDefs();
}

// --- conversions ----------------------------------------------------------------------------

std::vector<std::string> SplitFieldNamesKeepEmpty(std::string_view Fields) {
  // Works on a copy because the commas are replaced in place.
  std::string text(Fields);
  std::replace(text.begin(), text.end(), ',', ';');
  std::vector<std::string> out;
  size_t pos = 0;
  // Stops once pos reaches the end, which is why a closing separator adds no entry. For "A;;C;"
  // pos goes 0, 2, 3, 5 and the entries are "A", "" and "C".
  while (pos < text.size()) {
    size_t end = text.find(';', pos);
    // The last name has no separator after it. Left at npos, end + 1 would wrap to 0 and the loop
    // would start over.
    if (end == std::string::npos) end = text.size();
    out.push_back(Trimmed(std::string_view(text).substr(pos, end - pos)));
    pos = end + 1;
  }
  return out;
}

bool FieldDefExists(const TFieldDefs& FieldDefs, std::string_view Name) {
  for (int i = 0; i < FieldDefs.Count(); ++i)
    if (SameName(FieldDefs[i].Name, Name)) return true;
  return false;
}

TFieldType EngineToPlatformFieldType(TQVTAdvancedFieldType DataType) {
  return AdvancedToFieldType(DataType);
}

// Several platform types share one engine type: ftFloat and ftBCD both give aftDouble, so
// converting back cannot tell which one it was.
TQVTAdvancedFieldType PlatformToEngineFieldType(TFieldType DataType) {
  return FieldTypeToAdvancedFieldType(DataType);
}

// Only name, type, size and Required exist at platform level. The other members keep their
// defaults, so each column counts as new with ObjectID -1.
void ConvertFieldDefsToAdvFieldDefs(const TFieldDefs& FieldDefs, TQVTAdvFieldDefs& AdvFieldDefs) {
  AdvFieldDefs.Clear();
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    const TFieldDef& f = FieldDefs[i];
    AdvFieldDefs.Add(f.Name, PlatformToEngineFieldType(f.DataType), f.Size, f.Required);
  }
}

// Default value, bounds, auto-increment and BLOB settings are dropped, as the platform entry is
// built from four values only.
void ConvertAdvFieldDefsToFieldDefs(const TQVTAdvFieldDefs& AdvFieldDefs, TFieldDefs& FieldDefs) {
  FieldDefs.Clear();
  for (int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
    const TQVTAdvFieldDef& d = AdvFieldDefs[i];
    FieldDefs.Add(d.Name, EngineToPlatformFieldType(d.DataType), d.Size, d.Required);
  }
}

// Required is not carried over: in the engine it is a NOT NULL constraint, and there is no
// constraint list here to receive one.
void ConvertFieldDefsToEngine(const TFieldDefs& FieldDefs, TQVTFieldDefs& EngineFieldDefs) {
  EngineFieldDefs.Clear();
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    const TFieldDef& f = FieldDefs[i];
    TQVTFieldDef* d = EngineFieldDefs.AddCreated();
    d->SetName(CutName(f.Name));
    d->SetFieldDefDataType(PlatformToEngineFieldType(f.DataType), f.Size);
  }
}

// Constraints are added in column order, NOT NULL before the check of the same column, and the key
// constraints of IndexDefs follow after all columns.
void ConvertAdvFieldDefsToEngine(const TQVTAdvFieldDefs& AdvFieldDefs,
                                 TQVTFieldDefs& EngineFieldDefs, const TQVTIndexDefs& IndexDefs,
                                 TQVTConstraintDefs& ConstraintDefs, bool SkipConstraints) {
  EngineFieldDefs.Clear();
  ConstraintDefs.Clear();
  for (int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
    const TQVTAdvFieldDef& a = AdvFieldDefs[i];
    TQVTFieldDef* d = EngineFieldDefs.AddCreated();
    d->SetName(CutName(a.Name));
    d->SetFieldDefDataType(a.DataType, a.Size);
    d->SetBLOBCompressionAlgorithm(a.BLOBCompressionAlgorithm);
    d->SetBLOBCompressionMode(a.BLOBCompressionMode);
    // A block size of 0 or less becomes 102400 instead of reaching the engine.
    d->SetBLOBBlockSize(a.BLOBBlockSize < 1 ? kDefaultBlockSize : a.BLOBBlockSize);
    d->SetAutoincIncrement(a.AutoincIncrement);
    d->SetAutoincInitialValue(a.AutoincInitialValue);
    d->SetAutoincMinValue(a.AutoincMinValue);
    d->SetAutoincMaxValue(a.AutoincMaxValue);
    d->SetAutoincCycled(a.AutoincCycled);
    d->SetDefaultValue(a.DefaultValue());
    // Skips the column constraints only. ConstraintDefs has been cleared already, and the index
    // loop below still adds key constraints.
    if (SkipConstraints) continue;
    // Uses the name from the engine definition, which may have been cut, so that constraint and
    // column agree.
    if (a.Required) ConstraintDefs.AddNotNull()->SetColumnName(d->Name());
    // One bound is enough for a check, and the other then stays null. A minimum of 0 is a value,
    // not null, so it counts.
    if (!a.MinValue().IsNull() || !a.MaxValue().IsNull()) {
      TQVTConstraintDefCheck* check = ConstraintDefs.AddCheck();
      check->SetColumnName(d->Name());
      check->MinValue().Assign(a.MinValue());
      check->MaxValue().Assign(a.MaxValue());
    }
  }
  // Runs for every index; one that is neither primary nor unique yields no constraint.
  for (int32_t i = 0; i < IndexDefs.Count(); ++i)
    ConvertIndexDefToConstraint(*IndexDefs.Items(i), ConstraintDefs);
}

// Works in two passes: first one entry per visible column, then the constraints applied to those
// entries. A constraint names its column by ObjectID, which is looked up in AllFieldDefs for a
// field number and then matched with FieldNoReference of the visible columns. A raise in the
// second pass leaves AdvFieldDefs with all columns but only the constraints handled so far.
void ConvertEngineFieldDefsToAdv(const TQVTFieldDefs& VisibleFieldDefs,
                                 const TQVTFieldDefs& AllFieldDefs,
                                 const TQVTConstraintDefs& ConstraintDefs,
                                 TQVTAdvFieldDefs& AdvFieldDefs) {
  AdvFieldDefs.Clear();
  for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) {
    const TQVTFieldDef& f = *VisibleFieldDefs.Items(i);
    TQVTAdvFieldDef& a = AdvFieldDefs.AddFieldDef();
    a.Name = f.Name();
    a.ObjectID = f.ObjectID();
    a.DataType = f.AdvancedFieldType();
    // A GUID column shows size 0 at this level, whatever size the engine holds.
    a.Size = f.AdvancedFieldType() == aftGuid ? 0 : f.FieldSize();
    a.AutoincIncrement = f.AutoincIncrement();
    a.AutoincInitialValue = f.AutoincInitialValue();
    a.AutoincMinValue = f.AutoincMinValue();
    a.AutoincMaxValue = f.AutoincMaxValue();
    a.AutoincCycled = f.AutoincCycled();
    const TQVTCompressionAlgorithm alg = f.BLOBCompressionAlgorithm();
    // Any algorithm other than these three is shown as acaNone.
    a.BLOBCompressionAlgorithm = alg == acaZLIB || alg == acaBZIP || alg == acaPPM ? alg : acaNone;
    a.BLOBCompressionMode = f.BLOBCompressionMode();
    a.BLOBBlockSize = f.BLOBBlockSize();
    a.DefaultValue().Assign(f.DefaultValue());
  }
  // The visible entry that shows field number No of AllFieldDefs, or nil.
  auto visibleOf = [&](int32_t No) -> TQVTAdvFieldDef* {
    // One index serves both lists, because the first pass added an entry for each visible field in
    // the same order.
    for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i)
      if (VisibleFieldDefs.Items(i)->FieldNoReference() == No) return &AdvFieldDefs[i];
    return nullptr;
  };
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const TQVTConstraintDef* c = ConstraintDefs.Items(i);
    switch (c->ConstraintType()) {
      // Keys leave no mark on a column; ConvertEngineIndexDefsToAdv reports them as ixPrimary and
      // ixUnique of the index.
      case ctPK:
      case ctUnique:
        break;
      case ctNotNull: {
        const auto* nn = static_cast<const TQVTColumnConstraintDef*>(c);
        const int32_t no = AllFieldDefs.GetDefNumberByObjectId(nn->ColumnObjectID());
        if (no < 0) QVTRaise(kErrNotNullColumnMissing, kMsgColumnMissing, nn->ColumnObjectID());
        // A column that exists but is not visible has no entry to mark, so its constraint is
        // passed over without an error.
        if (TQVTAdvFieldDef* a = visibleOf(no)) a->Required = true;
        break;
      }
      case ctCheck: {
        const auto* ck = static_cast<const TQVTConstraintDefCheck*>(c);
        const int32_t no = AllFieldDefs.GetDefNumberByObjectId(ck->ColumnObjectID());
        if (no < 0) QVTRaise(kErrCheckColumnMissing, kMsgColumnMissing, ck->ColumnObjectID());
        if (TQVTAdvFieldDef* a = visibleOf(no)) {
          // Both bounds are overwritten, so with several checks on one column the last one counts.
          a->MinValue().Assign(ck->MinValue());
          a->MaxValue().Assign(ck->MaxValue());
        }
        break;
      }
      default:
        QVTRaise(kErrConstraintNotImplemented, kMsgConstraintNotImplemented);
    }
  }
}

// Adds every field as not required, then sets Required from the NOT NULL constraints. Unlike the
// user-level conversion, it ignores a constraint whose column is not in the list.
void ConvertEngineFieldDefsToFieldDefs(const TQVTFieldDefs& EngineFieldDefs,
                                       const TQVTConstraintDefs& ConstraintDefs,
                                       TFieldDefs& FieldDefs) {
  FieldDefs.Clear();
  for (int32_t i = 0; i < EngineFieldDefs.Count(); ++i) {
    const TQVTFieldDef& f = *EngineFieldDefs.Items(i);
    const TFieldType type = EngineToPlatformFieldType(f.AdvancedFieldType());
    // Unsized types and GUIDs get size 0; a string of 40 keeps 40.
    const int32_t size =
        type != ftGuid && IsSizedFieldType(f.AdvancedFieldType()) ? f.FieldSize() : 0;
    FieldDefs.Add(f.Name(), type, size, false);
  }
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const TQVTConstraintDef* c = ConstraintDefs.Items(i);
    if (c->ConstraintType() != ctNotNull) continue;
    const auto* nn = static_cast<const TQVTColumnConstraintDef*>(c);
    // Visible lists may show a field under an alias: match by ObjectID.
    for (int32_t k = 0; k < EngineFieldDefs.Count(); ++k) {
      const TQVTFieldDef& f = *EngineFieldDefs.Items(k);
      if (f.ObjectID() != nn->ColumnObjectID()) continue;
      // Entry k of FieldDefs was built from engine field k. The loop does not stop at a match, so
      // a field listed twice is marked in both entries.
      TFieldDef& p = FieldDefs[k];
      // An auto-increment column stays optional here even under a NOT NULL constraint.
      if (p.DataType != ftAutoInc) p.Required = true;
    }
  }
}

// The platform form has no sizes and no temporary flag, so entries become permanent with an empty
// MaxIndexedSizes, which later means 20 per column.
void ConvertIndexDefsToAdvIndexDefs(const TIndexDefs& IndexDefs, TQVTAdvIndexDefs& AdvIndexDefs) {
  AdvIndexDefs.Clear();
  for (int i = 0; i < IndexDefs.Count(); ++i) {
    const TIndexDef& d = IndexDefs[i];
    AdvIndexDefs.Add(d.Name, d.Fields, d.Options, false, d.DescFields, d.CaseInsFields);
  }
}

void ConvertAdvIndexDefsToIndexDefs(const TQVTAdvIndexDefs& AdvIndexDefs, TIndexDefs& IndexDefs) {
  IndexDefs.Clear();
  // Makes the comparisons below ignore case and outer blanks.
  auto norm = [](const std::string& s) {
    std::string t = Trimmed(s);
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  for (int32_t i = 0; i < AdvIndexDefs.Count(); ++i) {
    const TQVTAdvIndexDef& a = AdvIndexDefs[i];
    TIndexDef& d = IndexDefs.Add(a.Name, a.Fields, a.Options);
    d.DescFields = a.DescFields;
    d.CaseInsFields = a.CaseInsFields;
    // Compares whole strings, not sets of names: "Name;City" matches "name;city" but not
    // "City;Name". A list that names only some fields adds no option, and options already set are
    // never removed.
    if (norm(a.Fields) == norm(a.DescFields)) d.Options |= ixDescending;
    if (norm(a.Fields) == norm(a.CaseInsFields)) d.Options |= ixCaseInsensitive;
  }
}

// Name and Fields are checked before IndexDef is touched. An unknown field raises inside the loop,
// by which time IndexDef already holds the new name, the flags and the columns before that field.
void FillEngineIndexDef(TQVTIndexDef& IndexDef, const std::string& Name, const std::string& Fields,
                        const TFieldDefs& FieldDefs, const std::string& MaxIndexedSizes,
                        const std::string& CaseInsFields, const std::string& DescFields,
                        bool Temporary, TIndexOptions Options) {
  if (Name.empty()) QVTRaise(kErrInvalidIndexName, kMsgInvalidIndexName, Name);
  if (Fields.empty()) QVTRaise(kErrIndexWithoutFields, kMsgIndexFieldMissing, std::string());
  IndexDef.SetName(CutName(Name));
  IndexDef.SetIndexType(itBTree);
  IndexDef.SetUnique((Options & ixUnique) != 0);
  IndexDef.SetPrimary((Options & ixPrimary) != 0);
  IndexDef.SetTemporary(Temporary);
  const std::vector<std::string> fields = SplitFieldNamesKeepEmpty(Fields);
  const std::vector<std::string> desc = SplitFieldNamesKeepEmpty(DescFields);
  const std::vector<std::string> caseIns = SplitFieldNamesKeepEmpty(CaseInsFields);
  const std::vector<std::string> sizes = SplitFieldNamesKeepEmpty(MaxIndexedSizes);
  // Drops columns left from an earlier use of the same definition.
  IndexDef.SetColumnCount(0);
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    if (!FieldDefExists(FieldDefs, field))
      QVTRaise(kErrIndexFieldMissing, kMsgIndexFieldMissing, field);
    // The count grows only after the field has been found, and Column(i) needs it to be at least i
    // + 1.
    IndexDef.SetColumnCount(static_cast<int32_t>(i) + 1);
    TQVTIndexColumn& col = IndexDef.Column(static_cast<int32_t>(i));
    col.SetFieldName(field);
    // A list, once given, overrides the option for every column. With fields "Name;City", list
    // "City" and ixDescending, Name sorts ascending and City descending; with an empty list both
    // sort descending.
    col.SetDescending(desc.empty() ? (Options & ixDescending) != 0 : InList(desc, field));
    col.SetCaseInsensitive(caseIns.empty() ? (Options & ixCaseInsensitive) != 0
                                           : InList(caseIns, field));
    int32_t size = kDefaultMaxIndexedSize;
    // Sizes are matched by position: "10;;30" gives 10, 20, 30, and "10" alone gives 10, 20, 20
    // for three fields.
    if (i < sizes.size() && !sizes[i].empty()) {
      int32_t v = 0;
      const auto r = std::from_chars(sizes[i].data(), sizes[i].data() + sizes[i].size(), v);
      // The number must fill the whole entry. "12x" or a value too large for int32_t leaves the
      // default of 20 instead of raising.
      if (r.ec == std::errc() && r.ptr == sizes[i].data() + sizes[i].size()) size = v;
    }
    col.SetMaxIndexedSize(size);
  }
}

// FieldDefs must be filled already, as each index field is looked up in it. If one index raises,
// the earlier ones stay in EngineIndexDefs, along with the unfinished entry.
void ConvertAdvIndexDefsToEngine(const TQVTAdvIndexDefs& AdvIndexDefs, const TFieldDefs& FieldDefs,
                                 TQVTIndexDefs& EngineIndexDefs) {
  EngineIndexDefs.Clear();
  for (int32_t i = 0; i < AdvIndexDefs.Count(); ++i) {
    const TQVTAdvIndexDef& a = AdvIndexDefs[i];
    TQVTIndexDef* d = EngineIndexDefs.AddCreated();
    FillEngineIndexDef(*d, a.Name, a.Fields, FieldDefs, a.MaxIndexedSizes, a.CaseInsFields,
                       a.DescFields, a.Temporary, a.Options);
  }
}

// Descending and case-insensitive columns come back as name lists, not as options, so mixed
// indexes survive the round trip. Sizes are written out for every column, so two default columns
// read "20;20".
void ConvertEngineIndexDefsToAdv(const TQVTIndexDefs& IndexDefs, TQVTAdvIndexDefs& AdvIndexDefs) {
  AdvIndexDefs.Clear();
  for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
    const TQVTIndexDef& d = *IndexDefs.Items(i);
    std::vector<std::string> fields, desc, caseIns, sizes;
    for (const TQVTIndexColumn& c : d.IndexColumns()) {
      fields.push_back(c.FieldName());
      if (c.Descending()) desc.push_back(c.FieldName());
      if (c.CaseInsensitive()) caseIns.push_back(c.FieldName());
      sizes.push_back(std::to_string(c.MaxIndexedSize()));
    }
    TIndexOptions options = 0;
    if (d.Unique()) options |= ixUnique;
    if (d.Primary()) options |= ixPrimary;
    AdvIndexDefs.Add(d.Name(), Join(fields), options, d.Temporary(), Join(desc), Join(caseIns),
                     Join(sizes));
  }
}

}  // namespace qvt
