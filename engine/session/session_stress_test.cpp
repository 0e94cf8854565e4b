// Eight threads, each with its own session and cursor on one database file,
// insert, update, delete and read at once, inside and outside
// transactions; afterwards every committed record is checked against the
// threads' own accounts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/disk/disk_file_database.h"
#include "engine/session/cursor.h"
#include "engine/session/session.h"
#include "testing/session_test_engine.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

// Doubles as the number of owners: thread t writes t into OWNER, so valid owners run from 0 to 7
// and can index the per-thread maps.
constexpr int kThreads = 8;
constexpr int kRounds = 300;

// The order of the names fixes the field numbers used below: 0 is OWNER, 1 SERIAL, 2 VALUE. The
// offsets are computed once, after the last field has its type.
struct Schema {
  TQVTFieldDefs Fields;
  Schema() {
    for (const char* name : {"OWNER", "SERIAL", "VALUE"}) {
      TQVTFieldDef* f = Fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(aftInteger, 0);
    }
    Fields.RecalcFieldOffsets();
  }
};

int32_t Field(const TQVTCursor& c, int32_t No, const uint8_t* Buffer = nullptr) {
  TQVTVariant v;
  c.GetFieldValue(No, v, Buffer);
  return v.AsInteger();
}

void SetField(TQVTCursor& c, int32_t No, int32_t Value) {
  TQVTVariant v;
  v.SetAsInteger(Value);
  c.SetFieldValue(No, v);
}

struct StressCase {
  bool Disk;
  bool Transactions;
  int Rounds;
};

// Over the test file database and over the disk engine.
class SessionStressTest : public testing::TQVTSessionEngineFixture,
                          public ::testing::WithParamInterface<StressCase> {
 protected:
  TQVTFileDatabaseFactory FileFactory() override {
    if (GetParam().Disk) return CreateDiskFileDatabaseData;
    return TQVTSessionEngineFixture::FileFactory();
  }
};
// GoogleTest needs unique names of letters, digits and underscores. Rounds is not part of the
// name, so two cases that differ only in Rounds would clash.
std::string StressName(const ::testing::TestParamInfo<StressCase>& Info) {
  return std::string(Info.param.Disk ? "DiskEngine" : "TestFileEngine") +
         (Info.param.Transactions ? "WithTransactions" : "WithoutTransactions");
}
// The disk engine runs 150 rounds per thread instead of 300, with and without transactions; the
// test file engine runs only with them.
INSTANTIATE_TEST_SUITE_P(Engines, SessionStressTest,
                         ::testing::Values(StressCase{false, true, kRounds},
                                           StressCase{true, false, kRounds / 2},
                                           StressCase{true, true, kRounds / 2}),
                         StressName);

