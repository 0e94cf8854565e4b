/*
 * Checks filter expressions by comparing them with hand-written C++ predicates over the same rows.
 * SetUp builds the field definitions, Record turns a TRow into a buffer laid out by those
 * definitions, and the first test runs each filter over all rows through the search interface. The
 * second test covers text that must be refused while the filter is being constructed.
 */
#include "engine/sql/table_filter_expression.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "engine/meta/record_layout.h"
#include "engine/sql/sql_errors.h"
#include "testing/expect_raised.h"

namespace qvt {
namespace {

// A table of (Id INTEGER, Name VARCHAR(12), Price DOUBLE) records in the
// in-memory layout, filtered the way a table's search filters them.
class TableFilterTest : public ::testing::Test {
 protected:
  struct TRow {
    std::optional<int32_t> Id;
    std::optional<std::string> Name;
    std::optional<double> Price;
  };

  void SetUp() override {
    const struct {
      const char* Name;
      TQVTAdvancedFieldType Type;
      int32_t Size;
    } kColumns[] = {{"Id", aftInteger, 0}, {"Name", aftString, 12}, {"Price", aftDouble, 0}};
    for (const auto& c : kColumns) {
      TQVTFieldDef* def = Defs.AddCreated();
      def->SetName(c.Name);
      def->SetFieldDefDataType(c.Type, c.Size);
    }
    // Record sizes its buffer and places values by these offsets, so they must be computed after
    // the last field is added and before a record is built.
    Defs.RecalcFieldOffsets();
  }

  std::vector<uint8_t> Record(const TRow& Row) {
    std::vector<uint8_t> buffer(static_cast<size_t>(Defs.GetMemoryRecordBufferSize()), 0);
    auto put = [&](int32_t No, const TQVTVariant& V) {
      const TQVTFieldDef* f = Defs.Items(No);
      // The null flag is written for a present value too, and the data area of a null field keeps
      // its zero bytes.
      SetFieldNull(buffer.data(), No, V.IsNull());
      if (!V.IsNull())
        V.CopyDataToFieldArea(buffer.data() + f->MemoryOffset(), f->MemoryDataSize());
    };
    // The variants start out null with only a type, so a column missing from the row reaches put
    // as null.
    TQVTVariant id(bftSignedInt32), name(bftVarchar), price(bftDouble);
    if (Row.Id) id.SetAsInteger(*Row.Id);
    if (Row.Name) name.SetAsAnsiString(*Row.Name);
    if (Row.Price) price.SetAsDouble(*Row.Price);
    put(0, id);
    put(1, name);
    put(2, price);
    return buffer;
  }

  TQVTFieldDefs Defs;
  // The rows mix letter case, a null in each column and a price of 12.0 that occurs twice, so that
  // null handling and boundary comparisons show up in the results.
  const std::vector<TRow> Rows = {{1, "Jones", 9.5},       {2, "jonas", 12.0},
                                  {3, std::nullopt, 3.25}, {std::nullopt, "Smith", std::nullopt},
                                  {5, "Jo", 100.0},        {6, "Adams", 12.0}};
};

TEST_F(TableFilterTest, KeepsExactlyTheRecordsAnIndependentPredicateKeeps) {
  struct Case {
    const char* Filter;
    bool CaseInsensitive;
    bool PartialKey;
    std::function<bool(const TRow&)> Keep;
  };
  // Two traces: "Price * 2 < 20 AND Id > 1" keeps only Id 3, since 3.25 * 2 is 6.5, while Id 1
  // passes on price with 19 but fails on Id. "COALESCE(Price, 0) + Id > 10" keeps Id 1 with 10.5
  // and drops Id 3 with 6.25; the row without an Id gives a null sum and is dropped.
  const Case kCases[] = {
      {"Price >= 12", false, false, [](const TRow& r) { return r.Price && *r.Price >= 12; }},
      {"Price * 2 < 20 AND Id > 1", false, false,
       [](const TRow& r) { return r.Price && *r.Price * 2 < 20 && r.Id && *r.Id > 1; }},
      {"name = 'JO*'", true, true,
       [](const TRow& r) {
         return r.Name && (r.Name->rfind("Jo", 0) == 0 || r.Name->rfind("jo", 0) == 0);
       }},
      {"Name LIKE '%s'", false, false,
       [](const TRow& r) { return r.Name && r.Name->back() == 's'; }},
      {"UPPER(Name) = 'SMITH' OR Id IS NULL", false, false,
       [](const TRow& r) { return !r.Id || (r.Name && *r.Name == "Smith"); }},
      {"Id IN (1, 2, 6) AND NOT Price = 12", false, false,
       [](const TRow& r) {
         return r.Id && (*r.Id == 1 || *r.Id == 2 || *r.Id == 6) && r.Price && *r.Price != 12;
       }},
      {"COALESCE(Price, 0) + Id > 10", false, false,
       [](const TRow& r) { return r.Id && (r.Price ? *r.Price : 0) + *r.Id > 10; }},
  };
  for (const Case& c : kCases) {
    TQVTTableFilterExpression filter(Defs, c.Filter, c.CaseInsensitive, c.PartialKey);
    TQVTSearchExpression& search = filter;
    EXPECT_FALSE(search.IsEmpty());
    for (const TRow& r : Rows) {
      // The filter is handed a bare pointer into this vector, so the vector has to live until
      // GetResult has run.
      const std::vector<uint8_t> record = Record(r);
      search.AssignCursorBuffer(record.data());
      EXPECT_EQ(search.GetResult(), c.Keep(r))
          << c.Filter << " on Id " << (r.Id ? std::to_string(*r.Id) : "NULL");
    }
  }
}

TEST_F(TableFilterTest, RefusesUnknownFieldsAndTrailingText) {
  testing::ExpectRaisedMessage([&] { TQVTTableFilterExpression f(Defs, "Qty > 1", false, false); },
                               kErrFieldNotFound, "Field 'Qty' not found");
  // "Id = 1 " takes seven characters, so the misspelled ADN starts at column 8. The text before it
  // is already a complete filter, which is why it counts as trailing text.
  testing::ExpectRaisedMessage(
      [&] { TQVTTableFilterExpression f(Defs, "Id = 1 ADN Price = 2", false, false); },
      kErrFilterTrailingText, "End of filter expected, but 'ADN' found at line 1, column 8");
}

}  // namespace
}  // namespace qvt
