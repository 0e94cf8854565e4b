/*
 * Tests one cached page on its own: its buffer, its per-session table states, the controller in
 * front of it and its resynchronization with storage. A map-backed manager stands in for the
 * database file and supplies the page and header sizes, so the expected offsets follow from the
 * constructor arguments. The buffer tests build a page directly on that manager. The
 * synchronization tests instead pin a seeded page through GetPage, change the stored image behind
 * its back and look at what Synchronize does to the cached copy.
 */
#include "engine/pages/page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/pages/page_controller.h"
#include "engine/pages/page_header.h"
#include "testing/expect_raised.h"
#include "testing/map_page_manager.h"

namespace qvt {
namespace {

using testing::ExpectRaised;
using testing::TQVTMapPageManager;

// The new-page header, written out from the page layout: "QVTP", State 0,
// PageType 0, NextPageNo -1, CRC32 0, CRC/hash/cipher/MAC types 0,
// ObjectID -1, RecordID (-1, 0), 8 reserved zero bytes.
const uint8_t kNewPageHeader[40] = {
    'Q',  'V',  'T',  'P',                           // 0: signature
    0x00, 0x00, 0x00, 0x00,                          // 4: State
    0x00, 0x00,                                      // 8: PageType
    0xFF, 0xFF, 0xFF, 0xFF,                          // 10: NextPageNo
    0x00, 0x00, 0x00, 0x00,                          // 14: CRC32
    0x00, 0x00, 0x00, 0x00,                          // 18: CRCType, HashType, cipher, MACType
    0xFF, 0xFF, 0xFF, 0xFF,                          // 22: ObjectID
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,              // 26: RecordID
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 32: reserved
};

// A fresh page has no buffer until AllocPageBuffer or an assignment gives it one, yet it already
// counts as owning its buffer. Page number -1 marks a page that has no number yet.
TEST(PageTest, CreateStartsWithoutBufferNumberOrPins) {
  TQVTMapPageManager manager;
  TQVTPage page(&manager);
  EXPECT_EQ(page.PageBuffer(), nullptr);
  EXPECT_EQ(page.PageNo(), -1);
  EXPECT_TRUE(page.OwnBuffer());
  EXPECT_FALSE(page.IsDirty());
  EXPECT_EQ(page.UseCount(), 0);
  EXPECT_FALSE(page.Reloaded());
  EXPECT_TRUE(page.EncryptionEnabled());
  EXPECT_EQ(page.PageManager(), &manager);
}

// With 96-byte pages and the 40-byte header, the data area starts at offset 40 and is 96 - 40 = 56
// bytes long.
TEST(PageTest, AllocPageBufferGivesANewPageHeaderAndAZeroDataArea) {
  TQVTMapPageManager manager(/*PageSize=*/96);
  TQVTPage page(&manager);
  page.AllocPageBuffer();
  ASSERT_NE(page.PageBuffer(), nullptr);
  EXPECT_EQ(std::memcmp(page.PageBuffer(), kNewPageHeader, 40), 0);
  EXPECT_EQ(page.PageData(), page.PageBuffer() + 40);
  EXPECT_EQ(page.PageDataSize(), 56);
  const std::vector<uint8_t> data(page.PageData(), page.PageData() + 56);
  EXPECT_EQ(data, std::vector<uint8_t>(56, 0));
  EXPECT_EQ(MemoryManager().GetMemoryBufferSize(page.PageBuffer()), 96);

  // InitHeader rewrites a changed header; ClearPageBuffer zeroes everything.
  std::memset(page.PageBuffer(), 0x5A, 96);
  // The 0x5A fill tells the two calls apart: after InitHeader the first data byte must still be
  // 0x5A, while after ClearPageBuffer even the signature is gone.
  page.InitHeader();
  EXPECT_EQ(std::memcmp(page.PageBuffer(), kNewPageHeader, 40), 0);
  EXPECT_EQ(page.PageData()[0], 0x5A);
  page.ClearPageBuffer();
  const std::vector<uint8_t> all(page.PageBuffer(), page.PageBuffer() + 96);
  EXPECT_EQ(all, std::vector<uint8_t>(96, 0));

  // PageHeader can still be taken from a zeroed buffer, where the signature no longer matches a
  // new page.
  const TQVTDiskPageHeader header = page.PageHeader();
  EXPECT_EQ(header.State, 0);
}

// With a header size of 0 the data area is the whole buffer, and InitHeader must leave it alone,
// since writing 40 header bytes would overwrite data.
TEST(PageTest, PagesWithoutHeaderGetNoHeaderWritten) {
  TQVTMapPageManager manager(/*PageSize=*/64, /*PageHeaderSize=*/0);
  TQVTPage page(&manager);
  page.AllocPageBuffer();
  EXPECT_EQ(page.PageData(), page.PageBuffer());
  EXPECT_EQ(page.PageDataSize(), 64);
  const std::vector<uint8_t> all(page.PageBuffer(), page.PageBuffer() + 64);
  EXPECT_EQ(all, std::vector<uint8_t>(64, 0));
  page.InitHeader();
  EXPECT_EQ(std::vector<uint8_t>(page.PageBuffer(), page.PageBuffer() + 64), all);
}

// Enlarging needs an existing buffer and a size that isn't below the current one: 63 is one byte
// short of the 64 allocated.
TEST(PageTest, EnlargePageBufferRefusesNoBufferAndShrinking) {
  TQVTMapPageManager manager(/*PageSize=*/64);
  TQVTPage page(&manager);
  ExpectRaised([&] { page.EnlargePageBuffer(100); }, 20038,
               "Invalid page buffer. Buffer is Nil - Native error: 20038");
  page.AllocPageBuffer();
  ExpectRaised([&] { page.EnlargePageBuffer(63); }, 20039,
               "Invalid page modification - Native error: 20039");
}

// Enlarging replaces the buffer with a bigger one and copies the old bytes over. The page owns the
// new buffer even when the old one was borrowed, so the lender's memory is neither resized nor
// freed.
TEST(PageTest, EnlargePageBufferKeepsTheImageOfOwnedAndBorrowedBuffers) {
  TQVTMapPageManager manager(/*PageSize=*/64, /*PageHeaderSize=*/0);
  for (bool owned : {true, false}) {
    SCOPED_TRACE(owned ? "owned" : "borrowed");
    std::vector<uint8_t> storage(64);
    // Bytes 1 to 64 leave no zero in the source, so the zero expected at offset 64 can't be a
    // copied byte.
    for (int i = 0; i < 64; ++i) storage[i] = static_cast<uint8_t>(i + 1);
    TQVTPage page(&manager);
    if (owned) {
      page.AllocPageBuffer();
      std::memcpy(page.PageBuffer(), storage.data(), 64);
    } else {
      page.AssignPageBuffer(storage.data(), /*OwnBuffer=*/false);
    }
    page.EnlargePageBuffer(80);
    EXPECT_TRUE(page.OwnBuffer());
    EXPECT_NE(page.PageBuffer(), storage.data());
    EXPECT_EQ(MemoryManager().GetMemoryBufferSize(page.PageBuffer()), 80);
    EXPECT_EQ(std::memcmp(page.PageBuffer(), storage.data(), 64), 0);
    EXPECT_EQ(page.PageBuffer()[64], 0) << "the grown part starts zeroed";
    // Changes the new buffer alone; storage[0] keeps its 1 if the two no longer share memory.
    page.PageBuffer()[0] = 0xEE;
    EXPECT_EQ(storage[0], 1) << "a borrowed buffer is never written through the copy";
  }
}

// The allocation total is taken before and after, so both a leaked page buffer and a wrongly freed
// borrowed one would show up.
TEST(PageTest, BorrowedBuffersAreNeverFreedByThePage) {
  TQVTMapPageManager manager(/*PageSize=*/64, /*PageHeaderSize=*/0);
  const int64_t before = MemoryManager().TotalMemAllocated();
  uint8_t* storage = static_cast<uint8_t*>(MemoryManager().AllocMem(64));
  {
    TQVTPage page(&manager);
    page.AllocPageBuffer();
    page.SetPageBuffer(storage);  // the owned buffer is freed first
    page.SetOwnBuffer(false);
    // Without ownership this drops the pointer and leaves the memory to the test.
    page.FreeAndNilPageBuffer();
    EXPECT_EQ(page.PageBuffer(), nullptr);
    // Borrowed once more, so that the page's destructor also runs while it holds a buffer it
    // doesn't own.
    page.AssignPageBuffer(storage, false);
  }
  EXPECT_EQ(MemoryManager().GetMemoryBufferSize(storage), 64);
  MemoryManager().FreeMem(storage);
  EXPECT_EQ(MemoryManager().TotalMemAllocated(), before);
}

// States sit in a list that grows to SessionID + 3 entries: session -2 needs 1 entry and session 3
// needs 6. Entries created merely by growing count as unset, so reading them returns false just
// like reading past either end.
TEST(PageTest, TableStatesAreKeptPerSessionWithTheEngineSessionFirst) {
  TQVTMapPageManager manager;
  TQVTPage page(&manager);
  int32_t state = 123;
  EXPECT_FALSE(page.GetTableState(0, state));
  EXPECT_FALSE(page.GetTableState(-2, state));

  page.SetTableState(-2, 5);
  ASSERT_EQ(page.TableStates().size(), 1u);
  EXPECT_TRUE(page.GetTableState(-2, state));
  EXPECT_EQ(state, 5);

  page.SetTableState(3, 9);
  ASSERT_EQ(page.TableStates().size(), 6u);  // SessionID + 3 entries
  EXPECT_TRUE(page.GetTableState(3, state));
  EXPECT_EQ(state, 9);
  for (int32_t session : {0, 1, 2}) EXPECT_FALSE(page.GetTableState(session, state)) << session;
  EXPECT_FALSE(page.GetTableState(4, state));
  EXPECT_FALSE(page.GetTableState(-3, state));

  page.SetTableState(3, -7);
  EXPECT_TRUE(page.GetTableState(3, state));
  EXPECT_EQ(state, -7);

  // Session -1 lies between the valid -2 and 0 but is refused, as is anything below -2, here -3.
  for (int32_t bad : {-1, -3}) {
    ExpectRaised([&] { page.SetTableState(bad, 1); }, 20186,
                 "Invalid Session ID - Native error: 20186");
  }
}

// Values set through the controller are read from the page, and the sizes come back the other way:
// 64 - 40 = 24 data bytes. Enlarging through the controller replaces the page's own buffer.
TEST(PageTest, ControllerForwardsToItsPage) {
  TQVTMapPageManager manager(/*PageSize=*/64);
  TQVTPage page(&manager);
  page.AllocPageBuffer();
  TQVTPageController controller(&page);
  controller.SetPageNo(12);
  controller.SetIsDirty(true);
  controller.SetUseCount(2);
  EXPECT_EQ(page.PageNo(), 12);
  EXPECT_TRUE(page.IsDirty());
  EXPECT_EQ(page.UseCount(), 2);
  EXPECT_EQ(controller.PageData(), page.PageBuffer() + 40);
  EXPECT_EQ(controller.PageDataSize(), 24);
  EXPECT_EQ(controller.PageSize(), 64);
  EXPECT_EQ(controller.PageManager(), &manager);
  controller.EnlargePageBuffer(70);
  EXPECT_EQ(MemoryManager().GetMemoryBufferSize(page.PageBuffer()), 70);
  // Takes back the made-up use count before the page is destroyed.
  page.SetUseCount(0);
}

// Synchronize compares the cached State with the stored one when the
// storage is shared with other processes.
class PageSynchronizeTest : public ::testing::Test {
 protected:
  // Page 3 is cached with data bytes 0x11 and stays pinned until TearDown. The log is cleared
  // last, so Reads shows just what Synchronize reads, not the initial load.
  void SetUp() override {
    manager_.SetMultiUser(true);
    manager_.SeedPage(3, ptTableRecord, 0x11);
    page_ = manager_.GetPage(0, 3, ptTableRecord, false);
    manager_.ClearLog();
  }
  void TearDown() override { manager_.PutPage(page_); }
  // Another process writes the page: new contents and an advanced State.
  void StoreNewImage(uint8_t fill, uint16_t type = ptTableRecord) {
    std::vector<uint8_t>& image = manager_.Images[3];
    std::memset(image.data() + 40, fill, image.size() - 40);
    SetPageType(image.data(), type);
    // The State advances from the stored one, not the cached one, so the two differ after a single
    // call and a test may store several images in a row.
    SetPageState(image.data(), NextPageState(GetPageState(image.data())));
  }

