// BLOB values of memory tables: round trips, the direct copy, and the
// lifetime of the value blocks when edits are cancelled or fail and when two
// cursors change one record (run under AddressSanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/memory_manager.h"
#include "engine/core/memory_stream.h"
#include "engine/memtemp/memory_blob_stream.h"
#include "engine/memtemp/memory_database_data.h"
#include "engine/memtemp/memory_table_data.h"
#include "engine/meta/record_layout.h"
#include "testing/expect_raised.h"
#include "testing/table_test_engine.h"

namespace qvt {
namespace {

using testing::ExpectRaised;
using testing::TQVTTestCursor;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kBlobField = 1;

// Bytes that compress, with some variation.
Bytes Value(size_t Size, uint8_t Seed) {
  Bytes b(Size);
  for (size_t i = 0; i < Size; ++i) b[i] = static_cast<uint8_t>((i / 7 + Seed * (i % 3)) & 0xFF);
  return b;
}

// A table "docs": ID integer, DATA BLOB with the given block size and
// compression.
struct TQVTDocsSchema {
  TQVTFieldDefs Fields;
  TQVTDocsSchema(TQVTCompressionAlgorithm Algorithm, uint8_t Mode, int32_t BlockSize) {
    TQVTFieldDef* id = Fields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(aftInteger, 0);
    TQVTFieldDef* data = Fields.AddCreated();
    data->SetName("DATA");
    data->SetFieldDefDataType(aftBlob, 0);
    data->SetBLOBCompressionAlgorithm(Algorithm);
    data->SetBLOBCompressionMode(Mode);
    data->SetBLOBBlockSize(BlockSize);
    Fields.RecalcFieldOffsets();
  }
};

class MemoryBLOB : public ::testing::Test {
 protected:
  MemoryBLOB()
      : FBaseline(MemoryManager().TotalMemAllocated()), FDatabase(CreateMemoryDatabaseData()) {}
  ~MemoryBLOB() override {
    FCursors.clear();
    FDatabase.reset();
    // Every block of the engine is back with the memory manager.
    EXPECT_EQ(MemoryManager().TotalMemAllocated(), FBaseline);
  }

  TQVTTestCursor& Create(const char* Name, const TQVTDocsSchema& Schema) {
    FCursors.push_back(std::make_unique<TQVTTestCursor>(*FDatabase, Name));
    FCursors.back()->CreateAndOpen(Schema.Fields, TQVTIndexDefs(), TQVTConstraintDefs());
    return *FCursors.back();
  }
  TQVTTestCursor& OpenAnother(const char* Name) {
    FCursors.push_back(std::make_unique<TQVTTestCursor>(*FDatabase, Name));
    FCursors.back()->Open();
    return *FCursors.back();
  }
  static TQVTMemoryTableData& Table(TQVTTestCursor& C) {
    return static_cast<TQVTMemoryTableData&>(C.Table());
  }
  static uint8_t* Buffer(TQVTTestCursor& C) { return C.CursorFields().CurrentRecordBuffer; }

