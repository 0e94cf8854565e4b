/*
 * Exercises the table list end to end: items are added, renamed and removed in memory, saved into
 * an internal file, applied by the page manager and then read back as raw bytes or through a
 * second list object. The fixture creates one list file and opens it for each test, and changes
 * reach the stored pages through Save followed by ApplyChanges. The tests pin down the 272-byte
 * item layout, name comparison and cutting, and the error code and text of each refused operation.
 */
#include "engine/file/table_list_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/coding.h"
#include "engine/file/internal_file_test_support.h"
#include "engine/file/system_directory.h"

namespace qvt {
namespace {

using testing::ExpectEngineError;
using testing::TQVTCountingPageManager;

class TableListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CreateFile returns the start page number but leaves the list closed, so the fixture has to
    // open the file itself before it can load it.
    start_ = list_.CreateFile();
    pm_.ApplyChanges(kSystemSessionID);
    EXPECT_FALSE(list_.IsOpen());
    list_.OpenFile(start_);
    list_.Load();
  }
  void SaveAndApply() {
    list_.Save();
    pm_.ApplyChanges(kSystemSessionID);
  }
  // The stored contents after the 10-byte file header.
  std::vector<uint8_t> Stored(size_t Bytes) {
    // Reading goes through the file handle and not the list's items, so a test sees what was saved
    // and not what is in memory.
    std::vector<uint8_t> out(Bytes);
    list_.Handle().ReadFile(kSystemSessionID, out.data(), static_cast<int32_t>(Bytes), false);
    return out;
  }

  TQVTCountingPageManager pm_{512};
  TQVTTableListFile list_{&pm_};
  int32_t start_ = -1;
};

TEST_F(TableListTest, ItemStoredForm) {
  list_.AddTable(0x11223344, "customer", 5, 6, -1);
  SaveAndApply();
  // One item takes 1 length byte, 255 name bytes and four 4-byte integers: 1 + 255 + 16 = 272.
  EXPECT_EQ(list_.Handle().GetSize(kSystemSessionID), 272);
  // The zero fill makes the comparison also require that the name bytes after "customer", offsets
  // 9 to 255, are stored as zeros.
  std::vector<uint8_t> expected(272, 0);
  expected[0] = 8;
  const char name[] = "customer";
  std::copy(name, name + 8, expected.begin() + 1);
  // The integers are little-endian, so 0x11223344 starts with 0x44, and -1 becomes four 0xFF
  // bytes.
  const uint8_t tail[16] = {0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0, 6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  std::copy(tail, tail + 16, expected.begin() + 256);
  EXPECT_EQ(Stored(272), expected);
}

TEST_F(TableListTest, RemoveClosesTheGapAndKeepsTheOrder) {
  list_.AddTable(1, "first", 10, 11, 12);
  list_.AddTable(2, "second", 20, 21, 22);
  list_.AddTable(3, "third", 30, 31, 32);
  SaveAndApply();
  // Three items of 272 bytes make 816; removing one must shrink the file to 544 and not leave an
  // empty slot.
  EXPECT_EQ(list_.Handle().GetSize(kSystemSessionID), 816);
  list_.RemoveTable("FIRST");
  SaveAndApply();
  EXPECT_EQ(list_.Handle().GetSize(kSystemSessionID), 544);

  // A second object on the same start page has no items in memory, so its answers come from the
  // stored file. Load is not called here, and the list must still answer.
  TQVTTableListFile reopened(&pm_);
  reopened.OpenFile(start_);
  // The "stale" entry shows that GetTablesList replaces the caller's vector and does not append to
  // it.
  std::vector<std::string> names = {"stale"};
  reopened.GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"second", "third"}));
  int32_t id, meta, most, locks;
  reopened.OpenTable("Third", id, meta, most, locks);
  EXPECT_EQ(std::vector<int32_t>({id, meta, most, locks}), std::vector<int32_t>({3, 30, 31, 32}));
  // The first pages of a surviving item land at the start of the second slot.
  const std::vector<uint8_t> bytes = Stored(544);
  // Slot 1 begins at 272: its length byte is 5 for "third", and its table ID sits 256 bytes
  // further on.
  EXPECT_EQ(bytes[272], 5);
  EXPECT_EQ(DecodeInt32(&bytes[272 + 256]), 3);
}

