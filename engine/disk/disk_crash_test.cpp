// Crash tests of disk table transactions: a process killed at random moments
// while it commits transactions of inserts, updates and deletes into a table
// with two indexes, and one such commit cut short at every write it makes (a
// crash of the process or a power loss), leave the table as it was after
// some prefix of the committed transactions: every record there, found by a
// scan and through each index, nothing of the interrupted one, and a file
// the storage check finds clean.
//
// The transactions are drawn from a seed and their number, against the state
// the earlier ones left, so that the parent rebuilds the expected table
// after any prefix from the numbers the child reported alone. The table has
// no BLOB fields: disk tables refuse them.
//
// Each test runs for every way of opening the file: exclusively, and by a
// single-user connection (the pages a transaction allocates stay allocated
// in memory until its commit writes them with the rest), and shared by many
// users (the pages are reserved by a lock of the handle and marked by the
// commit): in every one a process that dies leaves no page marked in use
// that nothing reaches.
//
// A reader in another process, with the table open and its pages cached,
// never sees a commit half done: it waits for a live writer, and rolls the
// commit of a dead one back before it reads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/disk/disk_database_data.h"
#include "engine/disk/disk_table_data.h"
#include "engine/disk/table_trees_check.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/journal.h"
#include "engine/meta/record_layout.h"
#include "platform/os/file_faults.h"
#include "platform/os/settings.h"
#include "testing/disk_test_engine.h"
#include "testing/table_test_engine.h"
#include "testing/temp_dir.h"

namespace qvt::testing {
namespace {

constexpr char kTable[] = "crash";

// One record of the table, as the model holds it.
struct TRow {
  std::string Name;
  int32_t Value = 0;
  std::string Pad;
  bool operator==(const TRow&) const = default;
};
using TModel = std::map<int32_t, TRow>;  // KEY -> the other fields

enum class TOpKind { okInsert, okUpdate, okDelete };
struct TOp {
  TOpKind Kind;
  int32_t Key;
  TRow Row;  // the new values (insert, update)
};

// The table: KEY, NAME, VALUE and PAD (widening records so that a few
// hundred of them span many pages), indexed by KEY and by NAME.
struct TCrashTable {
  TQVTFieldDefs Fields;
  TQVTIndexDefs Indexes;

  TCrashTable() {
    const auto add = [&](const char* Name, TQVTAdvancedFieldType Type, int32_t Size) {
      TQVTFieldDef* f = Fields.AddCreated();
      f->SetName(Name);
      f->SetFieldDefDataType(Type, Size);
    };
    add("KEY", aftInteger, 0);
    add("NAME", aftString, 16);
    add("VALUE", aftInteger, 0);
    add("PAD", aftString, 200);
    Fields.RecalcFieldOffsets();
    const auto index = [&](const char* Name, const char* Field, int32_t Size) {
      TQVTIndexDef* i = Indexes.AddCreated();
      i->SetName(Name);
      i->SetColumnCount(1);
      i->Column(0).SetFieldName(Field);
      i->Column(0).SetMaxIndexedSize(Size);
    };
    index("ByKey", "KEY", 4);
    index("ByName", "NAME", 17);
  }

