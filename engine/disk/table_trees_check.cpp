/*
 * Checks one table's stored structures against each other and adds what it finds, as text lines,
 * to the table's check info. CheckTableStorage builds a checker whose Run decodes the metadata,
 * then goes through the most-updated file, the page indexes, the record indexes, the BLOB values
 * and the auto-increment values. Earlier steps leave state that later ones read: record bitmaps,
 * shared BLOB entry IDs and flags telling whether these are complete. Pages met on the way are
 * claimed in the shared page claims, where a walk that could not reach its pages is marked
 * incomplete. CheckDatabaseAndTables plugs this into the check of the whole database.
 */
#include "engine/disk/table_trees_check.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/core/format.h"
#include "engine/core/memory_stream.h"
#include "engine/core/page_item_id.h"
#include "engine/disk/table_metadata.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/system_directory.h"
#include "engine/file/transacted_internal_file.h"
#include "engine/index/index_errors.h"
#include "engine/index/index_table.h"
#include "engine/index/record_key_ref.h"
#include "engine/meta/record_layout.h"
#include "engine/pages/btree.h"
#include "engine/pages/btree_checker.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_key_ref.h"
#include "engine/pages/page_ref.h"

namespace qvt {

namespace {

// Falls back to the raw format string when formatting yields no value, so a finding is still
// reported.
std::string Text(std::string_view Format, std::initializer_list<FormatArg> Args) {
  return FormatMessage(Format, Args).value_or(std::string(Format));
}

// Stored BLOB values (see the disk BLOB storage): the value header of a
// shared-page entry and of a large value's first page, and the page list
// information that follows it on a large value's first page.
constexpr int32_t kBlobValueHeaderSize = 22;
constexpr int32_t kBlobValueDataSizeOffset = 6;
// The list information is packed without gaps: a 4-byte page number at 22, a 2-byte offset at 26
// and a 4-byte page count at 28. The value's own bytes therefore begin at 22 + 4 + 2 + 4 = 32.
constexpr int32_t kLargeBlobListPageOffset = 22;
constexpr int32_t kLargeBlobListOffsetOffset = 26;
constexpr int32_t kLargeBlobPageCountOffset = 28;
constexpr int32_t kLargeBlobImageOffset = 32;
constexpr uint16_t kLargeBlobItemNo = 0xFFFF;
// The item number that may name either form.
constexpr uint16_t kAmbiguousBlobItemNo = 255;
// Page States above this one mark released pages.
constexpr int32_t kLastLivePageState = 0x7FFFFFFD;

// The table as the record key layout sees it: the field definitions of the
// metadata and no records, so that a comparison that would need a full key
// raises 20170 instead of reading one.
class TQVTCheckedTableFace : public TQVTIndexTable {
 public:
  TQVTCheckedTableFace(TQVTBaseFieldManager* FieldManager, TQVTPageManager* PageManager)
      : LFieldManager(FieldManager), LPageManager(PageManager) {}
  TQVTBaseFieldManager* FieldManager() const override { return LFieldManager; }
  // Having no record manager is what makes a comparison of full keys raise instead of reading
  // records; TQVTShortKeyOrder depends on that error.
  TQVTBaseRecordManager* RecordManager() const override { return nullptr; }
  TQVTPageManager* PageManager() const override { return LPageManager; }
  int32_t GetNewObjectId() override { return -1; }
  std::unique_ptr<TQVTIndexCursor> OpenPrivateCursor(int32_t) override { return nullptr; }

 private:
  TQVTBaseFieldManager* LFieldManager;  // not owned
  TQVTPageManager* LPageManager;        // not owned
};

// The order of a record index by its short keys alone. Where the record key
// layout would read the records to compare two full keys (their cut parts
// agree over the stored bytes and may go on beyond them), the pair counts as
// in order, whichever way round it stands: without the records the check
// cannot tell. Every other comparison is the layout's own.
class TQVTShortKeyOrder : public TQVTBTreeKeyRef {
 public:
  // Copies the sizes and parts of the wrapped layout into the base class, so that tree code sees
  // the same entry shape through either object. The copy is made once: Keys must be fully set up
  // before, its reference size included, and must outlive this object.
  explicit TQVTShortKeyOrder(TQVTRecordKeyRef& Keys) : LKeys(Keys) {
    FShortKeySize = Keys.ShortKeySize();
    FFullKeySize = Keys.FullKeySize();
    FReferenceSize = Keys.ReferenceSize();
    FCompareFieldCount = Keys.CompareFieldCount();
    Parts = Keys.Parts;
  }

  int32_t CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                           bool MayUseFullKeys, int32_t SessionID, const uint8_t* Reference1,
                           const uint8_t* Reference2) override {
    // Without leave to use full keys the layout is asked directly, and such a comparison never
    // counts as undecided.
    if (!MayUseFullKeys)
      return LKeys.CompareShortKeys(KeyBuffer1, KeyBuffer2, false, SessionID, Reference1,
                                    Reference2);
    try {
      return LKeys.CompareShortKeys(KeyBuffer1, KeyBuffer2, true, SessionID, Reference1,
                                    Reference2);
    } catch (const EQVTException& e) {
      // Just the error for a record that cannot be read means undecided; others pass on to the
      // caller.
      if (e.NativeError() != kErrCannotReadRecordForKey) throw;
      ++FUndecided;
      // -1 places the first key before the second. The same answer comes back with the keys
      // swapped, so this is no consistent ordering and suits a check of neighbours, not a search
      // or a sort.
      return -1;
    }
  }
  int32_t CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) override {
    return LKeys.CompareFullKeys(KeyBuffer1, KeyBuffer2);
  }

  int64_t Undecided() const { return FUndecided; }

 private:
  TQVTRecordKeyRef& LKeys;
  int64_t FUndecided = 0;
};

// Findings of one group (a tree and what it lists, or the BLOB values): the
// first is reported in full, the others are counted.
struct TQVTFindingGroup {
  std::string Label;
  std::string First;
  int64_t Further = 0;
};

