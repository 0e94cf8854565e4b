// The base of the definition lists: an ordered, owning list of definitions.
//
// Field, index and constraint definition lists derive from it. The list owns
// its definitions and frees them on Delete, Clear and destruction. Look-ups
// by name compare names case-insensitively (the engine's name comparison).
//
// Stored form: a 4-byte count (codes 10158 / 10159), then the definitions in
// order. Loading clears the list first; a failed load keeps the definitions
// read completely so far. A count is never used to allocate ahead: items are
// read one at a time, so a count beyond the stream's bytes ends in the short
// read of the item that is missing. A negative count raises 10159.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/stream.h"
#include "engine/meta/meta_object_def.h"

namespace qvt {

class TQVTMetaObjectDefs {
 public:
  TQVTMetaObjectDefs() = default;
  virtual ~TQVTMetaObjectDefs() = default;
  TQVTMetaObjectDefs(const TQVTMetaObjectDefs&) = delete;
  TQVTMetaObjectDefs& operator=(const TQVTMetaObjectDefs&) = delete;

  // --- the virtual operations, in slot order -------------------------------
  // slot 0: the number of definitions (final: loops over the fields of
  // every record ask for it, and no list counts otherwise).
  virtual int32_t GetCount() const final { return static_cast<int32_t>(FDefsList.size()); }
  // slot 1: appends Def (the list owns it); returns its index.
  virtual int32_t InternalAdd(std::unique_ptr<TQVTMetaObjectDef> Def);
  // slot 2: creates and appends a definition of the list's class. The base
  // list raises 30339 "The method 'InternalAddCreated' not overrided in class
  // '<class>'".
  virtual TQVTMetaObjectDef* InternalAddCreated();
  // slot 3: clears the list, reads the count and the definitions.
  virtual void LoadFromStream(TQVTStream* Stream);
  // slot 4: writes the count and the definitions.
  virtual void SaveToStream(TQVTStream* Stream) const;
  // slot 5: clears the list, then copies every definition of Source in order.
  // A name already in the list (case-insensitive) raises 10424 "Duplicate
  // field name <name>"; the definitions copied before stay.
  virtual void Assign(const TQVTMetaObjectDefs& Source);
  // slot 6: frees and removes definition Index.
  virtual void Delete(int32_t Index);
  // slot 7: puts Def at Index (0..Count); later definitions move up.
  virtual void Insert(int32_t Index, std::unique_ptr<TQVTMetaObjectDef> Def);
  // slot 8: moves definition CurIndex to NewIndex.
  virtual void Move(int32_t CurIndex, int32_t NewIndex);
  // slot 9: frees every definition.
  virtual void Clear();

  virtual const char* ClassName() const { return "TQVTMetaObjectDefs"; }

  int32_t Count() const { return GetCount(); }
  // Definition Index. Every operation taking a position raises 10435 "List
  // index out of bounds (<index>)" for a position outside the list.
  TQVTMetaObjectDef* Def(int32_t Index) const {
    // Called for every field of every record: the common case stays inline.
    if (static_cast<size_t>(Index) >= FDefsList.size()) CheckIndex(Index, GetCount());
    return FDefsList[static_cast<size_t>(Index)].get();
  }
  // The count read by the last LoadFromStream.
  int32_t LoadedItemCount() const { return FLoadedItemCount; }

  // The first definition whose name equals Name ignoring case; -1 / nullptr.
  int32_t GetDefNumberByName(std::string_view Name) const;
  TQVTMetaObjectDef* GetDefByName(std::string_view Name) const;
  // The first definition with that ObjectID; -1 / nullptr.
  int32_t GetDefNumberByObjectId(int32_t ObjectID) const;
  TQVTMetaObjectDef* GetDefByObjectId(int32_t ObjectID) const;

 protected:
  // A new definition of the list's class, not yet in the list. The base
  // raises 30339 (as InternalAddCreated).
  virtual std::unique_ptr<TQVTMetaObjectDef> CreateDef() const;
  // Reads one definition and appends it once it is read completely.
  virtual void LoadItem(TQVTStream* Stream);
  // Writes one definition.
  virtual void SaveItem(TQVTStream* Stream, const TQVTMetaObjectDef& Def) const;
  // Creates, appends and fills a copy of Source (used by Assign).
  virtual void AssignItem(const TQVTMetaObjectDef& Source);
  void CheckIndex(int32_t Index, int32_t Limit) const;

  std::vector<std::unique_ptr<TQVTMetaObjectDef>> FDefsList;
  int32_t FLoadedItemCount = 0;
};

// The typed form of a list of definitions of class T.
template <typename T>
class TQVTTypedDefs : public TQVTMetaObjectDefs {
 public:
  T* Items(int32_t Index) const { return static_cast<T*>(Def(Index)); }
  T* operator[](int32_t Index) const { return Items(Index); }
  // InternalAddCreated of the list's class.
  T* AddCreated() { return static_cast<T*>(InternalAddCreated()); }
  TQVTMetaObjectDef* InternalAddCreated() override {
    auto def = CreateDef();
    TQVTMetaObjectDef* result = def.get();
    FDefsList.push_back(std::move(def));
    return result;
  }

 protected:
  std::unique_ptr<TQVTMetaObjectDef> CreateDef() const override { return std::make_unique<T>(); }
};

}  // namespace qvt
