// The BLOB streams a cursor hands out, over memory tables: the
// values they read and write through the edit cycle, the refusals of a
// second writer and of writes to a reader, the closing walk, and the
// lifetime of memory-table BLOB values when edits are cancelled, fail, or
// meet another cursor's change of the same record (run under ASan).
#include "engine/session/local_blob_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/disk/disk_file_database.h"
#include "engine/memtemp/memory_database_data.h"
#include "engine/memtemp/memory_table_data.h"
#include "engine/memtemp/temporary_database_data.h"
#include "engine/session/cursor.h"
#include "engine/session/database_registry.h"
#include "engine/session/session.h"
#include "testing/expect_raised.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using testing::ExpectRaised;

// Counts how often the engine detached it.
class TQVTCountingUserStream : public TQVTUserBLOBStream {
 public:
  void DetachEngineStream() override { ++Detached; }
  int Detached = 0;
};

class BLOBStreamTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    TQVTDatabaseDataRegistry& r = DatabaseDataRegistry();
    r.Clear();
    r.RegisterPermanentDatabase("MEMORY", [] { return CreateMemoryDatabaseData(); });
    r.RegisterPermanentDatabase("TEMP", [] { return CreateTemporaryDatabaseData(); });
    r.RegisterFileDatabaseFactory(CreateDiskFileDatabaseData);
    if (Disk()) {
      FSession.SetDatabaseName("Disk");
      FSession.SetDatabaseFileName(FDir.File("blobs.qvt"));
      FSession.SetMultiUser(MultiUser());
      FSession.CreateDatabase();
    } else {
      FSession.SetDatabaseName(GetParam());
    }
    FSession.SetConnected(true);
    // notes: NAME string(10), NOTE memo, PIC blob.
    TQVTFieldDefs fields;
    TQVTFieldDef* name = fields.AddCreated();
    name->SetName("NAME");
    name->SetFieldDefDataType(aftString, 10);
    TQVTFieldDef* note = fields.AddCreated();
    note->SetName("NOTE");
    note->SetFieldDefDataType(aftMemo, 0);
    TQVTFieldDef* pic = fields.AddCreated();
    pic->SetName("PIC");
    pic->SetFieldDefDataType(aftBlob, 0);
    pic->SetBLOBCompressionAlgorithm(acaZLIB);
    pic->SetBLOBCompressionMode(6);
    pic->SetBLOBBlockSize(64);
    fields.RecalcFieldOffsets();
    TQVTCursor maker(&FSession);
    maker.SetTableName("notes");
    maker.SetTemporary(Temporary());
    maker.CreateTable(fields, TQVTIndexDefs(), TQVTConstraintDefs());
  }
  void TearDown() override {
    FCursors.clear();
    FSession.SetConnected(false);
    DatabaseDataRegistry().Clear();
  }
  bool Temporary() const { return GetParam() == "TEMP"; }
  bool Memory() const { return GetParam() == "MEMORY"; }
  bool Disk() const { return GetParam() == "DISK" || GetParam() == "SHARED"; }
  bool MultiUser() const { return GetParam() == "SHARED"; }

  TQVTCursor& Open() {
    auto c = std::make_unique<TQVTCursor>(&FSession);
    c->SetTableName("notes");
    c->SetTemporary(Temporary());
    c->OpenTable();
    FCursors.push_back(std::move(c));
    return *FCursors.back();
  }
  // Blocks in the memory table's BLOB store.
  size_t Blocks(TQVTCursor& c) {
    auto* table = dynamic_cast<TQVTMemoryTableData*>(c.TableData());
    return table != nullptr ? table->BLOBStore().Count() : 0;
  }
  static void Write(TQVTCursor& c, int32_t FieldNo, const std::string& Text, bool ToInsert,
                    bool ToEdit) {
    TQVTLocalBLOBStream* s = c.InternalCreateBlobStream(ToInsert, ToEdit, FieldNo, bomWrite);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Write(Text.data(), static_cast<int32_t>(Text.size())),
              static_cast<int32_t>(Text.size()));
    c.InternalCloseBLOB(FieldNo);
  }
  static std::string Read(TQVTCursor& c, int32_t FieldNo) {
    TQVTLocalBLOBStream* s = c.InternalCreateBlobStream(false, false, FieldNo, bomRead);
    if (s == nullptr) return "<no stream>";
    std::string text(static_cast<size_t>(s->GetSize()), '\0');
    s->Seek(0, soBeginning);
    const int32_t n = s->Read(text.data(), static_cast<int32_t>(text.size()));
    text.resize(static_cast<size_t>(std::max(n, 0)));
    c.InternalCloseBLOB(FieldNo);
    return text;
  }
  static int32_t InsertNote(TQVTCursor& c, const std::string& Name, const std::string& Note) {
    c.InternalInitRecord(c.CurrentRecordBuffer(), true);
    TQVTVariant v;
    v.SetAsAnsiString(Name);
    c.SetFieldValue(v, 0, false);
    if (!Note.empty()) {
      TQVTLocalBLOBStream* s = c.InternalCreateBlobStream(true, false, 1, bomWrite);
      s->Write(Note.data(), static_cast<int32_t>(Note.size()));
    }
    c.InternalPost(true);  // closes the stream into the buffer
    return c.ErrorCode();
  }
  static bool First(TQVTCursor& c) {
    c.InternalFirst();
    return c.GetRecordBuffer(grmNext) == grrOK;
  }

  testing::TempDir FDir;
  TQVTLocalSession FSession;
  std::vector<std::unique_ptr<TQVTCursor>> FCursors;
};

