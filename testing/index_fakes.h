// A table, record manager and cursor kept in memory, for the tests of the
// index manager, the record indexes and the record key layout.
//
// TQVTFakeRecordManager stores records in a std::map by record identifier
// ((n, 0) for the n-th record added), walks them in identifier order as its
// physical order and counts the records it is asked for by identifier, so
// that tests see every record read a key comparison makes. TQVTFakeTable
// owns a real field manager, the fake record manager and an index manager over
// a page manager the test provides, and runs inserts, updates and deletes in
// the order the table objects do. TQVTFakeCursor is a cursor of one session
// with its own record buffers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/coding.h"
#include "engine/index/index_manager.h"
#include "engine/index/index_table.h"
#include "engine/index/record_manager.h"
#include "engine/meta/field_def.h"
#include "engine/meta/field_manager.h"
#include "engine/meta/record_layout.h"

namespace qvt::testing {

class TQVTFakeRecordManager : public TQVTBaseRecordManager {
 public:
  explicit TQVTFakeRecordManager(int32_t RecordBufferSize) { FRecordBufferSize = RecordBufferSize; }

  void Empty(int32_t SessionID) override {
    Records.clear();
    FRecordCount = 0;
    ++FTableState;
  }
  bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                 TQVTPageItemID& RecordID) override {
    RecordID = TQVTPageItemID(NextRecordNo++, 0);
    Records[RecordID].assign(RecordBuffer, RecordBuffer + FRecordBufferSize);
    FRecordCount = static_cast<int64_t>(Records.size());
    ++FTableState;
    return true;
  }
  bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                    TQVTPageItemID RecordID) override {
    auto it = Records.find(RecordID);
    if (it == Records.end()) return false;
    it->second.assign(RecordBuffer, RecordBuffer + FRecordBufferSize);
    ++FTableState;
    return true;
  }
  bool DeleteRecord(int32_t SessionID, TQVTPageItemID& RecordID) override {
    if (Records.erase(RecordID) == 0) return false;
    FRecordCount = static_cast<int64_t>(Records.size());
    ++FTableState;
    return true;
  }
  void GetRecordBuffer(int32_t SessionID, TQVTNavigationInfo& Info) override {
    Info.GetRecordResult = grrError;
    auto found = Records.end();
    switch (Info.GetRecordMode) {
      case grmCurrent:
        ++CurrentReads;
        if (FailReads) return;
        found = Records.find(Info.RecordID);
        break;
      case grmNext:
        if (Info.LastPosition) {
          Info.GetRecordResult = grrEOF;
          return;
        }
        found = Info.FirstPosition ? Records.begin() : Records.upper_bound(Info.RecordID);
        if (found == Records.end()) {
          Info.GetRecordResult = grrEOF;
          Info.LastPosition = true;
          Info.FirstPosition = false;
          return;
        }
        break;
      case grmPrior: {
        if (Info.FirstPosition) {
          Info.GetRecordResult = grrBOF;
          return;
        }
        auto it = Info.LastPosition ? Records.end() : Records.lower_bound(Info.RecordID);
        if (it == Records.begin()) {
          Info.GetRecordResult = grrBOF;
          Info.FirstPosition = true;
          Info.LastPosition = false;
          return;
        }
        found = std::prev(it);
        break;
      }
    }
    if (found == Records.end()) return;
    Info.RecordID = found->first;
    Info.FirstPosition = false;
    Info.LastPosition = false;
    std::memcpy(Info.RecordBuffer, found->second.data(), found->second.size());
    Info.GetRecordResult = grrOK;
  }
  int32_t CompareRecordID(TQVTPageItemID RecordID1, TQVTPageItemID RecordID2) override {
    return RecordID1 < RecordID2 ? -1 : (RecordID1 == RecordID2 ? 0 : 1);
  }
  int64_t GetApproximateRecNo(int32_t SessionID, TQVTPageItemID RecordID) override {
    return RecordID.PageNo + 1;
  }

  std::map<TQVTPageItemID, std::vector<uint8_t>> Records;
  int32_t NextRecordNo = 0;
  // Records read by identifier (grmCurrent), failed reads included.
  int64_t CurrentReads = 0;
  // Every read by identifier fails.
  bool FailReads = false;
};

class TQVTFakeTable;

class TQVTFakeCursor : public TQVTIndexCursor {
 public:
  TQVTFakeCursor(TQVTFakeTable& Table, int32_t SessionID);