// One page read through the cache: its header and a copy of its data area.
struct TQVTPageImage {
  TQVTDiskPageHeader Header;
  std::vector<uint8_t> Data;
};

// Holds the state of one table's check. The steps communicate through the members, so they have to
// run in the order Run gives them, once per object. Item, Claims and Info are kept by reference
// and must outlive the object.
class TQVTTableStorageCheck {
 public:
  TQVTTableStorageCheck(TQVTDiskPageManager* PageManager, const TQVTTableListItem& Item,
                        TQVTPageClaims& Claims, TQVTTableCheckInfo& Info)
      : FPM(PageManager),
        FItem(Item),
        FClaims(Claims),
        FInfo(Info),
        FPrefix("table '" + Item.TableName + "'"),
        FDataSize(PageManager->PageDataSize()),
        FTotal(PageManager->GetCurrentPageCount()) {}

  void Run() {
    FInfo.Name = FItem.TableName;
    FInfo.TableID = FItem.TableID;
    // Nothing else can be located without the metadata, so the three page types that belong to the
    // table's contents are marked incomplete: their pages stay unclaimed although they may be in
    // use.
    if (!ReadMetadata()) {
      FClaims.WalkIncomplete(ptTableRecord);
      FClaims.WalkIncomplete(ptTableBlob);
      FClaims.WalkIncomplete(ptTableIndex);
      return;
    }
    // Comes before the record page index, which compares its total with the stored record count.
    // The record pages come before the record indexes and both value checks, which look records up
    // in the bitmaps, and the BLOB page index comes before the BLOB values, which look up its
    // entries.
    ReadMostUpdated();
    CheckRecordPageIndex();
    CheckBlobPageIndex();
    for (int32_t i = 0; i < FMeta.IndexDefs().Count(); ++i)
      CheckRecordIndex(*FMeta.IndexDefs().Items(i));
    CheckBlobValues();
    CheckAutoIncValues();
  }

 private:
  // --- findings ---------------------------------------------------------------

  void Problem(const std::string& Line) { FInfo.Problems.push_back(FPrefix + ": " + Line); }

  // An empty First means that nothing was found yet, so What must not be empty. The first finding
  // goes into the problem list at once, keeping its place among the other lines; later ones just
  // raise the count.
  void Finding(TQVTFindingGroup& Group, const std::string& What) {
    if (Group.First.empty()) {
      Group.First = What;
      Problem(Group.Label + ": " + What);
    } else {
      ++Group.Further;
    }
  }

  // Has to follow the group's last finding, since findings added afterwards would be counted but
  // not reported.
  void CloseGroup(const TQVTFindingGroup& Group) {
    if (Group.Further > 0)
      Problem(Text("%s: %d further inconsistencies", {Group.Label, Group.Further}));
  }

  // The group of the tree last added.
  TQVTFindingGroup& AddTree(const std::string& Name, int32_t RootPageNo) {
    TQVTTreeCheckInfo tree;
    tree.Name = Name;
    tree.RootPageNo = RootPageNo;
    FInfo.Trees.push_back(tree);
    // The groups are held by pointer, so the reference returned here stays valid when the list
    // grows. FGroups and the tree list get their entries together, so the last entry of both
    // belongs to the current tree.
    FGroups.push_back(std::make_unique<TQVTFindingGroup>());
    FGroups.back()->Label = Name;
    return *FGroups.back();
  }
  // Needs a preceding AddTree; the tree list must not be empty.
  TQVTTreeCheckInfo& Tree() { return FInfo.Trees.back(); }
  void CloseTree() {
    // Stays empty when the tree had no finding.
    Tree().Problem = FGroups.back()->First;
    CloseGroup(*FGroups.back());
  }

  // --- metadata -----------------------------------------------------------------

  // The whole content of one of the table's transacted files, decompressed.
  bool ReadTableFile(int32_t StartPageNo, uint16_t PageType, std::vector<uint8_t>& Bytes,
                     const char* What) {
    // Engine errors become a problem line and a false result, so one unreadable file does not end
    // the whole check. A file of size 0 counts as read and gives empty Bytes.
    try {
      TQVTInternalDBTransactedAccessFile file(FPM, PageType);
      file.OpenFile(StartPageNo);
      const int32_t size = file.GetSize(kSystemSessionID, false);
      Bytes.resize(static_cast<size_t>(size));
      if (size > 0) file.ReadFile(kSystemSessionID, Bytes.data(), size, false);
      return true;
    } catch (const EQVTException& e) {
      Problem(std::string("the ") + What + " cannot be read: " + e.Text());
      return false;
    }
  }

  bool ReadMetadata() {
    std::vector<uint8_t> bytes;
    if (!ReadTableFile(FItem.MetaDataFilePageNo, ptTableMetaData, bytes, "metadata file"))
      return false;
    // Decoding has its own handler, apart from reading, so the report tells an unreadable file
    // from one whose contents make no sense.
    try {
      TQVTMemoryStream stream;
      if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
      stream.SetPosition(0);
      FMeta.LoadFromStream(&stream);
      FInfo.FieldCount = FMeta.FieldDefs().Count();
      // Remembers the field numbers of the BLOB fields; CheckBlobValues visits just these in each
      // record, and an empty list makes it return at once.
      for (int32_t i = 0; i < FInfo.FieldCount; ++i)
        if (FMeta.FieldDefs().Items(i)->IsBlob()) FBlobFields.push_back(i);
      FRecordSize = FMeta.FieldDefs().GetDiskRecordBufferSize();
    } catch (const EQVTException& e) {
      Problem("the metadata file cannot be decoded: " + e.Text());
      return false;
    }
    // Surplus bytes are reported but do not stop the check, because all five sections were
    // decoded.
    if (FMeta.TrailingBytes > 0)
      Problem(
          Text("the metadata file holds %d bytes after its last section", {FMeta.TrailingBytes}));
    FInfo.MetadataRead = true;
    return true;
  }

