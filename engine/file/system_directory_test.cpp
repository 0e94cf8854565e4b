/*
 * Runs the directory over a counting page manager with 128-byte pages: items are added, saved and
 * applied in the system session, then read back by a second directory object. Pages 0 and 1 are
 * seeded first where creation should succeed, because the directory has to get page 2; the last
 * test leaves them out to provoke the error.
 */
#include "engine/file/system_directory.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/file/internal_file_test_support.h"
#include "engine/pages/page_header.h"

namespace qvt {
namespace {

using testing::ExpectEngineError;
using testing::TQVTCountingPageManager;

TEST(SystemDirectory, StoredFormAndReload) {
  TQVTCountingPageManager pm(128);
  pm.SeedPage(0, ptPFS, 0);
  pm.SeedPage(1, ptEAM, 0);
  {
    TQVTSystemDirectory dir(&pm);
    dir.CreateDirectory();
    EXPECT_EQ(dir.Handle().StartPageNo(), 2);
    dir.CreateFile(dbftActiveSessionsList, 3);
    // Four different bytes make the byte order visible: this number must be stored as 04 03 02 01.
    dir.CreateFile(dbftTablesList, 0x01020304);
    dir.SaveDirectory();
    // The stored image is examined only after the session's changes are applied.
    pm.ApplyChanges(kSystemSessionID);
  }
  // Page 2: a page of type 4 whose data area holds the file header (length 10,
  // Size 10, DecompressedSize 10, no compression) and the two 5-byte items.
  const std::vector<uint8_t>& page = pm.Images.at(2);
  EXPECT_EQ(GetPageType(page.data()), ptFileSystemDirectory);
  // The 10-byte header and two 5-byte items fit in one page, so no next page is linked.
  EXPECT_EQ(GetNextPageNo(page.data()), -1);
  const std::vector<uint8_t> expected = {0x0A, 0x0A, 0,    0,    0,
                                         0x0A, 0,    0,    0,    0x00,   // header
                                         0x02, 0x03, 0,    0,    0,      // sessions
                                         0x01, 0x04, 0x03, 0x02, 0x01};  // tables
  // The data area starts at byte 40, and 10 + 2 * 5 = 20 bytes end at 60.
  EXPECT_EQ(std::vector<uint8_t>(page.begin() + 40, page.begin() + 60), expected);

  TQVTSystemDirectory loaded(&pm);
  loaded.LoadDirectory();
  ASSERT_EQ(loaded.FileList().size(), 2u);
  EXPECT_EQ(loaded.GetFileFirstPageNo(dbftActiveSessionsList), 3);
  EXPECT_EQ(loaded.GetFileFirstPageNo(dbftTablesList), 0x01020304);
  EXPECT_EQ(loaded.GetFileFirstPageNo(dbftUnknown), -1);
}

TEST(SystemDirectory, FirstItemOfATypeWinsAndUnknownTypesAreKept) {
  TQVTCountingPageManager pm(128);
  pm.SeedPage(0, ptPFS, 0);
  pm.SeedPage(1, ptEAM, 0);
  TQVTSystemDirectory dir(&pm);
  dir.CreateDirectory();
  // 9 is no named type, but the enum's underlying type is uint8_t, so the cast is valid and the
  // byte must survive the reload.
  dir.CreateFile(static_cast<TQVTDBFileType>(9), 40);
  dir.CreateFile(dbftTablesList, 7);
  dir.CreateFile(dbftTablesList, 8);
  dir.SaveDirectory();
  pm.ApplyChanges(kSystemSessionID);
  TQVTSystemDirectory loaded(&pm);
  loaded.LoadDirectory();
  ASSERT_EQ(loaded.FileList().size(), 3u);
  EXPECT_EQ(loaded.FileList()[0].FileID, 9);
  // Both 7 and 8 were stored for this type; the earlier item wins.
  EXPECT_EQ(loaded.GetFileFirstPageNo(dbftTablesList), 7);
  EXPECT_EQ(loaded.GetFileFirstPageNo(dbftActiveSessionsList), -1);
}

TEST(SystemDirectory, MustLandOnPageTwo) {
  TQVTCountingPageManager pm(128);  // page 0 is free: the directory would get it
  TQVTSystemDirectory dir(&pm);
  ExpectEngineError([&] { dir.CreateDirectory(); }, 30392,
                    "Error Creating SystemDirectory. SystemDirectoryPageNo=0. Real PageNo=2. - "
                    "Native error: 30392");
  // The handle is closed before the error is raised, so a failed creation leaves no open file.
  EXPECT_FALSE(dir.Handle().IsOpen());
  // Drops the page that the failed creation left in the system session.
  pm.CancelChanges(kSystemSessionID);
}

}  // namespace
}  // namespace qvt