  int32_t SessionID() const override { return FSessionID; }
  uint8_t* CurrentRecordBuffer() const override { return FCurrent.data(); }
  const uint8_t* EditRecordBuffer() const override { return FEdit.data(); }
  TQVTPageItemID CurrentRecordID() const override { return FRecordID; }
  const TQVTFieldDefs& FieldDefs() const override;
  // Physical order through the record manager.
  TQVTGetRecordResult GetRecordBuffer(TQVTGetRecordMode Mode) override;

  void SetCurrentRecordID(TQVTPageItemID ID) { FRecordID = ID; }
  uint8_t* MutableEditRecordBuffer() { return FEdit.data(); }
  bool FirstPosition = true;
  bool LastPosition = false;

 private:
  TQVTFakeTable& FTable;
  int32_t FSessionID;
  mutable std::vector<uint8_t> FCurrent;
  std::vector<uint8_t> FEdit;
  TQVTPageItemID FRecordID;
};

// One column of a fake table.
struct TQVTFakeField {
  std::string Name;
  TQVTAdvancedFieldType Type;
  int32_t Size = 0;
};

class TQVTFakeTable : public TQVTIndexTable {
 public:
  // Fields in order; the index manager keeps temporary indexes in
  // TempPageManager (PageManager when nil).
  TQVTFakeTable(TQVTPageManager* PageManager, const std::vector<TQVTFakeField>& Fields,
                TQVTPageManager* TempPageManager = nullptr)
      : FPageManager(PageManager), FFieldManager(nullptr) {
    TQVTFieldDefs& defs = FFieldManager.FieldDefs();
    for (const TQVTFakeField& f : Fields) {
      TQVTFieldDef* def = defs.AddCreated();
      def->SetName(f.Name);
      def->SetFieldDefDataType(f.Type, f.Size);
      def->SetObjectID(GetNewObjectId());
    }
    FFieldManager.RecalcFieldOffsets();
    FRecords = std::make_unique<TQVTFakeRecordManager>(defs.GetMemoryRecordBufferSize());
    FIndexManager = std::make_unique<TQVTBaseIndexManager>(this, TempPageManager);
  }
  ~TQVTFakeTable() override { FIndexManager.reset(); }

  TQVTBaseFieldManager* FieldManager() const override {
    return WithoutFieldManager ? nullptr : const_cast<TQVTBaseFieldManager*>(&FFieldManager);
  }
  TQVTBaseRecordManager* RecordManager() const override { return FRecords.get(); }
  TQVTPageManager* PageManager() const override { return FPageManager; }
  int32_t GetNewObjectId() override { return ++FLastObjectId; }
  std::unique_ptr<TQVTIndexCursor> OpenPrivateCursor(int32_t SessionID) override {
    return std::make_unique<TQVTFakeCursor>(*this, SessionID);
  }

  TQVTFakeRecordManager& Records() { return *FRecords; }
  TQVTBaseIndexManager& Indexes() { return *FIndexManager; }
  const TQVTFieldDefs& Fields() const { return FFieldManager.FieldDefs(); }
  int32_t RecordSize() const { return FRecords->RecordBufferSize(); }
  // Replaces the index manager by a new one (as a reopened table has).
  void NewIndexManager(TQVTPageManager* PageManager, TQVTPageManager* TempPageManager) {
    FIndexManager.reset();
    FPageManager = PageManager;
    FIndexManager = std::make_unique<TQVTBaseIndexManager>(this, TempPageManager);
  }