  // The RecordCount word of the most-updated file: after the field count N
  // and N last auto-increment values, the TableState and the low 32 bits of
  // the record count.
  void ReadMostUpdated() {
    std::vector<uint8_t> bytes;
    if (!ReadTableFile(FItem.MostUpdatedFilePageNo, ptTableMostUpdated, bytes, "most-updated file"))
      return;
    const int64_t size = static_cast<int64_t>(bytes.size());
    if (size < 4) {
      Problem(Text("the most-updated file (%d bytes) does not hold its field count", {size}));
      return;
    }
    // Held in 64 bits so that 8 * count cannot overflow, however large the stored number is.
    const int64_t count = DecodeInt32(bytes.data());
    // The minimum is the count word, the last values, and 4 bytes each for TableState and
    // RecordCount. With count 2 that is 4 + 16 + 8 = 28 bytes, and RecordCount then lies at offset
    // 4 + 16 + 4 = 24.
    if (count < 0 || 4 + 8 * count + 8 > size) {
      Problem(
          Text("the most-updated file (%d bytes) does not hold its %d last values, "
               "TableState and RecordCount",
               {size, count}));
      return;
    }
    FStoredRecordCount = DecodeFixed32(bytes.data() + 4 + 8 * count + 4);
    FHaveStoredRecordCount = true;
    // The record count stays usable, as its place follows from the file's own count. The last
    // values cannot be matched to fields, so their list stays empty and CheckAutoIncValues skips
    // its work.
    if (count != FMeta.FieldDefs().Count()) {
      Problem(Text("the most-updated file holds %d last values for %d fields",
                   {count, FMeta.FieldDefs().Count()}));
      return;
    }
    FLastAutoIncValues.clear();
    for (int64_t i = 0; i < count; ++i)
      FLastAutoIncValues.push_back(DecodeInt64(bytes.data() + 4 + 8 * i));
  }

  // Every auto-increment value a record holds is at most the field's last
  // value in the most-updated file; otherwise the next insert would draw a
  // value a record already has.
  void CheckAutoIncValues() {
    // Runs only when the listed record pages were all accepted and the last values match the field
    // definitions.
    if (!FRecordsKnown || FLastAutoIncValues.empty()) return;
    std::vector<int32_t> fields;
    for (int32_t i = 0; i < FMeta.FieldDefs().Count(); ++i)
      if (FMeta.FieldDefs().Items(i)->IsAutoinc()) fields.push_back(i);
    if (fields.empty()) return;
    TQVTFindingGroup group;
    group.Label = "auto-increment values";
    for (const auto& [pageNo, bitmap] : FRecordBitmaps) {
      TQVTPageImage page;
      std::string why;
      // The page was read once before, when its bitmap was stored. Should it fail now, its records
      // are left out without a finding.
      if (!Read(pageNo, page, why)) continue;
      for (int64_t slot = 0; slot < FMaxRecords; ++slot) {
        // Bit slot % 8 of byte slot / 8 marks a used slot, counted from the lowest bit: slot 10 is
        // bit 2 of byte 1.
        if ((bitmap[slot / 8] >> (slot % 8) & 1) == 0) continue;
        const uint8_t* record =
            page.Data.data() + FBitmapBytes + static_cast<size_t>(slot) * FRecordSize;
        for (int32_t fieldNo : fields) {
          // A record starts with its null flags, one bit per field number; a set bit means null,
          // so the field's bytes are not looked at.
          if ((record[fieldNo / 8] >> (fieldNo % 8) & 1) != 0) continue;  // null
          const TQVTFieldDef& field = *FMeta.FieldDefs().Items(fieldNo);
          // The byte, word and cardinal types are read as unsigned. Read as signed, a one-byte 200
          // would come out as -56 and slip under the last value.
          const bool isSigned = field.AdvancedFieldType() != aftAutoIncByte &&
                                field.AdvancedFieldType() != aftAutoIncWord &&
                                field.AdvancedFieldType() != aftAutoIncCardinal;
          const int64_t value =
              ReadRecordInteger(record + field.DiskOffset(), field.DiskDataSize(), isSigned);
          // An equal value is in order: the last value is the highest one handed out, not the next
          // one.
          if (value > FLastAutoIncValues[static_cast<size_t>(fieldNo)])
            Finding(group, Text("record (%d, %d), field '%s' holds %d, above the last value %d "
                                "of the most-updated file",
                                {pageNo, slot, field.Name(), value,
                                 FLastAutoIncValues[static_cast<size_t>(fieldNo)]}));
        }
      }
    }
    CloseGroup(group);
  }

  // --- pages ----------------------------------------------------------------------

  // Claims PageNo for Owner and reads it; Why says what is wrong otherwise.
  bool ClaimAndRead(int32_t PageNo, int32_t Owner, TQVTPageImage& Image, std::string& Why) {
    // The claim comes first, so the page stays claimed for its owner even if reading it then
    // fails. Code that looks at a page a second time calls Read instead, because a second claim
    // would be reported.
    Why = FClaims.Claim(PageNo, Owner);
    if (!Why.empty()) return false;
    return Read(PageNo, Image, Why);
  }

  bool Read(int32_t PageNo, TQVTPageImage& Image, std::string& Why) {
    // Page numbers here come from stored data, so they are held against the file's page count
    // before the page manager is asked.
    if (PageNo < 0 || PageNo >= FTotal) {
      Why = Text("lies outside the file (%d pages)", {FTotal});
      return false;
    }
    try {
      // Asks for no particular page type, leaving that comparison to the callers, who name the
      // wrong type in their finding.
      TQVTPageRef page =
          TQVTPageRef::Get(*FPM, kSystemSessionID, PageNo, TQVTPageManager::kAnyPageType, false);
      Image.Header = page->PageHeader();
      // The data is copied, so the image stays usable after the page reference is released at the
      // end of this block.
      Image.Data.assign(page->PageData(), page->PageData() + FDataSize);
      return true;
    } catch (const EQVTException& e) {
      Why = "cannot be read: " + e.Text();
      return false;
    }
  }

