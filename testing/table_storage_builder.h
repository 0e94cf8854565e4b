// A database file with one complete table, built page by page for the tests
// of the storage check: the table list item, the metadata file, the
// most-updated and locks files, record pages listed in a record page index,
// BLOB values (one small on a shared page listed in the BLOB page index, one
// large in its own pages) and two index trees, all written through the B-tree
// API and the internal files over the disk page manager in session -2, which
// is applied at the end.
//
// The table "customer" (TableID 100) has the fields ID (integer), Name
// (varchar 40) and, with Blobs, Notes (memo), and the indexes "ByID" (ID,
// unique) and "ByName" (Name, keys cut to 20 bytes). Record i has ID i and a
// name; every third name begins with the same 32 characters, so that their
// short keys agree and only the full names order them.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/coding.h"
#include "engine/core/page_item_id.h"
#include "engine/disk/table_metadata.h"
#include "engine/file/direct_internal_file.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/system_files.h"
#include "engine/file/transacted_internal_file.h"
#include "engine/index/index_table.h"
#include "engine/index/record_key_ref.h"
#include "engine/index/record_manager.h"
#include "engine/meta/field_def.h"
#include "engine/meta/index_def.h"
#include "engine/meta/record_layout.h"
#include "engine/pages/blob_page_index.h"
#include "engine/pages/btree.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_ref.h"
#include "engine/pages/record_page_index.h"

namespace qvt::testing {

// Records kept in memory by identifier, read by the key comparisons that
// need full keys while the trees are built.
class TQVTSampleRecords : public TQVTBaseRecordManager {
 public:
  explicit TQVTSampleRecords(int32_t RecordBufferSize) { FRecordBufferSize = RecordBufferSize; }
  void Empty(int32_t) override {}
  bool AddRecord(int32_t, const uint8_t*, TQVTPageItemID&) override { return false; }
  bool UpdateRecord(int32_t, const uint8_t*, TQVTPageItemID) override { return false; }
  bool DeleteRecord(int32_t, TQVTPageItemID&) override { return false; }
  void GetRecordBuffer(int32_t, TQVTNavigationInfo& Info) override {
    Info.GetRecordResult = grrError;
    if (Info.GetRecordMode != grmCurrent) return;
    auto it = Records.find(Info.RecordID);
    if (it == Records.end()) return;
    std::memcpy(Info.RecordBuffer, it->second.data(), it->second.size());
    Info.GetRecordResult = grrOK;
  }
  int32_t CompareRecordID(TQVTPageItemID a, TQVTPageItemID b) override {
    return a < b ? -1 : (a == b ? 0 : 1);
  }
  int64_t GetApproximateRecNo(int32_t, TQVTPageItemID) override { return 0; }

  std::map<TQVTPageItemID, std::vector<uint8_t>> Records;  // in-memory layout
};

class TQVTSampleTableFace : public TQVTIndexTable {
 public:
  TQVTSampleTableFace(TQVTBaseFieldManager* Fields, TQVTBaseRecordManager* Records,
                      TQVTPageManager* Pages)
      : LFields(Fields), LRecords(Records), LPages(Pages) {}
  TQVTBaseFieldManager* FieldManager() const override { return LFields; }
  TQVTBaseRecordManager* RecordManager() const override { return LRecords; }
  TQVTPageManager* PageManager() const override { return LPages; }
  int32_t GetNewObjectId() override { return -1; }
  std::unique_ptr<TQVTIndexCursor> OpenPrivateCursor(int32_t) override { return nullptr; }

