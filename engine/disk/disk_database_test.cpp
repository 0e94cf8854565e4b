// Tests of the disk database across objects and processes: the file's values
// win, the read-only fall-back, the mode mismatch, a refused multi-user
// commit, the round trip of many records of every non-BLOB type through
// another process, and two processes inserting into one table at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/disk/disk_database_data.h"
#include "engine/disk/disk_engine_errors.h"
#include "engine/disk/disk_table_data.h"
#include "engine/disk/table_trees_check.h"
#include "engine/file/journal.h"
#include "engine/meta/record_layout.h"
#include "platform/os/file_faults.h"
#include "platform/os/settings.h"
#include "testing/disk_test_engine.h"
#include "testing/expect_raised.h"
#include "testing/table_test_engine.h"
#include "testing/temp_dir.h"

namespace qvt::testing {
namespace {

// Short lock waits and no sleeps while a test runs.
class DiskDatabaseTest : public ::testing::Test {
 protected:
  // The settings are copied before the body changes them. With three tries a commit that meets a
  // foreign lock fails quickly, and with a sleep scale of 0 it does not wait in between. The
  // creator object is gone when the constructor ends, so each test starts with a closed, empty
  // database file.
  DiskDatabaseTest() : FSaved(Settings()), FFile(FDir.File("d.qvt")) {
    Settings().SleepScalePercent = 0;
    Settings().CommitTableLock = TQVTRetry{3, 1};
    TQVTDiskDatabaseData creator(FFile, "Default");
    creator.CreateDatabase();
  }
  // The settings are shared by the whole process, so changes left behind would reach the tests
  // that run next.
  ~DiskDatabaseTest() override { Settings() = FSaved; }

  // Consistent() of the check qvt check runs, with its problems.
  std::string CheckFile() {
    // Opens the file through a page manager of its own, not through a database object, so the
    // check depends on no session or cached table. An empty result means that no problem was
    // found.
    TQVTDiskPageManager pm;
    bool readOnly = true, repair = false, multi = false;
    pm.OpenDatabase(FFile, TQVTPassword(), readOnly, repair, false, multi);
    const TQVTDatabaseCheckReport report = CheckDatabaseAndTables(&pm, repair);
    std::string problems;
    for (const std::string& p : report.Problems) problems += p + "\n";
    pm.CloseDatabase();
    return problems;
  }

