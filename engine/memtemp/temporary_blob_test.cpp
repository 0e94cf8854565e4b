// BLOB values of temporary tables: round trips through the BLOB store, the
// store made again after emptying, the direct copy between fields of other
// settings, damaged positions, and the spill stream under the store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/memory_manager.h"
#include "engine/core/memory_stream.h"
#include "engine/memtemp/memory_database_data.h"
#include "engine/memtemp/memory_table_data.h"
#include "engine/memtemp/temporary_blob_stream.h"
#include "engine/memtemp/temporary_database_data.h"
#include "engine/memtemp/temporary_spill_stream.h"
#include "engine/memtemp/temporary_table_data.h"
#include "engine/memtemp/temporary_test_support.h"
#include "engine/meta/record_layout.h"
#include "testing/expect_raised.h"
#include "testing/raised.h"
#include "testing/table_test_engine.h"

namespace qvt {
namespace {

using testing::ExpectRaisedMessage;
using testing::Raised;
using testing::TQVTTestCursor;
using Bytes = std::vector<uint8_t>;

// TQVTDocsSchema adds ID first and DATA second, so DATA has index 1.
constexpr int32_t kBlobField = 1;

// Bytes that compress, with some variation.
Bytes Value(size_t Size, uint8_t Seed) {
  // Byte i is i / 7 plus Seed times i % 3, cut to eight bits. With seed 2, byte 8 is 1 + 2 * 2 =
  // 5. The seed has no effect where i is a multiple of 3, so a value of one byte is 0 under any
  // seed.
  Bytes b(Size);
  for (size_t i = 0; i < Size; ++i) b[i] = static_cast<uint8_t>((i / 7 + Seed * (i % 3)) & 0xFF);
  return b;
}

// The native code Action raises; 0 when it raises nothing.
int32_t RaisedCode(const std::function<void()>& Action) {
  const std::optional<EQVTException> e = Raised(Action);
  return e ? e->NativeError() : 0;
}

// Every byte of the file behind Handle.
Bytes FileBytes(int Handle) {
  // Seeking to the end gives the size and moves the handle's position. The read names its own
  // offset, so it still starts at byte 0.
  Bytes raw(static_cast<size_t>(::lseek(Handle, 0, SEEK_END)));
  EXPECT_EQ(::pread(Handle, raw.data(), raw.size(), 0), static_cast<ssize_t>(raw.size()));
  return raw;
}
bool Contains(const Bytes& Haystack, const Bytes& Needle) {
  return std::search(Haystack.begin(), Haystack.end(), Needle.begin(), Needle.end()) !=
         Haystack.end();
}

// A table: ID integer, DATA BLOB with the given block size and compression.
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
    // Offsets are worked out last, once both fields have their types.
    Fields.RecalcFieldOffsets();
  }
};

// Holds the databases and cursors of a test and checks that freeing them brings the memory manager
// back to the total it had before the first database was made. Streams and direct buffers a test
// takes must therefore be gone by the time the test body ends.
class TemporaryBLOB : public testing::TemporaryMemoryTest {
 protected:
  TemporaryBLOB()
      : FBaseline(MemoryManager().TotalMemAllocated()), FDatabase(CreateTemporaryDatabaseData()) {}
  ~TemporaryBLOB() override {
    // Cursors work on tables of the databases, so they go first. The memory check comes last, when
    // nothing of the fixture should hold memory.
    FCursors.clear();
    FDatabase.reset();
    FMemoryDatabase.reset();
    EXPECT_EQ(MemoryManager().TotalMemAllocated(), FBaseline);
  }

  // The reference stays good when more cursors are made, because the vector moves the pointers and
  // not the cursors. It ends with FCursors.clear().
  TQVTTestCursor& Create(const char* Name, const TQVTDocsSchema& Schema,
                         TQVTDatabaseData* Database = nullptr) {
    FCursors.push_back(std::make_unique<TQVTTestCursor>(Database ? *Database : *FDatabase, Name));
    FCursors.back()->CreateAndOpen(Schema.Fields, TQVTIndexDefs(), TQVTConstraintDefs());
    return *FCursors.back();
  }
  // The cast is unchecked, so this is for cursors over a temporary database. Tests reach a table
  // of the memory database through C.Table() instead.
  static TQVTTemporaryTableData& Table(TQVTTestCursor& C) {
    return static_cast<TQVTTemporaryTableData&>(C.Table());
  }
  static uint8_t* Buffer(TQVTTestCursor& C) { return C.CursorFields().CurrentRecordBuffer; }

