// Temporary tables in a process that opens an encrypted database: no record
// or index key of a temporary table reaches a spill file in the clear once
// an encrypted database file has been connected, whichever database the
// temporary table's rows came from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/disk/disk_file_database.h"
#include "engine/memtemp/memory_database_data.h"
#include "engine/memtemp/temporary_database_data.h"
#include "engine/memtemp/temporary_spill_stream.h"
#include "engine/memtemp/temporary_table_data.h"
#include "engine/session/cursor.h"
#include "engine/session/database_registry.h"
#include "engine/session/session.h"
#include "engine/table/encrypted_databases.h"
#include "platform/os/settings.h"
#include "testing/session_test_engine.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes FileBytes(const TQVTSpillFile* File) {
  Bytes raw(static_cast<size_t>(File->Size()));
  EXPECT_EQ(::pread(File->Handle(), raw.data(), raw.size(), 0), static_cast<ssize_t>(raw.size()));
  return raw;
}
bool Contains(const Bytes& Haystack, const std::string& Needle) {
  return std::search(Haystack.begin(), Haystack.end(), Needle.begin(), Needle.end()) !=
         Haystack.end();
}

class TemporarySpillOfEncryptedData : public testing::TQVTSessionEngineFixture {
 protected:
  void SetUp() override {
    TQVTSessionEngineFixture::SetUp();
    TQVTDatabaseDataRegistry& r = DatabaseDataRegistry();
    r.Clear();
    r.RegisterPermanentDatabase("MEMORY", CreateMemoryDatabaseData);
    r.RegisterPermanentDatabase("TEMP", CreateTemporaryDatabaseData);
    r.RegisterFileDatabaseFactory(CreateDiskFileDatabaseData);
    FSavedMax = Settings().MaxMemorySize;
    FSavedLimit = Settings().TempTableMemoryLimit;
    // A few records and two index pages in memory: the rest spills.
    Settings().MaxMemorySize = 2 * 4096 * 10;
    Settings().TempTableMemoryLimit = 1 << 26;
    TQVTFieldDef* id = FFields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(aftInteger, 0);
    TQVTFieldDef* note = FFields.AddCreated();
    note->SetName("NOTE");
    note->SetFieldDefDataType(aftString, 40);
    FFields.RecalcFieldOffsets();
    TQVTIndexDef* byNote = FIndexes.AddCreated();
    byNote->SetName("ByNote");
    byNote->SetColumnCount(1);
    byNote->Column(0).SetFieldName("NOTE");
    byNote->Column(0).SetMaxIndexedSize(41);
  }
  void TearDown() override {
    FCursors.clear();
    FSessions.clear();
    Settings().MaxMemorySize = FSavedMax;
    Settings().TempTableMemoryLimit = FSavedLimit;
    TQVTSessionEngineFixture::TearDown();
  }

