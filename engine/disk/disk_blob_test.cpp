// Tests of the disk BLOB storage: the bytes of shared BLOB pages, the entry
// ID rule, the small/large threshold and damaged pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/compress/compressed_blob_stream.h"
#include "engine/core/coding.h"
#include "engine/core/memory_stream.h"
#include "engine/disk/blob_image_hand_over.h"
#include "engine/disk/disk_blob_manager.h"
#include "engine/disk/large_blob_value.h"
#include "engine/disk/small_blob_page.h"
#include "engine/pages/page.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_ref.h"
#include "testing/expect_raised.h"
#include "testing/map_page_manager.h"

namespace qvt::testing {
namespace {

constexpr int32_t kSession = 0;

TQVTDiskBLOBCache Value(int32_t Size, uint8_t Seed, int32_t NumBlocks = 1) {
  TQVTDiskBLOBCache c;
  c.NumBlocks = NumBlocks;
  c.UncompressedSize = Size * 3;
  for (int32_t i = 0; i < Size; ++i) c.BlobData.push_back(static_cast<uint8_t>(Seed + i));
  return c;
}

// 4096-byte pages: 4056-byte data areas.
class SmallBlobPageTest : public ::testing::Test {
 public:
  void SetUp() override {
    FManager = std::make_unique<TQVTMapPageManager>(4096);
    FPage = TQVTPageRef::Add(*FManager, kSession, ptTableBlob);
  }
  void TearDown() override {
    FPage.Reset();
    EXPECT_EQ(FManager->PinnedPageCount(), 0);
  }
  uint8_t* Data() { return FPage->PageData(); }