  uint8_t* At(std::vector<uint8_t>& R, int32_t Field) const {
    return R.data() + Fields.Items(Field)->MemoryOffset();
  }
  const uint8_t* At(const std::vector<uint8_t>& R, int32_t Field) const {
    return R.data() + Fields.Items(Field)->MemoryOffset();
  }
  std::vector<uint8_t> Record(int32_t Key, const TRow& Row) const {
    std::vector<uint8_t> r(static_cast<size_t>(Fields.GetMemoryRecordBufferSize()), 0);
    WriteRecordInteger(At(r, 0), 4, Key);
    std::memcpy(At(r, 1), Row.Name.data(), Row.Name.size());
    WriteRecordInteger(At(r, 2), 4, Row.Value);
    std::memcpy(At(r, 3), Row.Pad.data(), Row.Pad.size());
    for (int32_t i = 0; i < Fields.Count(); ++i) SetFieldNull(r.data(), i, false);
    return r;
  }
  int32_t Key(const std::vector<uint8_t>& R) const {
    return static_cast<int32_t>(ReadRecordInteger(At(R, 0), 4, true));
  }
  TRow Row(const std::vector<uint8_t>& R) const {
    TRow row;
    row.Name = reinterpret_cast<const char*>(At(R, 1));
    row.Value = static_cast<int32_t>(ReadRecordInteger(At(R, 2), 4, true));
    row.Pad = reinterpret_cast<const char*>(At(R, 3));
    return row;
  }
};

std::string RandomText(std::mt19937_64& Random, size_t MaxLength) {
  std::string text(1 + Random() % MaxLength, ' ');
  for (char& c : text) c = static_cast<char>('a' + Random() % 26);
  return text;
}

// Draws transaction Tx of the run of Seed against Model (the state after the
// transactions before it) and applies it to Model. Most are small, a few
// large; inserts use keys no earlier transaction used.
std::vector<TOp> NextTransaction(uint32_t Tx, uint64_t Seed, TModel& Model) {
  std::mt19937_64 random(Seed * 1000003u + Tx);
  const size_t size = random() % 8 == 0 ? 40 + random() % 200 : 1 + random() % 12;
  std::vector<TOp> ops;
  for (size_t i = 0; i < size; ++i) {
    const uint64_t pick = random() % 10;
    if (Model.empty() || pick < 5) {
      TOp op{TOpKind::okInsert, static_cast<int32_t>(Tx * 1000 + i), {}};
      op.Row = {RandomText(random, 15), static_cast<int32_t>(random()), RandomText(random, 199)};
      Model[op.Key] = op.Row;
      ops.push_back(op);
      continue;
    }
    auto it = Model.begin();
    std::advance(it, static_cast<long>(random() % Model.size()));
    if (pick < 8) {
      TOp op{TOpKind::okUpdate, it->first, it->second};
      // Some updates keep the name (the NAME index entry stays), some
      // change only the pad.
      if (random() % 2 == 0) op.Row.Name = RandomText(random, 15);
      op.Row.Value = static_cast<int32_t>(random());
      if (random() % 2 == 0) op.Row.Pad = RandomText(random, 199);
      it->second = op.Row;
      ops.push_back(op);
    } else {
      ops.push_back({TOpKind::okDelete, it->first, {}});
      Model.erase(it);
    }
  }
  return ops;
}

TModel ModelAfter(uint32_t Prefix, uint64_t Seed) {
  TModel model;
  for (uint32_t tx = 1; tx <= Prefix; ++tx) NextTransaction(tx, Seed, model);
  return model;
}

// How a connection opens the file.
enum class TOpen { opExclusive, opSingleUser, opMultiUser };
constexpr TOpen kOpenModes[] = {TOpen::opExclusive, TOpen::opSingleUser, TOpen::opMultiUser};
const char* OpenName(TOpen Mode) {
  switch (Mode) {
    case TOpen::opExclusive:
      return "exclusive";
    case TOpen::opSingleUser:
      return "single-user";
    case TOpen::opMultiUser:
      return "multi-user";
  }
  return "";
}

// The open table of a connected session.
class TTableAccess {
 public:
  TTableAccess(const std::string& File, const TCrashTable& Table, TOpen Mode = TOpen::opExclusive)
      : FTable(Table), FDatabase(File, "Crash") {
    FSession.FExclusive = Mode == TOpen::opExclusive;
    FSession.FMultiUser = Mode == TOpen::opMultiUser;
    FDatabase.ConnectSession(&FSession);
    FCursor = std::make_unique<TQVTTestCursor>(FDatabase, kTable, FSession.SessionID());
  }
  ~TTableAccess() {
    FCursor.reset();
    FDatabase.FreeAllTableData();
    try {
      FDatabase.DisconnectSession(&FSession);
    } catch (...) {
    }
  }

  void Create() { FCursor->CreateAndOpen(FTable.Fields, FTable.Indexes, TQVTConstraintDefs()); }
  void Open() {
    FDatabase.FindOrCreateTableData(FCursor.get());
    FCursor->Open();
  }
  bool RepairNeeded() const { return FSession.RepairNeeded; }

