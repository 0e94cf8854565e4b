/*
 * Checks the marker scan and the handling of parameter values. The first test parses a table of
 * SQL texts and compares the names created; the second follows one list through binding, type
 * inference, copying by name and copying as a whole.
 */
#include "platform/data/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/data/data_error.h"

namespace qvt {
namespace {

TEST(ParamsTest, ParseSQLFindsMarkersOutsideQuotesAndComments) {
  // Names are expected in order of first use and in the spelling of that first use, so :p followed
  // by :P leaves just "p".
  struct Case {
    const char* sql;
    std::vector<std::string> names;
  } cases[] = {
      {"select * from t where a = :a and b = :B2_x", {"a", "B2_x"}},
      {"select :p, :P, :q", {"p", "q"}},                   // one entry per name
      {"select '10:30', \":x\", `:y` from t", {}},         // quoted text and names
      {"select 'it''s :no' || :yes", {"yes"}},             // doubled quote inside
      {"select a::int, :\"my param\"", {"my param"}},      // "::" and a quoted name
      {"select 1 -- :c\n, :d /* :e */ , :f", {"d", "f"}},  // comments
      {"select ':open", {}},                               // unterminated literal
      {"select : , :", {}},                                // a colon alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // A new list per case, and the returned text must equal the input, as markers are not
    // rewritten.
    TParams params;
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.sql);
    std::vector<std::string> got;
    for (int i = 0; i < params.Count(); ++i) got.push_back(params[i].Name);
    EXPECT_EQ(got, c.names);
  }
}

TEST(ParamsTest, ValuesTypesAndCopiesByName) {
  TParams params;
  params.ParseSQL("where a = :a and d = :d and s = :s", true);
  EXPECT_FALSE(params[0].Bound);
  // The marker was written :a; finding it as "A" shows that look-up ignores case.
  params.ParamByName("A").SetAsInteger(7);
  params.ParamByName("d").SetAsDateTime(1.5);
  EXPECT_TRUE(params[0].Bound);
  EXPECT_EQ(params[0].DataType, ftInteger);
  // ParseSQL left the type unknown, so ftDateTime can come only from the value set.
  EXPECT_EQ(params[1].DataType, ftDateTime);
  EXPECT_EQ(params[0].AsString(), "7");
  EXPECT_TRUE(params[2].IsNull());
  EXPECT_THROW(params.ParamByName("zz"), EDatabaseError);

  TParams other;
  other.ParseSQL(":S, :x", true);
  other.ParamByName("s").SetAsString("text");
  // The lists share only s, so :x is ignored and a keeps its 7, which the full copy below
  // confirms.
  params.AssignValues(other);
  EXPECT_EQ(params.ParamByName("s").AsString(), "text");
  EXPECT_EQ(params.ParamByName("s").Name, "s");  // the name stays as written here
  TParams copy;
  copy.Assign(params);
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.ParamByName("a").AsInteger(), 7);
}

}  // namespace
}  // namespace qvt