  // Writes Data through a write-mode stream into the cursor's current buffer.
  static void WriteBlob(TQVTTestCursor& C, const Bytes& Data) {
    std::unique_ptr<TQVTStream> s =
        Table(C).InternalCreateBlobStream(&C, false, kBlobField, bomWrite);
    if (Data.empty())
      s->SetSize(0);
    else
      s->Write(Data.data(), static_cast<int32_t>(Data.size()));
    Table(C).WriteBLOBFieldToRecordBuffer(&C, kBlobField, s.get());
  }
  static Bytes ReadBlob(TQVTTestCursor& C) {
    std::unique_ptr<TQVTStream> s =
        Table(C).InternalCreateBlobStream(&C, false, kBlobField, bomRead);
    Bytes out(static_cast<size_t>(s->GetSize()));
    if (!out.empty()) EXPECT_EQ(s->Read(out.data(), static_cast<int32_t>(out.size())), out.size());
    return out;
  }
  // A new record (ID, Data) inserted through the cursor.
  static void InsertDoc(TQVTTestCursor& C, int32_t ID, const Bytes& Data) {
    uint8_t* b = Buffer(C);
    std::memset(b, 0xFF, static_cast<size_t>(C.FieldDefs().GetMemoryRecordBufferSize()));
    const TQVTFieldDef& id = *C.FieldDefs().Items(0);
    WriteRecordInteger(b + id.MemoryOffset(), id.MemoryDataSize(), ID);
    SetFieldNull(b, 0, false);
    if (!Data.empty()) WriteBlob(C, Data);
    ASSERT_TRUE(C.Table().EditRecord(&C, TQVTEditKind::Insert));
  }
  // Stands on the first record.
  static void First(TQVTTestCursor& C) {
    C.First();
    ASSERT_EQ(C.GetRecordBuffer(grmNext), grrOK);
  }
  // Begins an edit: the edit buffer keeps the record as read.
  static void BeginEdit(TQVTTestCursor& C) {
    std::memcpy(C.CursorFields().EditRecordBuffer, Buffer(C),
                static_cast<size_t>(C.CursorFields().RecordBufferSize));
  }
  // Cancels the edit as the owner does: the buffer goes back to the record read.
  static void CancelEdit(TQVTTestCursor& C) {
    std::memcpy(Buffer(C), C.CursorFields().EditRecordBuffer,
                static_cast<size_t>(C.CursorFields().RecordBufferSize));
  }
  static bool PostUpdate(TQVTTestCursor& C) {
    return C.Table().EditRecord(&C, TQVTEditKind::Update);
  }

  int64_t FBaseline;
  std::unique_ptr<TQVTDatabaseData> FDatabase;
  std::vector<std::unique_ptr<TQVTTestCursor>> FCursors;
};

TEST_F(MemoryBLOB, ValuesRoundTripUnderEveryCompressionAndSizeZeroIsNull) {
  struct Case {
    TQVTCompressionAlgorithm Algorithm;
    uint8_t Mode;
  };
  const std::vector<Case> cases = {{acaNone, 0}, {acaZLIB, 6}, {acaBZIP, 9}, {acaPPM, 4}};
  const Bytes value = Value(5000, 3);
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.Algorithm));
    const std::string name = "docs" + std::to_string(static_cast<int>(k.Algorithm));
    TQVTTestCursor& c = Create(name.c_str(), TQVTDocsSchema(k.Algorithm, k.Mode, 1000));
    InsertDoc(c, 1, value);
    InsertDoc(c, 2, Bytes{});
    First(c);
    EXPECT_EQ(ReadBlob(c), value);
    // The block holds NumBlocks and the size ahead of the compressed form.
    const auto h =
        TQVTMemoryBLOBStore::ReadHandle(Buffer(c) + c.FieldDefs().Items(1)->MemoryOffset());
    // An uncompressed value is one plain run of bytes, without blocks.
    EXPECT_EQ(Table(c).BLOBStore().NumBlocks(h), k.Algorithm == acaNone ? 0 : 5);
    EXPECT_EQ(Table(c).BLOBStore().UncompressedSize(h), 5000);
    if (k.Algorithm != acaNone) EXPECT_LT(Table(c).BLOBStore().CompressedSize(h), 5000 + 5 * 20);
    ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
    EXPECT_TRUE(IsFieldNull(Buffer(c), kBlobField));
    EXPECT_TRUE(ReadBlob(c).empty());
    // Writing size 0 over a value makes the field null.
    First(c);
    BeginEdit(c);
    WriteBlob(c, Bytes{});
    EXPECT_TRUE(IsFieldNull(Buffer(c), kBlobField));
    ASSERT_TRUE(PostUpdate(c));
    First(c);
    EXPECT_TRUE(IsFieldNull(Buffer(c), kBlobField));
    EXPECT_EQ(Table(c).BLOBStore().Count(), 0u);
  }
}