  std::string WrongType(const TQVTPageImage& Image, uint16_t Expected) {
    std::string found;
    // PageTypeName raises for a number it does not know; the finding then shows the bare number.
    try {
      found = PageTypeName(Image.Header.PageType);
    } catch (const EQVTException&) {
      found = Text("unknown type %d", {Image.Header.PageType});
    }
    return "is of type " + found + " instead of " + PageTypeName(Expected);
  }

  // --- trees ------------------------------------------------------------------------

  // Runs CheckBTree over the current tree and claims its pages. False when
  // the tree is damaged (its first inconsistency is then reported).
  bool RunTree(TQVTBTreeKeyRef& KeyRef) {
    TQVTTreeCheckInfo& tree = Tree();
    TQVTFindingGroup& group = *FGroups.back();
    const TQVTBTreeCheckReport report = CheckBTree(*FPM, KeyRef, kSystemSessionID, tree.RootPageNo);
    // The figures are stored even for a damaged tree and then cover what the checker reached.
    tree.Checked = true;
    tree.Depth = report.Depth;
    tree.Entries = report.EntryCount;
    tree.Pages = static_cast<int32_t>(report.PageNumbers.size());
    const int32_t owner = FClaims.AddOwner(tree.Name + " of " + FPrefix);
    bool claimed = true;
    for (int32_t pageNo : report.PageNumbers) {
      const std::string why = FClaims.Claim(pageNo, owner);
      // Pages of a damaged tree are still claimed, but clashes go unreported there, since the
      // damage itself is the finding. In an undamaged tree a clash makes the result false, so
      // callers do not go on to use its entries.
      if (!why.empty() && report.Ok()) {
        Finding(group, Text("page %d ", {pageNo}) + why);
        claimed = false;
      }
    }
    if (!report.Ok()) {
      Finding(group, report.Problem);
      // The tree's unreached pages remain unclaimed. They count under the index page type
      // whichever tree this is, page indexes included.
      FClaims.WalkIncomplete(ptTableIndex);
      return false;
    }
    return claimed;
  }

  // The (page number, used amount) entries of a sound page index, in order.
  bool PageIndexEntries(TQVTPageKeyRef& KeyRef, std::vector<std::pair<int32_t, int32_t>>& Entries) {
    try {
      TQVTBTree tree(*FPM, KeyRef, Tree().RootPageNo);
      // Goes through the leaves from the tree's root; returning true from the callback continues
      // with the next leaf. The key of an entry is the page number, and the 2-byte reference is
      // the used amount.
      tree.ForEachLeaf(kSystemSessionID, true, [&](TQVTBTreePage& leaf) {
        for (int32_t i = 0; i < leaf.EntryCount(); ++i)
          Entries.emplace_back(TQVTPageKeyRef::DecodeKey(leaf.GetPKey(i)),
                               DecodeFixed16(leaf.GetPReference(i)));
        return true;
      });
      return true;
    } catch (const EQVTException& e) {
      Finding(*FGroups.back(), "its entries cannot be read: " + e.Text());
      return false;
    }
  }

  // --- record pages -------------------------------------------------------------------

  void CheckRecordPageIndex() {
    TQVTFindingGroup& group = AddTree("record page index", FMeta.RecordPageIndexRootPageNo);
    CheckRecordPages(group);
    CloseTree();
  }

  void CheckRecordPages(TQVTFindingGroup& Group) {
    // A table needs a record page index even when it has no records, so -1 is a finding here,
    // unlike for the BLOB page index.
    if (Tree().RootPageNo == -1) {
      Finding(Group, "the table has none (root page -1)");
      FClaims.WalkIncomplete(ptTableRecord);
      return;
    }
    TQVTPageKeyRef keyRef;
    std::vector<std::pair<int32_t, int32_t>> entries;
    // Evaluated left to right: the entries are read only from a tree that passed its check.
    if (!RunTree(keyRef) || !PageIndexEntries(keyRef, entries)) {
      FClaims.WalkIncomplete(ptTableRecord);
      return;
    }
    // M = trunc((D - 1) / (R + 1/8)) slots of R bytes behind ceil(M / 8)
    // bitmap bytes.
    FMaxRecords =
        FRecordSize > 0 ? (int64_t{FDataSize} - 1) * 8 / (int64_t{FRecordSize} * 8 + 1) : 0;
    // With 88 data bytes and records of 10 bytes, M = 87 * 8 / 81 = 8 slots and the bitmap takes 1
    // byte; 1 + 80 = 81 bytes fit the page. With M = 20 the bitmap would take 3 bytes.
    FBitmapBytes = static_cast<int32_t>((FMaxRecords + 7) / 8);
    // Zero slots matter only when pages are listed; an empty index passes.
    if (FMaxRecords == 0 && !entries.empty()) {
      Finding(Group, Text("records of %d bytes do not fit a page of %d data bytes",
                          {FRecordSize, FDataSize}));
      FClaims.WalkIncomplete(ptTableRecord);
      return;
    }
    const int32_t owner = FClaims.AddOwner("record pages of " + FPrefix);
    int64_t sum = 0;
    bool complete = true;
    for (const auto& [pageNo, used] : entries) {
      // Added before the page is looked at, so the total is what the index claims, including pages
      // that turn out unreadable.
      sum += used;
      const std::string at = Text("record page %d ", {pageNo});
      TQVTPageImage page;
      std::string why;
      if (!ClaimAndRead(pageNo, owner, page, why)) {
        Finding(Group, at + why);
        complete = false;
        continue;
      }
      if (page.Header.PageType != ptTableRecord) {
        Finding(Group, at + WrongType(page, ptTableRecord));
        complete = false;
        continue;
      }
      // A released page may still carry its old type, so the State is tested as well before its
      // contents are taken for records.
      if (page.Header.State > kLastLivePageState) {
        Finding(Group, at + Text("carries the State %d of a released page", {page.Header.State}));
        complete = false;
        continue;
      }
      // A page stamped with another ID is left out: its bytes would be read with the wrong record
      // layout.
      if (page.Header.ObjectID != FItem.TableID) {
        Finding(Group, at + Text("carries ObjectID %d instead of the table's %d",
                                 {page.Header.ObjectID, FItem.TableID}));
        complete = false;
        continue;
      }
      ++FInfo.RecordPages;
      std::vector<uint8_t> bitmap(page.Data.begin(), page.Data.begin() + FBitmapBytes);
      int32_t records = 0;
      bool beyond = false;
      // Runs over the whole bitmap bytes, not just M bits. For M = 20 the 3 bytes hold bits 0 to
      // 23, and bits 20 to 23 must be clear.
      for (int64_t bit = 0; bit < int64_t{FBitmapBytes} * 8; ++bit) {
        if ((bitmap[bit / 8] >> (bit % 8) & 1) == 0) continue;
        if (bit < FMaxRecords)
          ++records;
        else
          beyond = true;
      }
      if (beyond)
        Finding(Group, at + Text("marks slots beyond its %d slots as used", {FMaxRecords}));
      if (records != used)
        Finding(Group, at + Text("holds %d records, the index lists %d", {records, used}));
      // Stored even if the counts disagree. The bitmap, not the index's amount, then decides which
      // records exist.
      FRecordBitmaps.emplace(pageNo, std::move(bitmap));
    }
    FInfo.RecordCount = sum;
    // Turns false when a listed page was left out above; a wrong count alone does not change it.
    FRecordsKnown = complete;
    if (!complete) FClaims.WalkIncomplete(ptTableRecord);
    // The file's value is the low 32 bits of the count, so the sum is cut to 32 bits before
    // comparing.
    if (FHaveStoredRecordCount && static_cast<uint32_t>(sum) != FStoredRecordCount)
      Finding(Group,
              Text("lists %d records, the most-updated file counts %d", {sum, FStoredRecordCount}));
  }