TEST_F(TableListTest, NamesCompareWithoutCase) {
  list_.AddTable(1, "customer", 1, 2, 3);
  list_.AddTable(2, "Ärger", 1, 2, 3);
  // The cases cover letters outside ASCII as well, and "custome" and "customers" show that a
  // prefix or an extension of a name is no match.
  struct Case {
    const char* name;
    bool exists;
  } cases[] = {{"CUSTOMER", true}, {"Customer", true}, {"customers", false}, {"ÄRGER", true},
               {"ärger", true},    {"", false},        {"custome", false}};
  for (const Case& c : cases) EXPECT_EQ(list_.TableExists(c.name), c.exists) << c.name;
}

TEST_F(TableListTest, LongNamesAreCutTo255BytesAtACharacterBoundary) {
  const std::string ascii(300, 'x');
  list_.AddTable(1, ascii, 1, 2, 3);
  // 254 ASCII bytes followed by a two-byte character: the character does not fit.
  const std::string wide = std::string(254, 'y') + "\xC3\xA9" + "tail";
  list_.AddTable(2, wide, 1, 2, 3);
  SaveAndApply();
  std::vector<std::string> names;
  list_.GetTablesList(names);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], std::string(255, 'x'));
  EXPECT_EQ(names[1], std::string(254, 'y'));
  // The whole long name finds the cut one.
  EXPECT_TRUE(list_.TableExists(ascii));
  // The 280 letters are cut to 255 before the comparison, so they collide with the stored x's; the
  // message quotes the cut name in the caller's own case.
  ExpectEngineError([&] { list_.AddTable(3, std::string(280, 'X'), 1, 2, 3); }, 30395,
                    "Cannot create table. Table '" + std::string(255, 'X') +
                        "' already exists - Native error: 30395");
}

TEST_F(TableListTest, RenameAndErrors) {
  list_.AddTable(1, "alpha", 1, 2, 3);
  list_.AddTable(2, "beta", 4, 5, 6);
  list_.RenameTable("ALPHA", "Alpha");  // same table, new spelling
  list_.RenameTable("alpha", "gamma");
  EXPECT_FALSE(list_.TableExists("alpha"));
  EXPECT_TRUE(list_.TableExists("GAMMA"));

  ExpectEngineError([&] { list_.AddTable(9, "BETA", 1, 2, 3); }, 30395,
                    "Cannot create table. Table 'BETA' already exists - Native error: 30395");
  int32_t id, meta, most, locks;
  // A missing table has a separate code for each operation: 30396 for open, 30405 for remove and
  // 30397 for rename.
  ExpectEngineError([&] { list_.OpenTable("delta", id, meta, most, locks); }, 30396,
                    "Table 'delta' not exists. - Native error: 30396");
  ExpectEngineError([&] { list_.RemoveTable("delta"); }, 30405,
                    "Table 'delta' not exists. - Native error: 30405");
  ExpectEngineError([&] { list_.RenameTable("delta", "epsilon"); }, 30397,
                    "Table 'delta' not exists. - Native error: 30397");
  ExpectEngineError([&] { list_.RenameTable("gamma", "Beta"); }, 20325,
                    "Cannot rename table. Table 'Beta' already exists - Native error: 20325");
  ExpectEngineError([&] { list_.OpenFile(start_); }, 30393,
                    "Table list file already opened. - Native error: 30393");
  // Closing empties the list in memory and lifts the "already opened" refusal, so the same start
  // page can be opened again.
  list_.CloseFile();
  EXPECT_TRUE(list_.TableList().empty());
  list_.OpenFile(start_);
}

TEST_F(TableListTest, DecodesEveryLengthByte) {
  uint8_t item[272];
  for (int length : {0, 1, 254, 255}) {
    // The 0xAB fill makes a name that is one byte too long or short visible; at length 255 the
    // name ends right before the ID at offset 256.
    std::fill(item, item + 272, 0xAB);
    item[0] = static_cast<uint8_t>(length);
    const TQVTTableListItem decoded = TQVTTableListItem::DecodeFrom(item);
    EXPECT_EQ(decoded.TableName, std::string(length, '\xAB'));
    EXPECT_EQ(decoded.TableID, static_cast<int32_t>(0xABABABAB));
  }
}

}  // namespace
}  // namespace qvt