  // Changes the cursor's record buffer and the BLOB store, not the table's records; a new record
  // still needs EditRecord.
  static void WriteBlob(TQVTTestCursor& C, const Bytes& Data) {
    std::unique_ptr<TQVTStream> s =
        C.Table().InternalCreateBlobStream(&C, true, kBlobField, bomWrite);
    // A write of no bytes would not mark the stream as modified, and an unmodified stream leaves
    // the field as it was. SetSize(0) does mark it.
    if (Data.empty())
      s->SetSize(0);
    else
      s->Write(Data.data(), static_cast<int32_t>(Data.size()));
    C.Table().WriteBLOBFieldToRecordBuffer(&C, kBlobField, s.get());
  }
  static Bytes ReadBlob(TQVTTestCursor& C) {
    std::unique_ptr<TQVTStream> s =
        C.Table().InternalCreateBlobStream(&C, false, kBlobField, bomRead);
    Bytes out(static_cast<size_t>(s->GetSize()));
    if (!out.empty()) {
      EXPECT_EQ(s->Read(out.data(), static_cast<int32_t>(out.size())), out.size());
    }
    return out;
  }
  // A new record (ID, Data) in the cursor's buffer, not yet inserted.
  static void PrepareDoc(TQVTTestCursor& C, int32_t ID) {
    uint8_t* b = Buffer(C);
    // Filling with 0xFF leaves the fields null. ID is then given a value and marked as not null,
    // while DATA stays null until WriteBlob sets it, which is how InsertDoc stores an empty value.
    std::memset(b, 0xFF, static_cast<size_t>(C.FieldDefs().GetMemoryRecordBufferSize()));
    const TQVTFieldDef& id = *C.FieldDefs().Items(0);
    WriteRecordInteger(b + id.MemoryOffset(), id.MemoryDataSize(), ID);
    SetFieldNull(b, 0, false);
  }
  // A failed ASSERT leaves this helper but not the test that called it, so later checks of the
  // test still run.
  static void InsertDoc(TQVTTestCursor& C, int32_t ID, const Bytes& Data) {
    PrepareDoc(C, ID);
    if (!Data.empty()) WriteBlob(C, Data);
    ASSERT_TRUE(C.Table().EditRecord(&C, TQVTEditKind::Insert));
  }
  // Stands on record number RecNo (1-based).
  static void Goto(TQVTTestCursor& C, int64_t RecNo) {
    // SetRecNo picks the record; GetRecordBuffer then brings it into the buffer that Buffer and
    // ReadBlob use.
    C.Table().SetRecNo(&C, RecNo);
    ASSERT_EQ(C.GetRecordBuffer(grmCurrent), grrOK);
  }

  // Members are initialized in the order declared here, so the baseline is measured before
  // FDatabase takes any memory.
  int64_t FBaseline;
  std::unique_ptr<TQVTDatabaseData> FDatabase;
  std::unique_ptr<TQVTDatabaseData> FMemoryDatabase;
  std::vector<std::unique_ptr<TQVTTestCursor>> FCursors;
};