  TQVTMapPageManager manager_;
  TQVTPage* page_ = nullptr;
};

TEST_F(PageSynchronizeTest, SameStoredStateKeepsTheImage) {
  EXPECT_FALSE(page_->Synchronize(ptTableRecord));
  EXPECT_TRUE(manager_.Reads.empty());
  EXPECT_EQ(page_->PageData()[0], 0x11);
}

TEST_F(PageSynchronizeTest, ChangedStoredStateReadsTheImageAgain) {
  StoreNewImage(0x22);
  // Cleared first, so the flag checked at the end must have been set by Synchronize and not by the
  // initial load.
  page_->SetReloaded(false);
  EXPECT_TRUE(page_->Synchronize(ptTableRecord));
  EXPECT_EQ(manager_.Reads, (std::vector<int32_t>{3}));
  EXPECT_EQ(page_->PageData()[0], 0x22);
  EXPECT_EQ(GetPageState(page_->PageBuffer()), GetPageState(manager_.Images[3].data()));
  EXPECT_TRUE(page_->Reloaded());
}

// When no stored State is available, the cached page takes kReleasedPageState but keeps its data,
// and the result is false because nothing was reloaded.
TEST_F(PageSynchronizeTest, UnknownStoredStateIsCopiedWithoutARead) {
  manager_.Images.erase(3);  // the stored State cannot be read
  EXPECT_FALSE(page_->Synchronize(ptTableRecord));
  EXPECT_TRUE(manager_.Reads.empty());
  EXPECT_EQ(GetPageState(page_->PageBuffer()), kReleasedPageState);
  EXPECT_EQ(page_->PageData()[0], 0x11);
}

// A failed reload must not leave a half-replaced page: the old data and type stay in the cache
// after a read error and after a type mismatch.
TEST_F(PageSynchronizeTest, AFailedOrWrongTypedReReadLeavesTheCachedImage) {
  StoreNewImage(0x33);
  manager_.FailRead.Arm(0);
  ExpectRaised([&] { page_->Synchronize(ptTableRecord); }, 20299,
               "Error reading database file page. Page No: 3, type 10 - Native error: 20299");
  EXPECT_EQ(page_->PageData()[0], 0x11);

  // The cached State is still the old one after the failed read, so this second Synchronize tries
  // to read again and gets as far as the type check.
  StoreNewImage(0x44, ptTableBlob);
  ExpectRaised(
      [&] { page_->Synchronize(ptTableRecord); }, 20153,
      "Invalid page type. Possible data corruption. Expecting type 10, but found 11 - Native "
      "error: 20153");
  EXPECT_EQ(page_->PageData()[0], 0x11);
  EXPECT_EQ(GetPageType(page_->PageBuffer()), ptTableRecord);
}

// The stored State does differ here, yet without multi-user mode the difference goes unnoticed and
// the cached data stays in use.
TEST_F(PageSynchronizeTest, SingleUserStorageIsNeverAsked) {
  manager_.SetMultiUser(false);
  StoreNewImage(0x55);
  EXPECT_FALSE(page_->Synchronize(ptTableRecord));
  EXPECT_TRUE(manager_.Reads.empty());
  EXPECT_EQ(page_->PageData()[0], 0x11);
}

}  // namespace
}  // namespace qvt