std::string EngineOf(const ::testing::TestParamInfo<std::string>& Info) {
  return Info.param == "MEMORY" ? "Memory" : (Info.param == "DISK" ? "Disk" : "SharedDisk");
}

// Temporary tables refuse BLOB fields for now (10692).
INSTANTIATE_TEST_SUITE_P(Engines, BLOBStreamTest, ::testing::Values("MEMORY", "DISK", "SHARED"),
                         EngineOf);

TEST_P(BLOBStreamTest, AValueWrittenAtInsertReadsBackAfterThePost) {
  TQVTCursor& c = Open();
  const std::string big(5000, 'x');
  ASSERT_EQ(InsertNote(c, "a", "first note"), 0);
  EXPECT_TRUE(c.BLOBStreams().empty());
  c.InternalInitRecord(c.CurrentRecordBuffer(), true);
  Write(c, 2, big, true, false);  // several compressed blocks
  c.InternalPost(true);
  ASSERT_EQ(c.ErrorCode(), 0);
  ASSERT_TRUE(First(c));
  EXPECT_EQ(Read(c, 1), "first note");
  EXPECT_FALSE(c.GetFieldData(2, nullptr));  // PIC of the first record is null
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(Read(c, 2), big);
}

TEST_P(BLOBStreamTest, ASecondWriterIsRefusedAndReadersDoNotWrite) {
  TQVTCursor& c = Open();
  ASSERT_EQ(InsertNote(c, "a", "note"), 0);
  ASSERT_TRUE(First(c));
  TQVTLocalBLOBStream* r1 = c.InternalCreateBlobStream(false, false, 1, bomRead);
  TQVTLocalBLOBStream* r2 = c.InternalCreateBlobStream(false, false, 1, bomRead);
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(r2, nullptr);
  ExpectRaised([&] { r1->Write("x", 1); }, 10115,
               "Cannot write to read only stream - Native error: 10115");
  ExpectRaised([&] { r1->SetSize(0); }, 10116,
               "Cannot write to read only stream - Native error: 10116");
  c.InternalEdit();
  ASSERT_NE(c.InternalCreateBlobStream(false, true, 1, bomReadWrite), nullptr);
  ExpectRaised([&] { c.InternalCreateBlobStream(false, true, 1, bomWrite); }, 10115,
               "BLOB field already opened. FieldNo = 1, FieldName = NOTE - Native error: 10115");
  EXPECT_EQ(c.BLOBStreams().size(), 3u);
  ExpectRaised([&] { c.InternalCreateBlobStream(false, true, 3, bomRead); }, 10110,
               "Invalid field number - FieldNo = 3, FieldCount = 3 - Native error: 10110");
  ExpectRaised([&] { c.InternalCloseBLOB(-1); }, 10118,
               "Invalid field number - FieldNo = -1, FieldCount = 3 - Native error: 10118");
  c.InternalCancel(false);
  EXPECT_EQ(c.BLOBStreams().size(), 0u);  // the field of the writer closed, its readers too
}

