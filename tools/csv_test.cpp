/*
 * Checks the CSV reader and writer on in-memory text. ReadAll turns a whole text into records with
 * null fields as nullopt, and the tests compare those with literal tables or look at the exception
 * that ends the reading. The writer's cases are also read back, so both halves are held to the
 * same format.
 */
#include "tools/csv.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "testing/raised.h"

namespace qvt::tools {
namespace {

// A record as the tests write it: nullopt is a null field.
using TRecord = std::vector<std::optional<std::string>>;

// Reads until ReadRecord returns false. One fields vector serves all records, so fields left over
// from a longer record would show up here as extra entries. Lines, when given, receives one
// starting line for each record.
std::vector<TRecord> ReadAll(const std::string& Text, std::vector<int64_t>* Lines = nullptr) {
  std::istringstream in(Text);
  TCsvReader reader(in);
  std::vector<TRecord> records;
  std::vector<TCsvField> fields;
  while (reader.ReadRecord(fields)) {
    TRecord record;
    for (const TCsvField& f : fields)
      record.push_back(f.IsNull() ? std::nullopt : std::optional<std::string>(f.Text));
    records.push_back(record);
    if (Lines) Lines->push_back(reader.RecordLine());
  }
  return records;
}

// Each case pairs a text with its full list of records, so a surplus record after the last line
// break fails as much as a wrong field. SCOPED_TRACE names the case in a failure.
TEST(CsvReader, ReadsTheFormsOfTheFormat) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<TRecord> records;
  } cases[] = {
      {"plain fields, CR LF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"LF line ends", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"no line end after the last record", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"empty unquoted fields are null", ",x,\r\n", {{std::nullopt, "x", std::nullopt}}},
      {"an empty quoted field is an empty text", "\"\",x\r\n", {{"", "x"}}},
      {"quotes doubled inside quotes", "\"say \"\"hi\"\"\"\r\n", {{"say \"hi\""}}},
      {"separators and line breaks inside quotes",
       "\"a,b\",\"line 1\r\nline 2\",\"lf\nonly\"\r\nnext\r\n",
       {{"a,b", "line 1\r\nline 2", "lf\nonly"}, {"next"}}},
      {"blanks are data", " a , b \r\n", {{" a ", " b "}}},
      {"a lone CR inside a field is data", "a\rb,c\r\n", {{"a\rb", "c"}}},
      {"a byte order mark is skipped", "\xEF\xBB\xBFid,name\r\n", {{"id", "name"}}},
      {"an empty line is one null field", "a\r\n\r\nb\r\n", {{"a"}, {std::nullopt}, {"b"}}},
      {"UTF-8 passes unchanged",
       "\xC3\xA9t\xC3\xA9,\xE2\x82\xAC\r\n",
       {{"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"}}},
      {"nothing at all", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadAll(c.text), c.records);
  }
}

TEST(CsvReader, RecordLinesCountTheLineBreaksInsideQuotes) {
  std::vector<int64_t> lines;
  ReadAll("h\r\n\"1\r\n2\r\n3\"\r\nx\r\n\"a\nb\"\ny\n", &lines);
  EXPECT_EQ(lines, (std::vector<int64_t>{1, 2, 5, 6, 8}));
}

TEST(CsvReader, RefusesMalformedTextWithItsLine) {
  struct Case {
    std::string text;
    int32_t code;
    const char* message;
  } cases[] = {
      {"a\r\n\"open\r\nstill open", 30900,
       "Line 2: the quoted field that begins here is not closed"},
      {"a\r\nb\"c\r\n", 30901, "Line 2: a quote inside a field that does not begin with one"},
      {"a\r\n\"b\"c\r\n", 30902, "Line 2: text after the closing quote of a field"},
      {"\"x\ny\" z\n", 30902, "Line 2: text after the closing quote of a field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<EQVTException> e = testing::Raised([&] { ReadAll(c.text); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->NativeError(), c.code);
    EXPECT_EQ(std::string(e->what()),
              std::string(c.message) + " - Native error: " + std::to_string(c.code));
  }
}

TEST(CsvReader, FieldsLongerThanABlock) {
  // The reader's block is 1 << 20 bytes, so this field fills exactly three blocks and its comma is
  // the first byte of the fourth.
  const std::string big(3 << 20, 'x');
  // The field begins in the fourth block and its run of "y" is itself a block long, so the quoted
  // path has to refill in the middle of the field as well.
  const std::string quoted = "q\"" + std::string(1 << 20, 'y') + "\n";
  std::string escaped;
  AppendCsvField(escaped, quoted);
  const std::vector<TRecord> records = ReadAll(big + "," + escaped + "\r\nend\r\n");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (TRecord{big, quoted}));
  EXPECT_EQ(records[1], (TRecord{"end"}));
}

TEST(CsvWriter, QuotesOnlyWhereItMustAndReadsBackTheSame) {
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {" blanks ", " blanks "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"cr\ronly", "\"cr\ronly\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string line;
    AppendCsvField(line, c.text);
    EXPECT_EQ(line, c.written);
    // The comparison is with a present text, not nullopt, so the empty case also proves that the
    // written quotes keep it from turning into a null.
    EXPECT_EQ(ReadAll(line + std::string(kCsvLineEnd)), (std::vector<TRecord>{{c.text}}));
  }
}

}  // namespace
}  // namespace qvt::tools
