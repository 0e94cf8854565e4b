#include "engine/file/transacted_internal_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/coding.h"
#include "engine/core/memory_manager.h"
#include "engine/file/internal_file_test_support.h"
#include "engine/pages/page_header.h"
#include "platform/os/settings.h"

namespace qvt {
namespace {

using testing::ExpectEngineCode;
using testing::ExpectEngineError;
using testing::PatchPage;
using testing::Pattern;
using testing::StoredChain;
using testing::TQVTCountingPageManager;

constexpr int32_t kSession = 3;

class TransactedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { memoryBefore_ = MemoryManager().TotalMemAllocated(); }
  void TearDown() override {
    file_.reset();
    if (pm_) {
      EXPECT_EQ(pm_->PinnedPageCount(), 0) << "a test left pages pinned";
      pm_.reset();
    }
    EXPECT_EQ(MemoryManager().TotalMemAllocated(), memoryBefore_) << "page buffers leaked";
  }

  // A manager with PageSize bytes per page (data size PageSize - 40) and an
  // empty file of page type 8 created and committed at page 0.
  void Make(uint16_t PageSize) {
    pm_ = std::make_unique<TQVTCountingPageManager>(PageSize);
    file_ = std::make_unique<TQVTInternalDBTransactedAccessFile>(pm_.get(), ptTableMetaData);
    file_->CreateFile(kSession);
    pm_->ApplyChanges(kSession);
  }

  void Write(const std::vector<uint8_t>& Data, TQVTCompressionAlgorithm Algorithm = acaNone,
             int32_t Mode = 6) {
    file_->WriteFile(kSession, Data.data(), static_cast<int32_t>(Data.size()), Algorithm, Mode);
    pm_->ApplyChanges(kSession);
  }

  std::vector<uint8_t> Read(int32_t Count, int32_t Session = kSession) {
    std::vector<uint8_t> out(Count);
    file_->ReadFile(Session, out.data(), Count, true);
    return out;
  }

  const std::vector<uint8_t>& Image(int32_t PageNo) { return pm_->Images.at(PageNo); }