// Closing write-mode streams closes their fields (readers of those fields
// too) and keeps the readers of other fields; the owner's wrappers are told
// before their engine streams go; the walk ends with or without wrappers.
TEST_P(BLOBStreamTest, ClearBLOBStreamsClosesTheWritersFieldsAndTellsTheWrappers) {
  TQVTCursor& c = Open();
  ASSERT_EQ(InsertNote(c, "a", "note"), 0);
  ASSERT_TRUE(First(c));
  c.InternalEdit();
  TQVTCountingUserStream w1, w2, r;
  c.InternalCreateBlobStream(false, true, 1, bomRead)->SetUserBLOBStream(&r);
  c.InternalCreateBlobStream(false, true, 2, bomRead);  // no wrapper
  c.InternalCreateBlobStream(false, true, 1, bomWrite)->SetUserBLOBStream(&w1);
  TQVTLocalBLOBStream* pic = c.InternalCreateBlobStream(false, true, 2, bomWrite);
  pic->SetUserBLOBStream(&w2);
  pic->Write("png", 3);
  c.InternalCreateBlobStream(false, true, 1, bomRead);
  c.ClearBLOBStreams(true);
  EXPECT_EQ(c.BLOBStreams().size(), 0u);
  EXPECT_EQ(w1.Detached + w2.Detached + r.Detached, 3);
  c.InternalPost(false);
  ASSERT_EQ(c.ErrorCode(), 0);
  EXPECT_EQ(Read(c, 2), "png");
  EXPECT_EQ(Read(c, 1), "note");  // the writer wrote nothing: the value stays

  c.InternalCreateBlobStream(false, false, 1, bomRead);
  c.InternalCreateBlobStream(false, false, 2, bomRead);
  c.ClearBLOBStreams(true);
  EXPECT_EQ(c.BLOBStreams().size(), 2u);
  c.ClearBLOBStreams(false);
  EXPECT_EQ(c.BLOBStreams().size(), 0u);
  // Streams open when the cursor closes go with it, their wrappers told.
  TQVTCountingUserStream last;
  c.InternalCreateBlobStream(false, false, 1, bomRead)->SetUserBLOBStream(&last);
  c.CloseTable();
  EXPECT_EQ(last.Detached, 1);
}

TEST_P(BLOBStreamTest, CancelOfAnInsertClearsItsBLOBFields) {
  TQVTCursor& c = Open();
  c.InternalInitRecord(c.CurrentRecordBuffer(), true);
  Write(c, 1, "draft", true, false);
  EXPECT_TRUE(c.GetFieldData(1, nullptr));
  if (Memory()) EXPECT_EQ(Blocks(c), 1u);
  c.InternalCancel(true);
  EXPECT_FALSE(c.GetFieldData(1, nullptr));
  if (Memory()) EXPECT_EQ(Blocks(c), 0u);
}

// A BLOB field copied between cursors keeps its value; null copies as null.
TEST_P(BLOBStreamTest, CopyFieldValueCopiesBLOBsBetweenCursors) {
  TQVTCursor& src = Open();
  ASSERT_EQ(InsertNote(src, "a", std::string(300, 'n')), 0);
  ASSERT_TRUE(First(src));
  TQVTCursor& dest = Open();
  dest.InternalInitRecord(dest.CurrentRecordBuffer(), true);
  src.CopyFieldValue(1, false, 1, dest);  // memo to memo
  src.CopyFieldValue(0, false, 2, dest);  // text into a BLOB
  src.CopyFieldValue(2, false, 0, dest);  // a null BLOB into text
  dest.InternalPost(true);
  ASSERT_EQ(dest.ErrorCode(), 0);
  ASSERT_TRUE(dest.GotoBookmark(dest.Bookmark()));
  EXPECT_EQ(Read(dest, 1), std::string(300, 'n'));
  EXPECT_EQ(Read(dest, 2), "a");
  EXPECT_FALSE(dest.GetFieldData(0, nullptr));
}