  bool IsRecord(TQVTPageItemID RecordID) const {
    auto it = FRecordBitmaps.find(RecordID.PageNo);
    // The slot number is checked before the bitmap is indexed; a larger one would read past its
    // end. Slots on pages that were not stored count as no record.
    if (it == FRecordBitmaps.end() || RecordID.PageItemNo >= FMaxRecords) return false;
    return (it->second[RecordID.PageItemNo / 8] >> (RecordID.PageItemNo % 8) & 1) != 0;
  }

  // --- shared BLOB pages -------------------------------------------------------------------

  void CheckBlobPageIndex() {
    const int32_t root = FMeta.BlobPageIndexRootPageNo;
    // With a root present the tree is checked even if the table has no BLOB fields, so that its
    // pages get claimed.
    if (root == -1 && FBlobFields.empty()) {
      FBlobPagesKnown = true;  // a table without BLOB fields needs no BLOB page index
      return;
    }
    TQVTFindingGroup& group = AddTree("BLOB page index", root);
    if (root == -1)
      Finding(group, "the table has BLOB fields but no BLOB page index (root page -1)");
    else
      CheckBlobPages(group);
    CloseTree();
    if (!FBlobPagesKnown) FClaims.WalkIncomplete(ptTableBlob);
  }

  void CheckBlobPages(TQVTFindingGroup& Group) {
    TQVTPageKeyRef keyRef;
    std::vector<std::pair<int32_t, int32_t>> entries;
    // Returning here leaves FBlobPagesKnown false, and the caller then marks the BLOB pages
    // incomplete.
    if (!RunTree(keyRef) || !PageIndexEntries(keyRef, entries)) return;
    const int32_t owner = FClaims.AddOwner("shared BLOB pages of " + FPrefix);
    bool complete = true;
    for (const auto& [pageNo, used] : entries) {
      const std::string at = Text("BLOB page %d ", {pageNo});
      TQVTPageImage page;
      std::string why;
      if (!ClaimAndRead(pageNo, owner, page, why)) {
        Finding(Group, at + why);
        complete = false;
        continue;
      }
      if (page.Header.PageType != ptTableBlob) {
        Finding(Group, at + WrongType(page, ptTableBlob));
        complete = false;
        continue;
      }
      CheckBlobOwner(page, at, Group);
      ++FInfo.BlobPages;
      // Creates the page's entry at once, so a listed page without values still counts as listed.
      std::set<int16_t>& ids = FBlobIDs[pageNo];
      const int32_t count = DecodeFixed16(page.Data.data());
      // The entries follow the 2-byte entry count without gaps, each a 22-byte header and its
      // data. Two values of 10 and 5 bytes begin at 2 and 34 and end at 61, which makes a used
      // amount of 59.
      int64_t offset = 2;
      bool fits = true;
      for (int32_t i = 0; i < count && fits; ++i) {
        // The header has to lie within the data area before its ID and size are decoded.
        if (offset + kBlobValueHeaderSize > FDataSize) {
          Finding(Group, at + Text("holds %d entries, but entry %d begins beyond the data area",
                                   {count, i}));
          fits = false;
          break;
        }
        const int16_t id = DecodeInt16(page.Data.data() + offset);
        const int64_t size = DecodeInt64(page.Data.data() + offset + kBlobValueDataSizeOffset);
        // The size is compared with the room left rather than added to the offset, because a huge
        // stored size would overflow the sum.
        if (size < 0 || size > FDataSize - offset - kBlobValueHeaderSize) {
          Finding(Group, at + Text("entry %d (ID %d) of %d bytes reaches beyond the data area",
                                   {i, id, size}));
          fits = false;
          break;
        }
        // A doubled ID is reported, yet the walk goes on, as the size still leads to the next
        // entry.
        if (!ids.insert(id).second) Finding(Group, at + Text("holds two entries with ID %d", {id}));
        offset += kBlobValueHeaderSize + size;
      }
      if (!fits) {
        complete = false;
        continue;
      }
      // The used amount in the index leaves out the 2 bytes of the entry count.
      if (offset - 2 != used)
        Finding(Group, at + Text("uses %d bytes, the index lists %d", {offset - 2, used}));
    }
    FBlobPagesKnown = complete;
  }

  // A BLOB page carries the table's ObjectID (or -1, on pages written before
  // BLOB pages were stamped).
  void CheckBlobOwner(const TQVTPageImage& Page, const std::string& At, TQVTFindingGroup& Group) {
    const int32_t owner = Page.Header.ObjectID;
    if (owner != -1 && owner != FItem.TableID)
      Finding(Group, At + Text("carries ObjectID %d, another table's (this table's is %d)",
                               {owner, FItem.TableID}));
  }