TEST_F(MemoryBLOB, AppendingToAValueOpenedForReadAndWriteKeepsItsStart) {
  TQVTTestCursor& c = Create("docs", TQVTDocsSchema(acaZLIB, 6, 700));
  InsertDoc(c, 1, Value(1500, 1));
  First(c);
  BeginEdit(c);
  std::unique_ptr<TQVTStream> s =
      Table(c).InternalCreateBlobStream(&c, false, kBlobField, bomReadWrite);
  s->Seek(0, soEnd);
  const Bytes tail = Value(900, 2);
  s->Write(tail.data(), static_cast<int32_t>(tail.size()));
  Table(c).WriteBLOBFieldToRecordBuffer(&c, kBlobField, s.get());
  s.reset();
  ASSERT_TRUE(PostUpdate(c));
  First(c);
  Bytes expected = Value(1500, 1);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReadBlob(c), expected);
  // A stream that was only read changes nothing when it is closed.
  std::unique_ptr<TQVTStream> r = Table(c).InternalCreateBlobStream(&c, false, kBlobField, bomRead);
  const Bytes before(Buffer(c), Buffer(c) + c.FieldDefs().GetMemoryRecordBufferSize());
  Table(c).WriteBLOBFieldToRecordBuffer(&c, kBlobField, r.get());
  EXPECT_EQ(Bytes(Buffer(c), Buffer(c) + before.size()), before);
}

TEST_F(MemoryBLOB, UpdateThenCancelKeepsTheStoredValue) {
  TQVTTestCursor& a = Create("docs", TQVTDocsSchema(acaZLIB, 6, 1000));
  const Bytes old = Value(3000, 1);
  InsertDoc(a, 1, old);
  TQVTTestCursor& b = OpenAnother("docs");
  First(a);
  BeginEdit(a);
  // Writing the new value replaces the buffer's reference, not the stored value.
  WriteBlob(a, Value(2000, 9));
  WriteBlob(a, Value(2500, 8));
  EXPECT_EQ(ReadBlob(a), Value(2500, 8));
  CancelEdit(a);
  EXPECT_EQ(ReadBlob(a), old);
  First(b);
  EXPECT_EQ(ReadBlob(b), old);
  // The cancelled value belongs to no record: it goes at the next edit of
  // its cursor, or when the cursor closes.
  EXPECT_EQ(Table(a).BLOBStore().Count(), 2u);
  a.Close();
  EXPECT_EQ(Table(b).BLOBStore().Count(), 1u);
  EXPECT_EQ(ReadBlob(b), old);
}