  // Members are initialised in this order: FDir must come before FFile, which is a path inside it.
  TQVTSettings FSaved;
  TempDir FDir;
  std::string FFile;
};

// The three setters ask for values that differ from those the fixture's creator wrote, so the
// equalities below hold only if the open replaced them with the file's.
TEST_F(DiskDatabaseTest, TheFileValuesWinAndASecondSingleUserObjectIsReadOnly) {
  TQVTDiskDatabaseData a(FFile, "A");
  a.SetPageSize(8192);
  a.SetMaxSessionCount(7);
  a.SetPageCountInExtent(16);
  TQVTTestDiskSession sa;
  a.ConnectSession(&sa);
  EXPECT_EQ(a.PageSize(), 4096);
  EXPECT_EQ(a.MaxSessionCount(), 500);
  EXPECT_EQ(a.PageCountInExtent(), 8);
  // Single-user sessions take no slot in the active sessions list; their ID is 0.
  EXPECT_EQ(sa.SessionID(), 0);
  EXPECT_FALSE(a.ReadOnly());
  std::vector<std::string> names;
  a.GetTablesList(names);
  EXPECT_TRUE(names.empty());

  TQVTDiskDatabaseData b(FFile, "B");
  TQVTTestDiskSession sb;
  b.ConnectSession(&sb);
  EXPECT_TRUE(b.ReadOnly()) << "another object holds the file single-user";
  // Object b never got the single-user claim, so its disconnect leaves the claim of a untouched.
  b.DisconnectSession(&sb);
  a.DisconnectSession(&sa);
  // The last session has left, which closes the files without an explicit call.
  EXPECT_FALSE(a.IsOpen());
  EXPECT_TRUE(a.FreeIfNoSessionsConnected());
}

TEST_F(DiskDatabaseTest, MixedModesInOneObjectAreRefused) {
  TQVTDiskDatabaseData db(FFile, "A");
  TQVTTestDiskSession multi;
  multi.FMultiUser = true;
  db.ConnectSession(&multi);
  EXPECT_TRUE(db.MultiUser());
  TQVTTestDiskSession single;
  // The object is already open in multi-user mode, so the mode check raises. The first session is
  // still listed, so the handler in ConnectSession keeps the files open for it.
  ExpectRaisedMessage([&] { db.ConnectSession(&single); }, kQVTErrModeMismatch,
                      kQVTMsgModeMismatch);
  // The refused session was not added; only the first one is counted.
  EXPECT_EQ(db.SessionList().size(), 1u);
  TQVTTestDiskSession second;
  second.FMultiUser = true;
  db.ConnectSession(&second);
  EXPECT_NE(second.SessionID(), multi.SessionID());
  db.DisconnectSession(&second);
  db.DisconnectSession(&multi);
}

// A table of one integer field.
struct TQVTOneField {
  TQVTFieldDefs Fields;
  TQVTOneField() {
    TQVTFieldDef* f = Fields.AddCreated();
    f->SetName("N");
    f->SetFieldDefDataType(aftInteger, 0);
    // The offsets must be computed after the last field is added, because Record() writes at the
    // offset found here.
    Fields.RecalcFieldOffsets();
  }
  std::vector<uint8_t> Record(int32_t N) const {
    std::vector<uint8_t> r(static_cast<size_t>(Fields.GetMemoryRecordBufferSize()), 0);
    WriteRecordInteger(r.data() + Fields.Items(0)->MemoryOffset(), 4, N);
    return r;
  }
};

TEST_F(DiskDatabaseTest, ACommitRefusedByAnotherObjectsLockKeepsTheChanges) {
  TQVTOneField t;
  // Two database objects on one file stand in for two processes: each has its own page manager and
  // lock manager, and they meet only through the file.
  TQVTDiskDatabaseData a(FFile, "A"), b(FFile, "B");
  TQVTTestDiskSession sa, sb;
  sa.FMultiUser = sb.FMultiUser = true;
  a.ConnectSession(&sa);
  b.ConnectSession(&sb);
  TQVTTestCursor ca(a, "t", sa.SessionID());
  a.FindOrCreateTableData(&ca)->CreateTable(&ca, t.Fields, TQVTIndexDefs(), TQVTConstraintDefs());
  ca.Open();
  TQVTTestCursor cb(b, "t", sb.SessionID());
  b.FindOrCreateTableData(&cb);
  cb.Open();
  auto& tb = static_cast<TQVTDiskTableData&>(cb.Table());
  // A shared lock held through b is enough to stop the read-write locks that the commit of a
  // needs.
  ASSERT_TRUE(tb.LockTable(sb.SessionID(), ltS, 1, 0, false));

  // The cursor and the session each carry a transaction flag, so the test sets and clears the two
  // together.
  ca.Transaction = sa.Transaction = true;
  ASSERT_TRUE(ca.Insert(t.Record(1)));
  ExpectRaisedMessage([&] { a.Commit(sa.SessionID(), true); }, kQVTErrCommitLocks,
                      kQVTMsgCommitLocks);
  // The refusal came before the base commit, so the inserted record is still pending in a, while b
  // goes on counting 0 records.
  EXPECT_TRUE(a.DiskPageManager()->HasSessionChanges(sa.SessionID()));
  EXPECT_EQ(tb.InternalGetRecordCount(&cb), 0);

  ASSERT_TRUE(tb.UnlockTable(sb.SessionID(), ltS, false));
  // The insert is not repeated. The count of 1 seen by b afterwards can only come from the changes
  // kept through the refused commit.
  a.Commit(sa.SessionID(), true);
  ca.Transaction = sa.Transaction = false;
  EXPECT_EQ(tb.InternalGetRecordCount(&cb), 1);
  ca.Close();
  cb.Close();
  b.DisconnectSession(&sb);
  a.DisconnectSession(&sa);
  EXPECT_EQ(CheckFile(), "");
}

// A shared file held single-user is written by that object alone: the pages
// a transaction adds touch neither the file nor its journal before the
// commit, which journals and flushes them all at once; another object reads
// the last committed state meanwhile.
TEST_F(DiskDatabaseTest, ASingleUserObjectAllocatesInMemoryUntilTheCommit) {
  TQVTOneField t;
  TQVTDiskDatabaseData a(FFile, "A");
  TQVTTestDiskSession sa;
  a.ConnectSession(&sa);
  // This follows from the single-user claim in ConnectSession and is the condition for pages being
  // allocated in memory only.
  ASSERT_TRUE(a.DiskPageManager()->IsSoleWriter());
  TQVTTestCursor ca(a, "t", sa.SessionID());
  a.FindOrCreateTableData(&ca)->CreateTable(&ca, t.Fields, TQVTIndexDefs(), TQVTConstraintDefs());
  ca.Open();
  // Inserted outside a transaction, so it is already committed. It gives the reader below a count
  // of 1 to find, which differs from an empty table.
  ASSERT_TRUE(ca.Insert(t.Record(-1)));
  constexpr int32_t kCount = 3000;  // dozens of record pages
  {
    // Both counters start after the table and the first record were written, so the zeros below
    // speak of the transaction alone.
    TQVTFileFaults file(FFile);
    TQVTFileFaults journal(TQVTJournal::FileNameFor(FFile));
    ca.Transaction = sa.Transaction = true;
    for (int32_t n = 0; n < kCount; ++n) ASSERT_TRUE(ca.Insert(t.Record(n)));
    EXPECT_EQ(file.Calls(TQVTFileOp::foWrite), 0) << "nothing is written before the commit";
    EXPECT_EQ(journal.Calls(TQVTFileOp::foWrite), 0);
    {
      // The claim is held by a, so b falls back to reading and takes no table locks. It can
      // therefore open the table in the middle of the transaction.
      TQVTDiskDatabaseData b(FFile, "B");
      TQVTTestDiskSession sb;
      b.ConnectSession(&sb);
      EXPECT_TRUE(b.ReadOnly());
      TQVTTestCursor cb(b, "t", sb.SessionID());
      b.FindOrCreateTableData(&cb);
      cb.Open();
      // The 3000 pending inserts are invisible here: the count is 1, not 3001.
      EXPECT_EQ(cb.Table().InternalGetRecordCount(&cb), 1);
      cb.Close();
      b.DisconnectSession(&sb);
    }
    a.Commit(sa.SessionID(), true);
    ca.Transaction = sa.Transaction = false;
    EXPECT_EQ(journal.Calls(TQVTFileOp::foFlush), 2) << "records and seal, invalidation";
  }
  ca.Close();
  a.DisconnectSession(&sa);
  EXPECT_EQ(CheckFile(), "");

  TQVTDiskDatabaseData c(FFile, "C");
  TQVTTestDiskSession sc;
  c.ConnectSession(&sc);
  TQVTTestCursor cc(c, "t", sc.SessionID());
  c.FindOrCreateTableData(&cc);
  cc.Open();
  // The 3000 records of the transaction plus the one inserted before it.
  EXPECT_EQ(cc.Table().InternalGetRecordCount(&cc), kCount + 1);
  cc.Close();
  c.DisconnectSession(&sc);
}

TEST_F(DiskDatabaseTest, AnExclusiveCursorOfAnotherObjectKeepsOthersOut) {
  TQVTOneField t;
  TQVTDiskDatabaseData a(FFile, "A"), b(FFile, "B");
  TQVTTestDiskSession sa, sb;
  sa.FMultiUser = sb.FMultiUser = true;
  a.ConnectSession(&sa);
  b.ConnectSession(&sb);
  {
    // The creating cursor lives only in this block, so it is gone before the exclusive open is
    // tried.
    TQVTTestCursor maker(a, "t", sa.SessionID());
    a.FindOrCreateTableData(&maker)->CreateTable(&maker, t.Fields, TQVTIndexDefs(),
                                                 TQVTConstraintDefs());
  }
  TQVTTestCursor exclusive(a, "t", sa.SessionID());
  exclusive.CursorFields().Exclusive = true;
  // Opened through OpenTableData rather than the cursor's own Open, because the clean-up after a
  // failed open is the subject further down.
  a.OpenTableData(&exclusive);
  EXPECT_TRUE(exclusive.CursorFields().TableLockedByCursor);

  TQVTTestCursor other(b, "t", sb.SessionID());
  ExpectRaisedMessage([&] { b.OpenTableData(&other); }, kQVTErrOpenTableLocked,
                      "Cannot open table 't'. Table is locked");
  EXPECT_EQ(b.TableDataCount(), 0) << "the failed open leaves no table object";
  // A second way to fail: the table does not exist at all. The new table object must be freed in
  // this case too.
  TQVTTestCursor missing(b, "nowhere", sb.SessionID());
  EXPECT_THROW(b.OpenTableData(&missing), EQVTException);
  EXPECT_EQ(b.TableDataCount(), 0);

  // Closing the exclusive cursor lets go of the table. The cursor that was refused before is then
  // used again, so the failed open must have left it fit for another try.
  a.FindTableData(&exclusive)->CloseTable(&exclusive);
  TQVTTableData* opened = b.OpenTableData(&other);
  EXPECT_EQ(opened->InternalGetRecordCount(&other), 0);
  opened->CloseTable(&other);
  b.DisconnectSession(&sb);
  a.DisconnectSession(&sa);
}

// Runs Body in a child process; answers its exit status (0: success).
template <typename TBody>
int InChild(TBody&& Body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Stays 1 unless the body returns a value or a standard exception sets 2.
    int rc = 1;
    try {
      rc = Body();
    } catch (const std::exception& e) {
      // The exception has to end here: if it travelled further, the child would go on running the
      // parent's test code.
      std::fprintf(stderr, "child: %s\n", e.what());
      rc = 2;
    }
    // _exit skips the exit handlers and static destructors copied from the parent, and with them
    // the flushing of streams, so that is done by hand.
    std::fflush(stderr);
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that ended by a signal has no exit status. It is reported as 100, a value that no body
  // in these tests returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(DiskDatabaseTest, TwoProcessesInsertIntoOneTableAtOnce) {
  TQVTFieldDefs fields;
  TQVTFieldDef* id = fields.AddCreated();
  id->SetName("ID");
  id->SetFieldDefDataType(aftAutoIncInteger, 0);
  TQVTFieldDef* who = fields.AddCreated();
  who->SetName("WHO");
  who->SetFieldDefDataType(aftInteger, 0);
  fields.RecalcFieldOffsets();
  {
    // The database is closed again before the forks, so neither child inherits an open file or a
    // connected session.
    TQVTDiskDatabaseData db(FFile, "A");
    TQVTTestDiskSession s;
    s.FMultiUser = true;
    db.ConnectSession(&s);
    TQVTTestCursor c(db, "shared", s.SessionID());
    db.FindOrCreateTableData(&c)->CreateTable(&c, fields, TQVTIndexDefs(), TQVTConstraintDefs());
    db.DisconnectSession(&s);
  }
  constexpr int kEach = 1000;
  // The processes really wait for each other's locks.
  Settings().SleepScalePercent = 100;
  // The returned closure copies Who, because that parameter ends with the outer call. The other
  // captures are references to locals of the test, which outlive both writers.
  auto writer = [&](int32_t Who) {
    return [&, Who] {
      TQVTDiskDatabaseData db(FFile, "W");
      TQVTTestDiskSession s;
      s.FMultiUser = true;
      db.ConnectSession(&s);
      TQVTTestCursor c(db, "shared", s.SessionID());
      db.FindOrCreateTableData(&c);
      c.Open();
      std::vector<uint8_t> r(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0);
      // A null ID makes the table draw the next auto-increment value, which is what the two
      // processes compete for.
      SetFieldNull(r.data(), 0, true);
      WriteRecordInteger(r.data() + fields.Items(1)->MemoryOffset(), 4, Who);
      // A refused insert ends the child with status 3, which tells it apart from an exception.
      for (int i = 0; i < kEach; ++i)
        if (!c.Insert(r)) return 3;
      c.Close();
      db.DisconnectSession(&s);
      return 0;
    };
  };
  // Both children run at once.
  const pid_t first = ::fork();
  if (first == 0) ::_exit(writer(1)());
  const int second = InChild(writer(2));
  int status = 0;
  ::waitpid(first, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(second, 0);

  TQVTDiskDatabaseData db(FFile, "R");
  TQVTTestDiskSession s;
  db.ConnectSession(&s);
  TQVTTestCursor c(db, "shared", s.SessionID());
  db.FindOrCreateTableData(&c);
  c.Open();
  // 1000 inserts from each writer give 2000; a lost update of the count would show here.
  EXPECT_EQ(c.Table().InternalGetRecordCount(&c), 2 * kEach);
  std::vector<int64_t> ids;
  std::map<int32_t, int> perWriter;
  // First() only places the cursor; the first record is fetched by the grmNext read in the loop.
  c.First();
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    const std::vector<uint8_t> r = c.Current();
    ids.push_back(ReadRecordInteger(r.data() + fields.Items(0)->MemoryOffset(), 4, true));
    ++perWriter[static_cast<int32_t>(
        ReadRecordInteger(r.data() + fields.Items(1)->MemoryOffset(), 4, true))];
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(2 * kEach));
  // Sorting puts equal values side by side for adjacent_find. With 2000 distinct values, a
  // smallest of 1 and a largest of 2000, each number from 1 to 2000 was given out exactly once,
  // without gaps.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an auto-increment repeats";
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), 2 * kEach);
  // The totals alone would not show a record stored with the wrong writer number, so each writer's
  // share is counted too.
  EXPECT_EQ(perWriter[1], kEach);
  EXPECT_EQ(perWriter[2], kEach);
  c.Close();
  db.DisconnectSession(&s);
  EXPECT_EQ(CheckFile(), "");
}

