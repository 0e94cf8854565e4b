// The memory record manager: slots, delete flags, record numbers and
// navigation.
#include "engine/memtemp/memory_record_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/expect_raised.h"

namespace qvt {
using testing::ExpectRaised;
namespace {

// Slot i starts at byte 5 * i of the record array, so slot 2 covers bytes 10 to 14.
constexpr int32_t kSize = 5;

// The tag fills the whole record, so comparing complete buffers shows both a wrong slot and a
// partly copied one.
std::vector<uint8_t> Rec(uint8_t Tag) { return std::vector<uint8_t>(kSize, Tag); }

// Inserts Count records tagged 1, 2, ... and answers their slots.
std::vector<int32_t> Fill(TQVTMemoryRecordManager& M, int Count, uint8_t FirstTag = 1) {
  std::vector<int32_t> slots;
  for (int i = 0; i < Count; ++i) {
    TQVTPageItemID id;
    // The tag is cut to one byte: it would wrap to 0 after 255, so tags stay distinct only while
    // FirstTag + Count is at most 256.
    EXPECT_TRUE(M.AddRecord(0, Rec(static_cast<uint8_t>(FirstTag + i)).data(), id));
    EXPECT_EQ(id.PageItemNo, 0);
    slots.push_back(id.PageNo);
  }
  return slots;
}

bool Delete(TQVTMemoryRecordManager& M, int32_t Slot) {
  // The item number 7 differs from the 0 that AddRecord hands out; the delete still has to find
  // the slot, by PageNo alone.
  TQVTPageItemID id(Slot, 7);
  return M.DeleteRecord(0, id);
}

// The slots walked from the first position forward, and from the last back.
std::vector<int32_t> Walk(TQVTMemoryRecordManager& M, bool Forward) {
  std::vector<int32_t> slots;
  std::vector<uint8_t> buffer(kSize);
  TQVTNavigationInfo info;
  info.RecordBuffer = buffer.data();
  info.FirstPosition = Forward;
  info.LastPosition = !Forward;
  info.GetRecordMode = Forward ? grmNext : grmPrior;
  // The position flags are set once, before the loop. The walk ends only because a successful read
  // leaves info on the record it found, so that the next call steps on from there.
  for (;;) {
    M.GetRecordBuffer(0, info);
    if (info.GetRecordResult != grrOK) break;
    EXPECT_EQ(buffer, M.SlotData(info.RecordID.PageNo) == nullptr
                          ? buffer
                          : std::vector<uint8_t>(M.SlotData(info.RecordID.PageNo),
                                                 M.SlotData(info.RecordID.PageNo) + kSize));
    slots.push_back(info.RecordID.PageNo);
  }
  // Running off one end must report that end and leave the matching position flag set, so that a
  // caller can turn round there.
  EXPECT_EQ(info.GetRecordResult, Forward ? grrEOF : grrBOF);
  EXPECT_EQ(Forward ? info.LastPosition : info.FirstPosition, true);
  return slots;
}

TEST(MemoryRecordManager, ARecordSizeOfZeroIsRefused) {
  ExpectRaised([] { TQVTMemoryRecordManager m(0, 1000); }, 10011,
               "Invalid record size = 0 - Native error: 10011");
}

TEST(MemoryRecordManager, SlotsRecordNumbersAndEndsFollowInsertsAndDeletes) {
  struct Case {
    const char* What;
    int Inserts;
    std::vector<int32_t> Deletes;
    int InsertsAfter;
    std::vector<int32_t> Slots;  // live slots in order
    int32_t First, Last;
  };
  // In the flag byte case, 20 inserts less 7 deletes leave 13 records in slots up to 19. The two
  // later inserts take slots 20 and 21, not the gaps, which makes 15 live slots.
  const std::vector<Case> cases = {
      {"middle deleted", 3, {1}, 0, {0, 2}, 0, 2},
      {"last deleted, its slot reused", 3, {2}, 1, {0, 1, 2}, 0, 2},
      {"all deleted, slot 0 again", 3, {0, 1, 2}, 1, {0}, 0, 0},
      {"slots 0 to 7 deleted", 10, {0, 1, 2, 3, 4, 5, 6, 7}, 0, {8, 9}, 8, 9},
      {"a run across flag bytes",
       20,
       {6, 7, 8, 9, 10, 15, 16},
       2,
       {0, 1, 2, 3, 4, 5, 11, 12, 13, 14, 17, 18, 19, 20, 21},
       0,
       21},
      {"first deleted moves the first slot", 4, {0, 1}, 0, {2, 3}, 2, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    // A small growth step, so that the cases cross several growths and a
    // flag byte shared by old and new slots.
    TQVTMemoryRecordManager m(kSize, 3);
    Fill(m, k.Inserts);
    for (int32_t s : k.Deletes) EXPECT_TRUE(Delete(m, s));
    // Slot 21 is the 22nd slot: with a step of 3 the array held 21 slots after 20 inserts and has
    // to grow to 24 here, keeping the older flags.
    Fill(m, k.InsertsAfter, 100);
    EXPECT_EQ(Walk(m, true), k.Slots);
    std::vector<int32_t> back(k.Slots.rbegin(), k.Slots.rend());
    EXPECT_EQ(Walk(m, false), back);
    EXPECT_EQ(m.RecordCount(), static_cast<int64_t>(k.Slots.size()));
    EXPECT_EQ(m.FirstRecordID(), k.First);
    EXPECT_EQ(m.LastRecordID(), k.Last);
    EXPECT_EQ(m.NoRecordsDeleted(), k.Deletes.empty());
    // The two mappings must be inverses over the live slots. In the flag byte case slots 0 to 5
    // are records 1 to 6, so slot 11 is record 7.
    for (size_t i = 0; i < k.Slots.size(); ++i) {
      EXPECT_EQ(m.SlotOfRecNo(static_cast<int64_t>(i) + 1), k.Slots[i]);
      EXPECT_EQ(m.RecNoOfSlot(k.Slots[i]), static_cast<int64_t>(i) + 1);
    }
    EXPECT_EQ(m.SlotOfRecNo(0), -1);
    EXPECT_EQ(m.SlotOfRecNo(m.RecordCount() + 1), -1);
    // The allocated count is itself the first slot number outside the array.
    EXPECT_EQ(m.RecNoOfSlot(m.AllocatedRecordCount()), -1);
  }
}

TEST(MemoryRecordManager, NoRecordsDeletedMapsSlotsDirectlyAndEmptyDoesNotResetIt) {
  TQVTMemoryRecordManager m(kSize, 1000);
  Fill(m, 3);
  EXPECT_EQ(m.RecNoOfSlot(2), 3);
  EXPECT_EQ(m.SlotOfRecNo(3), 2);
  EXPECT_TRUE(Delete(m, 2));
  const int32_t state = m.TableState();
  m.Empty(0);
  EXPECT_GT(m.TableState(), state);
  EXPECT_EQ(m.RecordCount(), 0);
  EXPECT_EQ(m.AllocatedRecordCount(), 0);
  // Empty gave the array back, so this fill allocates again and starts at slot 0.
  EXPECT_EQ(Fill(m, 2), (std::vector<int32_t>{0, 1}));
  EXPECT_FALSE(m.NoRecordsDeleted());
  EXPECT_EQ(m.RecNoOfSlot(1), 2);
}

TEST(MemoryRecordManager, CurrentReadsAndChangesRefuseSlotsWithoutARecord) {
  TQVTMemoryRecordManager m(kSize, 1000);
  Fill(m, 4);
  ASSERT_TRUE(Delete(m, 1));
  std::vector<uint8_t> buffer(kSize);
  TQVTNavigationInfo info;
  info.RecordBuffer = buffer.data();
  info.GetRecordMode = grmCurrent;
  // Below the array, deleted, allocated but past the last record, the last allocated slot, and far
  // outside the 1000 allocated slots.
  for (int32_t slot : {-1, 1, 4, 999, 5000}) {
    SCOPED_TRACE(slot);
    info.RecordID = TQVTPageItemID(slot, 0);
    m.GetRecordBuffer(0, info);
    EXPECT_EQ(info.GetRecordResult, grrError);
    EXPECT_FALSE(m.UpdateRecord(0, Rec(9).data(), TQVTPageItemID(slot, 0)));
    EXPECT_FALSE(Delete(m, slot));
  }
  info.RecordID = TQVTPageItemID(2, 0);
  m.GetRecordBuffer(0, info);
  ASSERT_EQ(info.GetRecordResult, grrOK);
  // Slot 2 took the third insert, so its tag is 3; the refused updates above must not have written
  // their 9s anywhere near it.
  EXPECT_EQ(buffer, Rec(3));
  const int32_t state = m.TableState();
  EXPECT_TRUE(m.UpdateRecord(0, Rec(42).data(), TQVTPageItemID(2, 0)));
  // A successful update moves the table state by exactly one step.
  EXPECT_EQ(m.TableState(), state + 1);
  m.GetRecordBuffer(0, info);
  EXPECT_EQ(buffer, Rec(42));
  // Steps from a deleted slot go on from its place.
  info.RecordID = TQVTPageItemID(1, 0);
  info.GetRecordMode = grmNext;
  m.GetRecordBuffer(0, info);
  EXPECT_EQ(info.RecordID.PageNo, 2);
  info.RecordID = TQVTPageItemID(1, 0);
  info.GetRecordMode = grmPrior;
  m.GetRecordBuffer(0, info);
  EXPECT_EQ(info.RecordID.PageNo, 0);
  // From the first position the current mode is an error.
  info.FirstPosition = true;
  info.GetRecordMode = grmCurrent;
  m.GetRecordBuffer(0, info);
  EXPECT_EQ(info.GetRecordResult, grrError);
}

TEST(MemoryRecordManager, DeletingTheLastRecordAnswersTheNewLastSlot) {
  TQVTMemoryRecordManager m(kSize, 1000);
  Fill(m, 4);
  ASSERT_TRUE(Delete(m, 2));
  TQVTPageItemID id(3, 0);
  ASSERT_TRUE(m.DeleteRecord(0, id));
  // The identifier is passed by reference and comes back changed. Slot 2 is already deleted, so
  // the search down from slot 3 passes over it and stops at slot 1.
  EXPECT_EQ(id.PageNo, 1);
  EXPECT_EQ(m.LastRecordID(), 1);
}

TEST(MemoryRecordManager, ApproximateRecordNumbersGrowWithTheSlot) {
  TQVTMemoryRecordManager m(kSize, 1000);
  // Slot 0 is also what FirstRecordID and LastRecordID show for an empty table, so the record
  // count has to decide here.
  EXPECT_EQ(m.GetApproximateRecNo(0, TQVTPageItemID(0, 0)), -1);
  Fill(m, 1);
  EXPECT_EQ(m.GetApproximateRecNo(0, TQVTPageItemID(0, 0)), 1);
  Fill(m, 99);
  int64_t previous = 0;
  for (int32_t slot = 0; slot < 100; ++slot) {
    const int64_t n = m.GetApproximateRecNo(0, TQVTPageItemID(slot, 0));
    // Neighbouring slots may share an approximate number; what must hold is that the number never
    // falls as the slot rises.
    EXPECT_GE(n, previous);
    previous = n;
  }
  EXPECT_EQ(m.GetApproximateRecNo(0, TQVTPageItemID(100, 0)), -1);
  // The order comes from the slot number alone: differing item numbers leave two identifiers
  // equal.
  EXPECT_EQ(m.CompareRecordID(TQVTPageItemID(3, 0), TQVTPageItemID(3, 9)), 0);
  EXPECT_EQ(m.CompareRecordID(TQVTPageItemID(4, 0), TQVTPageItemID(3, 0)), 1);
  EXPECT_EQ(m.CompareRecordID(TQVTPageItemID(2, 0), TQVTPageItemID(3, 0)), -1);
}

}  // namespace
}  // namespace qvt
