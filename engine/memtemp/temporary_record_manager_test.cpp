// The temporary record manager: navigation, the cache, the spill page and
// spill file, the memory budget and the 48-bit record identifiers.
#include "engine/memtemp/temporary_record_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/memtemp/temporary_test_support.h"
#include "testing/expect_raised.h"

namespace qvt {
using testing::ExpectRaisedMessage;
namespace {

// Sixteen bytes hold the 8-byte number and 8 marker bytes. The memory sizes below are chosen for
// it: with 4000 bytes free a tenth is 400, which makes room for 25 cached records.
constexpr int32_t kRecordSize = 16;

// Record n: its number in the first 8 bytes, a marker byte pattern after it.
std::vector<uint8_t> RecordOf(int64_t n) {
  std::vector<uint8_t> r(kRecordSize, 0xA5);
  std::memcpy(r.data(), &n, sizeof n);
  return r;
}
int64_t NumberIn(const std::vector<uint8_t>& r) {
  int64_t n;
  std::memcpy(&n, r.data(), sizeof n);
  return n;
}

class TemporaryRecordManagerTest : public testing::TemporaryMemoryTest {
 protected:
  // Appends records 0..Count-1; each is read back at once by its identifier.
  static void AppendAndReadBack(TQVTTemporaryRecordManager& Records, int64_t From, int64_t To) {
    // From must equal the current record count, because each answered number is compared with n.
    // Reading a spilled record flushes the spill page, so once records spill nothing is left
    // waiting when this helper returns. A failed ASSERT ends only the helper, not the calling
    // test.
    for (int64_t n = From; n < To; ++n) {
      const auto r = RecordOf(n);
      TQVTPageItemID id;
      ASSERT_TRUE(Records.AddRecord(0, r.data(), id)) << n;
      ASSERT_EQ(TemporaryRecordNumber(id), n);
      ASSERT_LE(Records.TempPageRecordCount(), Records.RecordsPerPage());
      std::vector<uint8_t> back(kRecordSize);
      TQVTNavigationInfo info;
      info.GetRecordMode = grmCurrent;
      info.RecordID = id;
      info.RecordBuffer = back.data();
      Records.GetRecordBuffer(0, info);
      ASSERT_EQ(info.GetRecordResult, grrOK) << n;
      ASSERT_EQ(back, r) << n;
    }
  }
  // Walks forward from the start, then back from the end.
  static void ExpectAllInOrder(TQVTTemporaryRecordManager& Records) {
    std::vector<uint8_t> buf(kRecordSize);
    TQVTNavigationInfo info;
    info.RecordBuffer = buf.data();
    // One request object serves the whole walk: each successful read clears the flags and stores
    // the identifier that the next call starts from.
    info.FirstPosition = true;
    info.GetRecordMode = grmNext;
    int64_t n = 0;
    for (Records.GetRecordBuffer(0, info); info.GetRecordResult == grrOK;
         Records.GetRecordBuffer(0, info))
      ASSERT_EQ(NumberIn(buf), n++);
    EXPECT_EQ(n, Records.RecordCount());
    EXPECT_EQ(info.GetRecordResult, grrEOF);
    // The forward walk ended with grrEOF, which set LastPosition, so grmPrior starts at the last
    // record and n counts down from the record count.
    info.GetRecordMode = grmPrior;
    for (Records.GetRecordBuffer(0, info); info.GetRecordResult == grrOK;
         Records.GetRecordBuffer(0, info))
      ASSERT_EQ(NumberIn(buf), --n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(info.GetRecordResult, grrBOF);
  }
};

TEST_F(TemporaryRecordManagerTest, RecordSizeZeroIsRefused) {
  ExpectRaisedMessage([] { TQVTTemporaryRecordManager r(0, 10, 1000, false); }, 10124,
                      "Invalid record size = 0");
}

TEST_F(TemporaryRecordManagerTest, NavigationOverZeroOneAndManyRecords) {
  struct Case {
    bool FirstPosition, LastPosition;
    TQVTGetRecordMode Mode;
    int64_t From;  // record number when on a record
    TQVTGetRecordResult Result;
    int64_t Found;  // record number read on grrOK
  };
  for (const int64_t count : {0, 1, 5}) {
    SCOPED_TRACE(count);
    TQVTTemporaryRecordManager records(kRecordSize, 10, 1000, false);
    AppendAndReadBack(records, 0, count);
    const int64_t last = count - 1;
    std::vector<Case> cases;
    if (count == 0) {
      // On an empty table grmPrior gives grrBOF even from the end, and grmCurrent gives grrEOF
      // rather than an error.
      cases = {{true, false, grmNext, 0, grrEOF, 0},
               {true, false, grmPrior, 0, grrBOF, 0},
               {false, true, grmPrior, 0, grrBOF, 0},
               {false, false, grmCurrent, 0, grrEOF, 0}};
    } else {
      // From is ignored while a position flag is set. With one record, stepping either way from it
      // leaves the table; with five, grmNext from 0 finds 1 and grmPrior from 4 finds 3. For one
      // record last - 1 is -1, but Found is compared only on grrOK.
      cases = {{true, false, grmNext, 0, grrOK, 0},
               {true, false, grmPrior, 0, grrBOF, 0},
               {true, false, grmCurrent, 0, grrError, 0},
               {false, true, grmPrior, 0, grrOK, last},
               {false, true, grmNext, 0, grrEOF, 0},
               {false, true, grmCurrent, 0, grrError, 0},
               {false, false, grmCurrent, last, grrOK, last},
               {false, false, grmCurrent, count, grrError, 0},
               {false, false, grmNext, last, grrEOF, 0},
               {false, false, grmPrior, 0, grrBOF, 0},
               {false, false, grmNext, 0, count > 1 ? grrOK : grrEOF, 1},
               {false, false, grmPrior, last, count > 1 ? grrOK : grrBOF, last - 1}};
    }
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(i);
      std::vector<uint8_t> buf(kRecordSize, 0);
      TQVTNavigationInfo info;
      info.FirstPosition = c.FirstPosition;
      info.LastPosition = c.LastPosition;
      info.GetRecordMode = c.Mode;
      info.RecordID = TemporaryRecordID(c.From);
      info.RecordBuffer = buf.data();
      records.GetRecordBuffer(0, info);
      EXPECT_EQ(info.GetRecordResult, c.Result);
      if (c.Result == grrOK) {
        EXPECT_EQ(TemporaryRecordNumber(info.RecordID), c.Found);
        EXPECT_EQ(NumberIn(buf), c.Found);
        EXPECT_FALSE(info.FirstPosition || info.LastPosition);
      }
      // grrEOF sets LastPosition when it answers grmNext; the grmCurrent case on the empty table
      // leaves the flags as they were.
      if (c.Result == grrEOF && c.Mode == grmNext) {
        EXPECT_TRUE(info.LastPosition);
      }
      if (c.Result == grrBOF) {
        EXPECT_TRUE(info.FirstPosition);
      }
    }
    if (count > 0) ExpectAllInOrder(records);
  }
}

TEST_F(TemporaryRecordManagerTest, UpdateAndDeleteAnswerFalseAndChangeNothing) {
  TQVTTemporaryRecordManager records(kRecordSize, 10, 1000, false);
  AppendAndReadBack(records, 0, 3);
  const int32_t state = records.TableState();
  const auto other = RecordOf(99);
  EXPECT_FALSE(records.UpdateRecord(0, other.data(), TemporaryRecordID(1)));
  TQVTPageItemID id = TemporaryRecordID(1);
  EXPECT_FALSE(records.DeleteRecord(0, id));
  EXPECT_EQ(records.RecordCount(), 3);
  EXPECT_EQ(records.TableState(), state);
  ExpectAllInOrder(records);
}

TEST_F(TemporaryRecordManagerTest, RecordsPastTheCacheSpillAcrossSeveralPages) {
  // A tenth of 4000 bytes: 25 records of 16 bytes stay in memory.
  SetMemory(4000, 1 << 20);
  // Steps of 10 reach the maximum of 25 as 10, 20, 25, so the last block holds five records.
  TQVTTemporaryRecordManager records(kRecordSize, 10, 10, false);
  EXPECT_EQ(records.MaxCachedRecordCount(), 25);
  AppendAndReadBack(records, 0, 25);
  EXPECT_EQ(records.SpillFile(), nullptr);
  EXPECT_EQ(records.CachedRecordCount(), 25);
  // Across the boundary and 7 full spill pages, each record read back at
  // once (which writes the waiting page first).
  AppendAndReadBack(records, 25, 100);
  ASSERT_NE(records.SpillFile(), nullptr);
  EXPECT_EQ(records.CachedRecordCount(), 25);
  EXPECT_EQ(records.AllocatedRecordCount(), 25);
  EXPECT_EQ(records.SpillFile()->Size(), 75 * kRecordSize);
  EXPECT_EQ(NewSpillFiles(), 1);
  // Appends without reads fill and write the page ten records at a time.
  for (int64_t n = 100; n < 135; ++n) {
    TQVTPageItemID id;
    ASSERT_TRUE(records.AddRecord(0, RecordOf(n).data(), id));
    ASSERT_LE(records.TempPageRecordCount(), 10);
  }
  // The page was empty at record 100. It is written when records 110, 120 and 130 find it full,
  // which adds 30 records to the 75 in the file and leaves 130 to 134 waiting.
  EXPECT_EQ(records.TempPageRecordCount(), 5);
  EXPECT_EQ(records.SpillFile()->Size(), 105 * kRecordSize);
  ExpectAllInOrder(records);
  // Emptying gives back the cache memory and the file; the 40 records appended next put 25 in
  // memory and 15 in a new file.
  records.Empty(0);
  EXPECT_EQ(records.RecordCount(), 0);
  EXPECT_EQ(records.SpillFile(), nullptr);
  EXPECT_EQ(records.ReservedMemory(), 0);
  AppendAndReadBack(records, 0, 40);
  ExpectAllInOrder(records);
}

TEST_F(TemporaryRecordManagerTest, SpillFilesAreEncryptedWhenAsked) {
  SetMemory(1000, 1 << 20);  // 6 records in memory
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    // Memory takes records 0 to 5 (100 / 16 = 6), so the file holds records 6 to 49, 44 * 16 = 704
    // bytes.
    TQVTTemporaryRecordManager records(kRecordSize, 10, 10, false, encrypted);
    AppendAndReadBack(records, 0, 50);
    ASSERT_NE(records.SpillFile(), nullptr);
    EXPECT_EQ(records.SpillFile()->Encrypted(), encrypted);
    // Reading through the handle, not through ReadAt, gives the bytes as they are stored. Reading
    // back the last record has already flushed the page, so the file is complete.
    std::vector<uint8_t> raw(static_cast<size_t>(records.SpillFile()->Size()));
    ASSERT_EQ(::pread(records.SpillFile()->Handle(), raw.data(), raw.size(), 0),
              static_cast<ssize_t>(raw.size()));
    // Record 6 is the first in the file; its plain bytes are there only
    // when the file is not encrypted.
    const auto first = RecordOf(6);
    EXPECT_EQ(std::memcmp(raw.data(), first.data(), kRecordSize) == 0, !encrypted);
    ExpectAllInOrder(records);
  }
}

TEST_F(TemporaryRecordManagerTest, DisabledTempFilesKeepEverythingInMemoryUpToTheLimit) {
  // Free memory would allow 25 cached records; with temporary files disabled
  // the cache passes that and stops only at the budget of 100 records.
  SetMemory(4000, 100 * kRecordSize);
  TQVTTemporaryRecordManager records(kRecordSize, 10, 10, true);
  AppendAndReadBack(records, 0, 100);
  EXPECT_EQ(records.CachedRecordCount(), 100);
  TQVTPageItemID id;
  // Ten growth steps have reserved 1600 bytes; record 100 needs an eleventh, to 1760. AddRecord
  // answers false for other growth failures but lets this error through.
  ExpectRaisedMessage(
      [&] { records.AddRecord(0, RecordOf(100).data(), id); }, 10690,
      "Temporary table memory limit reached (Limit = 1600 bytes) and temporary files "
      "are disabled");
  EXPECT_EQ(records.RecordCount(), 100);
  EXPECT_EQ(records.SpillFile(), nullptr);
  EXPECT_EQ(NewSpillFiles(), 0);
  ExpectAllInOrder(records);
}

TEST_F(TemporaryRecordManagerTest, TheBudgetIsSharedByAllTemporaryTables) {
  // Each table alone could cache 250 records; together they may hold 30.
  SetMemory(40000, 30 * kRecordSize);
  auto first = std::make_unique<TQVTTemporaryRecordManager>(kRecordSize, 10, 10, false);
  TQVTTemporaryRecordManager second(kRecordSize, 10, 10, false);
  AppendAndReadBack(*first, 0, 20);
  // The first table holds 320 of the 480 bytes. This one gets a single step of 160; the step to 20
  // records is refused, its maximum drops to 10, and records 10 to 39 go to its file.
  AppendAndReadBack(second, 0, 40);
  EXPECT_EQ(first->CachedRecordCount(), 20);
  EXPECT_EQ(second.CachedRecordCount(), 10);
  EXPECT_NE(second.SpillFile(), nullptr);
  EXPECT_EQ(BudgetInUse(), 30 * kRecordSize);
  ExpectAllInOrder(second);
  // Destroying the first table returns its 320 bytes and leaves the second one's 160. The
  // unique_ptr lets it go before the test ends.
  first.reset();
  EXPECT_EQ(BudgetInUse(), 10 * kRecordSize);
}

TEST_F(TemporaryRecordManagerTest, ACancelledAppendIsReplacedByTheNextOne) {
  SetMemory(4000, 1 << 20);  // 25 records in memory
  TQVTTemporaryRecordManager records(kRecordSize, 10, 10, false);
  // In the cache, in the waiting spill page, and already written to the file
  // (a read writes the waiting page).
  for (const int64_t at : {10, 30, 47}) {
    SCOPED_TRACE(at);
    // The count here is 0, then 11, then 31, because each round ends by filling the cancelled
    // place with a proper record.
    AppendAndReadBack(records, records.RecordCount(), at);
    TQVTPageItemID id;
    ASSERT_TRUE(records.AddRecord(0, RecordOf(999).data(), id));
    // Only the last round reads the record before cancelling it. That writes the page, so the
    // cancelled bytes remain in the file at (47 - 25) * 16 = 352.
    if (at == 47) {
      std::vector<uint8_t> back(kRecordSize);
      records.ReadRecord(at, back.data());
      ASSERT_EQ(records.TempPageRecordCount(), 0);
      ASSERT_EQ(NumberIn(back), 999);
    }
    const int32_t state = records.TableState();
    records.CancelAddRecord(TemporaryRecordID(at - 1));  // not the last one: ignored
    EXPECT_EQ(records.RecordCount(), at + 1);
    records.CancelAddRecord(id);
    EXPECT_EQ(records.RecordCount(), at);
    EXPECT_GT(records.TableState(), state);
    // Takes the number and place of the cancelled record; a 999 still read from the cache, the
    // file or the read-ahead block would fail the comparison.
    AppendAndReadBack(records, at, at + 1);
    ExpectAllInOrder(records);
  }
}

TEST_F(TemporaryRecordManagerTest, RecordIdentifiersHold48BitNumbers) {
  constexpr int64_t k32 = int64_t{1} << 32;
  struct Case {
    int64_t Number;
    int32_t PageNo;
    uint16_t ItemNo;
  };
  // In increasing order. From 2^32 - 1 on, the value is the number + 1: the
  // value 2^32 - 1 would be (-1, 0), the identifier of no record.
  const Case cases[] = {
      {0, 0, 0},
      {1, 1, 0},
      {int64_t{1} << 31, INT32_MIN, 0},
      {k32 - 2, -2, 0},
      {k32 - 1, 0, 1},
      {k32, 1, 1},
      {k32 + 7, 8, 1},
      {(int64_t{0x1234} << 32) | 0x89ABCDEF, static_cast<int32_t>(0x89ABCDF0), 0x1234},
      {kMaxTemporaryRecordNumber, -1, 0xFFFF},
  };
  TQVTTemporaryRecordManager records(kRecordSize, 10, 1000, false);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.Number);
    const TQVTPageItemID id = TemporaryRecordID(c.Number);
    // PageNo holds the low 32 bits as a signed number, so 2^32 - 2 appears as -2. Number 2^32 + 7
    // takes the value 2^32 + 8, which splits into PageNo 8 and item 1, and the largest number
    // takes 2^48 - 1, all bits set.
    EXPECT_EQ(id.PageNo, c.PageNo);
    EXPECT_EQ(id.PageItemNo, c.ItemNo);
    EXPECT_NE(id, TQVTPageItemID());
    EXPECT_EQ(TemporaryRecordNumber(id), c.Number);
    EXPECT_EQ(records.CompareRecordID(id, id), 0);
    EXPECT_EQ(records.CompareRecordID(TQVTPageItemID(), id), -1);
    if (i + 1 < std::size(cases)) {
      const TQVTPageItemID next = TemporaryRecordID(cases[i + 1].Number);
      // Neighbours in the table include pairs whose fields alone would mislead: 2^31 has a
      // negative PageNo but must follow 1.
      EXPECT_EQ(records.CompareRecordID(id, next), -1);
      EXPECT_EQ(records.CompareRecordID(next, id), 1);
    }
  }
  EXPECT_EQ(TemporaryRecordNumber(TQVTPageItemID()), -1);

  // The identifier of no record stands before the first record.
  AppendAndReadBack(records, 0, 3);
  std::vector<uint8_t> buf(kRecordSize);
  // The identifier stands for number -1, so grmCurrent is out of range, grmNext gives 0 and
  // grmPrior has nothing before it. Number matters only for grrOK.
  const struct {
    TQVTGetRecordMode Mode;
    TQVTGetRecordResult Result;
    int64_t Number;
  } steps[] = {{grmCurrent, grrError, -1}, {grmNext, grrOK, 0}, {grmPrior, grrBOF, -1}};
  for (const auto& step : steps) {
    TQVTNavigationInfo info;
    // With the flag set the call would take the start-of-table path and ignore RecordID, which is
    // left at its default here.
    info.FirstPosition = false;
    info.GetRecordMode = step.Mode;
    info.RecordBuffer = buf.data();
    records.GetRecordBuffer(0, info);
    EXPECT_EQ(info.GetRecordResult, step.Result) << step.Mode;
    if (step.Result == grrOK) {
      EXPECT_EQ(NumberIn(buf), step.Number);
    }
  }
  EXPECT_EQ(records.GetApproximateRecNo(0, TQVTPageItemID()), -1);
  // Answers count from 1, so number 2 gives 3, while number 3 is one past the last of three
  // records.
  EXPECT_EQ(records.GetApproximateRecNo(0, TemporaryRecordID(2)), 3);
  EXPECT_EQ(records.GetApproximateRecNo(0, TemporaryRecordID(3)), -1);
  // This identifier has PageNo 1 and item 1; code that ignored the item would take it for record 1
  // and answer 2.
  EXPECT_EQ(records.GetApproximateRecNo(0, TemporaryRecordID(k32)), -1);
}

}  // namespace
}  // namespace qvt