TEST_F(TemporaryBLOB, ValuesReadBackThroughANewStream) {
  struct Case {
    const char* Name;
    TQVTCompressionAlgorithm Algorithm;
    uint8_t Mode;
    int32_t BlockSize;
  };
  for (const Case& k : {Case{"zlib", acaZLIB, 6, 1000}, Case{"bzip", acaBZIP, 9, 700},
                        Case{"plain", acaNone, 0, 1000}, Case{"ppm", acaPPM, 3, 2000}}) {
    SCOPED_TRACE(k.Name);
    TQVTTestCursor& c = Create(k.Name, TQVTDocsSchema(k.Algorithm, k.Mode, k.BlockSize));
    ASSERT_NE(Table(c).BLOBStore(), nullptr);
    // The sizes cover one byte, several blocks with a rest, nothing, and whole blocks. For
    // example, 4321 bytes need 5 blocks of 1000, while 2000 bytes fill exactly 2.
    const std::vector<Bytes> values = {Value(1, 1), Value(4321, 2), Bytes{}, Value(2000, 3)};
    // The values are all stored before the first is read, so each record has to find its own entry
    // among the others.
    for (size_t i = 0; i < values.size(); ++i) InsertDoc(c, static_cast<int32_t>(i + 1), values[i]);
    for (size_t i = 0; i < values.size(); ++i) {
      Goto(c, static_cast<int64_t>(i + 1));
      // An empty value is stored as null.
      EXPECT_EQ(IsFieldNull(Buffer(c), kBlobField), values[i].empty()) << i;
      EXPECT_EQ(ReadBlob(c), values[i]) << i;
    }
  }
}

TEST_F(TemporaryBLOB, AValueWrittenInAnInsertReadsBackBeforeThePost) {
  TQVTTestCursor& c = Create("docs", TQVTDocsSchema(acaZLIB, 6, 1000));
  PrepareDoc(c, 1);
  WriteBlob(c, Value(3000, 5));
  {
    // The record is not posted yet, so the size has to come from the position that WriteBlob left
    // in the record buffer.
    std::unique_ptr<TQVTStream> s =
        c.Table().InternalCreateBlobStream(&c, true, kBlobField, bomRead);
    EXPECT_EQ(s->GetSize(), 3000);
  }
  // An unmodified stream changes nothing.
  const Bytes before(Buffer(c), Buffer(c) + c.CursorFields().RecordBufferSize);
  {
    std::unique_ptr<TQVTStream> s =
        c.Table().InternalCreateBlobStream(&c, true, kBlobField, bomRead);
    c.Table().WriteBLOBFieldToRecordBuffer(&c, kBlobField, s.get());
  }
  // The whole buffer is compared, so storing the value a second time at another position would
  // show up here.
  EXPECT_EQ(Bytes(Buffer(c), Buffer(c) + c.CursorFields().RecordBufferSize), before);
  ASSERT_TRUE(c.Table().EditRecord(&c, TQVTEditKind::Insert));
  Goto(c, 1);
  EXPECT_EQ(ReadBlob(c), Value(3000, 5));
}

TEST_F(TemporaryBLOB, EmptyTableMakesANewStoreWhenNextNeeded) {
  TQVTTestCursor& c = Create("docs", TQVTDocsSchema(acaZLIB, 6, 1000));
  for (int i = 1; i <= 5; ++i) InsertDoc(c, i, Value(800 + i, static_cast<uint8_t>(i)));
  Goto(c, 1);
  // Keeps the record with its old BLOB position, to be put back into the buffer after the table
  // has been emptied.
  const Bytes stale(Buffer(c), Buffer(c) + c.CursorFields().RecordBufferSize);
  const int64_t end = Table(c).BLOBStore()->EndPosition();
  c.Table().EmptyTable(&c);
  EXPECT_EQ(Table(c).BLOBStore(), nullptr);
  // Values go in again; the new store starts past every old position.
  for (int i = 1; i <= 3; ++i) InsertDoc(c, i, Value(500, static_cast<uint8_t>(10 + i)));
  ASSERT_NE(Table(c).BLOBStore(), nullptr);
  // Starting at the old end keeps the position ranges of the two stores apart, so an old position
  // can be told from a new one.
  EXPECT_EQ(Table(c).BLOBStore()->FirstPosition(), end);
  for (int i = 1; i <= 3; ++i) {
    Goto(c, i);
    EXPECT_EQ(ReadBlob(c), Value(500, static_cast<uint8_t>(10 + i)));
  }
  // A record buffer read before the table was emptied reaches no new value.
  std::memcpy(Buffer(c), stale.data(), stale.size());
  // Record 1 was the first value of the first store, at position 0. The new store begins at end,
  // so 0 lies below its range and raises instead of returning another record's bytes.
  ExpectRaisedMessage([&] { ReadBlob(c); }, 10141,
                      "Cannot set stream position to 0. Position = " + std::to_string(end) +
                          ", Size = " + std::to_string(Table(c).BLOBStore()->EndPosition()));
  // So does a read first after emptying (the store is made for it).
  c.Table().EmptyTable(&c);
  std::memcpy(Buffer(c), stale.data(), stale.size());
  EXPECT_EQ(RaisedCode([&] { ReadBlob(c); }), 10141);
}