TEST_P(SessionStressTest, EightSessionsOnOneFileKeepEveryCommittedRecord) {
  const StressCase stress = GetParam();
  testing::TempDir dir;
  const std::string path = dir.File("stress.qvt");
  // The test engine keeps its tables with the database object: the creator
  // stays connected, so that the object lives through the test.
  TQVTLocalSession creator;
  creator.SetDatabaseName("Stress");
  creator.SetDatabaseFileName(path);
  creator.CreateDatabase();
  creator.SetConnected(true);
  {
    TQVTCursor c(&creator);
    c.SetTableName("items");
    Schema schema;
    c.CreateTable(schema.Fields, TQVTIndexDefs(), TQVTConstraintDefs());
  }

  // Each thread's committed records: serial -> value.
  std::vector<std::map<int32_t, int32_t>> committed(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the rest
    // is shared by reference and outlives them until the join.
    threads.emplace_back([&, t] {
      try {
        TQVTLocalSession session;
        session.SetDatabaseName("Stress");
        session.SetDatabaseFileName(path);
        session.SetConnected(true);
        TQVTCursor c(&session);
        c.SetTableName("items");
        c.OpenTable();
        // No lock is needed: the vector has its full size before the first thread starts, each
        // thread writes only its own element, and the main thread reads them after the join.
        std::map<int32_t, int32_t>& mine = committed[t];
        std::map<int32_t, TQVTPageItemID> where;  // serial -> record
        std::map<int32_t, int32_t> pending;       // the open transaction's view
        std::map<int32_t, TQVTPageItemID> pendingWhere;
        // Never set back, not even by a rollback, so a serial is used once per thread and a
        // leftover of a rolled back insert would show up as an unknown serial.
        int32_t serial = 0;
        for (int round = 0; round < stress.Rounds; ++round) {
          const bool transaction = stress.Transactions && round % 5 == 0;
          if (transaction) session.StartTransaction();
          // The round works on copies. Only a round that is kept writes them back, so dropping
          // them is all a rollback needs here.
          pending = mine;
          pendingWhere = where;
          for (int step = 0; step < 3; ++step) {
            // round * 3 + step counts 0, 1, 2, 3, ... across rounds, so four steps in a row make
            // two inserts, one update and one delete. Round 0 does insert, insert, update; round 1
            // starts with the delete, which turns into an insert if round 0 was rolled back and
            // nothing is left.
            const int kind = (round * 3 + step) % 4;
            if (kind <= 1 || pending.empty()) {
              c.InternalInitRecord(c.CurrentRecordBuffer(), true);
              SetField(c, 0, t);
              SetField(c, 1, ++serial);
              SetField(c, 2, round);
              if (!c.TableData()->EditRecord(&c, TQVTEditKind::Insert)) ++failures;
              pending[serial] = round;
              pendingWhere[serial] = c.CursorFields().CurrentRecordID;
            } else {
              const auto victim = pending.begin();
              if (!c.GotoBookmark(pendingWhere[victim->first])) {
                ++failures;
                continue;
              }
              if (kind == 2) {
                // Keeps the record as it was read; this must come before SetField changes VALUE.
                std::memcpy(c.CursorFields().EditRecordBuffer, c.CurrentRecordBuffer(),
                            static_cast<size_t>(c.RecordBufferSize()));
                SetField(c, 2, -round);
                if (!c.TableData()->EditRecord(&c, TQVTEditKind::Update)) ++failures;
                victim->second = -round;
              } else {
                if (!c.TableData()->EditRecord(&c, TQVTEditKind::Delete)) ++failures;
                // The serial is read through victim, so the erase that invalidates this iterator
                // comes last.
                pendingWhere.erase(victim->first);
                pending.erase(victim);
              }
            }
          }
          // Reads by other threads' sessions go on meanwhile; read the table too.
          c.InternalFirst();
          int seen = 0;
          while (c.GetRecordBuffer(grmNext) == grrOK) ++seen;
          // Only a lower bound can be checked, since other threads add and delete records during
          // the scan; the thread's own records must at least be there.
          if (seen < static_cast<int>(pending.size())) ++failures;
          // With transactions on, rounds 0, 10, 20 roll back and rounds 5, 15, 25 commit; the
          // rounds between run without one.
          if (transaction && round % 10 == 0) {
            session.Rollback();  // the transaction's changes go
          } else {
            if (transaction) session.Commit(round % 2 == 0);
            mine = pending;
            where = pendingWhere;
          }
        }
        c.CloseTable();
        session.SetConnected(false);
      } catch (const std::exception& e) {
        // An exception leaving a thread function would end the whole process, so it is turned into
        // a test failure here.
        ADD_FAILURE() << "thread " << t << ": " << e.what();
        ++failures;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  TQVTLocalSession reader;
  reader.SetDatabaseName("Stress");
  reader.SetDatabaseFileName(path);
  reader.SetConnected(true);
  TQVTCursor c(&reader);
  c.SetTableName("items");
  c.OpenTable();
  std::vector<std::map<int32_t, int32_t>> found(kThreads);
  c.InternalFirst();
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    const int32_t owner = Field(c, 0);
    // Checked with ASSERT because the next line uses owner as an index.
    ASSERT_TRUE(owner >= 0 && owner < kThreads);
    // emplace reports false for a serial already found, so a record stored twice fails here.
    EXPECT_TRUE(found[owner].emplace(Field(c, 1), Field(c, 2)).second);
  }
  // Comparing whole maps catches lost records, surviving deletes or rollbacks, and stale values
  // alike.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(found[t], committed[t]) << "thread " << t;
}

}  // namespace
}  // namespace qvt