  void Run(const std::vector<TOp>& Ops) {
    FCursor->Transaction = FSession.Transaction = true;
    for (const TOp& op : Ops) {
      if (op.Kind == TOpKind::okInsert) {
        if (!FCursor->Insert(FTable.Record(op.Key, op.Row))) throw std::runtime_error("insert");
        continue;
      }
      FCursor->SetIndexName("ByKey");
      FCursor->SetKey(FTable.Record(op.Key, {}), 1);
      if (!FCursor->Table().FindKey(FCursor.get(), scEqual) ||
          FCursor->GetRecordBuffer(grmCurrent) != grrOK || FTable.Key(FCursor->Current()) != op.Key)
        throw std::runtime_error("key " + std::to_string(op.Key) + " not found");
      const bool done = op.Kind == TOpKind::okUpdate
                            ? FCursor->Update(FTable.Record(op.Key, op.Row))
                            : FCursor->Delete();
      if (!done) throw std::runtime_error("edit of key " + std::to_string(op.Key));
    }
  }
  void Commit() {
    FDatabase.Commit(FSession.SessionID(), true);
    FCursor->Transaction = FSession.Transaction = false;
  }

  // How the table differs from Model (empty when it does not): the record
  // count, a scan in physical order, and each index in its order.
  std::string Mismatch(const TModel& Model) {
    const int64_t count = FCursor->Table().InternalGetRecordCount(FCursor.get());
    if (count != static_cast<int64_t>(Model.size()))
      return "record count " + std::to_string(count) + ", expected " + std::to_string(Model.size());
    for (const char* index : {"", "ByKey", "ByName"}) {
      const std::string in = std::string(" in order '") + index + "'";
      FCursor->SetIndexName(index);
      FCursor->First();
      TModel seen;
      int32_t lastKey = INT32_MIN;
      std::string lastName;
      while (FCursor->GetRecordBuffer(grmNext) == grrOK) {
        const std::vector<uint8_t> r = FCursor->Current();
        const int32_t key = FTable.Key(r);
        const TRow row = FTable.Row(r);
        auto it = Model.find(key);
        if (it == Model.end()) return "key " + std::to_string(key) + " is of no prefix" + in;
        if (!(it->second == row)) return "record " + std::to_string(key) + " differs" + in;
        if (!seen.emplace(key, row).second) return "key " + std::to_string(key) + " twice" + in;
        if (std::string(index) == "ByKey" && key <= lastKey) return "out of order" + in;
        if (std::string(index) == "ByName" && row.Name < lastName) return "out of order" + in;
        lastKey = key;
        lastName = row.Name;
      }
      if (seen.size() != Model.size())
        return std::to_string(seen.size()) + " records, expected " + std::to_string(Model.size()) +
               in;
    }
    return "";
  }

 private:
  const TCrashTable& FTable;
  TQVTDiskDatabaseData FDatabase;
  TQVTTestDiskSession FSession;
  std::unique_ptr<TQVTTestCursor> FCursor;
};

class DiskCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings().SleepScalePercent = 0;
    FFile = FDir.File("crash.qvt");
    FJournal = TQVTJournal::FileNameFor(FFile);
    {
      TQVTDiskDatabaseData creator(FFile, "Default");
      creator.CreateDatabase();
    }
    TTableAccess(FFile, FTable).Create();
    SaveTemplate();
    ASSERT_FALSE(FTemplate.empty());
  }
  void TearDown() override { Settings() = FSaved; }

