/*
 * Implements the ordered, owning list under the typed definition lists, leaving the creation of
 * items to derived classes. Loading takes new items from CreateDef and copying takes them from
 * InternalAddCreated. The loops hand each item to the virtual LoadItem, SaveItem or AssignItem, so
 * a derived list can change the work per item and keep the loops.
 */
#include "engine/meta/meta_object_defs.h"

#include <algorithm>

#include "engine/core/exception.h"
#include "engine/meta/meta_errors.h"
#include "engine/meta/meta_stream.h"
#include "platform/text/name_compare.h"

namespace qvt {
namespace {

[[noreturn]] void RaiseMethodNotOverridden(const char* Method, const char* ClassName) {
  QVTRaise(kErrMethodNotOverridden, kMsgMethodNotOverridden, Method, ClassName);
}

}  // namespace


int32_t TQVTMetaObjectDefs::InternalAdd(std::unique_ptr<TQVTMetaObjectDef> Def) {
  FDefsList.push_back(std::move(Def));
  return GetCount() - 1;
}

TQVTMetaObjectDef* TQVTMetaObjectDefs::InternalAddCreated() {
  RaiseMethodNotOverridden("InternalAddCreated", ClassName());
}

std::unique_ptr<TQVTMetaObjectDef> TQVTMetaObjectDefs::CreateDef() const {
  RaiseMethodNotOverridden("InternalAddCreated", ClassName());
}

void TQVTMetaObjectDefs::LoadFromStream(TQVTStream* Stream) {
  Clear();
  // Reset before the read, so a short read or a negative count leaves 0 instead of the previous
  // load's count.
  FLoadedItemCount = 0;
  int32_t count = ReadInt32(Stream, kErrDefsLoadCount);
  if (count < 0) RaiseInvalidStreamValue(kErrDefsLoadCount, "definition count", count);
  FLoadedItemCount = count;
  for (int32_t i = 0; i < count; ++i) LoadItem(Stream);
}

void TQVTMetaObjectDefs::LoadItem(TQVTStream* Stream) {
  auto def = CreateDef();
  def->LoadFromStream(Stream);
  InternalAdd(std::move(def));
}

void TQVTMetaObjectDefs::SaveToStream(TQVTStream* Stream) const {
  WriteInt32(Stream, GetCount(), kErrDefsSaveCount);
  for (const auto& def : FDefsList) SaveItem(Stream, *def);
}

void TQVTMetaObjectDefs::SaveItem(TQVTStream* Stream, const TQVTMetaObjectDef& Def) const {
  Def.SaveToStream(Stream);
}

void TQVTMetaObjectDefs::Assign(const TQVTMetaObjectDefs& Source) {
  // Without this, Clear would destroy the very definitions about to be copied.
  if (&Source == this) return;
  Clear();
  for (const auto& def : Source.FDefsList) {
    // Looks only at the copies made so far, so a Source holding "A" and "a" raises at the second.
    if (GetDefNumberByName(def->Name()) >= 0)
      QVTRaise(kErrDuplicateDefName, kMsgDuplicateFieldName, def->Name());
    AssignItem(*def);
  }
}

void TQVTMetaObjectDefs::AssignItem(const TQVTMetaObjectDef& Source) {
  InternalAddCreated()->Assign(Source);
}

// Limit is exclusive. Insert passes the count plus one, so in a list of 3 position 3 is valid and
// appends.
void TQVTMetaObjectDefs::CheckIndex(int32_t Index, int32_t Limit) const {
  if (Index < 0 || Index >= Limit) RaiseListIndex(Index);
}

void TQVTMetaObjectDefs::Delete(int32_t Index) {
  CheckIndex(Index, GetCount());
  FDefsList.erase(FDefsList.begin() + Index);
}

void TQVTMetaObjectDefs::Insert(int32_t Index, std::unique_ptr<TQVTMetaObjectDef> Def) {
  CheckIndex(Index, GetCount() + 1);
  FDefsList.insert(FDefsList.begin() + Index, std::move(Def));
}

void TQVTMetaObjectDefs::Move(int32_t CurIndex, int32_t NewIndex) {
  CheckIndex(CurIndex, GetCount());
  CheckIndex(NewIndex, GetCount());
  if (CurIndex == NewIndex) return;
  auto def = std::move(FDefsList[CurIndex]);
  FDefsList.erase(FDefsList.begin() + CurIndex);
  // NewIndex is the position after the removal: moving 0 to 2 in A, B, C first leaves B, C and
  // then gives B, C, A.
  FDefsList.insert(FDefsList.begin() + NewIndex, std::move(def));
}

void TQVTMetaObjectDefs::Clear() { FDefsList.clear(); }

int32_t TQVTMetaObjectDefs::GetDefNumberByName(std::string_view Name) const {
  for (size_t i = 0; i < FDefsList.size(); ++i)
    if (SameName(FDefsList[i]->Name(), Name)) return static_cast<int32_t>(i);
  return -1;
}

TQVTMetaObjectDef* TQVTMetaObjectDefs::GetDefByName(std::string_view Name) const {
  int32_t i = GetDefNumberByName(Name);
  return i < 0 ? nullptr : FDefsList[i].get();
}

// New definitions all carry -1 until they get an identifier, so a search for -1 finds the first of
// those.
int32_t TQVTMetaObjectDefs::GetDefNumberByObjectId(int32_t ObjectID) const {
  for (size_t i = 0; i < FDefsList.size(); ++i)
    if (FDefsList[i]->ObjectID() == ObjectID) return static_cast<int32_t>(i);
  return -1;
}

TQVTMetaObjectDef* TQVTMetaObjectDefs::GetDefByObjectId(int32_t ObjectID) const {
  int32_t i = GetDefNumberByObjectId(ObjectID);
  return i < 0 ? nullptr : FDefsList[i].get();
}

}  // namespace qvt