  // --- record indexes -------------------------------------------------------------------------

  void CheckRecordIndex(const TQVTIndexDef& Def) {
    TQVTFindingGroup& group = AddTree("index '" + Def.Name() + "'", Def.RootPageNo());
    CheckRecordIndexTree(Def, group);
    CloseTree();
  }

  void CheckRecordIndexTree(const TQVTIndexDef& Def, TQVTFindingGroup& Group) {
    // Without a root there is no tree to run or pages to claim.
    if (Def.RootPageNo() == -1) {
      Finding(Group, "the index has no tree (root page -1)");
      return;
    }
    // Declared before the keys, which are given its address, and therefore destroyed after them.
    TQVTCheckedTableFace face(&FMeta.FieldManager(), FPM);
    TQVTRecordKeyRef keys;
    try {
      keys.Assign(Def, &face);
    } catch (const EQVTException& e) {
      Finding(Group, "its key cannot be laid out: " + e.Text());
      FClaims.WalkIncomplete(ptTableIndex);
      return;
    }
    // The reference of an index entry is an encoded record ID. Its size must be set before the
    // tree is read and before TQVTShortKeyOrder copies it.
    keys.SetReferenceSize(TQVTPageItemID::kEncodedLength);
    bool sound;
    // A cut key may tie with its neighbour over the stored bytes, and only the records could
    // settle the order. The wrapper accepts such pairs and counts them, and the note makes the
    // weaker check visible in the report.
    if (keys.KeysMayBeCut()) {
      TQVTShortKeyOrder order(keys);
      sound = RunTree(order);
      Tree().ShortKeysOnly = true;
      Tree().UndecidedPairs = order.Undecided();
      FInfo.Notes.push_back(
          Text("%s: keys are cut to MaxIndexedSize, so entries are ordered by their short keys "
               "only (no record is read): %d pairs of neighbours with equal short keys were "
               "accepted in either order",
               {Tree().Name, order.Undecided()}));
    } else {
      sound = RunTree(keys);
    }
    // If record pages are missing from the bitmaps, good entries would seem to name unknown
    // records, so this comparison is dropped.
    if (sound && FRecordsKnown) CheckIndexEntries(keys, Group);
  }

  // One entry per record: every entry names a record of the table, no record
  // twice, as many entries as records.
  void CheckIndexEntries(TQVTBTreeKeyRef& KeyRef, TQVTFindingGroup& Group) {
    std::vector<TQVTPageItemID> ids;
    try {
      TQVTBTree tree(*FPM, KeyRef, Tree().RootPageNo);
      tree.ForEachLeaf(kSystemSessionID, true, [&](TQVTBTreePage& leaf) {
        for (int32_t i = 0; i < leaf.EntryCount(); ++i) {
          const TQVTPageItemID id = TQVTPageItemID::DecodeFrom(leaf.GetPReference(i));
          if (!IsRecord(id))
            Finding(Group, Text("page %d entry %d names record (%d, %d), which the table does "
                                "not hold",
                                {leaf.PageNo(), i, id.PageNo, id.PageItemNo}));
          // Collected even when the record is unknown, since the comparison below is about the
          // number of entries.
          ids.push_back(id);
        }
        return true;
      });
    } catch (const EQVTException& e) {
      Finding(Group, "its entries cannot be read: " + e.Text());
      return;
    }
    // Sorting brings equal IDs together, so one pass over neighbours finds a repeat. Just the
    // first repeated record is reported.
    std::sort(ids.begin(), ids.end());
    auto twice = std::adjacent_find(ids.begin(), ids.end());
    if (twice != ids.end())
      Finding(Group,
              Text("names record (%d, %d) more than once", {twice->PageNo, twice->PageItemNo}));
    // RecordCount is the sum of the amounts in the record page index, so a wrong amount there
    // shows up here too.
    if (static_cast<int64_t>(ids.size()) != FInfo.RecordCount)
      Finding(Group, Text("holds %d entries for %d records",
                          {static_cast<int64_t>(ids.size()), FInfo.RecordCount}));
  }

  // --- BLOB values ---------------------------------------------------------------------------

