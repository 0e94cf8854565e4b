/*
 * Runs the import command on generated and handwritten CSV files and reads the tables back with
 * the export, tables and check commands, so import and export vouch for each other. The largest
 * test sends 100,000 records of every stored type in and expects the same bytes out, then breaks
 * an import halfway with and without batches. The others cover each kind of fault, tables made by
 * the import, encrypted files, BLOB fields and filters. A failing import is checked for two
 * things: its message, and a table that holds just what it should.
 */
#include "tools/cmd_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/runtime/engine_runtime.h"
#include "platform/os/settings.h"
#include "testing/temp_dir.h"
#include "tools/table_fixture_test_support.h"

namespace qvt::tools {
namespace {

using qvt::testing::TempDir;
using tool_test::RunTool;
using tool_test::TOutcome;
using tool_test::TTableFixture;

// The stream is a temporary that closes at the end of the statement, so the text is complete on
// disk before a command reads it. Truncating lets the cases of one test reuse a path.
void WriteFile(const std::string& Path, const std::string& Text) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text;
}

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every type the disk engine stores, with text that needs quotes.
constexpr char kAllTypes[] =
    "ID INTEGER NOT NULL, NAME VARCHAR(30), PRICE DOUBLE, QTY SMALLINT, TINY SHORTINT, "
    "BIG LARGEINT, W WORD, B BYTE, U CARDINAL, F SINGLE, E EXTENDED, CASH CURRENCY, "
    "BORN DATE, AT TIME, STAMP DATETIME, TS TIMESTAMP, OK BOOLEAN, C CHAR(8), "
    "WS WIDESTRING(12), WC WIDECHAR(3), G GUID, BY BYTES(4), VB VARBYTES(5), AI AUTOINC, "
    "M MEMO, WM WIDEMEMO, BL BLOB";

// Pads to at least two digits, 5 to "05"; the callers here pass 0 to 99.
std::string Two(int Value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", Value);
  return text;
}

// Counts days from 2000-01-01, which is day 0; day 59 is 2000-02-29, and negative numbers give
// earlier dates. The calendar types handle month lengths and leap years.
std::string DateText(int Days) {
  using namespace std::chrono;
  const year_month_day d{sys_days{year{2000} / January / 1} + days{Days}};
  return std::to_string(static_cast<int>(d.year())) + "-" +
         Two(static_cast<int>(static_cast<unsigned>(d.month()))) + "-" +
         Two(static_cast<int>(static_cast<unsigned>(d.day())));
}

// Takes seconds since midnight: 49509 gives 13 hours, 45 minutes and 9 seconds, "13:45:09". The
// callers reduce their number by % 86400, as 86400 itself would read "24:00:00".
std::string TimeText(int Seconds) {
  return Two(Seconds / 3600) + ":" + Two(Seconds / 60 % 60) + ":" + Two(Seconds % 60);
}

// Fills the digits from the right, four bits at a time, and drops what doesn't fit: Hex(255, 4) is
// "00FF" and Hex(300, 2) is "2C". The callers use this to fit any product into a fixed width.
std::string Hex(uint64_t Value, int Digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(static_cast<size_t>(Digits), '0');
  for (int i = Digits - 1; i >= 0; --i, Value >>= 4)
    text[static_cast<size_t>(i)] = kDigits[Value & 15];
  return text;
}

// The CSV of Count records of kAllTypes in the forms the tool writes (a
// header, CR LF, quotes only where needed, nulls as empty fields), the
// record of number k on physical line Lines[k].
std::string AllTypesCsv(int Count) {
  // The column order must match kAllTypes, since the round trip compares this text with an export
  // in table order.
  std::string csv =
      "ID,NAME,PRICE,QTY,TINY,BIG,W,B,U,F,E,CASH,BORN,AT,STAMP,TS,OK,C,WS,WC,G,BY,VB,AI,M,WM,"
      "BL\r\n";
  // These are finished CSV fields, quotes and doubled quotes included, and go into the text as
  // they stand. The blanks around " blanks " need no quotes but must survive the trip.
  static const char* const kNames[] = {"plain",
                                       "\"a, b\"",
                                       "\"say \"\"hi\"\"\"",
                                       "\"two\r\nlines\"",
                                       "\"lf\nonly\"",
                                       "caf\xC3\xA9 \xE2\x82\xAC",
                                       " blanks ",
                                       "\"\"\"\""};
  static const char* const kWide[] = {"w\xC3\xA9", "\xE2\x82\xAC\xE2\x82\xAC", "plain", "\"x,y\""};
  for (int i = 0; i < Count; ++i) {
    // Records 3, 10, 17 and so on have nulls in the columns that test this flag; the others, such
    // as ID, QTY and OK, are filled in every record.
    const bool nulls = i % 7 == 3;
    auto add = [&csv](const std::string& Field) { csv += Field + ","; };
    // For 100,000 records the IDs run from -50000 to 49999, clear of the IDs from 200000 up that
    // the failing import adds later.
    add(std::to_string(i - Count / 2));
    add(nulls ? "" : kNames[i % 8]);
    // Gives a quarter of i: 5 becomes "1.25", 6 "1.5" and 8 "2". Quarters are exact in binary, so
    // the text can come back unchanged.
    add(nulls ? ""
              : std::to_string(i / 4) + (i % 4 == 0   ? ""
                                         : i % 4 == 2 ? ".5"
                                         : i % 4 == 1 ? ".25"
                                                      : ".75"));
    // From -15000 to 14999, inside the range of a SMALLINT; the next line covers all of -128 to
    // 127.
    add(std::to_string(i % 30000 - 15000));
    add(std::to_string(i % 256 - 128));
    // Reaches about 1.0E16, above 2^53, so odd values near the end would change if they passed
    // through a double.
    add(std::to_string((static_cast<int64_t>(i) - 7) * 1000003LL * 100003LL));
    add(std::to_string(i % 65536));
    add(std::to_string(i % 256));
    // The product is formed in 64 bits and then reduced, which scatters the values over the whole
    // unsigned 32-bit range.
    add(std::to_string((static_cast<uint64_t>(i) * 2654435761ULL) % 4294967296ULL));
    // At most three digits before the point and .125 after it: exact in binary and short enough
    // for a SINGLE, as in "-499.125" for record 1.
    add(std::to_string(i % 1000 - 500) + (i % 2 ? ".125" : ""));
    add(nulls ? "" : "-" + std::to_string(i) + ".5");
    // Writes the cents without trailing zeros, the form the export is expected to use: record 5
    // gives "5.05", record 50 "50.5" and record 100 "100".
    const int cents = i % 100;
    add(std::to_string(i % 100000) + (cents == 0        ? ""
                                      : cents % 10 == 0 ? "." + std::to_string(cents / 10)
                                                        : "." + Two(cents)));
    add(nulls ? "" : DateText(i % 20000 - 5000));
    add(TimeText(i % 86400));
    add(DateText(i % 9000) + " " + TimeText((i * 37) % 86400));
    // Midnight has to be written out as 00:00:00 in a TIMESTAMP; a date alone would not come back
    // as the same bytes.
    add(nulls ? "" : DateText(i % 3000) + " 00:00:00");
    add(i % 2 ? "True" : "False");
    add(nulls ? "" : "c" + std::to_string(i % 1000));
    add(kWide[i % 4]);
    add(nulls ? "" : "\xC3\xA9");
    add("{" + Hex(i, 8) + "-" + Hex(i % 65536, 4) + "-4ABC-8DEF-" + Hex(i * 7919ULL, 12) + "}");
    add(Hex(i * 97ULL, 8));
    // Ten digits fill the five bytes of VB completely. A shorter value would come back padded with
    // zeros and break the comparison.
    add(nulls ? "" : Hex(i * 131ULL, 10));
    add(std::to_string(i + 1));
    // Every third record gets a memo with its own number, a comma and a line break; the others
    // share the names, shifted by three so that a record's NAME and M differ.
    add(nulls ? "" : i % 3 ? kNames[(i + 3) % 8] : "\"memo " + std::to_string(i) + ",\r\nline 2\"");
    add(nulls ? "" : kWide[(i + 1) % 4]);
    // The last column ends the record itself, without the comma that add appends. The length runs
    // from 1 to 6 bytes and is never 0, because an empty BLOB would be a null.
    csv += (nulls ? "" : Hex(i * 2654435761ULL, 2 + 2 * (i % 6))) + "\r\n";
  }
  return csv;
}

// 100,000 records of every type go in and come back out as the same bytes;
// then an import that fails on line 50,001 leaves the table as it was, in
// one transaction and with batches.
TEST(Import, RoundTripAndAFailedImportLeavesTheTable) {
  // What a commit leaves after a power loss is not this test's concern.
  struct TNoSync {
    // Initialised before the constructor body runs, so it holds the earlier setting. The
    // destructor puts that back even when an ASSERT leaves the test early.
    bool Saved = Settings().SyncOnCommit;
    TNoSync() { Settings().SyncOnCommit = false; }
    ~TNoSync() { Settings().SyncOnCommit = Saved; }
  } noSync;
  TempDir dir;
  TTableFixture db(dir.File("db.qvt"));
  const std::string csv = AllTypesCsv(100000);
  WriteFile(dir.File("all.csv"), csv);
  TOutcome r =
      RunTool({"import", db.Path(), "all", "--csv", dir.File("all.csv"), "--fields", kAllTypes});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "imported 100000 records into all\n");
  r = RunTool({"export", db.Path(), "all"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.out.size(), csv.size());
  // Compared inside EXPECT_TRUE, so a mismatch doesn't print both texts in full.
  EXPECT_TRUE(r.out == csv);
  const std::string before = r.out;

  // 50,000 good records (header on line 1, no line breaks inside fields),
  // then a number that is not one on line 50,001.
  std::string more = "ID,QTY,NAME\r\n";
  for (int i = 0; i < 49999; ++i)
    more += std::to_string(200000 + i) + "," + std::to_string(i % 100) + ",n" + std::to_string(i) +
            "\r\n";
  // The good record after the bad one must not go in either, as the import stops at the first
  // failure.
  WriteFile(dir.File("more.csv"), more + "300000,12x,bad\r\n400000,1,after\r\n");
  r = RunTool({"import", db.Path(), "all", "--csv", dir.File("more.csv")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qvt import: " + dir.File("more.csv") +
                       ": line 50001: field QTY: Cannot cast from 'STRING' to 'SMALLINT' - "
                       "Native error: 30051\n"
                       "qvt import: nothing imported; table all is as it was\n");
  EXPECT_TRUE(RunTool({"export", db.Path(), "all"}).out == before);

  // Commits fall after 20,000 and 40,000 records, so the 9,999 good ones that follow are rolled
  // back with the bad one.
  r = RunTool({"import", db.Path(), "all", "--csv", dir.File("more.csv"), "--batch", "20000"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("line 50001: field QTY"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("qvt import: 40000 records committed into all before the failure\n"),
            std::string::npos)
      << r.err;
  // Exports only ID, because names and memos hold line breaks of their own and would spoil the
  // count of lines.
  const std::string after = RunTool({"export", db.Path(), "all", "--fields", "ID"}).out;
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1 + 100000 + 40000);
  // The 40,000th new record has the ID 200000 + 39999 = 239999 and must be there; 240000 is the
  // first one lost. The line ends on both sides make the match cover a whole record.
  EXPECT_NE(after.find("\r\n239999\r\n"), std::string::npos);
  EXPECT_EQ(after.find("\r\n240000\r\n"), std::string::npos);

  r = RunTool({"check", db.Path()});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("(140000 records)"), std::string::npos) << r.out;
}

// Each fault stops the import with its line and the engine's message and
// leaves the table as it was.
TEST(Import, AFailingRecordStopsTheImport) {
  TempDir dir;
  TTableFixture db(dir.File("db.qvt"));
  // The unique index on ID and the NOT NULL constraint supply the two kinds of constraint failure
  // below.
  db.CreateTable("orders", "ID INTEGER NOT NULL, ITEM VARCHAR(8), QTY SMALLINT",
                 {{"ById", "ID", true}});
  db.Insert("orders", {{"1", "pear", "3"}});
  const std::string csv = dir.File("in.csv");
  struct Case {
    const char* what;
    std::string text;
    std::string err;  // after "qvt import: CSV: "
  } cases[] = {
      {"a NOT NULL field without a value", "ID,ITEM\r\n2,a\r\n,b\r\n",
       "line 3: Constraint 'NotNull_ID' violated. Value in field 'ID' cannot be null - Native "
       "error: 30026\n"},
      {"a unique key taken", "ID,ITEM\r\n2,a\r\n1,b\r\n", "line 3: "},
      {"a unique key twice in the file", "ID\r\n5\r\n6\r\n5\r\n", "line 4: "},
      {"a number out of range", "ID,QTY\r\n2,70000\r\n",
       "line 2: field QTY: Cannot cast from 'STRING' to 'SMALLINT' - Native error: 30051"},
      {"too few fields", "ID,ITEM\r\n2,a\r\n3\r\n",
       "Line 3: 1 fields, the header has 2 - Native error: 30903"},
      {"a malformed field", "ID,ITEM\r\n2,a\"b\r\n",
       "Line 2: a quote inside a field that does not begin with one - Native error: 30901"},
      {"an open quote", "ID,ITEM\r\n2,\"a\r\n3,b\r\n",
       "Line 2: the quoted field that begins here is not closed - Native error: 30900"},
      {"a column that is no field", "ID,COLOR\r\n2,red\r\n",
       "Line 1: column 'COLOR' is not a field of table 'orders' - Native error: "
       "30907"},
      {"a column twice", "ID,id\r\n2,3\r\n",
       "Line 1: column 'id' is named twice - Native error: 30908"},
      {"no header", "", "Line 1: no header line - Native error: 30906"},
  };
  const std::string before = RunTool({"export", db.Path(), "orders"}).out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(csv, c.text);
    const TOutcome r = RunTool({"import", db.Path(), "orders", "--csv", csv});
    EXPECT_EQ(r.code, 1);
    const std::string head = "qvt import: " + csv + ": " + c.err;
    EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
    EXPECT_NE(r.err.find("nothing imported; table orders is as it was\n"), std::string::npos);
    EXPECT_EQ(RunTool({"export", db.Path(), "orders"}).out, before);
  }
  // After all the failures the file itself must still pass the check command.
  EXPECT_EQ(RunTool({"check", db.Path()}).code, 0);
}

TEST(Import, TablesFieldsAndUsage) {
  TempDir dir;
  TTableFixture db(dir.File("db.qvt"));
  db.CreateTable("orders", "ID INTEGER, ITEM VARCHAR(8), QTY SMALLINT");
  const std::string csv = dir.File("in.csv");
  WriteFile(csv, "qty,ID\r\n4,1\r\n,2\r\n");
  // An existing table takes the columns by name, in any order and case.
  TOutcome r = RunTool({"import", db.Path(), "orders", "--csv", csv});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "imported 2 records into orders\n");
  // The export shows the table's own order: ITEM had no column and is null in both records, and
  // the empty qty of the second is null too.
  EXPECT_EQ(RunTool({"export", db.Path(), "orders"}).out, "ID,ITEM,QTY\r\n1,,4\r\n2,,\r\n");