// The bytes of a BLOB field beyond its stored reference (a cache of the
// value) do not make a valid delete look like a change by another.
TEST_P(BLOBStreamTest, ABLOBCacheInTheBufferDoesNotRefuseADelete) {
  TQVTCursor& c = Open();
  ASSERT_EQ(InsertNote(c, "a", "note"), 0);
  ASSERT_TRUE(First(c));
  const TQVTFieldDef& note = *c.FieldDefs().Items(1);
  ASSERT_GT(note.MemoryDataSize(), note.DiskDataSize());
  if (Memory()) {
    // The memory engine keeps its handle in the first bytes; the rest differs.
    uint8_t* area = c.CurrentRecordBuffer() + note.MemoryOffset();
    const int32_t handle = TQVTMemoryBLOBStore::kHandleSize;
    ASSERT_GT(note.MemoryDataSize(), handle);
    std::memset(area + handle, 0x5A, static_cast<size_t>(note.MemoryDataSize() - handle));
  } else {
    // The disk engine caches a value it read in the buffer.
    EXPECT_EQ(Read(c, 1), "note");
  }
  c.InternalDelete();
  EXPECT_EQ(c.ErrorCode(), 0);
  EXPECT_FALSE(First(c));
}

// A BLOB copied from a memory table into a disk table (and back) keeps its
// value, whatever each field's block size and compression.
TEST_P(BLOBStreamTest, CopyFieldValueCopiesBLOBsBetweenEngines) {
  if (Memory()) GTEST_SKIP() << "the disk run copies to and from memory";
  TQVTLocalSession memory;
  memory.SetDatabaseName("MEMORY");
  memory.SetConnected(true);
  {
    auto* disk = Open().TableData();
    TQVTFieldDefs fields;
    fields.Assign(disk->FieldManager()->FieldDefs());
    fields.Items(1)->SetBLOBBlockSize(16);  // another block size: recompressed
    TQVTCursor maker(&memory);
    maker.SetTableName("copies");
    maker.CreateTable(fields, TQVTIndexDefs(), TQVTConstraintDefs());
  }
  TQVTCursor mem(&memory);
  mem.SetTableName("copies");
  mem.OpenTable();
  const std::string text(1000, 'q');
  ASSERT_EQ(InsertNote(mem, "m", text), 0);
  ASSERT_TRUE(First(mem));
  TQVTCursor& disk = Open();
  disk.InternalInitRecord(disk.CurrentRecordBuffer(), true);
  mem.CopyFieldValue(0, false, 0, disk);
  mem.CopyFieldValue(1, false, 1, disk);
  disk.InternalPost(true);
  ASSERT_EQ(disk.ErrorCode(), 0);
  ASSERT_TRUE(First(disk));
  EXPECT_EQ(Read(disk, 1), text);
  mem.InternalInitRecord(mem.CurrentRecordBuffer(), true);
  disk.CopyFieldValue(1, false, 1, mem);
  mem.InternalPost(true);
  ASSERT_EQ(mem.ErrorCode(), 0);
  ASSERT_TRUE(mem.GotoBookmark(mem.Bookmark()));
  EXPECT_EQ(Read(mem, 1), text);
  mem.CloseTable();
  memory.SetConnected(false);
}

