// The BLOB page index against a map of page -> used bytes.
#include "engine/pages/blob_page_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "engine/core/exception.h"
#include "engine/pages/btree_checker.h"
#include "testing/expect_raised.h"
#include "testing/map_page_manager.h"

namespace qvt {
namespace {

using testing::ExpectRaisedMessage;
using testing::TQVTMapPageManager;

constexpr int32_t kSession = 0;

// 128-byte pages: 88-byte data areas, so a page has room while used + size < 86.
class BlobPageIndexTest : public ::testing::Test {
 public:
  void SetUp() override {
    FManager = std::make_unique<TQVTMapPageManager>(128);
    FIndex = std::make_unique<TQVTBTreeBlobPageIndex>(FManager.get());
    FIndex->CreateIndex(kSession);
  }
  // Every test also checks that no page stays pinned, including after the calls that raise.
  void TearDown() override { EXPECT_EQ(FManager->PinnedPageCount(), 0); }

  std::unique_ptr<TQVTMapPageManager> FManager;
  std::unique_ptr<TQVTBTreeBlobPageIndex> FIndex;
};

TEST_F(BlobPageIndexTest, RoomEndsTwoBytesBeforeTheDataSize) {
  // Page 7 is not listed yet, so this call lists it with 50 bytes used.
  FIndex->AddBlob(kSession, 50, 7);
  int32_t page = -1;
  EXPECT_FALSE(FIndex->FindPageForNewBlob(kSession, 36, page));  // 50 + 36 = 88 - 2
  ASSERT_TRUE(FIndex->FindPageForNewBlob(kSession, 35, page));
  EXPECT_EQ(page, 7);
  // Adding obeys the same limit as searching. The count of 85 read below is 50 + 35, which shows
  // that the refused 36 bytes left no trace.
  ExpectRaisedMessage([&] { FIndex->AddBlob(kSession, 36, 7); }, 20106,
                      "Cannot add data item to page. Page is full");
  FIndex->AddBlob(kSession, 35, 7);
  EXPECT_EQ(FIndex->GetBlobPageAllocatedSpace(kSession, 7), 85);
  EXPECT_EQ(FIndex->GetBlobPageAllocatedSpace(kSession, 8), -1);
}

TEST_F(BlobPageIndexTest, RemovingTheLastBytesUnlistsThePage) {
  FIndex->AddBlob(kSession, 30, 4);
  FIndex->AddBlob(kSession, 20, 4);
  FIndex->DeleteBlob(kSession, 30, 4);
  EXPECT_EQ(FIndex->GetBlobPageAllocatedSpace(kSession, 4), 20);
  // Only 20 bytes remain after 30 + 20 - 30. Asking for 21 raises, and the count must still be 20
  // afterwards.
  ExpectRaisedMessage([&] { FIndex->DeleteBlob(kSession, 21, 4); }, 20348,
                      "Index error: page holds 20, cannot remove 21. PageNo=4");
  EXPECT_EQ(FIndex->GetBlobPageAllocatedSpace(kSession, 4), 20);
  // This takes the count to exactly 0, which removes the entry. From here a delete fails with the
  // error for an unlisted page, and a search for even 1 byte has no page to offer.
  FIndex->DeleteBlob(kSession, 20, 4);
  EXPECT_EQ(FIndex->GetBlobPageAllocatedSpace(kSession, 4), -1);
  ExpectRaisedMessage([&] { FIndex->DeleteBlob(kSession, 1, 4); }, 20111, "Invalid page number");
  int32_t page;
  EXPECT_FALSE(FIndex->FindPageForNewBlob(kSession, 1, page));
}

TEST_F(BlobPageIndexTest, RandomUseMatchesTheModel) {
  // The fixed seed repeats the same sequence of operations, so a failure can be reproduced.
  std::mt19937 random(4242);
  std::map<int32_t, int32_t> model;
  const int32_t limit = FManager->PageDataSize() - 2;
  for (int n = 0; n < 2500; ++n) {
    // With 120 page numbers over 2500 steps, pages are filled, emptied and listed again many
    // times.
    const int32_t page = std::uniform_int_distribution<int32_t>(1, 120)(random);
    auto it = model.find(page);
    const int32_t used = it == model.end() ? 0 : it->second;
    if (std::uniform_int_distribution<int>(0, 99)(random) < 55) {
      const int32_t size = std::uniform_int_distribution<int32_t>(1, 60)(random);
      // Sizes end at 60 and the limit is 86, so the first add to a page fits in any case; refusals
      // come from pages already in use.
      if (used == 0 || used + size < limit) {
        FIndex->AddBlob(kSession, size, page);
        model[page] = used + size;
      } else {
        ExpectRaisedMessage([&] { FIndex->AddBlob(kSession, size, page); }, 20106,
                            "Cannot add data item to page. Page is full");
      }
    } else if (used > 0) {
      // The size is drawn from 1 to used, so a removal is never too large; drawing used itself
      // unlists the page.
      const int32_t size = std::uniform_int_distribution<int32_t>(1, used)(random);
      FIndex->DeleteBlob(kSession, size, page);
      if (size == used)
        model.erase(it);
      else
        it->second = used - size;
    }
    // Ten times in the run, the tree's structure is checked and its contents are compared with the
    // model.
    if (n % 250 == 249) {
      const TQVTBTreeCheckReport report =
          CheckBTree(*FManager, FIndex->KeyRef(), kSession, FIndex->RootPageNo());
      ASSERT_TRUE(report.Ok()) << report.Problem;
      ASSERT_EQ(report.EntryCount, static_cast<int64_t>(model.size()));
      // Pages 0 and 121 lie just outside the drawn range and must read as unlisted.
      for (int32_t p = 0; p <= 121; ++p) {
        auto m = model.find(p);
        ASSERT_EQ(FIndex->GetBlobPageAllocatedSpace(kSession, p), m == model.end() ? -1 : m->second)
            << p;
      }
      const int32_t size = std::uniform_int_distribution<int32_t>(1, 80)(random);
      int32_t offered;
      // Several pages may have room, so the offer is checked against the model and not against one
      // expected number.
      if (FIndex->FindPageForNewBlob(kSession, size, offered)) {
        ASSERT_TRUE(model.count(offered));
        EXPECT_LT(model[offered] + size, limit);
      }
    }
  }
}

}  // namespace
}  // namespace qvt