  std::unique_ptr<TQVTMapPageManager> FManager;
  TQVTPageRef FPage;
};

TEST(SmallBlob, ThresholdAtTheExactByte) {
  EXPECT_TRUE(IsSmallBlob(0, 4056));
  EXPECT_TRUE(IsSmallBlob(4031, 4056));  // 4031 + 24 < 4056
  EXPECT_FALSE(IsSmallBlob(4032, 4056));
  EXPECT_FALSE(IsSmallBlob(-1, 4056));
}

TEST_F(SmallBlobPageTest, EntriesArePackedWithTheirHeaders) {
  TQVTSmallBlobPage page(FPage.get());
  TQVTPageItemID a, b;
  page.AddBlob(Value(3, 0x10, 1), a);
  page.AddBlob(Value(2, 0x20, 7), b);
  EXPECT_EQ(a, TQVTPageItemID(FPage->PageNo(), 0));
  EXPECT_EQ(b, TQVTPageItemID(FPage->PageNo(), 1));
  EXPECT_TRUE(FPage->IsDirty());
  // clang-format off
  const std::vector<uint8_t> golden = {
      0x02, 0x00,                                      // BlobCount 2
      0x00, 0x00,                                      // ID 0
      0x01, 0x00, 0x00, 0x00,                          // NumBlocks 1
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // DataSize 3
      0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // UncompressedSize 9
      0x10, 0x11, 0x12,                                // image
      0x01, 0x00,                                      // ID 1
      0x07, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x20, 0x21,
      0x00,                                            // free
  };
  // clang-format on
  EXPECT_EQ(std::vector<uint8_t>(Data(), Data() + golden.size()), golden);
  EXPECT_EQ(page.UsedSize(), 2 + 25 + 24);

  // A second view reads what the first wrote.
  TQVTSmallBlobPage again(FPage.get());
  TQVTDiskBLOBCache read;
  read.Modified = true;
  ASSERT_TRUE(again.ReadBlob(read, b));
  EXPECT_EQ(read.NumBlocks, 7);
  EXPECT_EQ(read.UncompressedSize, 6);
  EXPECT_EQ(read.BlobData, (std::vector<uint8_t>{0x20, 0x21}));
  EXPECT_FALSE(read.Modified);
  EXPECT_FALSE(again.ReadBlob(read, TQVTPageItemID(FPage->PageNo(), 2)));
  EXPECT_FALSE(again.ReadBlob(read, TQVTPageItemID(FPage->PageNo() + 1, 0)));
}

TEST_F(SmallBlobPageTest, RemovingOneGivesTheNextNewValueID3) {
  TQVTSmallBlobPage page(FPage.get());
  TQVTPageItemID ids[3];
  for (int i = 0; i < 3; ++i) page.AddBlob(Value(10 + i, static_cast<uint8_t>(i * 40)), ids[i]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ids[i].PageItemNo, i);
  int32_t size = 0;
  page.DeleteBlob(ids[1], size);
  EXPECT_EQ(size, 11 + 22);
  EXPECT_EQ(page.BlobCount(), 2);
  EXPECT_EQ(DecodeFixed16(Data()), 2);
  // The entries after the removed one moved down; the freed tail is zero.
  EXPECT_EQ(page.UsedSize(), 2 + 32 + 34);
  EXPECT_EQ(Data()[page.UsedSize()], 0);
  TQVTDiskBLOBCache c;
  ASSERT_TRUE(page.ReadBlob(c, ids[2]));
  EXPECT_EQ(c.BlobData, Value(12, 80).BlobData);
  EXPECT_FALSE(page.ReadBlob(c, ids[1]));

  TQVTPageItemID next;
  page.AddBlob(Value(5, 1), next);
  EXPECT_EQ(next.PageItemNo, 3);  // the entry count 2 is taken
  ExpectRaisedMessage([&] { page.DeleteBlob(ids[1], size); }, 20171, "Cannot find blob field");
}

// The count reaches 255 at the 256th entry: that ID is skipped, and every
// later candidate (the count) is then taken, so each goes one higher.
TEST(SmallBlob, ID255IsNeverGivenOut) {
  TQVTMapPageManager manager(8192);
  TQVTPageRef ref = TQVTPageRef::Add(manager, kSession, ptTableBlob);
  TQVTSmallBlobPage page(ref.get());
  std::vector<uint16_t> ids, expected;
  for (int i = 0; i < 300; ++i) {
    TQVTPageItemID id;
    page.AddBlob(Value(0, 0), id);
    ids.push_back(id.PageItemNo);
    expected.push_back(static_cast<uint16_t>(i < 255 ? i : i + 1));
  }
  EXPECT_EQ(ids, expected);
  // A fresh view over the page sees the same 300 entries.
  EXPECT_EQ(TQVTSmallBlobPage(ref.get()).BlobCount(), 300);
}

// Pages of older files may hold negative IDs; they are read by their item
// number, and a new entry still takes the count when it is free.
TEST_F(SmallBlobPageTest, OldPagesWithNegativeIDsAreRead) {
  EncodeFixed16(Data(), 2);
  TQVTBlobValueHeader h;
  h.ItemID = 2;
  h.EncodeTo(Data() + 2);
  h.ItemID = -2;
  h.EncodeTo(Data() + 24);
  TQVTSmallBlobPage page(FPage.get());
  TQVTPageItemID id;
  page.AddBlob(Value(1, 9), id);
  EXPECT_EQ(id.PageItemNo, 3);  // the count 2 is taken
  TQVTDiskBLOBCache c;
  EXPECT_TRUE(page.ReadBlob(c, TQVTPageItemID(FPage->PageNo(), 0xFFFE)));  // ID -2
  EXPECT_FALSE(page.ReadBlob(c, TQVTPageItemID(FPage->PageNo(), 0)));
}

TEST_F(SmallBlobPageTest, FullPageRaises20290) {
  TQVTSmallBlobPage page(FPage.get());
  TQVTPageItemID id;
  page.AddBlob(Value(4000, 1), id);  // used 2 + 4022 = 4024
  ExpectRaisedMessage([&] { page.AddBlob(Value(11, 1), id, 4022); }, 20290,
                      "Cannot add blob. Page is full: BlobCount=1, BlobOffset=4024, BlobSize=33, "
                      "PageDataSize=4056, SizeInBlobPageIndex=4022");
  page.AddBlob(Value(10, 1), id);  // exactly fills the data area
  EXPECT_EQ(page.UsedSize(), 4056);
}

// Counts and sizes that do not fit the page raise the format error before
// anything is read, and the page is left as it was.
TEST_F(SmallBlobPageTest, DamagedPagesRaiseTheFormatError) {
  struct Case {
    const char* Name;
    std::function<void(uint8_t*)> Damage;
    const char* Why;
  };
  const std::vector<Case> cases = {
      {"count beyond the page", [](uint8_t* d) { EncodeFixed16(d, 200); },
       "an entry begins beyond the data area"},
      {"size beyond the page", [](uint8_t* d) { EncodeInt64(d + 2 + 6, 4056 - 2 - 22 + 1); },
       "an entry reaches beyond the data area"},
      {"negative size", [](uint8_t* d) { EncodeInt64(d + 2 + 6, -1); },
       "an entry reaches beyond the data area"},
      {"huge size", [](uint8_t* d) { EncodeInt64(d + 2 + 6, INT64_MAX); },
       "an entry reaches beyond the data area"},
      {"negative block count", [](uint8_t* d) { EncodeInt32(d + 2 + 2, -5); },
       "an entry has a negative size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::memset(Data(), 0, 4056);
    {
      TQVTSmallBlobPage page(FPage.get());
      TQVTPageItemID id;
      page.AddBlob(Value(100, 1), id);
    }
    c.Damage(Data());
    const std::vector<uint8_t> before(Data(), Data() + 4056);
    ExpectRaisedMessage([&] { TQVTSmallBlobPage page(FPage.get()); }, 20390,
                        "Invalid BLOB page " + std::to_string(FPage->PageNo()) + ": " + c.Why);
    EXPECT_EQ(std::vector<uint8_t>(Data(), Data() + 4056), before);
  }
}

// --- large values ----------------------------------------------------------------------------

// 4096-byte pages (D = 4056); page 0 is taken so that BLOB pages start at 1.
class LargeBlobTest : public ::testing::Test {
 public:
  void SetUp() override {
    FManager = std::make_unique<TQVTMapPageManager>(4096);
    FManager->SeedPage(0, 0, 0);
  }
  void TearDown() override { EXPECT_EQ(FManager->PinnedPageCount(), 0); }

  std::vector<uint8_t> PageData(int32_t PageNo) {
    TQVTPageRef p = TQVTPageRef::Get(*FManager, kSession, PageNo, ptTableBlob, true);
    return std::vector<uint8_t>(p->PageData(), p->PageData() + p->PageDataSize());
  }
  int32_t NextPageNo(int32_t PageNo) {
    TQVTPageRef p = TQVTPageRef::Get(*FManager, kSession, PageNo, ptTableBlob, true);
    return p->PageHeader().NextPageNo;
  }
  std::vector<int32_t> Allocated() {
    std::vector<int32_t> pages;
    for (int32_t p = 1; p < 5000; ++p)
      if (FManager->IsAllocated(p)) pages.push_back(p);
    return pages;
  }

  std::unique_ptr<TQVTMapPageManager> FManager;
};

TEST_F(LargeBlobTest, TenThousandBytesOnThreeDataPagesWithTheListAfterTheImage) {
  const TQVTDiskBLOBCache value = Value(10000, 3, 2);
  const TQVTPageItemID at = WriteLargeBlob(*FManager, kSession, value);
  FManager->ApplyChanges(kSession);
  EXPECT_EQ(at, TQVTPageItemID(1, 0xFFFF));
  EXPECT_EQ(Allocated(), (std::vector<int32_t>{1, 2, 3}));

  const std::vector<uint8_t> first = PageData(1);
  // clang-format off
  const std::vector<uint8_t> head = {
      0x00, 0x00,                                      // ItemID (unused)
      0x02, 0x00, 0x00, 0x00,                          // NumBlocks 2
      0x10, 0x27, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // DataSize 10000
      0x30, 0x75, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // UncompressedSize 30000
      0x03, 0x00, 0x00, 0x00,                          // page list on page 3
      0x80, 0x07,                                      // at offset 1920
      0x03, 0x00, 0x00, 0x00,                          // 3 data pages
  };
  // clang-format on
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 32), head);
  // 4024 + 4056 + 1920 image bytes.
  EXPECT_EQ(std::vector<uint8_t>(first.begin() + 32, first.end()),
            std::vector<uint8_t>(value.BlobData.begin(), value.BlobData.begin() + 4024));
  EXPECT_EQ(PageData(2),
            std::vector<uint8_t>(value.BlobData.begin() + 4024, value.BlobData.begin() + 8080));
  const std::vector<uint8_t> third = PageData(3);
  EXPECT_EQ(std::vector<uint8_t>(third.begin(), third.begin() + 1920),
            std::vector<uint8_t>(value.BlobData.begin() + 8080, value.BlobData.end()));
  EXPECT_EQ(std::vector<uint8_t>(third.begin() + 1920, third.begin() + 1936),
            (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(NextPageNo(3), -1);

  TQVTDiskBLOBCache read;
  read.Modified = true;
  ReadLargeBlob(*FManager, kSession, 1, read);
  EXPECT_EQ(read.BlobData, value.BlobData);
  EXPECT_EQ(read.NumBlocks, 2);
  EXPECT_EQ(read.UncompressedSize, 30000);
  EXPECT_FALSE(read.Modified);
}

TEST_F(LargeBlobTest, PageListSpillsIntoAnExtraPage) {
  // 4024 + 4056 + 4050: six bytes are left on the third page, room for one
  // of the three entries; the other two go to a new page chained from it.
  const TQVTDiskBLOBCache value = Value(12130, 5);
  WriteLargeBlob(*FManager, kSession, value);
  FManager->ApplyChanges(kSession);
  EXPECT_EQ(Allocated(), (std::vector<int32_t>{1, 2, 3, 4}));
  const std::vector<uint8_t> first = PageData(1);
  EXPECT_EQ(DecodeInt32(first.data() + 22), 3);
  EXPECT_EQ(DecodeFixed16(first.data() + 26), 4050);
  EXPECT_EQ(DecodeInt32(first.data() + 28), 3);
  EXPECT_EQ(DecodeInt32(PageData(3).data() + 4050), 1);
  EXPECT_EQ(NextPageNo(3), 4);
  EXPECT_EQ(DecodeInt32(PageData(4).data()), 2);
  EXPECT_EQ(DecodeInt32(PageData(4).data() + 4), 3);
  EXPECT_EQ(NextPageNo(4), -1);
  TQVTDiskBLOBCache read;
  ReadLargeBlob(*FManager, kSession, 1, read);
  EXPECT_EQ(read.BlobData, value.BlobData);
}

// Sizes around the page edges and a list over several pages: each reads back
// and its removal frees exactly the pages it took.
TEST_F(LargeBlobTest, RoundTripsAndRemovalFreeEveryPage) {
  struct Case {
    int32_t Size;
    std::vector<int32_t> Pages;  // data pages and list pages
  };
  const std::vector<Case> cases = {
      {4032, {1, 2}},         // eight bytes on the second page, the list after them
      {4020, {1}},            // one entry fits after the image
      {4021, {1, 2}},         // three bytes left: the list goes to a new page
      {4025, {1, 2}},         // one byte on the second page, the list after it
      {12134, {1, 2, 3, 4}},  // two bytes left on the last data page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    const TQVTDiskBLOBCache value = Value(c.Size, static_cast<uint8_t>(c.Size));
    const TQVTPageItemID at = WriteLargeBlob(*FManager, kSession, value);
    FManager->ApplyChanges(kSession);
    EXPECT_EQ(Allocated(), c.Pages);
    TQVTDiskBLOBCache read;
    ReadLargeBlob(*FManager, kSession, at.PageNo, read);
    EXPECT_EQ(read.BlobData, value.BlobData);
    RemoveLargeBlob(*FManager, kSession, at.PageNo);
    FManager->ApplyChanges(kSession);
    EXPECT_EQ(Allocated(), std::vector<int32_t>{});
  }
  // 2001 data pages: 14 entries of the list fit after the image, the other
  // 1987 (7948 bytes) take two more pages.
  const TQVTDiskBLOBCache big = Value(4024 + 4056 * 1999 + 4000, 7);
  const TQVTPageItemID at = WriteLargeBlob(*FManager, kSession, big);
  FManager->ApplyChanges(kSession);
  const TQVTLargeBlobPages pages = ReadLargeBlobPages(*FManager, kSession, at.PageNo);
  EXPECT_EQ(pages.DataPages.size(), 2001u);
  EXPECT_EQ(pages.ListPages.size(), 3u);
  EXPECT_EQ(pages.ListPages.front(), pages.DataPages.back());
  TQVTDiskBLOBCache read;
  ReadLargeBlob(*FManager, kSession, at.PageNo, read);
  EXPECT_EQ(read.BlobData, big.BlobData);
  RemoveLargeBlob(*FManager, kSession, at.PageNo);
  FManager->ApplyChanges(kSession);
  EXPECT_EQ(Allocated(), std::vector<int32_t>{});
}

// A damaged first page or page list raises the format error, and removing
// the value frees nothing.
TEST_F(LargeBlobTest, DamagedValuesRaiseTheFormatErrorAndFreeNothing) {
  struct Case {
    const char* Name;
    int32_t PageNo;  // of the 10000-byte value at pages 1-3, 4 a record page
    int32_t Offset;
    int32_t Value;
    const char* Why;
  };
  const std::vector<Case> cases = {
      {"size beyond the pages", 1, 6, 3 * 4056, "its stored size 12168 does not fill 3 data pages"},
      {"size of fewer pages", 1, 6, 4000, "its stored size 4000 does not fill 3 data pages"},
      {"no data pages", 1, 28, 0, "its stored size 10000 does not fill 0 data pages"},
      {"list on a record page", 1, 22, 4,
       "the value names page 4 as a page list page, which is not a BLOB page"},
      {"list names a record page", 3, 1924, 4,
       "the value names page 4 as a data page, which is not a BLOB page"},
      {"list names a page twice", 3, 1928, 2, "its page list names page 2 twice"},
      {"list names page 0", 3, 1924, 0, "the value names page 0 as a data page"},
      {"list of another value", 3, 1920, 2, "its page list does not begin with its first page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TQVTDiskBLOBCache value = Value(10000, 1);
    WriteLargeBlob(*FManager, kSession, value);
    {
      TQVTPageRef other = TQVTPageRef::Add(*FManager, kSession, ptTableRecord);
      ASSERT_EQ(other->PageNo(), 4);
    }
    {
      TQVTPageRef p = TQVTPageRef::Get(*FManager, kSession, c.PageNo, ptTableBlob, true);
      EncodeInt32(p->PageData() + c.Offset, c.Value);
      p->SetIsDirty(true);
    }
    FManager->ApplyChanges(kSession);
    ExpectRaisedMessage([&] { RemoveLargeBlob(*FManager, kSession, 1); }, 20390,
                        std::string("Invalid BLOB page 1: ") + c.Why);
    TQVTDiskBLOBCache read;
    ExpectRaisedMessage([&] { ReadLargeBlob(*FManager, kSession, 1, read); }, 20390,
                        std::string("Invalid BLOB page 1: ") + c.Why);
    FManager->ApplyChanges(kSession);
    EXPECT_EQ(Allocated(), (std::vector<int32_t>{1, 2, 3, 4}));
    for (int32_t p = 1; p <= 4; ++p) FManager->RemovePage(kSession, p);
    FManager->ApplyChanges(kSession);
  }
}

// --- the BLOB manager ------------------------------------------------------------------------

class DiskBlobManagerTest : public LargeBlobTest {
 public:
  void SetUp() override {
    LargeBlobTest::SetUp();
    FBlobs = std::make_unique<TQVTDiskBlobManager>(FManager.get());
    FBlobs->CreateBlobPageIndex();
    FManager->ApplyChanges(-2);
    FIndexPages = Allocated();
  }
  void TearDown() override {
    FBlobs->Destroy();
    FBlobs.reset();
    LargeBlobTest::TearDown();
  }
  // The allocated pages other than the index's.
  std::vector<int32_t> BlobPages() {
    std::vector<int32_t> pages;
    for (int32_t p : Allocated())
      if (std::find(FIndexPages.begin(), FIndexPages.end(), p) == FIndexPages.end())
        pages.push_back(p);
    return pages;
  }
  TQVTDiskBLOBCache Read(TQVTPageItemID At) {
    TQVTDiskBLOBCache c;
    EXPECT_TRUE(FBlobs->ReadStoredBlob(kSession, At, c));
    return c;
  }

  std::unique_ptr<TQVTDiskBlobManager> FBlobs;
  std::vector<int32_t> FIndexPages;
};

TEST_F(DiskBlobManagerTest, SmallValuesShareAPageListedInTheIndex) {
  TQVTPageItemID at[3];
  for (int i = 0; i < 3; ++i) at[i] = FBlobs->StoreBlob(kSession, Value(100 + i, 1));
  FManager->ApplyChanges(kSession);
  ASSERT_EQ(BlobPages().size(), 1u);
  const int32_t page = BlobPages()[0];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(at[i], TQVTPageItemID(page, static_cast<uint16_t>(i)));
  EXPECT_EQ(FBlobs->BlobPageIndex().GetBlobPageAllocatedSpace(kSession, page), 3 * 22 + 303);
  EXPECT_EQ(Read(at[2]).BlobData, Value(102, 1).BlobData);

  FBlobs->RemoveStoredBlob(kSession, at[1]);
  EXPECT_EQ(at[1], TQVTPageItemID(-1, 0xFFFF));
  const TQVTPageItemID next = FBlobs->StoreBlob(kSession, Value(7, 2));
  EXPECT_EQ(next, TQVTPageItemID(page, 3));
  EXPECT_EQ(FBlobs->BlobPageIndex().GetBlobPageAllocatedSpace(kSession, page),
            3 * 22 + 100 + 102 + 7);
  TQVTDiskBLOBCache c;
  EXPECT_FALSE(FBlobs->ReadStoredBlob(kSession, TQVTPageItemID(page, 1), c));
  EXPECT_FALSE(FBlobs->ReadStoredBlob(kSession, TQVTPageItemID(0, 1), c));
  EXPECT_FALSE(FBlobs->ReadStoredBlob(kSession, TQVTPageItemID(-1, 0xFFFF), c));
  ExpectRaisedMessage(
      [&] {
        TQVTPageItemID gone(page, 1);
        FBlobs->RemoveStoredBlob(kSession, gone);
      },
      20171, "Cannot find blob field");

  // The last entry's removal frees the page and unlists it.
  for (TQVTPageItemID id : {at[0], at[2], next}) FBlobs->RemoveStoredBlob(kSession, id);
  FManager->ApplyChanges(kSession);
  EXPECT_EQ(BlobPages(), std::vector<int32_t>{});
  EXPECT_EQ(FBlobs->BlobPageIndex().GetBlobPageAllocatedSpace(kSession, page), -1);
}

TEST_F(DiskBlobManagerTest, ThresholdChoosesTheFormAtTheExactByte) {
  const TQVTPageItemID small = FBlobs->StoreBlob(kSession, Value(4031, 1));
  const TQVTPageItemID large = FBlobs->StoreBlob(kSession, Value(4032, 2));
  EXPECT_NE(small.PageItemNo, 0xFFFF);
  EXPECT_EQ(large.PageItemNo, 0xFFFF);
  EXPECT_EQ(Read(small).BlobData, Value(4031, 1).BlobData);
  EXPECT_EQ(Read(large).BlobData, Value(4032, 2).BlobData);
  // The full shared page takes no more entries: the next small value gets a page of its own.
  const TQVTPageItemID other = FBlobs->StoreBlob(kSession, Value(0, 0));
  EXPECT_NE(other.PageNo, small.PageNo);
}

TEST_F(DiskBlobManagerTest, RewritingOneValueKeepsTheFileBounded) {
  TQVTPageItemID at = FBlobs->StoreBlob(kSession, Value(10000, 0));
  TQVTPageItemID small = FBlobs->StoreBlob(kSession, Value(500, 0));
  FManager->ApplyChanges(kSession);
  size_t most = 0;
  for (int i = 1; i <= 1000; ++i) {
    FBlobs->RemoveStoredBlob(kSession, at);
    FBlobs->RemoveStoredBlob(kSession, small);
    at = FBlobs->StoreBlob(kSession, Value(9000 + i, static_cast<uint8_t>(i)));
    small = FBlobs->StoreBlob(kSession, Value(400 + i % 300, static_cast<uint8_t>(i)));
    FManager->ApplyChanges(kSession);
    most = std::max(most, BlobPages().size());
  }
  EXPECT_LE(most, 4u);  // three of the large value, one shared page
  EXPECT_EQ(Read(at).BlobData, Value(10000, static_cast<uint8_t>(1000)).BlobData);
  EXPECT_EQ(Read(small).BlobData, Value(400 + 1000 % 300, static_cast<uint8_t>(1000)).BlobData);
}

TEST_F(DiskBlobManagerTest, LiveCacheEntriesRaise20150) {
  TQVTDiskBLOBCache* a = FBlobs->NewBlobCache();
  TQVTDiskBLOBCache* b = FBlobs->NewBlobCache();
  EXPECT_TRUE(FBlobs->OwnsBlobCache(a));
  TQVTDiskBLOBCache foreign;
  EXPECT_FALSE(FBlobs->OwnsBlobCache(&foreign));
  FBlobs->ReleaseBlobCache(a);
  EXPECT_FALSE(FBlobs->OwnsBlobCache(a));
  ExpectRaisedMessage([&] { FBlobs->Destroy(); }, 20150, "Blob cache not released");
  FBlobs->ReleaseBlobCache(b);
  EXPECT_EQ(FBlobs->BlobCacheCount(), 0);
}

// Item number 255 in older files names either form; both are read, and a
// small entry whose bytes look like a large header is still read as small
// when its large reading does not check.
TEST_F(DiskBlobManagerTest, ItemNumber255OfOlderFilesReadsBothForms) {
  const TQVTPageItemID large = FBlobs->StoreBlob(kSession, Value(10000, 4));
  TQVTPageItemID old255(large.PageNo, 255);
  EXPECT_EQ(Read(old255).BlobData, Value(10000, 4).BlobData);

  // A shared page holding one entry with ID 255, written as older files did.
  int32_t page;
  {
    TQVTPageRef p = TQVTPageRef::Add(*FManager, kSession, ptTableBlob);
    page = p->PageNo();
    std::fill_n(p->PageData(), p->PageDataSize(), uint8_t{0});
    EncodeFixed16(p->PageData(), 1);
    TQVTBlobValueHeader h;
    h.ItemID = 255;
    h.NumBlocks = 1;
    h.DataSize = 40;
    h.UncompressedSize = 40;
    h.EncodeTo(p->PageData() + 2);
    // Read as a large value's first page, the page says 40 << 16 stored
    // bytes (the entry's block count and size overlap there) over 647 data
    // pages, which passes the size test; its page list (page 0) does not.
    EncodeInt32(p->PageData() + 28, 647);
  }
  FBlobs->BlobPageIndex().AddBlob(kSession, 62, page);
  TQVTPageItemID small(page, 255);
  EXPECT_EQ(Read(small).BlobData.size(), 40u);
  FBlobs->RemoveStoredBlob(kSession, small);
  FBlobs->RemoveStoredBlob(kSession, old255);
  FManager->ApplyChanges(kSession);
  EXPECT_EQ(BlobPages(), std::vector<int32_t>{});
}

TEST_F(DiskBlobManagerTest, APageThatDisagreesWithTheIndexIsNotWritten) {
  const TQVTPageItemID at = FBlobs->StoreBlob(kSession, Value(50, 1));
  {
    TQVTPageRef p = TQVTPageRef::Get(*FManager, kSession, at.PageNo, ptTableBlob, true);
    EncodeFixed16(p->PageData(), 0);  // the entry is lost
    p->SetIsDirty(true);
  }
  ExpectRaisedMessage([&] { FBlobs->StoreBlob(kSession, Value(10, 1)); }, 20390,
                      "Invalid BLOB page " + std::to_string(at.PageNo) +
                          ": its entries do not match the BLOB page index");
  FManager->ApplyChanges(kSession);
}

TEST_F(DiskBlobManagerTest, ARemovalThatDisagreesWithTheIndexChangesNothing) {
  TQVTPageItemID at = FBlobs->StoreBlob(kSession, Value(50, 1));
  FBlobs->BlobPageIndex().AddBlob(kSession, 5, at.PageNo);  // lists 77 of 72 bytes
  FManager->ApplyChanges(kSession);
  const std::vector<uint8_t> before = PageData(at.PageNo);
  const TQVTPageItemID kept = at;
  ExpectRaisedMessage([&] { FBlobs->RemoveStoredBlob(kSession, at); }, 20390,
                      "Invalid BLOB page " + std::to_string(kept.PageNo) +
                          ": its entries do not match the BLOB page index");
  EXPECT_EQ(at, kept);
  EXPECT_EQ(PageData(at.PageNo), before);
  EXPECT_EQ(FBlobs->BlobPageIndex().GetBlobPageAllocatedSpace(kSession, at.PageNo), 77);
}

// --- handing an image to another field ----------------------------------------------------

TQVTBLOBDescriptor Settings(int32_t BlockSize, TQVTCompressionAlgorithm Algorithm, uint8_t Mode) {
  TQVTBLOBDescriptor d;
  d.BlockSize = BlockSize;
  d.CompressionAlgorithm = Algorithm;
  d.CompressionMode = Mode;
  return d;
}

// The image of Bytes under Settings, with its descriptor.
std::vector<uint8_t> Encode(const TQVTBLOBDescriptor& Settings, const std::vector<uint8_t>& Bytes,
                            TQVTPartialTemporaryBLOBDescriptor& Descriptor) {
  TQVTMemoryStream target;
  {
    TQVTCompressedBLOBStream s(&target, Settings, true, false);
    s.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    Descriptor.NumBlocks = static_cast<int32_t>(s.BLOBDescriptor().NumBlocks);
    Descriptor.UncompressedSize = s.GetSize();
  }
  Descriptor.CompressedSize = target.GetSize();
  return std::vector<uint8_t>(target.Buffer(), target.Buffer() + target.GetSize());
}

std::vector<uint8_t> Decode(const TQVTBLOBDescriptor& Settings,
                            const TQVTPartialTemporaryBLOBDescriptor& Descriptor,
                            const std::vector<uint8_t>& Image) {
  TQVTMemoryStream source;
  source.Write(Image.data(), static_cast<int32_t>(Image.size()));
  source.Seek(0, soBeginning);
  TQVTBLOBDescriptor d = Settings;
  d.NumBlocks = Descriptor.NumBlocks;
  d.UncompressedSize = Descriptor.UncompressedSize;
  TQVTCompressedBLOBStream s(&source, d, false, false);
  std::vector<uint8_t> bytes(static_cast<size_t>(s.GetSize()));
  EXPECT_EQ(s.Read(bytes.data(), static_cast<int32_t>(bytes.size())),
            static_cast<int32_t>(bytes.size()));
  return bytes;
}

TEST(BlobImageHandOver, DescriptorBytes) {
  TQVTPartialTemporaryBLOBDescriptor d{3, 0x0102030405, -2};
  uint8_t bytes[20];
  d.EncodeTo(bytes);
  const std::vector<uint8_t> golden = {3, 0, 0,    0,    5,    4,    3,    2,    1,    0,
                                       0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 20), golden);
  EXPECT_EQ(TQVTPartialTemporaryBLOBDescriptor::DecodeFrom(bytes), d);
}

// The image passes unchanged only when block size, algorithm and mode are
// all equal; otherwise the target field gets its own form of the same bytes.
TEST(BlobImageHandOver, RawOnlyBetweenEqualSettings) {
  std::vector<uint8_t> bytes(3000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 7 + (i / 500));
  const TQVTBLOBDescriptor from = Settings(1024, acaZLIB, 6);
  struct Case {
    const char* Name;
    TQVTBLOBDescriptor To;
    bool Raw;
  };
  const std::vector<Case> cases = {
      {"equal", Settings(1024, acaZLIB, 6), true},
      {"block size", Settings(2048, acaZLIB, 6), false},
      {"algorithm", Settings(1024, acaBZIP, 6), false},
      {"mode", Settings(1024, acaZLIB, 1), false},
      {"none", Settings(1024, acaNone, 6), false},
      {"PPM", Settings(1024, acaPPM, 4), false},
  };
  TQVTPartialTemporaryBLOBDescriptor source;
  const std::vector<uint8_t> image = Encode(from, bytes, source);
  ASSERT_EQ(source.NumBlocks, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CanHandOverBlobImage(from, c.To), c.Raw);
    TQVTPartialTemporaryBLOBDescriptor d = source;
    const std::vector<uint8_t> out = HandOverBlobImage(from, c.To, d, image);
    if (c.Raw) {
      EXPECT_EQ(out, image);
    } else {
      TQVTPartialTemporaryBLOBDescriptor expected;
      EXPECT_EQ(out, Encode(c.To, bytes, expected));
      EXPECT_EQ(d, expected);
    }
    EXPECT_EQ(d.CompressedSize, static_cast<int64_t>(out.size()));
    EXPECT_EQ(Decode(c.To, d, out), bytes);
  }
}

}  // namespace
}  // namespace qvt::testing