// Copies one value from a temporary and from a memory table into fields of five settings. With
// equal settings the stored image keeps its size; otherwise the value is stored in the form of the
// target field. The block counts follow from 4321 bytes: 5 blocks of 1000, 7 of 700 and 9 of 500.
TEST_F(TemporaryBLOB, DirectCopiesRecompressWhenTheSettingsDiffer) {
  FMemoryDatabase = CreateMemoryDatabaseData();
  const Bytes value = Value(4321, 4);
  struct Source {
    const char* Name;
    TQVTDatabaseData* Database;
  };
  for (const Source& from :
       {Source{"from temporary", FDatabase.get()}, Source{"from memory", FMemoryDatabase.get()}}) {
    SCOPED_TRACE(from.Name);
    TQVTTestCursor& src = Create((std::string("src ") + from.Name).c_str(),
                                 TQVTDocsSchema(acaZLIB, 6, 1000), from.Database);
    InsertDoc(src, 1, value);
    Goto(src, 1);
    struct Case {
      const char* Name;
      TQVTCompressionAlgorithm Algorithm;
      uint8_t Mode;
      int32_t BlockSize;
      int32_t Blocks;
      bool Raw;
    };
    for (const Case& k :
         {Case{"same", acaZLIB, 6, 1000, 5, true}, Case{"bzip", acaBZIP, 9, 700, 7, false},
          Case{"plain", acaNone, 0, 1000, 0, false}, Case{"zlib blocks", acaZLIB, 6, 500, 9, false},
          Case{"zlib mode", acaZLIB, 1, 1000, 5, false}}) {
      SCOPED_TRACE(k.Name);
      TQVTTestCursor& dst = Create((std::string(from.Name) + " " + k.Name).c_str(),
                                   TQVTDocsSchema(k.Algorithm, k.Mode, k.BlockSize));
      TQVTBLOBDescriptor d;
      uint8_t* data = nullptr;
      // Hands out a buffer that the caller must give back through FreeDirectBlobData, which also
      // sets the pointer to null.
      src.Table().GetDirectBlobData(&src, kBlobField, Buffer(src), d, data);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(d.UncompressedSize, 4321);
      EXPECT_EQ(d.NumBlocks, 5);
      // The size is taken now because the buffer is freed before the comparison with the stored
      // image.
      const int64_t image = MemoryManager().GetMemoryBufferSize(data);
      PrepareDoc(dst, 1);
      // The copy has to come before the source buffer is freed, since it reads from that buffer.
      Table(dst).SetDirectBlobData(&dst, kBlobField, Buffer(dst), d, data);
      src.Table().FreeDirectBlobData(&src, kBlobField, Buffer(src), d, data);
      EXPECT_EQ(data, nullptr);
      ASSERT_TRUE(dst.Table().EditRecord(&dst, TQVTEditKind::Insert));
      Goto(dst, 1);
      EXPECT_EQ(ReadBlob(dst), value);
      // The stored image: the source's bytes, or one made by the field's
      // own block size and compression.
      TQVTBLOBDescriptor stored;
      dst.Table().GetDirectBlobData(&dst, kBlobField, Buffer(dst), stored, data);
      EXPECT_EQ(stored.BlockSize, k.BlockSize);
      EXPECT_EQ(stored.CompressionAlgorithm, k.Algorithm);
      // The block count of an uncompressed value is not checked, so the 0 in the "plain" case is
      // only a filler.
      if (k.Algorithm != acaNone) {
        EXPECT_EQ(stored.NumBlocks, k.Blocks);
      }
      if (k.Raw) {
        EXPECT_EQ(MemoryManager().GetMemoryBufferSize(data), image);
      }
      dst.Table().FreeDirectBlobData(&dst, kBlobField, Buffer(dst), stored, data);
    }
  }
  // A null value copies as null.
  TQVTTestCursor& src = *FCursors.front();
  InsertDoc(src, 2, Bytes{});
  Goto(src, 2);
  TQVTBLOBDescriptor d;
  // Both outputs start with wrong values, so the checks below pass only if the call itself sets
  // them for a null field. The pointer value 1 is compared and not followed.
  d.UncompressedSize = 99;
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  src.Table().GetDirectBlobData(&src, kBlobField, Buffer(src), d, data);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(d.UncompressedSize, 0);
  TQVTTestCursor& dst = Create("null copy", TQVTDocsSchema(acaZLIB, 6, 1000));
  PrepareDoc(dst, 1);
  // The field is marked as not null beforehand, so the null seen at the end must come from
  // SetDirectBlobData.
  SetFieldNull(Buffer(dst), kBlobField, false);
  Table(dst).SetDirectBlobData(&dst, kBlobField, Buffer(dst), d, data);
  EXPECT_TRUE(IsFieldNull(Buffer(dst), kBlobField));
}

