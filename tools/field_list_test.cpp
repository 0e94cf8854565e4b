/*
 * Tests the field list parser from both sides: one long valid list is compared field by field with
 * a table, and a table of faulty lists is compared by error code and full message. Every faulty
 * text gets fresh collections, so a field added before one failure cannot turn up as a duplicate
 * in the next case.
 */
#include "tools/field_list.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/raised.h"

namespace qvt::tools {
namespace {

TEST(FieldList, ReadsNamesTypesSizesAndNotNull) {
  TQVTFieldDefs fields;
  TQVTConstraintDefs constraints;
  // Blanks, letter case and quoting vary on purpose. The third name keeps its comma, and its
  // doubled quotes are halved.
  ParseFieldList(
      "ID integer NOT NULL, name VARCHAR( 40 ),\"odd, \"\"name\"\"\" Double,"
      "  born DATE not null ,g GUID, b VarBytes(8), m MEMO",
      fields, constraints);
  struct Expected {
    const char* name;
    TQVTAdvancedFieldType type;
    int32_t size;
  } expected[] = {{"ID", aftInteger, 0}, {"name", aftString, 40}, {"odd, \"name\"", aftDouble, 0},
                  {"born", aftDate, 0},  {"g", aftGuid, 0},       {"b", aftVarBytes, 8},
                  {"m", aftMemo, 0}};
  // Must stop the test on a mismatch, because the loop uses the same index into the expected
  // table.
  ASSERT_EQ(fields.Count(), 7);
  for (int32_t i = 0; i < fields.Count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fields.Items(i)->Name(), expected[i].name);
    EXPECT_EQ(fields.Items(i)->AdvancedFieldType(), expected[i].type);
    // A 0 in the table means the size is not compared, which is why g can list 0 although the
    // parser gives a GUID field 38.
    if (expected[i].size != 0) EXPECT_EQ(fields.Items(i)->FieldSize(), expected[i].size);
  }
  // Offsets follow one another.
  EXPECT_LT(fields.Items(0)->MemoryOffset(), fields.Items(1)->MemoryOffset());
  // Constraints follow field order and exist only for marked fields, so ID comes first and born
  // second.
  ASSERT_EQ(constraints.Count(), 2);
  EXPECT_EQ(constraints.Items(0)->ConstraintType(), ctNotNull);
  EXPECT_EQ(static_cast<const TQVTConstraintDefNotNull*>(constraints.Items(0))->ColumnName(), "ID");
  EXPECT_EQ(static_cast<const TQVTConstraintDefNotNull*>(constraints.Items(1))->ColumnName(),
            "born");
}

TEST(FieldList, RefusesWhatIsNotAFieldList) {
  // The quoted part of a syntax message is the text from the failing position, cut to 20
  // characters: "a INTEGER b INTEGER" fails at offset 10, which leaves "b INTEGER".
  struct Case {
    const char* text;
    int32_t code;
    const char* message;
  } cases[] = {
      {"", 30910, "Field list, at 'the end': a field name is expected"},
      {"a INTEGER,", 30910, "Field list, at 'the end': a field name is expected"},
      {"a", 30910, "Field list, at 'the end': a type name is expected"},
      {"a INTEGER b INTEGER", 30910, "Field list, at 'b INTEGER': ',' or NOT NULL is expected"},
      {"a INTEGER NOT NULL x", 30910, "Field list, at 'x': ',' is expected"},
      {"a VARCHAR(4", 30910, "Field list, at 'the end': ')' is expected"},
      {"a VARCHAR()", 30910, "Field list, at ')': a size is expected"},
      {"\"a INTEGER", 30910, "Field list, at '\"a INTEGER': the quoted name is not closed"},
      {"a NUMBERISH", 30911, "Field 'a': unknown type 'NUMBERISH'"},
      {"a VARCHAR", 30912, "Field 'a': type VARCHAR needs a size, as in VARCHAR(40)"},
      {"a INTEGER(4)", 30912, "Field 'a': type INTEGER takes no size"},
      {"a CHAR(0)", 30912, "Field 'a': the size must be from 1 to 65535"},
      {"a CHAR(70000)", 30912, "Field 'a': the size must be from 1 to 65535"},
      {"a INTEGER, A DATE", 30913, "Field 'A' is named twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TQVTFieldDefs fields;
    TQVTConstraintDefs constraints;
    const testing::TQVTRaisedError e =
        testing::RaisedBy([&] { ParseFieldList(c.text, fields, constraints); });
    EXPECT_EQ(e.Code, c.code);
    // The raised text ends with the code once more, so that ending is built here instead of being
    // repeated in each row.
    EXPECT_EQ(e.Text, std::string(c.message) + " - Native error: " + std::to_string(c.code));
  }
}

}  // namespace
}  // namespace qvt::tools