  int64_t memoryBefore_ = 0;
  std::unique_ptr<TQVTCountingPageManager> pm_;
  std::unique_ptr<TQVTInternalDBTransactedAccessFile> file_;
};

// The stored form at the edge of the first page with 4096-byte pages
// (data size 4056): 4046 bytes fit after the 10-byte header, byte 4046 opens
// the second page.
TEST_F(TransactedFileTest, StoredLayoutAcrossPageBoundary) {
  struct Case {
    int32_t size;
    size_t pages;
  } cases[] = {{0, 1}, {1, 1}, {4046, 1}, {4047, 2}, {4046 + 4056, 2}, {4046 + 4056 + 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Make(4096);
    const std::vector<uint8_t> data = Pattern(c.size, c.size);
    Write(data);
    const std::vector<int32_t> chain = StoredChain(*pm_, 0);
    ASSERT_EQ(chain.size(), c.pages);
    const std::vector<uint8_t>& first = Image(0);
    // File header: length 10, Size, DecompressedSize, algorithm 0.
    EXPECT_EQ(first[40], 10);
    EXPECT_EQ(DecodeInt32(&first[41]), c.size);
    EXPECT_EQ(DecodeInt32(&first[45]), c.size);
    EXPECT_EQ(first[49], 0);
    for (int32_t pageNo : chain) EXPECT_EQ(GetPageType(Image(pageNo).data()), ptTableMetaData);
    // Byte i lies in page (i + 10) div 4056 at data offset (i + 10) mod 4056.
    for (int32_t i : {0, 4045, 4046, 4047, 4046 + 4055, 4046 + 4056}) {
      if (i >= c.size) continue;
      const int32_t page = chain[(i + 10) / 4056];
      EXPECT_EQ(Image(page)[40 + (i + 10) % 4056], data[i]) << "byte " << i;
    }
    EXPECT_EQ(Read(c.size), data);
  }
}

TEST_F(TransactedFileTest, ShrinkReleasesSurplusPagesAndReadsOnlyTheNewSize) {
  Make(128);  // data size 88: 300 bytes need 4 pages
  Write(Pattern(300));
  const std::vector<int32_t> before = StoredChain(*pm_, 0);
  ASSERT_EQ(before.size(), 4u);

  const std::vector<uint8_t> small = Pattern(50, 9);
  Write(small);
  EXPECT_EQ(StoredChain(*pm_, 0), std::vector<int32_t>{0});
  for (size_t i = 1; i < before.size(); ++i) EXPECT_FALSE(pm_->IsAllocated(before[i]));
  EXPECT_EQ(file_->GetSize(kSession), 50);
  EXPECT_EQ(Read(50), small);
  ExpectEngineError([&] { Read(51); }, 30387,
                    "Cannot Read internal file. FileSize=50. ReadSize=51 - Native error: 30387");

  // Growing again appends fresh pages after the last one.
  const std::vector<uint8_t> big = Pattern(200, 4);
  Write(big);
  EXPECT_EQ(StoredChain(*pm_, 0).size(), 3u);
  EXPECT_EQ(Read(200), big);
}

TEST_F(TransactedFileTest, ChangesStayInTheSessionUntilApplied) {
  Make(128);
  const std::vector<uint8_t> committed = Pattern(250, 1);
  Write(committed);

  // Shrink and rewrite in one session; another session still sees the old file.
  const std::vector<uint8_t> pending = Pattern(20, 2);
  file_->WriteFile(kSession, pending.data(), 20, acaNone, 0);
  EXPECT_EQ(file_->GetSize(kSession + 1), 250);
  EXPECT_EQ(Read(250, kSession + 1), committed);
  EXPECT_EQ(Read(20, kSession), pending);

  // Rollback keeps every page of the old chain.
  pm_->CancelChanges(kSession);
  EXPECT_EQ(StoredChain(*pm_, 0).size(), 3u);
  for (int32_t pageNo : StoredChain(*pm_, 0)) EXPECT_TRUE(pm_->IsAllocated(pageNo));
  EXPECT_EQ(Read(250, kSession), committed);
}

TEST_F(TransactedFileTest, CompressedRoundTripPerAlgorithm) {
  const TQVTCompressionAlgorithm algorithms[] = {acaZLIB, acaBZIP, acaPPM};
  for (TQVTCompressionAlgorithm algorithm : algorithms) {
    SCOPED_TRACE(CompressionAlgorithmName(algorithm));
    Make(128);
    const std::vector<uint8_t> data = Pattern(5000, 17);
    Write(data, algorithm, 6);
    const std::vector<uint8_t>& first = Image(0);
    const int32_t stored = DecodeInt32(&first[41]);
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, 5000);
    EXPECT_EQ(DecodeInt32(&first[45]), 5000);
    EXPECT_EQ(first[49], algorithm);
    EXPECT_EQ(StoredChain(*pm_, 0).size(), static_cast<size_t>(InternalFilePageCount(stored, 88)));
    EXPECT_EQ(file_->GetSize(kSession), 5000);
    EXPECT_EQ(Read(5000), data);
    // A prefix of the contents.
    EXPECT_EQ(Read(100), std::vector<uint8_t>(data.begin(), data.begin() + 100));
    // An empty buffer is stored uncompressed.
    Write({}, algorithm, 6);
    EXPECT_EQ(Image(0)[49], 0);
    EXPECT_EQ(file_->GetSize(kSession), 0);
  }
}

TEST_F(TransactedFileTest, DamagedCompressedBytesAreReported) {
  Make(128);
  Write(Pattern(3000, 5), acaZLIB, 6);
  PatchPage(*pm_, 0, [](uint8_t* page) {
    for (int i = 0; i < 20; ++i) page[40 + 10 + i] ^= 0x5A;
  });
  try {
    Read(3000);
    ADD_FAILURE() << "damaged stream read";
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), 20189);
    EXPECT_EQ(e.Message().rfind("Table file decompression error. Possible table corruption (", 0),
              0u)
        << e.Message();
  }
}