  // --- records ----------------------------------------------------------------------
  // A zeroed record with every field null.
  std::vector<uint8_t> NewRecord() const {
    std::vector<uint8_t> r(static_cast<size_t>(RecordSize()), 0);
    for (int32_t i = 0; i < Fields().Count(); ++i) SetFieldNull(r.data(), i, true);
    return r;
  }
  uint8_t* FieldData(std::vector<uint8_t>& Record, int32_t FieldNo) const {
    return Record.data() + Fields().Items(FieldNo)->MemoryOffset();
  }
  void SetInteger(std::vector<uint8_t>& Record, int32_t FieldNo, int64_t Value) const {
    const TQVTFieldDef& f = *Fields().Items(FieldNo);
    WriteRecordInteger(FieldData(Record, FieldNo), f.MemoryDataSize(), Value);
    SetFieldNull(Record.data(), FieldNo, false);
  }
  // 8-bit text, cut to the field size.
  void SetText(std::vector<uint8_t>& Record, int32_t FieldNo, std::string_view Value) const {
    const TQVTFieldDef& f = *Fields().Items(FieldNo);
    uint8_t* p = FieldData(Record, FieldNo);
    std::memset(p, 0, static_cast<size_t>(f.MemoryDataSize()));
    std::memcpy(p, Value.data(), std::min<size_t>(Value.size(), f.MemoryDataSize() - 1));
    SetFieldNull(Record.data(), FieldNo, false);
  }
  // Wide text, cut to the field size.
  void SetWideText(std::vector<uint8_t>& Record, int32_t FieldNo, std::u16string_view Value) const {
    const TQVTFieldDef& f = *Fields().Items(FieldNo);
    uint8_t* p = FieldData(Record, FieldNo);
    std::memset(p, 0, static_cast<size_t>(f.MemoryDataSize()));
    const size_t units = std::min<size_t>(Value.size(), f.MemoryDataSize() / 2 - 1);
    for (size_t i = 0; i < units; ++i) EncodeFixed16(p + 2 * i, Value[i]);
    SetFieldNull(Record.data(), FieldNo, false);
  }
  void SetNull(std::vector<uint8_t>& Record, int32_t FieldNo) const {
    std::memset(FieldData(Record, FieldNo), 0,
                static_cast<size_t>(Fields().Items(FieldNo)->MemoryDataSize()));
    SetFieldNull(Record.data(), FieldNo, true);
  }

  // --- edits in the table objects' order ----------------------------------------------
  // Stores Record and adds it to every index; answers its identifier.
  TQVTPageItemID Insert(TQVTFakeCursor& Cursor, const std::vector<uint8_t>& Record) {
    std::memcpy(Cursor.CurrentRecordBuffer(), Record.data(), Record.size());
    TQVTPageItemID id;
    FRecords->AddRecord(Cursor.SessionID(), Cursor.CurrentRecordBuffer(), id);
    Cursor.SetCurrentRecordID(id);
    FIndexManager->InsertRecord(&Cursor);
    return id;
  }
  // Replaces record ID by Record.
  void Update(TQVTFakeCursor& Cursor, TQVTPageItemID ID, const std::vector<uint8_t>& Record) {
    const std::vector<uint8_t>& old = FRecords->Records.at(ID);
    std::memcpy(Cursor.MutableEditRecordBuffer(), old.data(), old.size());
    std::memcpy(Cursor.CurrentRecordBuffer(), Record.data(), Record.size());
    Cursor.SetCurrentRecordID(ID);
    FIndexManager->UpdateRecord(&Cursor, true);
    FRecords->UpdateRecord(Cursor.SessionID(), Cursor.CurrentRecordBuffer(), ID);
    FIndexManager->UpdateRecord(&Cursor, false);
  }
  // Removes record ID from every index and from the records.
  void Delete(TQVTFakeCursor& Cursor, TQVTPageItemID ID) {
    Cursor.SetCurrentRecordID(ID);
    FIndexManager->DeleteRecord(&Cursor);
    FRecords->DeleteRecord(Cursor.SessionID(), ID);
  }

  bool WithoutFieldManager = false;

 private:
  TQVTPageManager* FPageManager;
  TQVTBaseFieldManager FFieldManager;
  std::unique_ptr<TQVTFakeRecordManager> FRecords;
  std::unique_ptr<TQVTBaseIndexManager> FIndexManager;
  int32_t FLastObjectId = 0;
};

inline TQVTFakeCursor::TQVTFakeCursor(TQVTFakeTable& Table, int32_t SessionID)
    : FTable(Table),
      FSessionID(SessionID),
      FCurrent(static_cast<size_t>(Table.RecordSize()), 0),
      FEdit(static_cast<size_t>(Table.RecordSize()), 0) {}

inline const TQVTFieldDefs& TQVTFakeCursor::FieldDefs() const { return FTable.Fields(); }

inline TQVTGetRecordResult TQVTFakeCursor::GetRecordBuffer(TQVTGetRecordMode Mode) {
  TQVTNavigationInfo info;
  info.GetRecordMode = Mode;
  info.RecordID = FRecordID;
  info.RecordBuffer = FCurrent.data();
  info.FirstPosition = FirstPosition;
  info.LastPosition = LastPosition;
  FTable.Records().GetRecordBuffer(FSessionID, info);
  FRecordID = info.RecordID;
  FirstPosition = info.FirstPosition;
  LastPosition = info.LastPosition;
  return info.GetRecordResult;
}

}  // namespace qvt::testing
