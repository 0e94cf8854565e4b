// The temporary page manager: memory pages, spilled pages in the file and
// its growth, released numbers, and disabled temporary files.
#include "engine/memtemp/temporary_page_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/memtemp/temporary_test_support.h"
#include "engine/pages/page.h"
#include "testing/expect_raised.h"

namespace qvt {
using testing::ExpectRaisedMessage;
namespace {

constexpr int64_t kPage = 4096;

class TemporaryPageManagerTest : public testing::TemporaryMemoryTest {
 protected:
  // Adds a page for session 0 filled with Fill and commits it.
  static int32_t AddFilled(TQVTTemporaryPageManager& Pages, uint8_t Fill) {
    TQVTPage* page = Pages.AddPage(0, 0);
    const int32_t no = page->PageNo();
    std::memset(page->PageData(), Fill, Pages.PageDataSize());
    Pages.PutPage(page);
    Pages.ApplyChanges(0);
    return no;
  }
  // The first byte of PageNo as stored (read from the storage, not the cache).
  static uint8_t StoredFill(TQVTTemporaryPageManager& Pages, int32_t PageNo) {
    TQVTPage probe(&Pages);
    probe.SetPageNo(PageNo);
    EXPECT_TRUE(Pages.InternalReadPage(&probe));
    EXPECT_EQ(probe.PageBuffer()[0], probe.PageBuffer()[kPage - 1]);
    return probe.PageBuffer()[0];
  }
};

TEST_F(TemporaryPageManagerTest, PagesBeyondTheMemoryCountGoThroughTheFile) {
  SetMemory(3 * kPage * 10, 1 << 24);  // three memory pages
  TQVTTemporaryPageManager pages(false);
  EXPECT_EQ(pages.PageSize(), 4096);
  EXPECT_EQ(pages.PageHeaderSize(), 0);
  EXPECT_EQ(pages.MaxMemoryPageCount(), 3);
  // The file is made 1.5 times as long as needed whenever it is too short.
  const int64_t fileSizes[] = {0, 0, 0, 6, 6, 6, 10, 10, 10, 10, 16};
  for (int32_t i = 0; i < 11; ++i) {
    EXPECT_EQ(AddFilled(pages, static_cast<uint8_t>(i + 1)), i);
    EXPECT_EQ(pages.IsMemoryPage(i), i < 3);
    if (fileSizes[i] == 0) {
      EXPECT_EQ(pages.SpillFile(), nullptr);
    } else {
      ASSERT_NE(pages.SpillFile(), nullptr);
      EXPECT_EQ(pages.SpillFile()->Size(), fileSizes[i] * kPage) << i;
    }
  }
  EXPECT_EQ(pages.PageCount(), 11);
  EXPECT_EQ(pages.InnerPageCount(), 3);
  EXPECT_EQ(NewSpillFiles(), 1);
  for (int32_t i = 0; i < 11; ++i) EXPECT_EQ(StoredFill(pages, i), i + 1) << i;
  // A changed spilled page is stored again at commit.
  TQVTPage* page = pages.GetPage(0, 7, TQVTPageManager::kAnyPageType, false);
  std::memset(page->PageData(), 0x77, kPage);
  page->SetIsDirty(true);
  pages.PutPage(page);
  pages.ApplyChanges(0);
  EXPECT_EQ(StoredFill(pages, 7), 0x77);
}

TEST_F(TemporaryPageManagerTest, ReleasedNumbers) {
  SetMemory(3 * kPage * 10, 1 << 24);
  TQVTTemporaryPageManager pages(false);
  for (int32_t i = 0; i < 5; ++i) AddFilled(pages, static_cast<uint8_t>(i + 1));
  pages.RemovePage(0, 1);
  pages.RemovePage(0, 4);
  pages.ApplyChanges(0);
  EXPECT_EQ(pages.PageCount(), 3);
  EXPECT_FALSE(pages.AllocatedPageMap().GetBit(1));
  EXPECT_FALSE(pages.AllocatedPageMap().GetBit(4));
  // Every number from here on is past the memory count, so it spills; a
  // released spilled number is not handed out again.
  EXPECT_EQ(AddFilled(pages, 9), 5);
  EXPECT_EQ(StoredFill(pages, 5), 9);
  EXPECT_EQ(StoredFill(pages, 3), 4);
  TQVTPage probe(&pages);
  probe.SetPageNo(4);
  ExpectRaisedMessage([&] { pages.InternalReadPage(&probe); }, 10396,
                      "Page allocation not released");
  ExpectRaisedMessage([&] { pages.InternalWritePage(&probe); }, 10397,
                      "Page allocation not released");
  probe.SetPageNo(1);
  ExpectRaisedMessage([&] { pages.InternalReadPage(&probe); }, 10396,
                      "Page allocation not released");
}

TEST_F(TemporaryPageManagerTest, ReleasedMemoryNumbersAreReused) {
  SetMemory(10 * kPage * 10, 1 << 24);
  TQVTTemporaryPageManager pages(false);
  for (int32_t i = 0; i < 4; ++i) AddFilled(pages, static_cast<uint8_t>(i + 1));
  pages.RemovePage(0, 2);
  pages.ApplyChanges(0);
  EXPECT_EQ(AddFilled(pages, 0x42), 2);
  EXPECT_EQ(StoredFill(pages, 2), 0x42);
  EXPECT_EQ(pages.PageCount(), 4);
  EXPECT_EQ(pages.SpillFile(), nullptr);
}

TEST_F(TemporaryPageManagerTest, DisabledTempFilesKeepPagesInMemoryUpToTheLimit) {
  // Three pages by free memory, but nothing spills; the budget allows the
  // inner manager's first two steps of 50 pages.
  SetMemory(3 * kPage * 10, 100 * kPage);
  TQVTTemporaryPageManager pages(true);
  for (int32_t i = 0; i < 100; ++i) ASSERT_EQ(AddFilled(pages, static_cast<uint8_t>(i)), i);
  EXPECT_TRUE(pages.IsMemoryPage(99));
  EXPECT_EQ(pages.SpillFile(), nullptr);
  ExpectRaisedMessage([&] { pages.AddPage(0, 0); }, 10690,
                      "Temporary table memory limit reached (Limit = 409600 bytes) and "
                      "temporary files are disabled");
  EXPECT_EQ(pages.PageCount(), 100);
  EXPECT_EQ(NewSpillFiles(), 0);
  for (int32_t i = 0; i < 100; i += 33) EXPECT_EQ(StoredFill(pages, i), i);
}

TEST_F(TemporaryPageManagerTest, ASpentBudgetMakesFurtherPagesSpill) {
  // Free memory allows 100 pages, the budget the inner manager's first step.
  SetMemory(100 * kPage * 10, 50 * kPage);
  TQVTTemporaryPageManager pages(false);
  for (int32_t i = 0; i < 60; ++i) AddFilled(pages, static_cast<uint8_t>(i));
  EXPECT_EQ(pages.MaxMemoryPageCount(), 50);
  EXPECT_TRUE(pages.IsMemoryPage(49));
  EXPECT_FALSE(pages.IsMemoryPage(50));
  EXPECT_EQ(BudgetInUse(), 50 * kPage);
  for (int32_t i = 0; i < 60; i += 7) EXPECT_EQ(StoredFill(pages, i), i);
}

}  // namespace
}  // namespace qvt
