/*
 * Runs the whole info command on databases made in a temporary directory and compares the text of
 * its internal files section. The first test takes one file through three states, each built on
 * the last: newly created, with one table added through the page manager, and with a damaged size
 * field. The second test reads an encrypted database without a password, with the right one and
 * with a wrong one.
 */
#include "tools/info_internal_files.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/file/direct_internal_file.h"
#include "engine/file/disk_page_manager.h"
#include "engine/file/system_files.h"
#include "engine/file/transacted_internal_file.h"
#include "testing/table_storage_builder.h"
#include "testing/temp_dir.h"
#include "tools/qvt_cli.h"

namespace qvt::tools {
namespace {

using qvt::testing::TempDir;

// The internal files section of qvt info, after the header and map sections.
std::string Section(const std::string& Out) {
  // Keeps everything from the heading to the end of the output, so an exact comparison also shows
  // that nothing follows the section. A missing heading gives an empty string, which fails the
  // checks that look for text in it.
  const size_t at = Out.find("internal files\n");
  return at == std::string::npos ? std::string() : Out.substr(at);
}

TEST(QvtInfoInternalFiles, ListsTheSystemFilesAndEachTablesFiles) {
  TempDir dir;
  const std::string path = dir.File("db.qvt");
  CreateDatabaseFile(path, TQVTPassword{});
  std::ostringstream out, err;
  ASSERT_EQ(RunQvt({"info", path}, out, err), 0) << err.str();
  // Type names longer than the label column keep a space before the count.
  EXPECT_NE(out.str().find("  FileSystemDirectory Page 1\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("  ActiveSessionList Page 1\n"), std::string::npos) << out.str();
  // The new database uses pages 2 to 4 for these files, which is why the table files created below
  // are expected from page 5 on.
  EXPECT_EQ(Section(out.str()),
            "internal files\n"
            "  system directory: start page 2, 1 page, 10 bytes\n"
            "  active sessions list: start page 3, 1 page, 500 bytes, direct access\n"
            "  table list: start page 4, 1 page, 0 bytes\n"
            "  tables: 0\n");

  // A table whose metadata file is compressed.
  {
    // The block ends the page manager's life before the command opens the same path again.
    TQVTDiskPageManager pm;
    bool readOnly = false, repair = false, multiUser = false;
    pm.OpenDatabase(path, TQVTPassword{}, readOnly, repair, false, multiUser);
    TQVTSystemFiles files = OpenSystemFiles(&pm);
    TQVTInternalDBTransactedAccessFile meta(&pm, ptTableMetaData), most(&pm, ptTableMostUpdated);
    // The order of the CreateFile calls decides the page numbers expected below: metadata on 5,
    // most-updated on 6, locks from 7.
    meta.CreateFile(kSystemSessionID);
    most.CreateFile(kSystemSessionID);
    TQVTInternalDBDirectAccessFile locks(&pm, ptTableLocks);
    // 500 * 12 gives the 6000 bytes in the expected listing, where they take 2 pages.
    locks.CreateFile(500 * 12);
    qvt::testing::WriteEmptyTableFiles(pm, meta, most);
    // The table list records start pages, so the three files have to be created before this call.
    files.TableListFile->AddTable(1, "customer", meta.StartPageNo(), most.StartPageNo(),
                                  locks.StartPageNo());
    files.TableListFile->Save();
    // Applied for the same session the files were created under.
    pm.ApplyChanges(kSystemSessionID);
  }
  std::ostringstream out2, err2;
  ASSERT_EQ(RunQvt({"info", path}, out2, err2), 0) << err2.str();
  const std::string section = Section(out2.str());
  // The text stops before the byte count, and the next check starts after it, so the compressed
  // size is left open and only the decompressed size is fixed.
  EXPECT_NE(section.find("  metadata file of table 'customer': start page 5, 1 page, "),
            std::string::npos)
      << section;
  EXPECT_NE(section.find(" bytes (ZLIB, 20 bytes decompressed)\n"), std::string::npos) << section;
  EXPECT_NE(
      section.find("  most-updated file of table 'customer': start page 6, 1 page, 12 bytes\n"),
      std::string::npos)
      << section;
  EXPECT_NE(section.find("  locks file of table 'customer': start page 7, 2 pages, 6000 bytes, "
                         "direct access\n  tables: 1\n"),
            std::string::npos)
      << section;
  EXPECT_EQ(section.find("run qvt check"), std::string::npos) << section;

  // Damage is pointed out, for qvt check to explain.
  {
    TQVTDiskPageManager pm;
    bool readOnly = false, repair = false, multiUser = false;
    pm.OpenDatabase(path, TQVTPassword{}, readOnly, repair, false, multiUser);
    const uint8_t bad[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    pm.WritePageRegion(bad, 3, 41, 4);  // the active sessions list claims 2^31 - 1 bytes
  }
  std::ostringstream out3, err3;
  // The exit code stays 0 although the file is damaged: info reports problems but does not fail
  // because of them.
  ASSERT_EQ(RunQvt({"info", path}, out3, err3), 0) << err3.str();
  EXPECT_NE(Section(out3.str()).find("  1 problem found: run qvt check\n"), std::string::npos)
      << out3.str();
}

TEST(QvtInfoInternalFiles, EncryptedFilesNeedThePassword) {
  TempDir dir;
  const std::string path = dir.File("secret.qvt");
  TQVTPassword password;
  password.Password = "open sesame";
  CreateDatabaseFile(path, password);
  std::ostringstream out, err;
  ASSERT_EQ(RunQvt({"info", path}, out, err), 0) << err.str();
  // The exact match shows that no file details are listed without the password, while the command
  // still succeeds.
  EXPECT_EQ(Section(out.str()),
            "internal files\n  (the file is encrypted: give --password to list them)\n");

  std::ostringstream out2, err2;
  ASSERT_EQ(RunQvt({"info", path, "--password", "open sesame"}, out2, err2), 0) << err2.str();
  EXPECT_NE(Section(out2.str()).find("  table list: start page 4, 1 page, 0 bytes\n"),
            std::string::npos)
      << out2.str();

  std::ostringstream out3, err3;
  // Unlike the missing password, a wrong one makes opening the database fail, so the command
  // returns 1 and explains itself on the error stream.
  EXPECT_EQ(RunQvt({"info", path, "--password", "wrong"}, out3, err3), 1);
  EXPECT_NE(err3.str().find("incorrect password"), std::string::npos) << err3.str();
}

}  // namespace
}  // namespace qvt::tools