// A header the engine does not write, or one that claims more than the
// database can hold, is refused before any size is used.
TEST_F(TransactedFileTest, DamagedHeadersAreRefused) {
  struct Case {
    const char* name;
    uint8_t length;
    int32_t size;
    int32_t decompressed;
    uint8_t algorithm;
  } cases[] = {
      {"header length", 9, 10, 10, 0},
      {"negative size", 10, -1, -1, 0},
      {"size beyond the database", 10, 4 * 88, 4 * 88, 0},
      {"size beyond the limit", 10, 0x7FFFFFFF, 0x7FFFFFFF, 0},
      {"sizes differ without compression", 10, 10, 20, 0},
      {"unknown algorithm", 10, 10, 10, 4},
      {"decompressed size beyond the limit", 10, 10, (1 << 30) + 1, 1},
      {"negative decompressed size", 10, 10, -5, 1},
      {"compressed without bytes", 10, 0, 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(128);
    Write(Pattern(200));  // 3 pages, the database has 3 pages
    PatchPage(*pm_, 0, [&](uint8_t* page) {
      page[40] = c.length;
      EncodeInt32(page + 41, c.size);
      EncodeInt32(page + 45, c.decompressed);
      page[49] = c.algorithm;
    });
    const std::string text =
        FormatMessage(kQVTMsgInvalidFileHeader, {0, c.length, c.size, c.decompressed, c.algorithm})
            .value() +
        " - Native error: 20320";
    ExpectEngineError([&] { file_->GetSize(kSession); }, 20320, text);
    ExpectEngineError([&] { Read(0); }, 20320, text);
  }
}

// Sizes above the process limit are refused before anything changes.
TEST_F(TransactedFileTest, SizesAboveTheLimitAreRefused) {
  testing::TQVTShortWaits restore;
  Settings().MaxInternalFileSize = 1000;
  Make(128);
  const std::vector<uint8_t> data = Pattern(1001);
  const std::string text = "Internal file too large. Size=1001. Limit=1000 - Native error: 20324";
  ExpectEngineError([&] { file_->WriteFile(kSession, data.data(), 1001, acaNone, 0); }, 20324,
                    text);
  ExpectEngineError([&] { file_->WriteFile(kSession, data.data(), 1001, acaZLIB, 6); }, 20324,
                    text);
  ExpectEngineError([&] { file_->SetFileSize(kSession, 1001, 1001, acaNone); }, 20324, text);
  ExpectEngineError([&] { file_->SetFileSize(kSession, 10, 1001, acaZLIB); }, 20324, text);
  EXPECT_EQ(StoredChain(*pm_, 0).size(), 1u);
  EXPECT_EQ(file_->GetSize(kSession), 0);
  // At the limit.
  const std::vector<uint8_t> most(data.begin(), data.begin() + 1000);
  Write(most);
  EXPECT_EQ(Read(1000), most);
}

TEST_F(TransactedFileTest, SizeLargerThanTheChainIsReported) {
  Make(128);
  Write(Pattern(100));  // 2 pages
  // Another file makes the database larger, so 300 bytes would fit in it.
  TQVTInternalDBTransactedAccessFile other(pm_.get(), ptTableMetaData);
  other.CreateFile(kSession);
  const std::vector<uint8_t> filler = Pattern(400);
  other.WriteFile(kSession, filler.data(), 400, acaNone, 0);
  pm_->ApplyChanges(kSession);
  PatchPage(*pm_, 0, [](uint8_t* page) {
    EncodeInt32(page + 41, 300);
    EncodeInt32(page + 45, 300);
  });
  ExpectEngineError(
      [&] { Read(300); }, 30388,
      "Cannot Read internal file. Unexpected end of page chain. FileSize=300. ReadSize=300 - "
      "Native error: 30388");
  // Growing needs the pages the stored Size covers: the missing third page is reported.
  ExpectEngineError(
      [&] { file_->SetFileSize(kSession, 400, 400, acaNone); }, 20300,
      "Error getting 2-th table file page. Probably database is corrupted and needs repair. - "
      "Native error: 20300");
  pm_->CancelChanges(kSession);
}

TEST_F(TransactedFileTest, DamagedLinksEndTheWalkWithAnError) {
  struct Case {
    const char* name;
    int32_t link;  // new NextPageNo of the chain's third page; -2 = the start page
    int32_t code;
    const char* what;
  } cases[] = {
      {"cycle back to the start", -2, 20321, "already in the chain"},
      {"beyond the database", 9999, 20321, "outside the database"},
      {"negative", -7, 20321, "outside the database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(128);
    Write(Pattern(400));  // 5 pages
    const std::vector<int32_t> chain = StoredChain(*pm_, 0);
    ASSERT_EQ(chain.size(), 5u);
    const int32_t link = c.link == -2 ? chain[0] : c.link;
    PatchPage(*pm_, chain[2], [&](uint8_t* page) { SetNextPageNo(page, link); });
    const std::string text =
        FormatMessage(kQVTMsgInvalidChainLink, {0, chain[2], link, c.what}).value() +
        " - Native error: 20321";
    ExpectEngineError([&] { Read(400); }, c.code, text);
    // Deleting walks the whole chain first and releases nothing.
    ExpectEngineError([&] { file_->DeleteFile(kSession); }, c.code, text);
    ASSERT_NE(pm_->FindSession(kSession), nullptr);
    EXPECT_EQ(pm_->FindSession(kSession)->RemovedPageNumbers.ItemCount, 0);
    EXPECT_TRUE(file_->IsOpen());
  }
}

TEST_F(TransactedFileTest, ChainIntoAPageOfAnotherTypeIsRefused) {
  Make(128);
  Write(Pattern(200));  // 3 pages
  TQVTInternalDBTransactedAccessFile other(pm_.get(), ptTableList);
  other.CreateFile(kSession);
  pm_->ApplyChanges(kSession);
  const int32_t foreign = other.StartPageNo();
  const std::vector<int32_t> chain = StoredChain(*pm_, 0);
  PatchPage(*pm_, chain[1], [&](uint8_t* page) { SetNextPageNo(page, foreign); });
  // The foreign page is cached (it was just written): the file checks the type itself.
  ExpectEngineError([&] { Read(200); }, 20153,
                    "Invalid page type. Possible data corruption. Expecting type 8, but found 6 "
                    "- Native error: 20153");
}

TEST_F(TransactedFileTest, DeleteReleasesEveryPageAtCommit) {
  Make(128);
  Write(Pattern(300));
  const std::vector<int32_t> chain = StoredChain(*pm_, 0);
  ASSERT_EQ(chain.size(), 4u);
  file_->DeleteFile(kSession);
  EXPECT_FALSE(file_->IsOpen());
  for (int32_t pageNo : chain) EXPECT_TRUE(pm_->IsAllocated(pageNo));
  pm_->ApplyChanges(kSession);
  for (int32_t pageNo : chain) EXPECT_FALSE(pm_->IsAllocated(pageNo));
  // Nothing to delete when closed and no start page is named.
  file_->DeleteFile(kSession);
}

TEST_F(TransactedFileTest, InitFileHeaderResetsADamagedStartPage) {
  Make(128);
  Write(Pattern(300));
  const int32_t state = GetPageState(Image(0).data());
  PatchPage(*pm_, 0, [](uint8_t* page) {
    std::memset(page, 0xEE, 128);  // header and data of no known form
  });
  ExpectEngineCode([&] { file_->GetSize(kSession); }, 20153);
  file_->InitFileHeader(kSession);
  EXPECT_FALSE(pm_->IgnoreCRCErrors());
  pm_->ApplyChanges(kSession);
  const std::vector<uint8_t>& page = Image(0);
  const TQVTDiskPageHeader header = TQVTDiskPageHeader::DecodeFrom(page.data());
  EXPECT_EQ(std::string(header.Signature, 4), "QVTP");
  EXPECT_EQ(header.PageType, ptTableMetaData);
  EXPECT_EQ(header.NextPageNo, -1);
  EXPECT_EQ(header.ObjectID, -1);
  EXPECT_NE(header.State, state);  // kept from the damaged image, then advanced by the write
  const uint8_t expected[10] = {10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&page[40], expected, 10), 0);
  EXPECT_EQ(file_->GetSize(kSession), 0);
  const std::vector<uint8_t> data = Pattern(120);
  Write(data);
  EXPECT_EQ(Read(120), data);
}

TEST_F(TransactedFileTest, ClosedAndMisusedFiles) {
  pm_ = std::make_unique<TQVTCountingPageManager>(128);
  TQVTInternalDBTransactedAccessFile file(pm_.get(), ptTableMetaData);
  uint8_t buffer[4] = {};
  const auto closed = [](const char* op) {
    return std::string("Cannot perform this operation (") + op +
           ") on closed internal file - Native error: 30389";
  };
  ExpectEngineError([&] { file.GetSize(kSession); }, 30389, closed("GetSize"));
  ExpectEngineError([&] { file.SetFileSize(kSession, 1, 1, acaNone); }, 30389, closed("SetSize"));
  ExpectEngineError([&] { file.ReadFile(kSession, buffer, 1, false); }, 30389, closed("ReadFile"));
  ExpectEngineError([&] { file.WriteFile(kSession, buffer, 1, acaNone, 0); }, 30389,
                    closed("WriteFile"));
  ExpectEngineError([&] { file.InitFileHeader(kSession); }, 20301,
                    "Invalid page number - Native error: 20301");

  file.CreateFile(kSession);
  ExpectEngineError([&] { file.CreateFile(kSession); }, 30383,
                    "Cannot create Internal file. File already exists. StartPageNo=0 - Native "
                    "error: 30383");
  ExpectEngineCode([&] { file.ReadFile(kSession, buffer, -1, false); }, 20323);
  ExpectEngineCode([&] { file.SetFileSize(kSession, -1, 0, acaNone); }, 20323);
  ExpectEngineCode([&] { file.WriteFile(kSession, buffer, 4, acaZLIB, 10); }, 20187);
  pm_->CancelChanges(kSession);

  // A start page outside the database.
  TQVTInternalDBTransactedAccessFile stray(pm_.get(), ptTableMetaData);
  stray.OpenFile(50);
  ExpectEngineError([&] { stray.GetSize(kSession); }, 20321,
                    "Invalid internal file start page 50. The database has 1 pages - Native "
                    "error: 20321");

  // Pages whose data area cannot hold the file header.
  TQVTCountingPageManager tiny(49);
  TQVTInternalDBTransactedAccessFile small(&tiny, ptTableMetaData);
  ExpectEngineError([&] { small.CreateFile(kSession); }, 20322,
                    "Page size 49 is too small for internal files. Page data size must be at "
                    "least 10 bytes - Native error: 20322");
}

}  // namespace
}  // namespace qvt
