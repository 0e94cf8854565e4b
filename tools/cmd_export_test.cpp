/*
 * Runs the export command on small databases built in a temporary directory and compares exit
 * code, standard output and standard error with literal text. Tables are made and filled through
 * TTableFixture; RunTool then takes a whole command line, so option parsing, field choice, record
 * order, filtering and output format are exercised together. CSV is expected with a header line
 * and CR LF after each record, JSON as one object per line without a header. The comparisons are
 * byte for byte, so a change in how a value is written shows up here.
 */
#include "tools/cmd_export.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"
#include "tools/table_fixture_test_support.h"

namespace qvt::tools {
namespace {

using qvt::testing::TempDir;
using tool_test::RunTool;
using tool_test::TOutcome;
using tool_test::TTableFixture;

// The column order fixes the position of each value in both rows of SetUp and in the expected CSV
// header, so a column added here needs an entry in all of them.
constexpr char kAllTypes[] =
    "ID INTEGER NOT NULL, NAME VARCHAR(20), PRICE DOUBLE, QTY SMALLINT, BORN DATE, AT TIME, "
    "STAMP DATETIME, OK BOOLEAN, CASH CURRENCY, TINY SHORTINT, BIG LARGEINT, W WORD, B BYTE, "
    "U CARDINAL, F SINGLE, E EXTENDED, C CHAR(5), WS WIDESTRING(10), WC WIDECHAR(4), G GUID, "
    "BY BYTES(3), VB VARBYTES(6), TS TIMESTAMP, AI AUTOINC";

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDb.CreateTable("all", kAllTypes);
    // The first row sits on the edges of several ranges: -128, the lowest 64-bit integer, 65535,
    // 255 and 4294967295. Its AI is left null so that the engine numbers the row. The second row
    // is null but for ID, an empty NAME and OK.
    FDb.Insert("all", {{"1",
                        "plain",
                        "1.5",
                        "-7",
                        "2024-01-05",
                        "13:45:09",
                        "2024-01-05 13:45:09",
                        "True",
                        "12.3456",
                        "-128",
                        "-9223372036854775808",
                        "65535",
                        "255",
                        "4294967295",
                        "0.1",
                        "1E20",
                        "abc",
                        "w\xC3\xA9",
                        "\xE2\x82\xAC",
                        "{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
                        "00FF1A",
                        "0102",
                        "1899-12-30 00:00:00",
                        std::nullopt},
                       {"2",          "",           std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, "False",      std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
  }
  // FDir has to stay above FDb: its path feeds FDb's initialiser, and members are destroyed in
  // reverse order, so the database goes before its directory.
  TempDir FDir;
  TTableFixture FDb{FDir.File("db.qvt")};
};

// Every type in the engine locale's text; a null as an empty field.
TEST_F(ExportTest, EveryTypeAsCsvAndAsJson) {
  TOutcome r = RunTool({"export", FDb.Path(), "all"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Two values come back different from what was inserted: VB takes 0102 and returns 010200000000,
  // filled with zeros to its declared six bytes, and the null AI becomes 1 and 2. The empty NAME
  // of the second row looks the same as a null.
  EXPECT_EQ(r.out,
            "ID,NAME,PRICE,QTY,BORN,AT,STAMP,OK,CASH,TINY,BIG,W,B,U,F,E,C,WS,WC,G,BY,VB,TS,AI\r\n"
            "1,plain,1.5,-7,2024-01-05,13:45:09,2024-01-05 13:45:09,True,12.3456,-128,"
            "-9223372036854775808,65535,255,4294967295,0.1,1E20,abc,w\xC3\xA9,\xE2\x82\xAC,"
            "{6F9619FF-8B86-D011-B42D-00C04FC964FF},00FF1A,010200000000,1899-12-30 00:00:00,1\r\n"
            "2,,,,,,,False,,,,,,,,,,,,,,,,2\r\n");
  // The blank before OK in the list is accepted, and the keys follow the order of --fields rather
  // than the table's. The empty NAME of the second row is null in JSON too.
  r = RunTool({"export", FDb.Path(), "all", "--json", "--fields", "ID, OK,F,E,CASH,U,BY,NAME"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"ID\":1,\"OK\":true,\"F\":0.1,\"E\":1e+20,\"CASH\":12.3456,\"U\":4294967295,"
            "\"BY\":\"00FF1A\",\"NAME\":\"plain\"}\n"
            "{\"ID\":2,\"OK\":false,\"F\":null,\"E\":null,\"CASH\":null,\"U\":null,\"BY\":null,"
            "\"NAME\":null}\n");
}

TEST(Export, FieldsIndexAndFilter) {
  TempDir dir;
  TTableFixture db(dir.File("db.qvt"));
  db.CreateTable("orders", "ID INTEGER, ITEM VARCHAR(12), QTY INTEGER",
                 {{"ByItem", "ITEM"}, {"ByQty", "QTY"}});
  // The ITEM values cover what CSV has to quote (a comma, quotes, a line break) and a null. QTY
  // runs in another order than ID, so index order can't be mistaken for insertion order.
  db.Insert("orders", {{"1", "pear", "3"},
                       {"2", "apple, red", "1"},
                       {"3", "say \"hi\"", "5"},
                       {"4", "two\nlines", "2"},
                       {"5", std::nullopt, "4"}});
  // ByQty sorts the quantities 1, 2, 3, 4, 5 and so gives the IDs 2, 4, 1, 5, 3; ByItem puts the
  // null ITEM of record 5 first. For QTY > 2 AND ID < 5, records 1, 3 and 5 pass the first half
  // and 5 fails the second. A filter that matches nothing still leaves the CSV header.
  struct Case {
    CommandArgs options;
    std::string out;
  } cases[] = {
      {{},
       "ID,ITEM,QTY\r\n1,pear,3\r\n2,\"apple, red\",1\r\n3,\"say \"\"hi\"\"\",5\r\n"
       "4,\"two\nlines\",2\r\n5,,4\r\n"},
      {{"--index", "ByQty", "--fields", "QTY,ID"}, "QTY,ID\r\n1,2\r\n2,4\r\n3,1\r\n4,5\r\n5,3\r\n"},
      {{"--index", "ByItem", "--fields", "ID", "--csv"}, "ID\r\n5\r\n2\r\n1\r\n3\r\n4\r\n"},
      {{"--filter", "QTY > 2 AND ID < 5", "--fields", "ID"}, "ID\r\n1\r\n3\r\n"},
      {{"--filter", "ITEM LIKE 'p%' OR ITEM IS NULL", "--json", "--fields", "ID,ITEM"},
       "{\"ID\":1,\"ITEM\":\"pear\"}\n{\"ID\":5,\"ITEM\":null}\n"},
      {{"--filter", "QTY > 100"}, "ID,ITEM,QTY\r\n"},
  };
  for (const Case& c : cases) {
    CommandArgs args = {"export", db.Path(), "orders"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const TOutcome r = RunTool(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(Export, Failures) {
  TempDir dir;
  TTableFixture db(dir.File("db.qvt"));
  db.CreateTable("orders", "ID INTEGER, ITEM VARCHAR(12)");
  const std::string& path = db.Path();
  const std::string usage =
      "usage: qvt export FILE TABLE [--csv] [--json] [--fields a,b] [--index NAME] "
      "[--filter EXPR] [--password TEXT|-]\n";
  // Code 2 stands for a wrong command line, code 1 for a command that was understood but could not
  // be carried out.
  struct Case {
    CommandArgs args;
    int code;
    std::string err;  // the start of standard error
  } cases[] = {
      {{"export", path}, 2, "qvt export: no table named\n" + usage},
      {{"export", path, "orders", "--csv", "--json"}, 2, "qvt export: --csv excludes --json\n"},
      {{"export", path, "orders", "--index"}, 2, "qvt export: --index needs a value\n"},
      {{"export", path, "nothing"}, 1, "qvt export: " + path + ": no table 'nothing'\n"},
      {{"export", path, "orders", "--fields", "ID,PRICE"},
       1,
       "qvt export: " + path + ": table 'orders' has no field 'PRICE'\n"},
      {{"export", path, "orders", "--index", "ByNothing"},
       1,
       "qvt export: " + path + ": table 'orders' has no index 'ByNothing'\n"},
      {{"export", path, "orders", "--filter", "ID >"}, 1, "qvt export: " + path + ": "},
      {{"export", dir.File("none.qvt"), "orders"}, 1, "qvt export: " + dir.File("none.qvt") + ": "},
      {{"export", dir.Path(), "orders"},
       1,
       "qvt export: " + dir.Path() + ": not a regular file (a directory)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const TOutcome r = RunTool(c.args);
    EXPECT_EQ(r.code, c.code);
    // Only the start is compared, so cases whose message goes on with the engine's own text can
    // stop at the path and a colon.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    // A failure found before the first record must leave standard output empty, without even a CSV
    // header.
    EXPECT_EQ(r.out, "");
  }
}

// JSON holds UTF-8 only: text that is not stops the export at its record,
// after the records before it; CSV passes the bytes as they are.
TEST(Export, TextThatIsNotUtf8) {
  TempDir dir;
  TTableFixture db(dir.File("db.qvt"));
  db.CreateTable("t", "ID INTEGER, T VARCHAR(8)");
  // The byte FF occurs nowhere in valid UTF-8, so record 2 can't be written as JSON text.
  db.Insert("t", {{"1", "ok"}, {"2", "bad\xFF"}});
  TOutcome r = RunTool({"export", db.Path(), "t", "--json"});
  EXPECT_EQ(r.code, 1);
  // Record 1 is already out when the export fails, so a caller has to look at the exit code and
  // not at whether there is output.
  EXPECT_EQ(r.out, "{\"ID\":1,\"T\":\"ok\"}\n");
  EXPECT_EQ(r.err, "qvt export: " + db.Path() + ": record 2 holds text that is not UTF-8\n");
  r = RunTool({"export", db.Path(), "t"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "ID,T\r\n1,ok\r\n2,bad\xFF\r\n");
}

}  // namespace
}  // namespace qvt::tools