// A value still in a write-mode stream counts for the constraints of the
// post that closes the stream.
TEST_P(BLOBStreamTest, ConstraintsSeeTheValueOfAnOpenWriter) {
  TQVTFieldDefs fields;
  TQVTFieldDef* memo = fields.AddCreated();
  memo->SetName("TEXT");
  memo->SetFieldDefDataType(aftMemo, 0);
  fields.RecalcFieldOffsets();
  TQVTConstraintDefs constraints;
  TQVTConstraintDefNotNull* required = constraints.AddNotNull();
  required->SetName("TextRequired");
  required->SetColumnName("TEXT");
  {
    TQVTCursor maker(&FSession);
    maker.SetTableName("required");
    maker.CreateTable(fields, TQVTIndexDefs(), constraints);
  }
  auto c = std::make_unique<TQVTCursor>(&FSession);
  c->SetTableName("required");
  c->OpenTable();
  c->InternalInitRecord(c->CurrentRecordBuffer(), true);
  c->InternalPost(true);
  EXPECT_EQ(c->ErrorCode(), -8);
  c->InternalCreateBlobStream(true, false, 0, bomWrite)->Write("x", 1);
  c->InternalPost(true);
  EXPECT_EQ(c->ErrorCode(), 0) << c->ErrorMessage();
}

// A multi-user reader that opens the first stream of its record re-reads it
// under the shared lock: it gets the value as another session stored it.
class SharedBLOBStreamTest : public BLOBStreamTest {};
INSTANTIATE_TEST_SUITE_P(Engines, SharedBLOBStreamTest, ::testing::Values("SHARED"), EngineOf);

TEST_P(SharedBLOBStreamTest, AReaderGetsTheValueAnotherSessionStored) {
  TQVTCursor& a = Open();
  ASSERT_EQ(InsertNote(a, "a", "first"), 0);
  TQVTLocalSession other;
  other.SetDatabaseName("Disk");
  other.SetDatabaseFileName(FSession.DatabaseFileName());
  other.SetMultiUser(true);
  other.SetConnected(true);
  {
    TQVTCursor b(&other);
    b.SetTableName("notes");
    b.OpenTable();
    ASSERT_TRUE(First(a));
    ASSERT_TRUE(First(b));
    b.InternalEdit();
    ASSERT_EQ(b.ErrorCode(), 0);
    Write(b, 1, "second", false, true);
    b.InternalPost(false);
    ASSERT_EQ(b.ErrorCode(), 0);
    EXPECT_EQ(Read(a, 1), "second");
    // Editing, the buffer is the edit's: no re-read.
    a.InternalEdit();
    ASSERT_EQ(a.ErrorCode(), 0);
    TQVTLocalBLOBStream* s = a.InternalCreateBlobStream(false, true, 1, bomRead);
    ASSERT_NE(s, nullptr);
    a.InternalCancel(false);
  }
  other.SetConnected(false);
}

// --- memory-table BLOB lifetime (meant for ASan)
// ---------------------------------------------------

class BLOBLifetimeTest : public BLOBStreamTest {};
INSTANTIATE_TEST_SUITE_P(Engines, BLOBLifetimeTest, ::testing::Values("MEMORY", "DISK"), EngineOf);
class MemoryBLOBLifetimeTest : public BLOBStreamTest {};
INSTANTIATE_TEST_SUITE_P(Engines, MemoryBLOBLifetimeTest, ::testing::Values("MEMORY"), EngineOf);

// An update whose new value is cancelled leaves the stored value readable,
// and the next update replaces it.
TEST_P(BLOBLifetimeTest, UpdateThenCancelKeepsTheStoredValue) {
  TQVTCursor& c = Open();
  ASSERT_EQ(InsertNote(c, "a", "old"), 0);
  ASSERT_TRUE(First(c));
  for (int round = 0; round < 3; ++round) {
    c.InternalEdit();
    ASSERT_EQ(c.ErrorCode(), 0);
    Write(c, 1, "new" + std::to_string(round), false, true);
    c.InternalCancel(false);
    ASSERT_TRUE(First(c));
    EXPECT_EQ(Read(c, 1), "old");
  }
  c.InternalEdit();
  Write(c, 1, "newest", false, true);
  c.InternalPost(false);
  ASSERT_EQ(c.ErrorCode(), 0);
  ASSERT_TRUE(First(c));
  EXPECT_EQ(Read(c, 1), "newest");
  if (Memory()) EXPECT_EQ(Blocks(c), 1u);  // the old and the cancelled values are gone
}