  // A failed import into a table it made leaves no table behind.
  WriteFile(dir.File("bad.csv"), "N\r\n1\r\nx\r\n");
  r = RunTool(
      {"import", db.Path(), "fresh", "--csv", dir.File("bad.csv"), "--fields", "N INTEGER"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("nothing imported; table fresh was not made\n"), std::string::npos) << r.err;
  EXPECT_EQ(RunTool({"tables", db.Path()}).out, "orders: 2 records\n");

  const std::string usage =
      "usage: qvt import FILE TABLE --csv PATH [--fields LIST] [--batch N] [--password TEXT|-]\n";
  // Messages are compared in full here. Wrong command lines give code 2 with the usage line after
  // the message; problems with the table or the CSV file give code 1 without it.
  struct Case {
    CommandArgs args;
    int code;
    std::string err;
  } cases[] = {
      {{"import", db.Path(), "orders"}, 2, "qvt import: --csv is required\n" + usage},
      {{"import", db.Path(), "orders", "--csv", csv, "--batch", "0"},
       2,
       "qvt import: --batch must be a number from 1 to 9223372036854775807, not '0'\n" + usage},
      {{"import", db.Path(), "new", "--csv", csv, "--fields", "ID INTEGER,"},
       2,
       "qvt import: --fields: Field list, at 'the end': a field name is expected - Native "
       "error: 30910\n" +
           usage},
      {{"import", db.Path(), "orders", "--csv", csv, "--fields", "ID INTEGER"},
       1,
       "qvt import: " + db.Path() +
           ": table 'orders' exists; --fields describes a new table only\n"},
      {{"import", db.Path(), "missing", "--csv", csv},
       1,
       "qvt import: " + db.Path() + ": no table 'missing' (--fields describes a new one)\n"},
      {{"import", db.Path(), "orders", "--csv", dir.File("none.csv")},
       1,
       "qvt import: " + dir.File("none.csv") +
           ": cannot open the CSV file: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    r = RunTool(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
  }
  // Shows that no case left a table behind, neither 'new' with its broken field list nor
  // 'missing', and that orders kept its two records.
  EXPECT_EQ(RunTool({"tables", db.Path()}).out, "orders: 2 records\n");
}

// An encrypted file needs its password for both commands; a wrong one
// changes nothing.
TEST(Import, EncryptedFile) {
  TQVTEngineRuntime engine;
  TempDir dir;
  const std::string path = dir.File("secret.qvt");
  ASSERT_EQ(RunTool({"create", path, "--password", "s3cret"}).code, 0);
  WriteFile(dir.File("in.csv"), "N,T\r\n1,one\r\n2,\"t,wo\"\r\n");
  const CommandArgs import = {
      "import", path, "t", "--csv", dir.File("in.csv"), "--fields", "N INTEGER, T VARCHAR(5)"};
  // Both attempts differ only in the password, which is appended to a copy of the same arguments.
  CommandArgs wrong = import;
  wrong.insert(wrong.end(), {"--password", "guess"});
  TOutcome r = RunTool(wrong);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("incorrect password - Native error: 30445"), std::string::npos) << r.err;
  CommandArgs right = import;
  right.insert(right.end(), {"--password", "s3cret"});
  r = RunTool(right);
  // Succeeds only if the wrong password left no table t, since --fields is refused for a table
  // that exists.
  ASSERT_EQ(r.code, 0) << r.err;
  r = RunTool({"export", path, "t", "--password", "s3cret"});
  EXPECT_EQ(r.out, "N,T\r\n1,one\r\n2,\"t,wo\"\r\n");
  // Leaving the password out fails like a wrong one.
  EXPECT_EQ(RunTool({"export", path, "t"}).code, 1);
  EXPECT_EQ(RunTool({"check", path, "--password", "s3cret"}).code, 0);
}

// BLOB fields go in and out through the cursor's BLOB streams: memo text,
// wide memo text, binary values as hexadecimal digits.
TEST(Import, BlobFields) {
  TQVTEngineRuntime engine;
  TempDir dir;
  const std::string path = dir.File("blobs.qvt");
  ASSERT_EQ(RunTool({"create", path}).code, 0);
  // Record 2 has all three BLOB fields empty and record 3 only the binary one, so nulls are tried
  // next to stored values. Quotes stand just where CSV needs them, so the export can be compared
  // with this same text.
  const std::string csv =
      "ID,M,W,B\r\n1,\"memo, with\r\nbreak\",w\xC3\xA9,00FF\r\n2,,,\r\n3,short,\"x,y\",\r\n";
  WriteFile(dir.File("in.csv"), csv);
  TOutcome r = RunTool({"import", path, "t", "--csv", dir.File("in.csv"), "--fields",
                        "ID INTEGER, M MEMO, W WIDEMEMO, B BLOB"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(RunTool({"export", path, "t"}).out, csv);
  // The keys follow --fields, and the line break in the memo is escaped, which keeps each record
  // on one line.
  EXPECT_EQ(RunTool({"export", path, "t", "--json", "--fields", "B,M,W"}).out,
            "{\"B\":\"00FF\",\"M\":\"memo, with\\r\\nbreak\",\"W\":\"w\xC3\xA9\"}\n"
            "{\"B\":null,\"M\":null,\"W\":null}\n"
            "{\"B\":null,\"M\":\"short\",\"W\":\"x,y\"}\n");
  // G is no hexadecimal digit, so the value is refused while it is converted, before a BLOB stream
  // is opened.
  WriteFile(dir.File("bad.csv"), "ID,B\r\n4,0G\r\n");
  r = RunTool({"import", path, "t", "--csv", dir.File("bad.csv")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("line 2: field B: '0G' is not a byte string"), std::string::npos) << r.err;
  EXPECT_EQ(RunTool({"export", path, "t"}).out, csv);
  EXPECT_EQ(RunTool({"check", path}).code, 0);
}

}  // namespace
}  // namespace qvt::tools

namespace qvt::tools {
namespace {

// Filters on an imported table: qvt export --filter gives exactly the rows a
// plain predicate picks from the same generated data.
TEST(Import, ExportFilterPicksTheRowsAPredicatePicks) {
  TempDir dir;
  const std::string db = dir.File("db.qvt");
  TTableFixture fixture(db);
  struct TRowData {
    int ID;
    std::string Name;
    int Qty;
    // Qty keeps its generated number even when this is set, so a predicate has to test the flag
    // first to match how SQL treats a null.
    bool NullQty;
  };
  std::vector<TRowData> rows;
  std::string csv = "ID,NAME,QTY\r\n";
  // A fixed seed gives the same rows on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  // The multiplication wraps at 32 bits, which is defined for unsigned numbers. The result is
  // taken from bits 16 to 30 and lies between 0 and 32767.
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  const char* const names[] = {"pear", "plum", "apple", "peach", "fig"};
  for (int id = 1; id <= 2000; ++id) {
    // Initialisers in braces run from left to right, so name, quantity and null flag draw from the
    // generator in a fixed order. The cast comes before the subtraction because next is unsigned;
    // quantities run from -50 to 149, and about one in nine is null.
    TRowData r{id, names[next() % 5], static_cast<int>(next() % 200) - 50, next() % 9 == 0};
    rows.push_back(r);
    csv +=
        std::to_string(id) + "," + r.Name + "," + (r.NullQty ? "" : std::to_string(r.Qty)) + "\r\n";
  }
  const std::string in = dir.File("in.csv");
  WriteFile(in, csv);
  ASSERT_EQ(RunTool({"import", db, "fruit", "--csv", in, "--fields",
                     "ID INTEGER NOT NULL, NAME VARCHAR(10), QTY INTEGER"})
                .code,
            0);
  // Each filter is paired with the same condition in C++. A comparison with a null is not true in
  // SQL, hence the !NullQty beside each test of Qty; the first letter stands in for LIKE 'p%',
  // which takes pear, plum and peach.
  const struct {
    const char* Filter;
    std::function<bool(const TRowData&)> Pick;
  } cases[] = {
      {"QTY > 100 AND NAME LIKE 'p%'",
       [](const TRowData& r) { return !r.NullQty && r.Qty > 100 && r.Name[0] == 'p'; }},
      {"QTY IS NULL OR ID < 10", [](const TRowData& r) { return r.NullQty || r.ID < 10; }},
      {"NAME = 'fig' AND QTY BETWEEN -5 AND 5",
       [](const TRowData& r) {
         return r.Name == "fig" && !r.NullQty && r.Qty >= -5 && r.Qty <= 5;
       }},
  };
  for (const auto& c : cases) {
    // The expected IDs are in ascending order, as imported, so without --index the export must
    // also keep that order.
    std::string expected = "ID\r\n";
    for (const TRowData& r : rows)
      if (c.Pick(r)) expected += std::to_string(r.ID) + "\r\n";
    const TOutcome out = RunTool({"export", db, "fruit", "--fields", "ID", "--filter", c.Filter});
    EXPECT_EQ(out.code, 0) << c.Filter << ": " << out.err;
    EXPECT_EQ(out.out, expected) << c.Filter;
  }
}

}  // namespace
}  // namespace qvt::tools