  TQVTLocalSession& Session(const std::string& Name, const std::string& File = "") {
    FSessions.push_back(std::make_unique<TQVTLocalSession>());
    FSessions.back()->SetDatabaseName(Name);
    FSessions.back()->SetDatabaseFileName(File);
    return *FSessions.back();
  }
  // Makes the database file and connects a session to it.
  void ConnectDatabase(const std::string& Name, const std::string& Password) {
    const std::string path = FDir.File(Name);
    TQVTLocalSession& s = Session("Disk " + Name, path);
    s.Password().Password = Password;
    s.CreateDatabase();
    s.SetConnected(true);
  }
  // A temporary table "Name" with its index, open.
  TQVTCursor& TemporaryTable(const std::string& Name) {
    TQVTLocalSession& s = Session("TEMP");
    FCursors.push_back(std::make_unique<TQVTCursor>(&s));
    TQVTCursor& c = *FCursors.back();
    c.SetTableName(Name);
    c.CreateTable(FFields, FIndexes, TQVTConstraintDefs());
    c.OpenTable();
    return c;
  }
  static std::string Note(const std::string& Word, int32_t ID) {
    return Word + "-" + std::to_string(ID) + "-payload";
  }
  static void Append(TQVTCursor& C, const std::string& Word, int32_t From, int32_t To) {
    for (int32_t id = From; id < To; ++id) {
      C.InternalInitRecord(C.CurrentRecordBuffer(), true);
      TQVTVariant v, n;
      v.SetAsInteger(id);
      n.SetAsAnsiString(Note(Word, id));
      C.SetFieldValue(0, v);
      C.SetFieldValue(1, n);
      ASSERT_TRUE(C.TableData()->EditRecord(&C, TQVTEditKind::Insert)) << id;
    }
  }
  static TQVTTemporaryTableData& Table(TQVTCursor& C) {
    return *static_cast<TQVTTemporaryTableData*>(C.TableData());
  }
  // Both spill files of the table, with every byte they hold.
  static std::vector<Bytes> SpillFiles(TQVTCursor& C) {
    const TQVTSpillFile* records = Table(C).TemporaryRecordManager()->SpillFile();
    const TQVTSpillFile* pages = Table(C).TemporaryPageManager()->SpillFile();
    EXPECT_NE(records, nullptr);
    EXPECT_NE(pages, nullptr);
    if (records == nullptr || pages == nullptr) return {};
    EXPECT_TRUE(records->Encrypted() == pages->Encrypted());
    return {FileBytes(records), FileBytes(pages)};
  }
  static std::vector<int32_t> IDs(TQVTCursor& C) {
    std::vector<int32_t> ids;
    C.InternalFirst();
    TQVTVariant v;
    while (C.GetRecordBuffer(grmNext) == grrOK) {
      C.GetFieldValue(0, v);
      ids.push_back(v.AsInteger());
    }
    return ids;
  }
  static std::vector<int32_t> Range(int32_t Count) {
    std::vector<int32_t> ids(static_cast<size_t>(Count));
    for (int32_t i = 0; i < Count; ++i) ids[static_cast<size_t>(i)] = i;
    return ids;
  }

  testing::TempDir FDir;
  TQVTFieldDefs FFields;
  TQVTIndexDefs FIndexes;
  std::vector<std::unique_ptr<TQVTLocalSession>> FSessions;
  std::vector<std::unique_ptr<TQVTCursor>> FCursors;
  int64_t FSavedMax = 0;
  int64_t FSavedLimit = 0;
};

TEST_F(TemporarySpillOfEncryptedData, NoPlainRecordReachesASpillFileOnceAnEncryptedDatabaseIsOpen) {
  // Run alone (as the test runner does), the process has opened no
  // encrypted database yet: spill files are plain, and a plain database
  // changes nothing.
  const bool fresh = !EncryptedDatabaseOpened();
  ConnectDatabase("plain.qvt", "");
  EXPECT_EQ(EncryptedDatabaseOpened(), !fresh);
  TQVTCursor& before = TemporaryTable("before");
  Append(before, "early", 0, 2000);
  if (fresh) {
    const std::vector<Bytes> files = SpillFiles(before);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(Contains(files[0], Note("early", 1000)));
    EXPECT_TRUE(Contains(files[1], "early-"));
  }

  ConnectDatabase("secret.qvt", "secret");
  EXPECT_TRUE(EncryptedDatabaseOpened());
  // A table made now, and the table made before, which goes on spilling.
  TQVTCursor& after = TemporaryTable("after");
  Append(after, "classified", 0, 3000);
  Append(before, "classified", 2000, 4000);
  for (TQVTCursor* c : {&after, &before}) {
    const std::vector<Bytes> files = SpillFiles(*c);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(Table(*c).TemporaryRecordManager()->SpillFile()->Encrypted());
    for (const Bytes& file : files) {
      // Neither a record nor an index key in the clear, the earlier ones
      // included (the plain file was replaced by an encrypted copy).
      for (const int32_t id : {0, 1500, 2500, 2999})
        EXPECT_FALSE(Contains(file, Note("classified", id))) << id;
      EXPECT_FALSE(Contains(file, "classified-"));
      EXPECT_FALSE(Contains(file, "early-"));
    }
  }
  // Everything reads back, in order of insertion and through the index.
  EXPECT_EQ(IDs(after), Range(3000));
  EXPECT_EQ(IDs(before), Range(4000));
  before.SetIndexName("ByNote");
  before.InternalFirst();
  ASSERT_EQ(before.GetRecordBuffer(grmNext), grrOK);
  TQVTVariant first;
  before.GetFieldValue(1, first);
  EXPECT_EQ(first.AsAnsiString(), Note("classified", 2000));
}