TEST_F(TemporaryBLOB, AStreamOfAnotherKindIsStoredByTheFieldsSettings) {
  TQVTTestCursor& c = Create("docs", TQVTDocsSchema(acaZLIB, 6, 1000));
  // Its block size of 300 would split the 2500 bytes into 9 blocks, against 3 under the settings
  // of the first table.
  TQVTTestCursor& other = Create("other", TQVTDocsSchema(acaBZIP, 9, 300));
  const Bytes value = Value(2500, 6);
  TQVTMemoryStream plain;
  plain.Write(value.data(), static_cast<int32_t>(value.size()));
  // Without the flag the stream would count as unchanged and the field would stay null.
  plain.SetModified(true);
  // A stream another temporary table made under its own settings.
  std::unique_ptr<TQVTStream> foreign =
      other.Table().InternalCreateBlobStream(&other, true, kBlobField, bomWrite);
  foreign->Write(value.data(), static_cast<int32_t>(value.size()));
  int32_t id = 0;
  for (TQVTStream* s : {static_cast<TQVTStream*>(&plain), foreign.get()}) {
    PrepareDoc(c, ++id);
    c.Table().WriteBLOBFieldToRecordBuffer(&c, kBlobField, s);
    ASSERT_TRUE(c.Table().EditRecord(&c, TQVTEditKind::Insert));
    Goto(c, id);
    EXPECT_EQ(ReadBlob(c), value);
    TQVTBLOBDescriptor d;
    uint8_t* data = nullptr;
    c.Table().GetDirectBlobData(&c, kBlobField, Buffer(c), d, data);
    // Three blocks of 1000 hold 2500 bytes, which shows that the value was compressed anew and not
    // taken over in the 9 blocks of the other table.
    EXPECT_EQ(d.NumBlocks, 3);
    c.Table().FreeDirectBlobData(&c, kBlobField, Buffer(c), d, data);
  }
}