TEST_F(MemoryBLOB, AFailedUpdateLeavesTheEditedValueReadableForARetry) {
  TQVTTestCursor& a = Create("docs", TQVTDocsSchema(acaBZIP, 5, 1000));
  InsertDoc(a, 1, Value(3000, 1));
  InsertDoc(a, 2, Value(100, 2));
  TQVTTestCursor& b = OpenAnother("docs");
  First(a);
  First(b);
  BeginEdit(a);
  const Bytes edited = Value(4000, 7);
  WriteBlob(a, edited);
  ASSERT_TRUE(b.Delete());
  EXPECT_FALSE(PostUpdate(a));
  EXPECT_EQ(ReadBlob(a), edited);
  // The edited value can go to another record.
  a.CursorFields().CurrentRecordID = TQVTPageItemID(1, 0);
  ASSERT_TRUE(PostUpdate(a));
  a.First();
  ASSERT_EQ(a.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(a.CursorFields().CurrentRecordID, TQVTPageItemID(1, 0));
  EXPECT_EQ(ReadBlob(a), edited);
  EXPECT_EQ(Table(a).BLOBStore().Count(), 1u);
}

TEST_F(MemoryBLOB, TwoCursorsOneUpdatingAndOneDeletingTheSameRecord) {
  const std::string gone =
      "BLOB value of field 'DATA' no longer exists. The record was changed or deleted by "
      "another cursor; read it again - Native error: 10681";
  const Bytes before = Value(3000, 1), after = Value(2000, 5);
  for (bool updateFirst : {true, false}) {
    SCOPED_TRACE(updateFirst ? "update, then delete" : "delete, then update");
    const std::string name = updateFirst ? "a" : "b";
    TQVTTestCursor& a = Create(name.c_str(), TQVTDocsSchema(acaZLIB, 6, 1000));
    TQVTMemoryTableData& table = Table(a);
    InsertDoc(a, 1, before);
    TQVTTestCursor& b = OpenAnother(name.c_str());
    First(a);
    First(b);
    BeginEdit(a);
    WriteBlob(a, after);
    if (updateFirst) {
      ASSERT_TRUE(PostUpdate(a));
      // b's buffer names the value the update replaced, which went with the
      // update: b's copy of the reference finds nothing instead of freed
      // memory.
      ExpectRaised([&] { ReadBlob(b); }, 10681, gone);
      // The delete releases the stored value, not b's old one, so nothing is
      // freed twice. It reads the record into b's buffer again, so the
      // deleted value stays while b's buffer names it, and while a, which
      // made it, holds it.
      ASSERT_TRUE(b.Delete());
      EXPECT_EQ(ReadBlob(b), after);
      EXPECT_EQ(ReadBlob(a), after);
      b.Close();
      EXPECT_EQ(ReadBlob(a), after);
    } else {
      ASSERT_TRUE(b.Delete());
      EXPECT_FALSE(PostUpdate(a));
      EXPECT_EQ(ReadBlob(a), after);
      EXPECT_EQ(ReadBlob(b), before);
      b.Close();
      EXPECT_EQ(ReadBlob(a), after);
    }
    EXPECT_EQ(table.GetRecordCount(&a), 0);
    a.Close();
    EXPECT_EQ(table.BLOBStore().Count(), 0u);
  }
}

TEST_F(MemoryBLOB, ARecordWhoseValueIsGoneIsRefused) {
  TQVTTestCursor& a = Create("docs", TQVTDocsSchema(acaNone, 0, 1000));
  InsertDoc(a, 1, Value(10, 1));
  TQVTTestCursor& b = OpenAnother("docs");
  First(a);
  First(b);
  BeginEdit(a);
  WriteBlob(a, Value(20, 2));
  ASSERT_TRUE(PostUpdate(a));
  // b inserts a copy of its stale record: the value it names is gone.
  EXPECT_FALSE(b.Table().EditRecord(&b, TQVTEditKind::Insert));
  BeginEdit(b);
  EXPECT_FALSE(PostUpdate(b));
  EXPECT_EQ(Table(a).GetRecordCount(&a), 1);
  First(a);
  EXPECT_EQ(ReadBlob(a), Value(20, 2));
}

TEST_F(MemoryBLOB, DirectCopiesBetweenTablesKeepTheValueWhateverTheSettings) {
  TQVTTestCursor& src = Create("src", TQVTDocsSchema(acaZLIB, 6, 1000));
  const Bytes value = Value(4321, 4);
  InsertDoc(src, 1, value);
  First(src);
  struct Case {
    const char* Name;
    TQVTCompressionAlgorithm Algorithm;
    uint8_t Mode;
    int32_t BlockSize;
  };
  for (const Case& k : {Case{"same", acaZLIB, 6, 1000}, Case{"bzip", acaBZIP, 9, 700},
                        Case{"plain", acaNone, 0, 1000}, Case{"zlib blocks", acaZLIB, 6, 500}}) {
    SCOPED_TRACE(k.Name);
    TQVTTestCursor& dst = Create(k.Name, TQVTDocsSchema(k.Algorithm, k.Mode, k.BlockSize));
    TQVTBLOBDescriptor d;
    uint8_t* data = nullptr;
    Table(src).GetDirectBlobData(&src, kBlobField, Buffer(src), d, data);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(d.UncompressedSize, 4321);
    uint8_t* b = Buffer(dst);
    std::memset(b, 0xFF, static_cast<size_t>(dst.FieldDefs().GetMemoryRecordBufferSize()));
    Table(dst).SetDirectBlobData(&dst, kBlobField, b, d, data);
    Table(src).FreeDirectBlobData(&src, kBlobField, Buffer(src), d, data);
    EXPECT_EQ(data, nullptr);
    ASSERT_TRUE(dst.Table().EditRecord(&dst, TQVTEditKind::Insert));
    First(dst);
    EXPECT_EQ(ReadBlob(dst), value);
  }
  // A null value copies as null.
  InsertDoc(src, 2, Bytes{});
  ASSERT_EQ(src.GetRecordBuffer(grmCurrent), grrOK);
  ASSERT_TRUE(IsFieldNull(Buffer(src), kBlobField));
  TQVTBLOBDescriptor d;
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  Table(src).GetDirectBlobData(&src, kBlobField, Buffer(src), d, data);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(d.UncompressedSize, 0);
}

TEST_F(MemoryBLOB, AStreamOfAnotherKindIsStoredByTheFieldsSettings) {
  TQVTTestCursor& c = Create("docs", TQVTDocsSchema(acaZLIB, 6, 1000));
  InsertDoc(c, 1, Bytes{});
  First(c);
  BeginEdit(c);
  TQVTMemoryStream plain;
  const Bytes value = Value(2500, 6);
  plain.Write(value.data(), static_cast<int32_t>(value.size()));
  plain.SetModified(true);
  Table(c).WriteBLOBFieldToRecordBuffer(&c, kBlobField, &plain);
  ASSERT_TRUE(PostUpdate(c));
  First(c);
  EXPECT_EQ(ReadBlob(c), value);
  const auto h =
      TQVTMemoryBLOBStore::ReadHandle(Buffer(c) + c.FieldDefs().Items(1)->MemoryOffset());
  EXPECT_EQ(Table(c).BLOBStore().NumBlocks(h), 3);
}

TEST_F(MemoryBLOB, ClearingAnInsertBufferFreesOnlyItsUnpostedValues) {
  TQVTTestCursor& c = Create("docs", TQVTDocsSchema(acaZLIB, 6, 1000));
  InsertDoc(c, 1, Value(300, 1));
  First(c);
  // The current buffer names a posted value: clearing it keeps the value.
  Bytes copy(Buffer(c), Buffer(c) + c.CursorFields().RecordBufferSize);
  Table(c).ClearBLOBFieldsInRecordBuffer(copy.data());
  EXPECT_TRUE(IsFieldNull(copy.data(), kBlobField));
  EXPECT_EQ(ReadBlob(c), Value(300, 1));
  // A cancelled insert: the value written for it goes.
  WriteBlob(c, Value(500, 2));
  EXPECT_EQ(Table(c).BLOBStore().Count(), 2u);
  Table(c).ClearBLOBFieldsInRecordBuffer(Buffer(c));
  EXPECT_EQ(Table(c).BLOBStore().Count(), 1u);
  // A value flag without a block reference.
  SetFieldNull(copy.data(), kBlobField, false);
  std::memset(copy.data() + c.FieldDefs().Items(1)->MemoryOffset(), 0, 10);
  ExpectRaised([&] { Table(c).ClearBLOBFieldInRecordBuffer(copy.data(), kBlobField); }, 10118,
               "Nil pointer occured - Native error: 10118");
}

TEST_F(MemoryBLOB, EmptyAndDeleteFreeEveryStoredValue) {
  TQVTTestCursor& c = Create("docs", TQVTDocsSchema(acaZLIB, 6, 1000));
  for (int i = 1; i <= 20; ++i) InsertDoc(c, i, Value(1000 + i, static_cast<uint8_t>(i)));
  EXPECT_EQ(Table(c).BLOBStore().Count(), 20u);
  c.Table().EmptyTable(&c);
  EXPECT_EQ(Table(c).BLOBStore().Count(), 0u);
  EXPECT_EQ(c.Table().GetRecordCount(&c), 0);
  for (int i = 1; i <= 5; ++i) InsertDoc(c, i, Value(500, static_cast<uint8_t>(i)));
  First(c);
  EXPECT_EQ(ReadBlob(c), Value(500, 1));
  // The fixture checks that deleting the table (at the database's end)
  // gives every block back.
}

TEST_F(MemoryBLOB, ABlockSizeOfZeroIsRefused) {
  TQVTTestCursor& c = Create("docs", TQVTDocsSchema(acaZLIB, 6, 1000));
  const_cast<TQVTFieldDef*>(c.FieldDefs().Items(1))->SetBLOBBlockSize(0);
  ExpectRaised([&] { Table(c).InternalCreateBlobStream(&c, true, kBlobField, bomWrite); }, 10420,
               "Stream block size = 0 is not allowed - Native error: 10420");
  const_cast<TQVTFieldDef*>(c.FieldDefs().Items(1))->SetBLOBBlockSize(1000);
}

}  // namespace
}  // namespace qvt