  void SaveTemplate() { FTemplate = ReadFile(FFile); }
  static std::vector<uint8_t> ReadFile(const std::string& Path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(Path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
  }
  void Restore() {
    ::unlink(FJournal.c_str());
    FILE* f = std::fopen(FFile.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(FTemplate.data(), 1, FTemplate.size(), f), FTemplate.size());
    std::fclose(f);
  }

  // A journal that would be rolled back by the next opener.
  bool HotJournal() const {
    const std::vector<uint8_t> journal = ReadFile(FJournal);
    TQVTJournalHeader header;
    return journal.size() >= 1024 && (TQVTJournalHeader::DecodeFrom(journal.data(), &header) ||
                                      TQVTJournalHeader::DecodeFrom(journal.data() + 512, &header));
  }

  // The problems of the check qvt check runs.
  std::string CheckFile() {
    TQVTDiskPageManager pm;
    bool readOnly = true, repair = false, multi = false;
    pm.OpenDatabase(FFile, TQVTPassword(), readOnly, repair, false, multi);
    const TQVTDatabaseCheckReport report = CheckDatabaseAndTables(&pm, repair);
    std::string problems;
    for (const std::string& p : report.Problems) problems += p + "\n";
    pm.CloseDatabase();
    return problems;
  }

  // Reopens the file (rolling back what needs it) and expects the table to
  // be one of Allowed, no repair flag, and a clean check. Answers the index
  // of the state found (-1: none).
  int ExpectOneOf(const std::vector<const TModel*>& Allowed, const std::string& Trace,
                  TOpen Mode = TOpen::opExclusive) {
    SCOPED_TRACE(Trace);
    int found = -1;
    {
      TTableAccess table(FFile, FTable, Mode);
      EXPECT_FALSE(table.RepairNeeded());
      table.Open();
      std::string first;
      for (size_t i = 0; i < Allowed.size() && found < 0; ++i) {
        const std::string mismatch = table.Mismatch(*Allowed[i]);
        if (mismatch.empty()) found = static_cast<int>(i);
        if (i == 0) first = mismatch;
      }
      EXPECT_GE(found, 0) << "the table is no allowed state; against the first: " << first;
    }
    EXPECT_FALSE(HotJournal()) << "the open left a hot journal";
    EXPECT_EQ(CheckFile(), "");
    return found;
  }

  void KillWhileCommitting(TOpen Mode, int Runs);

  TQVTSettings FSaved = Settings();
  TempDir FDir;
  std::string FFile, FJournal;
  TCrashTable FTable;
  std::vector<uint8_t> FTemplate;
};

// A child commits transactions in a loop and reports each on a pipe; it is
// killed at a random moment. The parent reopens the file and finds the table
// after the reported transactions, or after one more (killed after its
// commit point, before its report).
TEST_F(DiskCrashTest, AProcessKilledWhileItCommitsLeavesACommittedPrefix) {
  int runs = 200;
  if (const char* env = std::getenv("QVT_CRASH_TEST_RUNS")) runs = std::atoi(env);
  for (const TOpen mode : {TOpen::opExclusive, TOpen::opMultiUser}) {
    SCOPED_TRACE(OpenName(mode));
    KillWhileCommitting(mode, runs);
    if (::testing::Test::HasFailure()) return;
  }
}

void DiskCrashTest::KillWhileCommitting(TOpen Mode, int Runs) {
  std::mt19937_64 random(4242);
  int killedInside = 0, oneMore = 0;
  for (int run = 0; run < Runs; ++run) {
    const uint64_t seed = 5000 + static_cast<uint64_t>(run);
    Restore();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      int rc = 0;
      try {
        TTableAccess table(FFile, FTable, Mode);
        table.Open();
        TModel model;
        for (uint32_t tx = 1;; ++tx) {
          table.Run(NextTransaction(tx, seed, model));
          table.Commit();
          if (write(report[1], &tx, sizeof tx) != sizeof tx) _exit(3);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        rc = 2;
      }
      _exit(rc);
    }
    close(report[1]);
    // Wait for the first report, then kill within the next few commits.
    uint32_t committed = 0, tx = 0;
    if (read(report[0], &tx, sizeof tx) == sizeof tx) committed = tx;
    usleep(static_cast<useconds_t>(random() % 30000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    while (read(report[0], &tx, sizeof tx) == sizeof tx) committed = tx;
    close(report[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child stopped by itself: " << status;
    killedInside += HotJournal();
    const TModel reported = ModelAfter(committed, seed);
    const TModel next = ModelAfter(committed + 1, seed);
    oneMore += ExpectOneOf({&reported, &next},
                           "run " + std::to_string(run) + ", " + std::to_string(committed) +
                               " transactions reported",
                           Mode) == 1;
    if (::testing::Test::HasFailure()) return;
  }
  // Some kills must have left a hot journal for the test to mean anything.
  if (Runs >= 50) {
    EXPECT_GT(killedInside, 0);
  }
  RecordProperty(std::string("KilledWithAHotJournal ") + OpenName(Mode), killedInside);
  RecordProperty(std::string("OneMoreThanReported ") + OpenName(Mode), oneMore);
}

// The cut transaction: deletes of the 50 lowest keys (the records of the
// first transactions: pages they empty are released) and of every seventh
// record, updates of every fifth (a new NAME: both indexes change), then 60
// inserts (pages allocated).
std::vector<TOp> MixedTransaction(TModel& Model) {
  std::vector<TOp> ops;
  std::mt19937_64 random(99);
  int i = 0;
  for (auto it = Model.begin(); it != Model.end(); ++i) {
    if (i < 50 || i % 7 == 3) {
      ops.push_back({TOpKind::okDelete, it->first, {}});
      it = Model.erase(it);
      continue;
    }
    if (i % 5 == 1) {
      it->second.Name = RandomText(random, 15);
      it->second.Pad = RandomText(random, 199);
      ops.push_back({TOpKind::okUpdate, it->first, it->second});
    }
    ++it;
  }
  for (int32_t k = 0; k < 60; ++k) {
    TOp op{TOpKind::okInsert, 900000 + k, {}};
    op.Row = {RandomText(random, 15), k, RandomText(random, 199)};
    Model[op.Key] = op.Row;
    ops.push_back(op);
  }
  return ops;
}

// How a commit is cut short at a write point.
enum class TCut { ctProcessCrash, ctPowerLossAllLost, ctPowerLossAllKept, ctPowerLossRandom };

// One commit of a table transaction, cut short after each of its writes (to
// the database and the journal): the reopened table holds the committed
// transactions and nothing of the cut one, until its last write, the
// commit point.
TEST_F(DiskCrashTest, ATableCommitCutShortAtAnyWriteKeepsTheCommittedAndNothingOfTheRest) {
  // The committed state: a table of a few hundred records.
  constexpr uint64_t kSeed = 77;
  TModel before;
  {
    TTableAccess table(FFile, FTable);
    table.Open();
    for (uint32_t tx = 1; before.size() < 200; ++tx) {
      table.Run(NextTransaction(tx, kSeed, before));
      table.Commit();
    }
  }
  SaveTemplate();
  TModel after = before;
  const std::vector<TOp> cut = MixedTransaction(after);
  struct TMode {
    const char* Name;
    bool Sync;
    std::vector<TCut> Cuts;
  };
  const TMode modes[] = {
      // With flushing, a power loss at any point keeps the commit atomic.
      {"flushing",
       true,
       {TCut::ctProcessCrash, TCut::ctPowerLossAllLost, TCut::ctPowerLossAllKept,
        TCut::ctPowerLossRandom}},
      // Without, a crash of the process still does.
      {"not flushing", false, {TCut::ctProcessCrash}},
  };
  for (const TOpen open : kOpenModes) {
    for (const TMode& mode : modes) {
      // A single-user connection allocates as an exclusive one: a crash of
      // the process and a random power loss, with flushing, are enough.
      if (open == TOpen::opSingleUser && !mode.Sync) continue;
      Settings().SyncOnCommit = mode.Sync;
      const std::string name = std::string(OpenName(open)) + ", " + mode.Name;
      int64_t writes = 0;
      {
        Restore();
        TTableAccess table(FFile, FTable, open);
        table.Open();
        table.Run(cut);
        TQVTFileFaults count;
        table.Commit();
        writes = count.Calls(TQVTFileOp::foWrite);
      }
      ASSERT_EQ(ExpectOneOf({&after}, name + ", not cut", open), 0);
      ASSERT_GE(writes, 10);
      for (int64_t point = 0; point <= writes; ++point) {
        for (const TCut how : mode.Cuts) {
          if (open == TOpen::opSingleUser && how != TCut::ctProcessCrash &&
              how != TCut::ctPowerLossRandom)
            continue;
          const std::string trace = name + ", cut after write " + std::to_string(point) + " of " +
                                    std::to_string(writes) + ", how " +
                                    std::to_string(static_cast<int>(how));
          Restore();
          {
            TQVTFileFaults faults;
            faults.TrackUnflushed();
            {
              TTableAccess table(FFile, FTable, open);
              table.Open();
              table.Run(cut);
              faults.CrashAfterWrites(point);
              try {
                table.Commit();
              } catch (const EQVTException&) {
              }
            }  // the dead process's handles close; nothing more reaches the files
            std::mt19937_64 random(static_cast<uint64_t>(point));
            switch (how) {
              case TCut::ctProcessCrash:
              case TCut::ctPowerLossAllKept:
                faults.PowerLoss([](int64_t) { return TQVTLostChange::lcKept; });
                break;
              case TCut::ctPowerLossAllLost:
                faults.PowerLoss([](int64_t) { return TQVTLostChange::lcLost; });
                break;
              case TCut::ctPowerLossRandom:
                faults.PowerLoss([&](int64_t) { return static_cast<TQVTLostChange>(random() % 3); },
                                 [&](int64_t) { return static_cast<int64_t>(random() % 4000); });
                break;
            }
          }
          // Before the commit point nothing of the cut transaction may remain;
          // at it, a crash of the process keeps it all, a power loss may still
          // take the unflushed invalidation and with it the transaction.
          if (point < writes)
            ExpectOneOf({&before}, trace, open);
          else if (how == TCut::ctProcessCrash)
            ExpectOneOf({&after}, trace, open);
          else
            ExpectOneOf({&after, &before}, trace, open);
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

// A reader in another process has the table open, its pages cached, while a
// writer commits the mixed transaction. Held in the middle of its commit,
// the writer keeps the reader waiting until the commit is done; killed in
// the middle (its writes stop at a point of the commit), the writer leaves
// a hot journal, and the reader rolls it back before it reads: it finds the
// table as before, and so does the next open.
TEST_F(DiskCrashTest, AReaderInAnotherProcessNeverSeesACommitHalfDone) {
  TModel before;
  {
    TTableAccess table(FFile, FTable);
    table.Open();
    for (uint32_t tx = 1; before.size() < 200; ++tx) {
      table.Run(NextTransaction(tx, 77, before));
      table.Commit();
    }
  }
  SaveTemplate();
  TModel after = before;
  const std::vector<TOp> cut = MixedTransaction(after);
  int64_t writes = 0;
  {
    TTableAccess table(FFile, FTable, TOpen::opMultiUser);
    table.Open();
    table.Run(cut);
    TQVTFileFaults count;
    table.Commit();
    writes = count.Calls(TQVTFileOp::foWrite);
  }
  ASSERT_GE(writes, 10);
  // The reader waits for table locks with short sleeps.
  Settings().SleepScalePercent = 10;

  // Runs the cut transaction in a child process that commits it with Plan
  // armed and then dies at once, closing nothing; answers its pid.
  const auto writer = [&](const std::function<void(TQVTFileFaults&)>& Plan) {
    const pid_t child = fork();
    if (child == 0) {
      try {
        TTableAccess table(FFile, FTable, TOpen::opMultiUser);
        table.Open();
        table.Run(cut);
        TQVTFileFaults faults;
        Plan(faults);
        table.Commit();
        _exit(0);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer: %s\n", e.what());
        _exit(2);
      }
    }
    return child;
  };

  for (const int64_t point : {writes / 4, writes / 2, writes - 1}) {
    const std::string trace =
        "writer killed after write " + std::to_string(point) + " of " + std::to_string(writes);
    SCOPED_TRACE(trace);
    Restore();
    {
      TTableAccess reader(FFile, FTable, TOpen::opMultiUser);
      reader.Open();
      ASSERT_EQ(reader.Mismatch(before), "");
      const pid_t child = writer([&](TQVTFileFaults& f) { f.CrashAfterWrites(point); });
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      ASSERT_TRUE(HotJournal());
      EXPECT_EQ(reader.Mismatch(before), "");
      EXPECT_FALSE(HotJournal());
    }
    ExpectOneOf({&before}, trace, TOpen::opMultiUser);
    if (::testing::Test::HasFailure()) return;
  }

  // Held before the middle write of its commit for 300 ms: the reader's
  // first look waits for the commit to end and finds all of it.
  Restore();
  {
    TTableAccess reader(FFile, FTable, TOpen::opMultiUser);
    reader.Open();
    ASSERT_EQ(reader.Mismatch(before), "");
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    const pid_t child = writer([&](TQVTFileFaults& f) {
      f.BeforeWrite(writes / 2, [&] {
        const char c = 'h';
        if (write(held[1], &c, 1) != 1) _exit(3);
        usleep(300000);
      });
    });
    close(held[1]);
    char c = 0;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    close(held[0]);
    const std::string old = reader.Mismatch(before);
    const std::string all = reader.Mismatch(after);
    EXPECT_TRUE(old.empty() || all.empty()) << "old state: " << old << "; new state: " << all;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(reader.Mismatch(after), "");
  }
  ExpectOneOf({&after}, "after the held writer", TOpen::opMultiUser);
}

}  // namespace
}  // namespace qvt::testing