// Two cursors change and delete one record: whichever comes second finds the
// first one's change, and no value is read after it was freed or freed twice.
TEST_P(BLOBLifetimeTest, TwoCursorsOneUpdatingOneDeletingTheSameRecord) {
  TQVTCursor& a = Open();
  TQVTCursor& b = Open();
  ASSERT_EQ(InsertNote(a, "a", "v1"), 0);
  ASSERT_EQ(InsertNote(a, "b", "w1"), 0);

  // a updates the value while b deletes the record: a's post finds it gone.
  ASSERT_TRUE(First(a));
  ASSERT_TRUE(First(b));
  a.InternalEdit();
  Write(a, 1, "v2", false, true);
  b.InternalDelete();
  ASSERT_EQ(b.ErrorCode(), 0);
  a.InternalPost(false);
  EXPECT_EQ(a.ErrorCode(), -6);
  a.InternalCancel(false);

  // a updates first; b's delete with its older buffer is refused, and a
  // delete after a fresh read goes through.
  ASSERT_TRUE(First(a));
  ASSERT_TRUE(First(b));
  EXPECT_EQ(Read(b, 1), "w1");
  a.InternalEdit();
  Write(a, 1, "w2", false, true);
  a.InternalPost(false);
  ASSERT_EQ(a.ErrorCode(), 0);
  b.InternalDelete();
  EXPECT_EQ(b.ErrorCode(), -5);
  ASSERT_TRUE(First(b));
  EXPECT_EQ(Read(b, 1), "w2");
  b.InternalDelete();
  EXPECT_EQ(b.ErrorCode(), 0);
  EXPECT_FALSE(First(a));
  // Every value goes once nothing can reach it any more: the cursors close.
  a.CloseTable();
  b.CloseTable();
  if (Memory()) EXPECT_EQ(Blocks(Open()), 0u);
}

// A record buffer whose BLOB value a cancel dropped: the insert and the
// update of it are refused by the table (-1, -2), nothing freed is read.
TEST_P(MemoryBLOBLifetimeTest, AStaleBLOBValueFailsTheInsertAndTheUpdate) {
  TQVTCursor& c = Open();
  const auto size = static_cast<size_t>(c.RecordSize());
  c.InternalInitRecord(c.CurrentRecordBuffer(), true);
  Write(c, 1, "gone", true, false);
  std::vector<uint8_t> stale(c.CurrentRecordBuffer(), c.CurrentRecordBuffer() + size);
  c.InternalCancel(true);  // frees the value
  std::memcpy(c.CurrentRecordBuffer(), stale.data(), size);
  c.InternalPost(true);
  EXPECT_EQ(c.ErrorCode(), -1);
  c.InternalCancel(true);
  EXPECT_EQ(Blocks(c), 0u);

  ASSERT_EQ(InsertNote(c, "a", "kept"), 0);
  ASSERT_TRUE(First(c));
  c.InternalEdit();
  std::vector<uint8_t> before(c.CurrentRecordBuffer(), c.CurrentRecordBuffer() + size);
  Write(c, 1, "dropped", false, true);
  std::vector<uint8_t> edited(c.CurrentRecordBuffer(), c.CurrentRecordBuffer() + size);
  c.InternalCancel(false);
  // Another edit of the cursor ends: the cancelled value is freed then.
  ASSERT_EQ(InsertNote(c, "b", ""), 0);
  ASSERT_TRUE(First(c));
  c.InternalEdit();
  std::memcpy(c.CurrentRecordBuffer(), edited.data(), size);
  std::memcpy(c.EditRecordBufferForWrite(), before.data(), size);
  c.InternalPost(false);
  EXPECT_EQ(c.ErrorCode(), -2);
  c.InternalCancel(false);
  ASSERT_TRUE(First(c));
  EXPECT_EQ(Read(c, 1), "kept");
}

}  // namespace
}  // namespace qvt