  void CheckBlobValues() {
    if (FBlobFields.empty()) return;
    // Values of unread records cannot be followed, so BLOB pages may remain unclaimed.
    if (!FRecordsKnown) {
      FClaims.WalkIncomplete(ptTableBlob);
      return;
    }
    TQVTFindingGroup group;
    group.Label = "BLOB values";
    // One owner serves the large values of the whole table; it must exist before CheckLargeValue
    // claims its first page.
    FLargeOwner = FClaims.AddOwner("large BLOB values of " + FPrefix);
    bool complete = true;
    for (const auto& [pageNo, bitmap] : FRecordBitmaps) {
      TQVTPageImage page;
      std::string why;
      if (!Read(pageNo, page, why)) {
        Finding(group, Text("record page %d ", {pageNo}) + why);
        complete = false;
        continue;
      }
      for (int64_t slot = 0; slot < FMaxRecords; ++slot) {
        if ((bitmap[slot / 8] >> (slot % 8) & 1) == 0) continue;
        const uint8_t* record =
            page.Data.data() + FBitmapBytes + static_cast<size_t>(slot) * FRecordSize;
        for (int32_t fieldNo : FBlobFields) {
          if ((record[fieldNo / 8] >> (fieldNo % 8) & 1) != 0) continue;  // null
          const TQVTFieldDef& field = *FMeta.FieldDefs().Items(fieldNo);
          // The record stores a page number and an item number in place of the BLOB data, which
          // lies on BLOB pages.
          const TQVTPageItemID at = TQVTPageItemID::DecodeFrom(record + field.DiskOffset());
          if (at.PageNo <= 0) continue;  // no stored value
          const std::string where =
              Text("record (%d, %d), field '%s': ", {pageNo, slot, field.Name()});
          // Item 0xFFFF marks a large value outright. Item 255 may also be the ID of a shared
          // entry, so there the page itself has to decide; other numbers mean a shared entry.
          if (at.PageItemNo == kLargeBlobItemNo ||
              (at.PageItemNo == kAmbiguousBlobItemNo && LooksLarge(at.PageNo))) {
            if (!CheckLargeValue(at.PageNo, where, group)) complete = false;
          } else if (FBlobPagesKnown) {
            // The reference passes three tests: the page is listed, it holds the entry, and no
            // earlier record named it. The emplace both tests and records the last one, keeping
            // the first record as the owner. Entry IDs are stored signed, so the item number is
            // cast alike on both lookups: 40000 becomes -25536. The prefix of the earlier record
            // loses its closing colon and space for the message.
            auto it = FBlobIDs.find(at.PageNo);
            if (it == FBlobIDs.end())
              Finding(group, where + Text("its value lies on page %d, which the BLOB page index "
                                          "does not list",
                                          {at.PageNo}));
            else if (it->second.count(static_cast<int16_t>(at.PageItemNo)) == 0)
              Finding(group, where + Text("its value is entry %d of BLOB page %d, which holds no "
                                          "such entry",
                                          {at.PageItemNo, at.PageNo}));
            else if (auto [named, fresh] = FBlobEntryNamedBy.emplace(
                         std::make_pair(at.PageNo, static_cast<int16_t>(at.PageItemNo)), where);
                     !fresh)
              Finding(group, where +
                                 Text("its value is entry %d of BLOB page %d, which ",
                                      {at.PageItemNo, at.PageNo}) +
                                 named->second.substr(0, named->second.size() - 2) +
                                 " names too (a doubly used value)");
          }
        }
      }
    }
    if (!complete) FClaims.WalkIncomplete(ptTableBlob);
    CloseGroup(group);
    // Every entry of a shared page belongs to a record.
    if (complete && FBlobPagesKnown) {
      // Reached only if the values of the records were followed completely and the shared pages
      // are known; otherwise entries would look orphaned merely because the record naming them was
      // not seen.
      TQVTFindingGroup orphans;
      orphans.Label = "orphaned BLOB values";
      for (const auto& [pageNo, ids] : FBlobIDs)
        for (int16_t id : ids)
          if (FBlobEntryNamedBy.count(std::make_pair(pageNo, id)) == 0)
            Finding(orphans,
                    Text("BLOB page %d holds entry %d, which no record names", {pageNo, id}));
      CloseGroup(orphans);
    }
  }

  // Whether the value at PageNo reads as a large one: a BLOB page whose
  // stored size lies between (n - 2) and n of its n data pages.
  bool LooksLarge(int32_t PageNo) {
    TQVTPageImage page;
    std::string why;
    // An unreadable page or one of another type is no large value; it is then treated as a shared
    // entry, whose lookup reports it if it is not listed.
    if (!Read(PageNo, page, why) || page.Header.PageType != ptTableBlob) return false;
    const int64_t size = DecodeInt64(page.Data.data() + kBlobValueDataSizeOffset);
    const int64_t pages = DecodeInt32(page.Data.data() + kLargeBlobPageCountOffset);
    // A plausibility test, looser than the one in CheckLargeValue. With 88 data bytes and 3 pages
    // it accepts sizes from 89 to 263, which covers the 145 to 232 bytes that really need 3 pages.
    // On a shared page these offsets hold other bytes, which may fit by chance.
    return (pages - 2) * FDataSize < size && size < pages * FDataSize;
  }