 private:
  TQVTBaseFieldManager* LFields;
  TQVTBaseRecordManager* LRecords;
  TQVTPageManager* LPages;
};

// Where the parts of the sample table lie in the file.
struct TQVTSampleTree {
  int32_t RootPageNo = -1;
  std::vector<int32_t> LeafPages;  // in key order
  int32_t KeySize = 0;
  int32_t ReferenceSize = 0;
};

struct TQVTSampleTable {
  static constexpr int32_t kTableID = 100;
  int32_t PageSize = 0;
  int32_t MetadataPageNo = -1;
  int32_t MostUpdatedPageNo = -1;
  int32_t LocksPageNo = -1;
  int32_t RecordCount = 0;
  int32_t MaxRecordsOnPage = 0;
  int32_t DiskRecordSize = 0;
  std::vector<int32_t> RecordPages;
  int32_t SharedBlobPage = -1;
  std::vector<int32_t> LargeBlobPages;  // data pages in order; the list is in the last
  TQVTSampleTree RecordPageIndex, BlobPageIndex, ByID, ByName;
};

struct TQVTSampleOptions {
  uint16_t PageSize = 512;
  int32_t RecordCount = 800;
  bool Blobs = true;
};

// The name of record i.
inline std::string SampleName(int32_t i) {
  if (i % 3 == 0) return "a customer with a long shared name " + std::to_string((i * 7919) % 1000);
  return "c" + std::to_string((i * 7919) % 1000);
}

namespace sample_detail {

inline TQVTSampleTree Leaves(TQVTPageManager& PM, TQVTBTreeKeyRef& KeyRef, int32_t Root) {
  TQVTSampleTree tree;
  tree.RootPageNo = Root;
  tree.KeySize = KeyRef.ShortKeySize();
  tree.ReferenceSize = KeyRef.ReferenceSize();
  TQVTBTree(PM, KeyRef, Root).ForEachLeaf(-2, true, [&](TQVTBTreePage& leaf) {
    tree.LeafPages.push_back(leaf.PageNo());
    return true;
  });
  return tree;
}

inline void SetObjectID(TQVTPageRef& Page, int32_t ObjectID) {
  TQVTDiskPageHeader header = Page->PageHeader();
  header.ObjectID = ObjectID;
  Page->SetPageHeader(header);
}

// A BLOB value header: item ID, NumBlocks, DataSize, UncompressedSize.
inline void PutBlobHeader(uint8_t* At, int16_t ID, int64_t DataSize) {
  EncodeInt16(At, ID);
  EncodeInt32(At + 2, 1);
  EncodeInt64(At + 6, DataSize);
  EncodeInt64(At + 14, DataSize);
}

}  // namespace sample_detail

// Fills the two transacted files of a table without fields or records, both
// already created in session -2: the metadata names an empty record page
// index (made here in session -2) and no BLOB page index; the most-updated
// file holds no last values, TableState 0 and RecordCount 0. The caller
// applies session -2.
inline void WriteEmptyTableFiles(TQVTDiskPageManager& PM,
                                 TQVTInternalDBTransactedAccessFile& Metadata,
                                 TQVTInternalDBTransactedAccessFile& MostUpdated) {
  TQVTBTreeRecordPageIndex recordIndex(&PM);
  recordIndex.CreateIndex(-2);
  TQVTTableMetadata meta;
  meta.RecordPageIndexRootPageNo = recordIndex.RootPageNo();
  meta.WriteFile(Metadata, -2);
  const uint8_t counters[12] = {};
  MostUpdated.WriteFile(-2, counters, sizeof counters, acaNone, 0);
}

// Creates Path and builds the table in it; the file is closed afterwards.
inline TQVTSampleTable BuildSampleDatabase(const std::string& Path,
                                           const TQVTSampleOptions& Options = {}) {
  using namespace sample_detail;
  constexpr int32_t kSession = -2;
  TQVTSampleTable out;
  out.PageSize = Options.PageSize;
  out.RecordCount = Options.RecordCount;
  CreateDatabaseFile(Path, TQVTPassword{}, Options.PageSize);
  TQVTDiskPageManager pm;
  bool readOnly = false, repair = false, multiUser = false;
  pm.OpenDatabase(Path, TQVTPassword{}, readOnly, repair, false, multiUser);
  const int32_t d = pm.PageDataSize();

  // Definitions.
  TQVTTableMetadata meta;
  TQVTFieldDefs& fields = meta.FieldDefs();
  auto addField = [&](const char* name, TQVTAdvancedFieldType type, int32_t size, int32_t id) {
    TQVTFieldDef* f = fields.AddCreated();
    f->SetName(name);
    f->SetObjectID(id);
    f->SetFieldDefDataType(type, size);
    f->SetBLOBBlockSize(4096);
  };
  addField("ID", aftInteger, 0, 1);
  addField("Name", aftString, 40, 2);
  if (Options.Blobs) addField("Notes", aftMemo, 0, 3);
  fields.RecalcFieldOffsets();
  meta.FieldManager().InitLastAutoIncValues();
  TQVTIndexDef* byID = meta.IndexDefs().AddCreated();
  byID->SetName("ByID");
  byID->SetObjectID(4);
  byID->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
  byID->SetUnique(true);
  TQVTIndexDef* byName = meta.IndexDefs().AddCreated();
  byName->SetName("ByName");
  byName->SetObjectID(5);
  byName->AssignByNames({"Name"}, {"ASC"}, {"CASE"});
  TQVTConstraintDefNotNull* notNull = meta.ConstraintDefs().AddNotNull();
  notNull->SetName("IDNotNull");
  notNull->SetObjectID(6);
  notNull->SetNames("ID", "customer", "");
  notNull->SetTableObjectID(TQVTSampleTable::kTableID);
  notNull->SetColumnObjectID(1);

  // Records: in memory for the keys, stored on record pages.
  const int32_t memSize = fields.GetMemoryRecordBufferSize();
  const int32_t diskSize = fields.GetDiskRecordBufferSize();
  out.DiskRecordSize = diskSize;
  const int32_t m = static_cast<int32_t>((int64_t{d} - 1) * 8 / (int64_t{diskSize} * 8 + 1));
  out.MaxRecordsOnPage = m;
  const int32_t bitmapBytes = (m + 7) / 8;
  TQVTSampleRecords records(memSize);

  // BLOB values: record 0 small on a shared page, record 1 large.
  TQVTPageItemID smallAt(-1, 0xFFFF), largeAt(-1, 0xFFFF);
  TQVTBTreeBlobPageIndex blobIndex(&pm);
  if (Options.Blobs) {
    blobIndex.CreateIndex(kSession);
    TQVTPageRef shared = TQVTPageRef::Add(pm, kSession, ptTableBlob);
    uint8_t* data = shared->PageData();
    EncodeFixed16(data, 1);
    PutBlobHeader(data + 2, 0, 10);
    std::memcpy(data + 24, "small note", 10);
    out.SharedBlobPage = shared->PageNo();
    smallAt = TQVTPageItemID(shared->PageNo(), 0);
    blobIndex.AddBlob(kSession, 22 + 10, shared->PageNo());
    // Three data pages: D - 32, D and 100 bytes, then the page list of three
    // entries right after the last byte.
    const int64_t size = int64_t{d} - 32 + d + 100;
    TQVTPageRef p1 = TQVTPageRef::Add(pm, kSession, ptTableBlob);
    TQVTPageRef p2 = TQVTPageRef::Add(pm, kSession, ptTableBlob);
    TQVTPageRef p3 = TQVTPageRef::Add(pm, kSession, ptTableBlob);
    PutBlobHeader(p1->PageData(), 0, size);
    EncodeInt32(p1->PageData() + 22, p3->PageNo());
    EncodeFixed16(p1->PageData() + 26, 100);
    EncodeInt32(p1->PageData() + 28, 3);
    std::memset(p1->PageData() + 32, 'x', d - 32);
    std::memset(p2->PageData(), 'y', d);
    std::memset(p3->PageData(), 'z', 100);
    EncodeInt32(p3->PageData() + 100, p1->PageNo());
    EncodeInt32(p3->PageData() + 104, p2->PageNo());
    EncodeInt32(p3->PageData() + 108, p3->PageNo());
    out.LargeBlobPages = {p1->PageNo(), p2->PageNo(), p3->PageNo()};
    largeAt = TQVTPageItemID(p1->PageNo(), 0xFFFF);
  }

  TQVTBTreeRecordPageIndex recordIndex(&pm);
  recordIndex.CreateIndex(kSession);
  recordIndex.SetMaxRecordsOnPage(m);
  const TQVTFieldDef& idField = *fields.Items(0);
  const TQVTFieldDef& nameField = *fields.Items(1);
  std::vector<uint8_t> mem(static_cast<size_t>(memSize)), disk(static_cast<size_t>(diskSize));
  for (int32_t first = 0; first < Options.RecordCount; first += m) {
    TQVTPageRef page = TQVTPageRef::Add(pm, kSession, ptTableRecord);
    SetObjectID(page, TQVTSampleTable::kTableID);
    out.RecordPages.push_back(page->PageNo());
    int32_t onPage = 0;
    for (int32_t slot = 0; slot < m && first + slot < Options.RecordCount; ++slot, ++onPage) {
      const int32_t i = first + slot;
      std::fill(mem.begin(), mem.end(), 0);
      EncodeInt32(mem.data() + idField.MemoryOffset(), i);
      const std::string name = SampleName(i);
      std::memcpy(mem.data() + nameField.MemoryOffset(), name.data(), name.size());
      if (Options.Blobs) {
        const TQVTFieldDef& notes = *fields.Items(2);
        const TQVTPageItemID at = i == 0 ? smallAt : (i == 1 ? largeAt : TQVTPageItemID());
        if (at.PageNo > 0)
          at.EncodeTo(mem.data() + notes.MemoryOffset());
        else
          SetFieldNull(mem.data(), 2, true);
      }
      MemRecordBufferToDiskRecordBuffer(fields, mem.data(), disk.data());
      uint8_t* data = page->PageData();
      data[slot / 8] = static_cast<uint8_t>(data[slot / 8] | 1 << (slot % 8));
      std::memcpy(data + bitmapBytes + static_cast<size_t>(slot) * diskSize, disk.data(),
                  disk.size());
      records.Records[TQVTPageItemID(page->PageNo(), static_cast<uint16_t>(slot))] = mem;
    }
    recordIndex.AddRecord(kSession, page->PageNo(), onPage);
  }

  // Index trees, one entry per record.
  TQVTSampleTableFace face(&meta.FieldManager(), &records, &pm);
  std::vector<std::unique_ptr<TQVTRecordKeyRef>> keyRefs;
  for (int32_t k = 0; k < meta.IndexDefs().Count(); ++k) {
    TQVTIndexDef& def = *meta.IndexDefs().Items(k);
    auto keys = std::make_unique<TQVTRecordKeyRef>();
    keys->Assign(def, &face);
    keys->SetReferenceSize(TQVTPageItemID::kEncodedLength);
    TQVTBTree tree(pm, *keys);
    def.SetRootPageNo(tree.CreateTree(kSession));
    tree.SetRootPageNo(def.RootPageNo());
    std::vector<uint8_t> key(static_cast<size_t>(keys->ShortKeySize()));
    uint8_t ref[TQVTPageItemID::kEncodedLength];
    for (const auto& [id, record] : records.Records) {
      keys->MakeShortKeyFromRecordBuffer(record.data(), key.data());
      id.EncodeTo(ref);
      tree.Insert(kSession, key.data(), ref);
      keys->ResetCompareState();
    }
    keyRefs.push_back(std::move(keys));
  }

  // The table's files and its table list item.
  meta.RecordPageIndexRootPageNo = recordIndex.RootPageNo();
  meta.BlobPageIndexRootPageNo = Options.Blobs ? blobIndex.RootPageNo() : -1;
  TQVTInternalDBTransactedAccessFile metaFile(&pm, ptTableMetaData);
  metaFile.CreateFile(kSession);
  meta.WriteFile(metaFile, kSession);
  out.MetadataPageNo = metaFile.StartPageNo();

  TQVTInternalDBTransactedAccessFile mostUpdated(&pm, ptTableMostUpdated);
  mostUpdated.CreateFile(kSession);
  std::vector<uint8_t> counters(4 + 8 * static_cast<size_t>(fields.Count()) + 8, 0);
  EncodeInt32(counters.data(), fields.Count());
  EncodeInt32(counters.data() + counters.size() - 8, Options.RecordCount);
  EncodeInt32(counters.data() + counters.size() - 4, Options.RecordCount);
  mostUpdated.WriteFile(kSession, counters.data(), static_cast<int32_t>(counters.size()), acaNone,
                        0);
  out.MostUpdatedPageNo = mostUpdated.StartPageNo();

  TQVTInternalDBDirectAccessFile locks(&pm, ptTableLocks);
  locks.CreateFile(kDefaultMaxSessionCount * 12);
  out.LocksPageNo = locks.StartPageNo();

  TQVTSystemFiles system = OpenSystemFiles(&pm);
  system.TableListFile->AddTable(TQVTSampleTable::kTableID, "customer", out.MetadataPageNo,
                                 out.MostUpdatedPageNo, out.LocksPageNo);
  system.TableListFile->Save();
  pm.ApplyChanges(kSession);

  out.RecordPageIndex = Leaves(pm, recordIndex.KeyRef(), recordIndex.RootPageNo());
  if (Options.Blobs) out.BlobPageIndex = Leaves(pm, blobIndex.KeyRef(), blobIndex.RootPageNo());
  out.ByID = Leaves(pm, *keyRefs[0], meta.IndexDefs().Items(0)->RootPageNo());
  out.ByName = Leaves(pm, *keyRefs[1], meta.IndexDefs().Items(1)->RootPageNo());
  pm.CloseDatabase();
  return out;
}

}  // namespace qvt::testing