// --- the round trip ----------------------------------------------------------------------

struct TQVTAllTypes {
  TQVTFieldDefs Fields;
  TQVTIndexDefs Indexes;
  int32_t KeyField = -1, NameField = -1;

  TQVTAllTypes() {
    int n = 0;
    // Walks the enumeration by number, so the loop covers the types that lie between aftChar and
    // aftGuid; one placed outside that range would not be tested.
    for (int t = aftChar; t <= aftGuid; ++t) {
      const auto type = static_cast<TQVTAdvancedFieldType>(t);
      if (IsBlobFieldType(type)) continue;
      TQVTFieldDef* f = Fields.AddCreated();
      // The number grows only for types that are kept, so the names run F0, F1, F2 without holes
      // where BLOB types were skipped.
      f->SetName("F" + std::to_string(n++));
      const bool sized = type == aftChar || type == aftString || type == aftWideChar ||
                         type == aftWideString || type == aftBytes || type == aftVarBytes;
      f->SetFieldDefDataType(type, sized ? 12 : 0);
    }
    TQVTFieldDef* key = Fields.AddCreated();
    key->SetName("KEY");
    key->SetFieldDefDataType(aftInteger, 0);
    TQVTFieldDef* name = Fields.AddCreated();
    name->SetName("NAME");
    name->SetFieldDefDataType(aftString, 10);
    Fields.RecalcFieldOffsets();
    // KEY and NAME were added last, so they are the final two fields: with 20 fields their indexes
    // are 18 and 19. A field added after them would break this.
    KeyField = Fields.Count() - 2;
    NameField = Fields.Count() - 1;
    TQVTIndexDef* byKey = Indexes.AddCreated();
    byKey->SetName("ByKey");
    byKey->SetColumnCount(1);
    byKey->Column(0).SetFieldName("KEY");
    byKey->Column(0).SetMaxIndexedSize(4);
    TQVTIndexDef* byName = Indexes.AddCreated();
    byName->SetName("ByName");
    byName->SetColumnCount(1);
    byName->Column(0).SetFieldName("NAME");
    // The field holds up to 10 characters; the index covers one byte more.
    byName->Column(0).SetMaxIndexedSize(11);
  }
  int32_t Key(const std::vector<uint8_t>& r) const {
    return static_cast<int32_t>(
        ReadRecordInteger(r.data() + Fields.Items(KeyField)->MemoryOffset(), 4, true));
  }
  std::string Name(const std::vector<uint8_t>& r) const {
    // Reads up to the first zero byte, which Record() guarantees by writing at most 10 characters
    // into a zeroed buffer.
    return std::string(
        reinterpret_cast<const char*>(r.data() + Fields.Items(NameField)->MemoryOffset()));
  }
  // Random bytes in every field but the two indexed ones; the wide
  // auto-increment fields are null so that the table draws them (the narrow
  // ones would run out); some fields null.
  std::vector<uint8_t> Record(std::mt19937& Rng, int32_t Key) const {
    std::vector<uint8_t> r(static_cast<size_t>(Fields.GetMemoryRecordBufferSize()), 0);
    for (int32_t i = 0; i < Fields.Count(); ++i) {
      const TQVTFieldDef& f = *Fields.Items(i);
      uint8_t* at = r.data() + f.MemoryOffset();
      if (i == KeyField) {
        WriteRecordInteger(at, 4, Key);
      } else if (i == NameField) {
        // The length is 1 to 10: a remainder of 0 gives 1, a remainder of 9 gives 10. Names are
        // therefore never empty, but they may repeat.
        const int len = 1 + static_cast<int>(Rng() % 10);
        for (int k = 0; k < len; ++k) at[k] = static_cast<uint8_t>('a' + Rng() % 26);
      } else if (IsAutoIncFieldType(f.AdvancedFieldType()) ? f.MemoryDataSize() >= 4
                                                           : Rng() % 7 == 0) {
        // An auto-increment field becomes null when it has 4 bytes or more, so a 2-byte one gets
        // random bytes instead. Any other field is null in about one record of seven.
        SetFieldNull(r.data(), i, true);
        continue;
      } else {
        for (int32_t k = 0; k < f.MemoryDataSize(); ++k) at[k] = static_cast<uint8_t>(Rng());
        if (IsStringDataType(f.BaseFieldType())) {
          const int32_t unit = IsWideStringDataType(f.BaseFieldType()) ? 2 : 1;
          // Random bytes may fill the whole field, so its last character is set to zero to end the
          // string: one byte for narrow text, two for wide. An earlier random zero just makes the
          // text shorter.
          std::memset(at + f.MemoryDataSize() - unit, 0, unit);
        }
      }
      SetFieldNull(r.data(), i, false);
    }
    return r;
  }
};

