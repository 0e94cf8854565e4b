// The memory page manager: page numbers, copy-on-write pages and the saved
// stream.
#include "engine/memtemp/memory_page_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/coding.h"
#include "engine/core/memory_stream.h"
#include "engine/pages/page.h"
#include "testing/expect_raised.h"

namespace qvt {
using testing::ExpectRaised;
using testing::Raised;
namespace {

// Adds a page for session 0, fills its data with Fill and commits it.
int32_t AddFilled(TQVTMemoryPageManager& Pages, uint8_t Fill) {
  // The number is read while the page is still held, and the page is put back before the commit.
  // After PutPage the pointer is not used again.
  TQVTPage* page = Pages.AddPage(0, 0);
  const int32_t no = page->PageNo();
  std::memset(page->PageData(), Fill, Pages.PageDataSize());
  Pages.PutPage(page);
  Pages.ApplyChanges(0);
  return no;
}

// Follows the numbering through one release and one growth step: 0 to 2 are added, 1 is released
// and reused, then the first 50 numbers are filled up.
TEST(MemoryPageManager, NumbersGrowInStepsAndTheLowestFreeOneIsReused) {
  TQVTMemoryPageManager pages;
  EXPECT_EQ(pages.PageSize(), 4096);
  EXPECT_EQ(pages.PageHeaderSize(), 0);
  EXPECT_EQ(pages.PageDataSize(), 4096);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(AddFilled(pages, static_cast<uint8_t>(i + 1)), i);
  EXPECT_EQ(pages.AllocatedPageCount(), 50);
  EXPECT_EQ(pages.PageCount(), 3);
  pages.RemovePage(0, 1);
  // The removal is committed before the count is checked and before the number is expected back.
  pages.ApplyChanges(0);
  EXPECT_EQ(pages.PageCount(), 2);
  // The released number comes back first; its buffer was kept.
  EXPECT_EQ(AddFilled(pages, 9), 1);
  EXPECT_EQ(pages.StoredPage(1)[0], 9);
  // Pages 0 to 2 are in use here, so these 47 additions fill the first step exactly. The next page
  // must take number 50 and widen the map to 100.
  for (int32_t i = 3; i < 50; ++i) AddFilled(pages, 0);
  EXPECT_EQ(pages.AllocatedPageCount(), 50);
  EXPECT_EQ(AddFilled(pages, 7), 50);
  EXPECT_EQ(pages.AllocatedPageCount(), 100);
  EXPECT_EQ(pages.LastAllocatedPageNo(), 50);
  EXPECT_EQ(pages.PageCount(), 51);
}

// Runs the same kind of edit twice, first cancelled and then committed, and looks at the stored
// image directly to see when it changes.
TEST(MemoryPageManager, ChangesReachTheStorageOnlyAtCommit) {
  TQVTMemoryPageManager pages;
  const int32_t kept = AddFilled(pages, 0x11);
  // A change that is cancelled leaves the stored image, and the number
  // allocated by the cancelled work is free again.
  TQVTPage* page = pages.GetPage(0, kept, TQVTPageManager::kAnyPageType, false);
  std::memset(page->PageData(), 0x22, 10);
  page->SetIsDirty(true);
  pages.PutPage(page);
  TQVTPage* added = pages.AddPage(0, 0);
  const int32_t addedNo = added->PageNo();
  pages.PutPage(added);
  // Checked before the cancel as well: the edit must have stayed in the page's own copy, not been
  // written and undone.
  EXPECT_EQ(pages.StoredPage(kept)[0], 0x11);
  pages.CancelChanges(0);
  EXPECT_EQ(pages.StoredPage(kept)[0], 0x11);
  EXPECT_FALSE(pages.AllocatedPageMap().GetBit(addedNo));
  // Fetched again after the cancel, the page must show the stored 0x11 and not the 0x22 of the
  // abandoned copy.
  page = pages.GetPage(0, kept, TQVTPageManager::kAnyPageType, false);
  EXPECT_EQ(page->PageData()[0], 0x11);
  std::memset(page->PageData(), 0x33, 10);
  page->SetIsDirty(true);
  pages.PutPage(page);
  pages.ApplyChanges(0);
  // Only the first ten bytes were set to 0x33, so byte 10 still has the original fill although the
  // commit stores the whole page.
  EXPECT_EQ(pages.StoredPage(kept)[0], 0x33);
  EXPECT_EQ(pages.StoredPage(kept)[10], 0x11);
}

TEST(MemoryPageManager, BookkeepingOutOfStepIsRefused) {
  TQVTMemoryPageManager pages;
  AddFilled(pages, 1);
  // A page object built by hand bypasses the cache and reaches the storage methods directly.
  // Number 5 lies inside the 50 bits and has a buffer, so the clear bit alone causes the refusals.
  TQVTPage page(&pages);
  page.SetPageNo(5);
  ExpectRaised([&] { pages.InternalReadPage(&page); }, 10392,
               "Page allocation not released - Native error: 10392");
  ExpectRaised([&] { pages.InternalWritePage(&page); }, 10393,
               "Page allocation not released - Native error: 10393");
  ExpectRaised([&] { pages.InternalRemovePage(5); }, 20037,
               "Page allocation not released - Native error: 20037");
  // The refused removal must not have lowered the count.
  EXPECT_EQ(pages.PageCount(), 1);
}

TEST(MemoryPageManager, SavedStreamHasTheDocumentedLayoutAndLoadsBack) {
  TQVTMemoryPageManager pages;
  AddFilled(pages, 0xA1);
  AddFilled(pages, 0xB2);
  TQVTMemoryStream stream;
  pages.SaveToStream(&stream);
  // 20 bytes of items 1 to 6, the map (8 + 7 bytes for 50 bits), the pages.
  ASSERT_EQ(stream.GetSize(), 20 + 15 + 50 * 4096);
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.GetSize()));
  stream.Seek(0, soBeginning);
  stream.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Little-endian: 50 numbers, last number 1, step 50, page size 0x1000, header 0, 2 pages; then
  // the map with 50 bits, 2 of them set, and 0x03 for pages 0 and 1.
  const std::vector<uint8_t> head = {50,   0,    0, 0, 1,    0, 0, 0, 50, 0, 0, 0,
                                     0x00, 0x10, 0, 0, 2,    0, 0, 0, 50, 0, 0, 0,
                                     2,    0,    0, 0, 0x03, 0, 0, 0, 0,  0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 35), head);
  EXPECT_EQ(bytes[35], 0xA1);
  EXPECT_EQ(bytes[35 + 4096], 0xB2);
  // Page 2 was never handed out and is saved as zeros.
  EXPECT_EQ(bytes[35 + 2 * 4096], 0);

  TQVTMemoryPageManager loaded;
  stream.Seek(0, soBeginning);
  loaded.LoadFromStream(&stream);
  EXPECT_EQ(loaded.AllocatedPageCount(), 50);
  EXPECT_EQ(loaded.LastAllocatedPageNo(), 1);
  EXPECT_EQ(loaded.PageCount(), 2);
  TQVTPage* page = loaded.GetPage(0, 1, TQVTPageManager::kAnyPageType, false);
  // The last byte of the page shows that the full image came back.
  EXPECT_EQ(page->PageData()[4095], 0xB2);
  loaded.PutPage(page);
  // Bits 0 and 1 are set in the loaded map, so the next free number is 2.
  EXPECT_EQ(AddFilled(loaded, 5), 2);
}