TEST_F(TemporaryBLOB, DamagedPositionsAndFieldsThatAreNoBLOBsAreRefused) {
  TQVTTestCursor& c = Create("docs", TQVTDocsSchema(acaZLIB, 6, 1000));
  InsertDoc(c, 1, Value(900, 1));
  InsertDoc(c, 2, Value(900, 2));
  Goto(c, 2);
  // The end is the first position past the last entry, so it is already out of range.
  const int64_t end = Table(c).BLOBStore()->EndPosition();
  const int32_t offset = c.FieldDefs().Items(kBlobField)->MemoryOffset();
  uint8_t* area = Buffer(c) + offset;
  // The true position of record 2, above 0 because the entry of record 1 lies before it. The cases
  // overwrite it in the buffer, and it is put back afterwards.
  const int64_t second = DecodeInt64(area);
  ASSERT_GT(second, 0);
  struct Case {
    const char* Name;
    int64_t Position;
    int32_t StreamCode, DirectCode;
  };
  // Positions outside the store fail at the seek, with 10141 or 10509. Positions inside it that
  // are not the start of an entry pass the seek and fail at the read, with 10142 or 10510.
  for (const Case& k : {Case{"past the end", end, 10141, 10509}, Case{"negative", -5, 10141, 10509},
                        Case{"inside the last entry", end - 10, 10142, 10510},
                        Case{"inside an entry", second - 3, 10142, 10510}}) {
    SCOPED_TRACE(k.Name);
    EncodeInt64(area, k.Position);
    EXPECT_EQ(RaisedCode([&] { ReadBlob(c); }), k.StreamCode);
    TQVTBLOBDescriptor d;
    uint8_t* data = nullptr;
    EXPECT_EQ(RaisedCode([&] { c.Table().GetDirectBlobData(&c, kBlobField, Buffer(c), d, data); }),
              k.DirectCode);
    // A failed call leaves the pointer null, so there is no buffer to free.
    EXPECT_EQ(data, nullptr);
  }
  EncodeInt64(area, second);
  // The good position still works, so the refused reads did not disturb the store.
  EXPECT_EQ(ReadBlob(c), Value(900, 2));
  // Field 0 is an integer.
  TQVTBLOBDescriptor d;
  uint8_t* data = nullptr;
  ExpectRaisedMessage([&] { c.Table().InternalCreateBlobStream(&c, false, 0, bomRead); }, 10140,
                      "Nil pointer occured");
  // The stream is null as well, but the missing BLOB store has to be reported before the stream is
  // used.
  ExpectRaisedMessage([&] { c.Table().WriteBLOBFieldToRecordBuffer(&c, 0, nullptr); }, 10144,
                      "Nil pointer occured");
  ExpectRaisedMessage([&] { c.Table().SetDirectBlobData(&c, 0, Buffer(c), d, data); }, 10506,
                      "Nil pointer occured");
}

TEST_F(TemporaryBLOB, TheStoreSpillsLikeTheRecordsOfItsTable) {
  // Values far past the store's 1 MiB in memory; text that stays readable
  // when stored without compression.
  std::string text;
  while (text.size() < 300000) text += "customer record " + std::to_string(text.size()) + "; ";
  // Five values of at least 300000 bytes come to over 1,500,000, against the 1,048,576 bytes the
  // store may keep in memory.
  const Bytes value(text.begin(), text.end());
  struct Case {
    const char* Name;
    bool DisableTempFiles, Encrypted;
  };
  for (const Case& k : {Case{"plain", false, false}, Case{"encrypted", false, true},
                        Case{"no files", true, false}}) {
    SCOPED_TRACE(k.Name);
    // The cursors of the last case must go before the database they work on is replaced.
    FCursors.clear();
    FDatabase = CreateTemporaryDatabaseData();
    // The options must be set before Create, because a table takes them over when its object is
    // made.
    static_cast<TQVTTemporaryDatabaseData&>(*FDatabase)
        .SetSpillOptions(k.DisableTempFiles, k.Encrypted);
    // Counted anew for each case, since earlier cases may have made spill files.
    const int64_t files = NewSpillFiles();
    TQVTTestCursor& c = Create("docs", TQVTDocsSchema(acaNone, 0, 1000));
    for (int i = 1; i <= 5; ++i) InsertDoc(c, i, value);
    const TQVTSpillStream& store = Table(c).BLOBStore()->Stream();
    EXPECT_EQ(store.InMemory(), k.DisableTempFiles);
    if (k.DisableTempFiles) {
      EXPECT_EQ(NewSpillFiles(), files);
      // Without files the reservation has to cover the whole span of the store, even beyond its
      // usual limit in memory.
      EXPECT_GE(store.ReservedMemory(),
                Table(c).BLOBStore()->EndPosition() - Table(c).BLOBStore()->FirstPosition());
    } else {
      ASSERT_NE(store.SpillFile(), nullptr);
      EXPECT_EQ(store.SpillFile()->Encrypted(), k.Encrypted);
      EXPECT_EQ(store.ReservedMemory(), 0);
      // These 64 bytes lie inside the second block of 1000, so a block border cannot split them.
      // They must be readable in the plain file and absent from the encrypted one.
      const Bytes needle(value.begin() + 1000, value.begin() + 1064);
      EXPECT_EQ(Contains(FileBytes(store.SpillFile()->Handle()), needle), !k.Encrypted);
    }
    // Three values take about 900,000 bytes and four about 1,200,000, so the fourth is the one
    // that crosses the limit in memory.
    Goto(c, 4);
    EXPECT_EQ(ReadBlob(c), value);
  }
}