TEST_F(DiskDatabaseTest, RoundTripOfManyRecordsThroughAnotherProcess) {
  const TQVTAllTypes t;
  constexpr int kCount = 100000;
  std::map<int32_t, std::vector<uint8_t>> model;
  {
    TQVTDiskDatabaseData db(FFile, "A");
    TQVTTestDiskSession s;
    db.ConnectSession(&s);
    TQVTTestCursor c(db, "all", s.SessionID());
    c.CreateAndOpen(t.Fields, t.Indexes, TQVTConstraintDefs());
    // The fixed seed makes each run insert the same records, so a failure can be repeated.
    std::mt19937 rng(7);
    c.Transaction = s.Transaction = true;
    for (int i = 0; i < kCount; ++i) {
      ASSERT_TRUE(c.Insert(t.Record(rng, i)));
      // The model keeps what the cursor holds after the insert, not what was passed in, because
      // the table has filled in the null auto-increment fields by then.
      model[i] = c.Current();
    }
    db.Commit(s.SessionID(), true);
    c.Transaction = s.Transaction = false;
    c.Close();
    db.DisconnectSession(&s);
  }
  // Reads everything back in another process: by scan and by each index.
  auto verify = [&] {
    // Runs in a child, where a failed expectation would not reach the parent's result. Each kind
    // of mismatch therefore has its own return value, 10 to 14, which becomes the exit status.
    TQVTDiskDatabaseData db(FFile, "B");
    TQVTTestDiskSession s;
    db.ConnectSession(&s);
    TQVTTestCursor c(db, "all", s.SessionID());
    db.FindOrCreateTableData(&c);
    c.Open();
    if (c.Table().InternalGetRecordCount(&c) != static_cast<int64_t>(model.size())) return 10;
    for (const char* index : {"", "ByKey", "ByName"}) {
      c.SetIndexName(index);
      c.First();
      size_t seen = 0;
      // Keys start at 0, so -1 is below the first one and the strict comparison holds from the
      // start.
      int32_t lastKey = -1;
      std::string lastName;
      while (c.GetRecordBuffer(grmNext) == grrOK) {
        const std::vector<uint8_t> r = c.Current();
        auto it = model.find(t.Key(r));
        // Looks the record up by its key and compares the whole buffer, null flags and generated
        // values included.
        if (it == model.end() || it->second != r) return 11;
        // Keys are unique and must rise strictly, while names can repeat, so for them only a step
        // backwards is an error.
        if (std::string(index) == "ByKey" && t.Key(r) <= lastKey) return 12;
        if (std::string(index) == "ByName" && t.Name(r) < lastName) return 13;
        lastKey = t.Key(r);
        lastName = t.Name(r);
        ++seen;
      }
      // The checks in the loop would miss a record that the walk skipped; the count catches it.
      if (seen != model.size()) return 14;
    }
    c.Close();
    db.DisconnectSession(&s);
    return 0;
  };
  EXPECT_EQ(InChild(verify), 0);
  EXPECT_EQ(CheckFile(), "");

  // Delete half, update a quarter, then the other process compares again.
  {
    TQVTDiskDatabaseData db(FFile, "A");
    TQVTTestDiskSession s;
    db.ConnectSession(&s);
    TQVTTestCursor c(db, "all", s.SessionID());
    db.FindOrCreateTableData(&c);
    c.Open();
    std::mt19937 rng(11);
    c.Transaction = s.Transaction = true;
    c.First();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      const int32_t key = t.Key(c.Current());
      // Of 100000 keys, the 50000 even ones are deleted and the 25000 with remainder 1 modulo 4
      // are updated. Those with remainder 3 stay as they were, so all three cases lie mixed on the
      // same pages.
      if (key % 2 == 0) {
        ASSERT_TRUE(c.Delete());
        // The model is changed together with the table, so that it describes the expected contents
        // when the next child is forked.
        model.erase(key);
        // The cursor stands on the next record: step back onto the prior one.
        if (c.CursorFields().FirstPosition) continue;
        // The next grmNext read then lands on the record that followed the deleted one. Without
        // this step that record would be passed over. When the cursor already stands at the first
        // position, there is no prior record to step back to.
        c.GetRecordBuffer(grmPrior);
      } else if (key % 4 == 1) {
        // The key stays the same while the other fields change, so the entry in ByName usually has
        // to move and the one in ByKey does not.
        std::vector<uint8_t> r = t.Record(rng, key);
        ASSERT_TRUE(c.Update(r));
        model[key] = c.Current();
      }
    }
    db.Commit(s.SessionID(), true);
    c.Transaction = s.Transaction = false;
    c.Close();
    db.DisconnectSession(&s);
  }
  // Updates do not change the number of records: 100000 less the 50000 deleted leaves 50000.
  EXPECT_EQ(model.size(), static_cast<size_t>(kCount / 2));
  // The closure refers to the model, and the child receives a copy of memory at the fork, so the
  // same code now compares against the changed contents.
  EXPECT_EQ(InChild(verify), 0);
  EXPECT_EQ(CheckFile(), "");
}

}  // namespace
}  // namespace qvt::testing
