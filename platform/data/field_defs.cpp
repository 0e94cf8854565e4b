/*
 * Keeps the owning lists of column and index definitions, plus the field-list splitter behind the
 * index look-ups. Columns are found by name and numbered as they are appended; indexes are found
 * by name or by the fields they cover, comparing the split lists name by name. Entries sit behind
 * unique_ptr, so a returned reference or pointer survives later appends but not Clear or Assign.
 */
#include "platform/data/field_defs.h"

#include "platform/data/data_error.h"
#include "platform/text/name_compare.h"

namespace qvt {

TFieldDef& TFieldDefs::Add(const std::string& Name, TFieldType DataType, int32_t Size,
                           bool Required) {
  if (Find(Name) != nullptr) DatabaseErrorFmt("Duplicate field name '%s'", {Name});
  auto def = std::make_unique<TFieldDef>();
  def->Name = Name;
  def->DataType = DataType;
  def->Size = Size;
  def->Required = Required;
  // Counted before the push_back, so the first definition gets 0 + 1 = 1 and the number stays one
  // above the entry's index.
  def->FieldNo = Count() + 1;
  FItems.push_back(std::move(def));
  return *FItems.back();
}

TFieldDef* TFieldDefs::Find(std::string_view Name) const {
  const int i = IndexOf(Name);
  return i < 0 ? nullptr : FItems[i].get();
}

int TFieldDefs::IndexOf(std::string_view Name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameName(FItems[i]->Name, Name)) return static_cast<int>(i);
  return -1;
}

void TFieldDefs::Assign(const TFieldDefs& Source) {
  // Self-assignment has to stop here, because clearing FItems would destroy the entries about to
  // be copied.
  if (&Source == this) return;
  FItems.clear();
  for (const auto& d : Source.FItems) FItems.push_back(std::make_unique<TFieldDef>(*d));
  Updated = Source.Updated;
}

TIndexDef& TIndexDefs::Add(const std::string& Name, const std::string& Fields,
                           TIndexOptions Options) {
  auto def = std::make_unique<TIndexDef>();
  def->Name = Name;
  def->Fields = Fields;
  def->Options = Options;
  FItems.push_back(std::move(def));
  return *FItems.back();
}

TIndexDef* TIndexDefs::Find(std::string_view Name) const {
  for (const auto& d : FItems)
    if (SameName(d->Name, Name)) return d.get();
  return nullptr;
}

void TIndexDefs::Assign(const TIndexDefs& Source) {
  if (&Source == this) return;
  FItems.clear();
  for (const auto& d : Source.FItems) FItems.push_back(std::make_unique<TIndexDef>(*d));
  Updated = Source.Updated;
}

// Without whole, wanted may be a prefix: A;B matches A;B;C but not B;A;C. An empty wanted list is
// refused, as it would otherwise be a prefix of every index.
static bool LeadingFieldsMatch(const std::vector<std::string>& wanted,
                               const std::vector<std::string>& have, bool whole) {
  if (wanted.empty() || wanted.size() > have.size()) return false;
  if (whole && wanted.size() != have.size()) return false;
  for (size_t i = 0; i < wanted.size(); ++i)
    if (!SameName(wanted[i], have[i])) return false;
  return true;
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view Fields, bool CaseInsensitive) const {
  const std::vector<std::string> wanted = SplitFieldNames(Fields);
  // An exact match first, then one whose leading fields match.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& d : FItems) {
      // The filter holds in both passes, so an exact match lacking the option loses to a longer
      // index that has it.
      if (CaseInsensitive && (d->Options & ixCaseInsensitive) == 0) continue;
      if (LeadingFieldsMatch(wanted, SplitFieldNames(d->Fields), pass == 0)) return d.get();
    }
  return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(std::string_view Fields) const {
  const std::vector<std::string> wanted = SplitFieldNames(Fields);
  for (const auto& d : FItems)
    if (LeadingFieldsMatch(wanted, SplitFieldNames(d->Fields), true)) return *d;
  DatabaseErrorFmt("No index for fields '%s'", {Fields});
}

std::vector<std::string> SplitFieldNames(std::string_view Fields) {
  std::vector<std::string> out;
  size_t start = 0;
  // The bound includes size() so that a text without a separator at its end still yields its last
  // name. "A; ;B" gives A and B; an empty text makes one pass and gives no names.
  while (start <= Fields.size()) {
    size_t end = Fields.find_first_of(";,", start);
    if (end == std::string_view::npos) end = Fields.size();
    std::string_view name = Fields.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) out.emplace_back(name);
    start = end + 1;
  }
  return out;
}

}  // namespace qvt