// Each case damages a good one-page stream by a cut or a patch, loads it into a manager that
// already has a page, and expects that page to survive.
TEST(MemoryPageManager, ShortOrContradictoryStreamsAreRefusedAndChangeNothing) {
  TQVTMemoryPageManager source;
  AddFilled(source, 0xA1);
  TQVTMemoryStream saved;
  source.SaveToStream(&saved);
  std::vector<uint8_t> bytes(static_cast<size_t>(saved.GetSize()));
  saved.Seek(0, soBeginning);
  saved.Read(bytes.data(), static_cast<int32_t>(bytes.size()));

  struct Case {
    const char* What;
    size_t Cut;      // bytes kept (0: all)
    // Counted from 1, which leaves 0 free for no patch; 17 stands for byte 16, where the page
    // count begins.
    size_t PatchAt;  // int32 patched at this offset (0: none)
    int32_t PatchValue;
    int32_t Code;
  };
  // The fixed items end at bytes 4, 8, 12, 14, 16 and 20 and the map at 35, so each of the first
  // seven cuts falls inside one item. The 49-bit map still takes 7 bytes and reads without
  // trouble; the comparison with the allocated count refuses it.
  const std::vector<Case> cases = {
      {"allocated count cut", 2, 0, 0, 10369},
      {"last number cut", 6, 0, 0, 10370},
      {"growth step cut", 10, 0, 0, 10371},
      {"page size cut", 13, 0, 0, 10372},
      {"header size cut", 15, 0, 0, 10373},
      {"page count cut", 18, 0, 0, 10374},
      {"map cut", 30, 0, 0, 10402},
      {"pages cut", 35 + 4096, 0, 0, 10375},
      {"negative allocated count", 0, 1, -50, 10680},
      {"page count not the set bits", 0, 17, 7, 10680},
      {"map of another size", 0, 21, 49, 10680},
      {"last number beyond the map", 0, 5, 50, 10680},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    std::vector<uint8_t> input = bytes;
    if (k.Cut != 0) input.resize(k.Cut);
    if (k.PatchAt != 0) EncodeInt32(input.data() + k.PatchAt - 1, k.PatchValue);
    TQVTMemoryStream stream;
    stream.Write(input.data(), static_cast<int32_t>(input.size()));
    // Loading starts at the current position, which the write left at the end.
    stream.Seek(0, soBeginning);
    TQVTMemoryPageManager target;
    // The fill differs from the source's 0xA1, so a partial load would show.
    AddFilled(target, 0x5C);
    const auto e = Raised([&] { target.LoadFromStream(&stream); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->NativeError(), k.Code) << e->what();
    EXPECT_EQ(target.PageCount(), 1);
    EXPECT_EQ(target.StoredPage(0)[0], 0x5C);
  }
}

}  // namespace
}  // namespace qvt