TEST_F(TemporarySpillOfEncryptedData, BLOBValuesSpillEncryptedToo) {
  // A table with a BLOB field stored without compression, so that its text
  // would be readable in a plain file.
  FFields.Clear();
  FIndexes.Clear();
  TQVTFieldDef* id = FFields.AddCreated();
  id->SetName("ID");
  id->SetFieldDefDataType(aftInteger, 0);
  TQVTFieldDef* doc = FFields.AddCreated();
  doc->SetName("DOC");
  doc->SetFieldDefDataType(aftBlob, 0);
  doc->SetBLOBCompressionAlgorithm(acaNone);
  doc->SetBLOBBlockSize(4096);
  FFields.RecalcFieldOffsets();
  const bool fresh = !EncryptedDatabaseOpened();
  TQVTCursor& c = TemporaryTable("docs");
  const auto textOf = [](const std::string& Word, int32_t ID) {
    std::string text;
    while (text.size() < 400000) text += Note(Word, ID) + " ";
    return text;
  };
  const auto insert = [&](const std::string& Word, int32_t ID) {
    c.InternalInitRecord(c.CurrentRecordBuffer(), true);
    TQVTVariant v;
    v.SetAsInteger(ID);
    c.SetFieldValue(0, v);
    const std::string text = textOf(Word, ID);
    std::unique_ptr<TQVTStream> s = c.TableData()->InternalCreateBlobStream(&c, true, 1, bomWrite);
    ASSERT_EQ(s->Write(text.data(), static_cast<int32_t>(text.size())),
              static_cast<int32_t>(text.size()));
    c.TableData()->WriteBLOBFieldToRecordBuffer(&c, 1, s.get());
    ASSERT_TRUE(c.TableData()->EditRecord(&c, TQVTEditKind::Insert)) << ID;
  };
  for (int32_t i = 0; i < 4; ++i) insert("early", i);
  const TQVTSpillStream& store = Table(c).BLOBStore()->Stream();
  ASSERT_NE(store.SpillFile(), nullptr);
  if (fresh) {
    EXPECT_TRUE(Contains(FileBytes(store.SpillFile()), Note("early", 1)));
  }

  ConnectDatabase("secret.qvt", "secret");
  insert("classified", 4);
  ASSERT_NE(store.SpillFile(), nullptr);
  EXPECT_TRUE(store.SpillFile()->Encrypted());
  const Bytes file = FileBytes(store.SpillFile());
  EXPECT_FALSE(Contains(file, "classified-"));
  EXPECT_FALSE(Contains(file, "early-"));
  // The values read back, the ones from before the copy included.
  for (const int32_t n : {1, 5}) {
    c.InternalFirst();
    for (int32_t k = 0; k < n; ++k) ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
    std::unique_ptr<TQVTStream> s = c.TableData()->InternalCreateBlobStream(&c, false, 1, bomRead);
    std::string back(static_cast<size_t>(s->GetSize()), '\0');
    ASSERT_EQ(s->Read(back.data(), static_cast<int32_t>(back.size())),
              static_cast<int32_t>(back.size()));
    EXPECT_TRUE(back == textOf(n == 1 ? "early" : "classified", n - 1)) << n;
  }
}

}  // namespace
}  // namespace qvt