class SpillStream : public testing::TemporaryMemoryTest {};

TEST_F(SpillStream, StaysInMemoryUpToItsLimitThenMovesToTheFile) {
  // The shared budget is far above the stream's own limit of 10000 bytes, so that limit alone
  // decides when it spills.
  SetMemory(int64_t{1} << 30, int64_t{1} << 26);
  TQVTSpillStream s(false, false, 10000);
  const Bytes a = Value(6000, 1);
  EXPECT_EQ(s.Write(a.data(), 6000), 6000);
  EXPECT_TRUE(s.InMemory());
  EXPECT_GE(s.ReservedMemory(), 6000);
  EXPECT_LE(s.ReservedMemory(), 10000);
  // A gap past the end reads as zero bytes.
  s.Seek(7000, soBeginning);
  EXPECT_EQ(s.Write(a.data(), 2000), 2000);
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(s.GetSize(), 9000);
  EXPECT_EQ(s.Write(a.data(), 3000), 3000);
  EXPECT_FALSE(s.InMemory());
  EXPECT_EQ(s.ReservedMemory(), 0);
  EXPECT_EQ(NewSpillFiles(), 1);
  EXPECT_EQ(s.GetSize(), 12000);
  Bytes back(12000);
  s.Seek(0, soBeginning);
  EXPECT_EQ(s.Read(back.data(), 12000), 12000);
  // Zero-filled first, so the gap needs no copy of its own. The three writes start at 0, 7000 and
  // 9000.
  Bytes expected(12000, 0);
  std::copy(a.begin(), a.end(), expected.begin());
  std::copy(a.begin(), a.begin() + 2000, expected.begin() + 7000);
  std::copy(a.begin(), a.begin() + 3000, expected.begin() + 9000);
  EXPECT_EQ(back, expected);
  // Cut back and grown again: the grown part is zero.
  s.SetSize(100);
  s.SetSize(200);
  s.Seek(0, soBeginning);
  EXPECT_EQ(s.Read(back.data(), 12000), 200);
  EXPECT_EQ(Bytes(back.begin() + 100, back.begin() + 200), Bytes(100, 0));
  // A negative position is refused and leaves the stream where the read ended, at 200.
  EXPECT_EQ(s.Seek(-1, soBeginning), 200);
}

TEST_F(SpillStream, ASpentBudgetSpillsEarlyOrRaisesWithoutTempFiles) {
  // The second number is the budget all temporary tables share, the limit named in the error
  // message below.
  SetMemory(int64_t{1} << 30, 5000);
  const Bytes a = Value(4000, 2);
  TQVTSpillStream spilling(false, true, 1 << 20);
  EXPECT_EQ(spilling.Write(a.data(), 4000), 4000);
  EXPECT_TRUE(spilling.InMemory());
  // This would bring the stream to 8000 bytes, far below its own limit of 1 MiB but over the
  // budget of 5000, so it spills early.
  EXPECT_EQ(spilling.Write(a.data(), 4000), 4000);
  EXPECT_FALSE(spilling.InMemory());
  EXPECT_TRUE(spilling.SpillFile()->Encrypted());
  EXPECT_FALSE(
      Contains(FileBytes(spilling.SpillFile()->Handle()), Bytes(a.begin(), a.begin() + 64)));

  TQVTSpillStream memoryOnly(true, false);
  // Fits only because the first stream gave its reservation back when it spilled; with 4000 bytes
  // still held, another 4000 would pass 5000.
  EXPECT_EQ(memoryOnly.Write(a.data(), 4000), 4000);
  ExpectRaisedMessage([&] { memoryOnly.Write(a.data(), 4000); }, 10690,
                      "Temporary table memory limit reached (Limit = 5000 bytes) and temporary "
                      "files are disabled");
  // The refused write leaves the stream as it was. The single spill file counted below belongs to
  // the first stream.
  EXPECT_TRUE(memoryOnly.InMemory());
  EXPECT_EQ(memoryOnly.GetSize(), 4000);
  EXPECT_EQ(NewSpillFiles(), 1);
}

}  // namespace
}  // namespace qvt