  // The data pages and page list pages of the large value starting at
  // FirstPageNo; false when they cannot all be reached.
  bool CheckLargeValue(int32_t FirstPageNo, const std::string& Where, TQVTFindingGroup& Group) {
    TQVTPageImage first;
    std::string why;
    // This claims the first page, which is why the loop over the data pages below starts at index
    // 1.
    if (!ClaimAndRead(FirstPageNo, FLargeOwner, first, why)) {
      Finding(Group, Where + Text("the first page %d of its large value ", {FirstPageNo}) + why);
      return false;
    }
    ++FInfo.LargeBlobPages;
    if (first.Header.PageType != ptTableBlob) {
      Finding(Group, Where + Text("the first page %d of its large value ", {FirstPageNo}) +
                         WrongType(first, ptTableBlob));
      return false;
    }
    CheckBlobOwner(first, Where + Text("the first page %d of its large value ", {FirstPageNo}),
                   Group);
    const uint8_t* data = first.Data.data();
    const int64_t size = DecodeInt64(data + kBlobValueDataSizeOffset);
    int32_t listPageNo = DecodeInt32(data + kLargeBlobListPageOffset);
    int64_t listOffset = DecodeFixed16(data + kLargeBlobListOffsetOffset);
    const int64_t count = DecodeInt32(data + kLargeBlobPageCountOffset);
    const int64_t d = FDataSize;
    // The bytes that fit on this many data pages: the first loses 32 bytes to its headers. With 88
    // data bytes, 1 page takes 56, 2 take 144 and 3 take 232.
    const auto capacity = [&](int64_t pages) {
      return pages <= 0 ? 0 : d - kLargeBlobImageOffset + (pages - 1) * d;
    };
    const std::string value = Where + Text("its large value at page %d: ", {FirstPageNo});
    // The size must need exactly this many pages; for 3 pages of 88 bytes it has to be 145 to 232.
    // Limiting the count to the file's pages also bounds the list loop below.
    if (count < 1 || count > FTotal || size < 0 || size > capacity(count) ||
        size <= capacity(count - 1)) {
      Finding(Group, value + Text("%d stored bytes do not fill %d data pages", {size, count}));
      return false;
    }
    // The page list: count page numbers from (listPageNo, listOffset) on,
    // continued at offset 0 of pages chained by NextPageNo.
    std::vector<int32_t> dataPages, listPages;
    // List pages already visited; a chain that leads back to one of them ends with a finding.
    std::set<int32_t> seen;
    TQVTPageImage list;
    for (int64_t i = 0; i < count; ++i) {
      // Moves to another list page at the start and whenever the next 4-byte number would not fit.
      // With 88 data bytes and a start at offset 80, two numbers are read at 80 and 84, and the
      // third comes from offset 0 of the next page.
      if (i == 0 || listOffset + 4 > d) {
        if (i > 0) {
          // The image still holds the list page just finished, so its link must be taken before
          // the Read below replaces it.
          listPageNo = list.Header.NextPageNo;
          listOffset = 0;
        }
        if (!seen.insert(listPageNo).second) {
          Finding(Group,
                  value + Text("its page list links to page %d a second time", {listPageNo}));
          return false;
        }
        // Read without a claim, because the first list page may also be the last data page. The
        // claims follow once the data pages are known.
        if (!Read(listPageNo, list, why)) {
          Finding(Group, value + Text("its page list page %d ", {listPageNo}) + why);
          return false;
        }
        if (list.Header.PageType != ptTableBlob) {
          Finding(Group, value + Text("its page list page %d ", {listPageNo}) +
                             WrongType(list, ptTableBlob));
          return false;
        }
        // Tests the start offset stored in the value's first page; on following pages the offset
        // is 0.
        if (listOffset + 4 > d) {
          Finding(Group, value + Text("its page list starts at offset %d, beyond the data area",
                                      {listOffset}));
          return false;
        }
        listPages.push_back(listPageNo);
      }
      dataPages.push_back(DecodeInt32(list.Data.data() + listOffset));
      listOffset += 4;
    }
    // The list names the first page as well. If it does not, the list belongs to something else
    // and its pages are not claimed for this value.
    if (dataPages.front() != FirstPageNo) {
      Finding(Group, value + Text("its page list begins with page %d", {dataPages.front()}));
      return false;
    }
    bool reached = true;
    // A bad page does not end the loop, so the remaining data pages still get claimed.
    for (size_t i = 1; i < dataPages.size(); ++i) {
      TQVTPageImage page;
      if (!ClaimAndRead(dataPages[i], FLargeOwner, page, why)) {
        Finding(Group, value + Text("data page %d ", {dataPages[i]}) + why);
        reached = false;
      } else if (page.Header.PageType != ptTableBlob) {
        Finding(Group,
                value + Text("data page %d ", {dataPages[i]}) + WrongType(page, ptTableBlob));
        reached = false;
      } else {
        CheckBlobOwner(page, value + Text("data page %d ", {dataPages[i]}), Group);
        ++FInfo.LargeBlobPages;
      }
    }
    // The list may begin in the last data page, after the value's last byte.
    for (size_t i = 0; i < listPages.size(); ++i) {
      // Such a page was claimed with the data pages, and a second claim would be reported as a
      // double use.
      if (i == 0 && listPages[0] == dataPages.back()) continue;
      why = FClaims.Claim(listPages[i], FLargeOwner);
      if (!why.empty()) {
        Finding(Group, value + Text("page list page %d ", {listPages[i]}) + why);
        reached = false;
      } else {
        ++FInfo.LargeBlobPages;
      }
    }
    return reached;
  }

  TQVTDiskPageManager* FPM;
  const TQVTTableListItem& FItem;
  TQVTPageClaims& FClaims;
  TQVTTableCheckInfo& FInfo;
  // Begins the problem lines and forms part of the owner names given to the claims.
  const std::string FPrefix;
  const int32_t FDataSize;
  // The page count as it was when the check began.
  const int32_t FTotal;
  TQVTTableMetadata FMeta;
  std::vector<std::unique_ptr<TQVTFindingGroup>> FGroups;  // one per tree
  std::vector<int32_t> FBlobFields;                        // field numbers
  int32_t FRecordSize = 0;                                 // stored record bytes (R)
  int64_t FMaxRecords = 0;                                 // slots per record page (M)
  // Also the offset of the first record slot within a page's data area.
  int32_t FBitmapBytes = 0;
  // Tells a stored count of 0 from one that could not be read.
  bool FHaveStoredRecordCount = false;
  // Indexed by field number; empty when the file could not be matched to the field definitions.
  std::vector<int64_t> FLastAutoIncValues;
  uint32_t FStoredRecordCount = 0;
  // Listed record pages that could be read, with their occupancy bitmaps.
  std::map<int32_t, std::vector<uint8_t>> FRecordBitmaps;
  // Every listed record page was read as one of the table.
  bool FRecordsKnown = false;
  // Listed shared BLOB pages with the entry IDs they hold.
  std::map<int32_t, std::set<int16_t>> FBlobIDs;
  // The record (its finding prefix) that names each shared entry.
  std::map<std::pair<int32_t, int16_t>, std::string> FBlobEntryNamedBy;
  // Listed BLOB pages could all be walked to their last entry, or the table needs none. While
  // false, references to shared entries are not checked.
  bool FBlobPagesKnown = false;
  int32_t FLargeOwner = -1;
};

}  // namespace

// Runs the checker for one table and contains engine errors that its steps let through. What was
// found before such an error stays in Info, and the table's page types are marked incomplete
// because the remaining pages were never claimed.
void CheckTableStorage(TQVTDiskPageManager* PageManager, const TQVTTableListItem& Item,
                       TQVTPageClaims& Claims, TQVTTableCheckInfo& Info) {
  TQVTTableStorageCheck check(PageManager, Item, Claims, Info);
  try {
    check.Run();
  } catch (const EQVTException& e) {
    Info.Problems.push_back("table '" + Item.TableName + "': the check stopped: " + e.Text());
    Claims.WalkIncomplete(ptTableRecord);
    Claims.WalkIncomplete(ptTableBlob);
    Claims.WalkIncomplete(ptTableIndex);
  }
}

// Hands CheckTableStorage to the database check as the function to use on the tables; both share
// that check's page claims, so pages used by two structures can be noticed across tables.
TQVTDatabaseCheckReport CheckDatabaseAndTables(TQVTDiskPageManager* PageManager,
                                               bool RepairNeeded) {
  return CheckDatabase(PageManager, RepairNeeded, CheckTableStorage);
}

}  // namespace qvt
