// The search planner and the navigation of restricted views, checked against
// a brute-force model: random orders, ranges, filters, expressions with
// indexable conditions, distinct and key searches, walked both ways, with and
// without the record bitmap and with each plan forced.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/meta/record_layout.h"
#include "testing/expect_raised.h"
#include "testing/table_test_engine.h"

namespace qvt::testing {
namespace {

// Runs the planner over a table of three integer fields with one index on A and one on B, A, and
// compares what the cursor returns with what plain loops over a map of the same rows predict. The
// random test draws a new view in each round, computes its rows in cursor order, then walks,
// counts, numbers, locates and key-searches that view. C gets a fresh number with each row
// inserted there, so a list of C values identifies rows as well as their order. The field
// expression serves both sides: the model asks it about a row, the engine about a record buffer.
// The shorter tests pin single behaviours with a handful of fixed rows.
constexpr int kFields = 3;  // A, B, C
// A and B together have 25 value pairs, so the 30 rows left after the deletions must contain
// duplicate keys. Later draws spell the upper bound 4 out, so a change here has to be made there
// too.
constexpr int kValues = 5;  // A and B take 0..4

using Row = std::array<int32_t, kFields>;

// "field op value" as an expression whose comparison is indexable: it offers
// a condition on every index that starts with the field.
class TQVTFieldExpression : public TQVTSearchExpression {
 public:
  // Fields is kept by reference and must outlive the expression.
  TQVTFieldExpression(const TQVTFieldDefs& Fields, int32_t RecordSize, int32_t Field,
                      TQVTSearchCondition Op, int32_t Value)
      : FFields(Fields), FRecordSize(RecordSize), FField(Field), FOp(Op), FValue(Value) {}

  // The model's side of the comparison. It ignores FExtracted, so its answer stays the same
  // whatever the engine does with the condition.
  bool Holds(const Row& R) const {
    const int c = R[FField] < FValue ? -1 : (R[FField] > FValue ? 1 : 0);
    return ConditionHolds(FOp, c);
  }
  void AssignCursorBuffer(const uint8_t* Buffer) override { FBuffer = Buffer; }
  bool GetResult() override {
    // Once the comparison has been taken over as an index condition, what remains of the
    // expression is empty and accepts every record. The index scan alone must then enforce it
    // until AddNode puts it back.
    if (FExtracted) return true;
    const TQVTFieldDef& f = *FFields.Items(FField);
    const int64_t v = ReadRecordInteger(FBuffer + f.MemoryOffset(), f.MemoryDataSize(), true);
    return ConditionHolds(FOp, v < FValue ? -1 : (v > FValue ? 1 : 0));
  }
  bool IsEmpty() const override { return FExtracted; }
  void CreateIndexScanConditions(TQVTScanSearchConditionArray& Conditions,
                                 const TQVTIndexDefs& IndexDefs, int32_t SessionID) override {
    for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
      const TQVTIndexDef& def = *IndexDefs.Items(i);
      // Only the leading column counts. In this table a test on A gets a condition on IA, a test
      // on B one on IBA, and a test on C none, which leaves C to be checked record by record.
      if (def.Column(0).FieldName() != FFields.Items(FField)->Name()) continue;
      TQVTTableScanCondition c;
      // The key has the layout of a whole record, with the value at the field's own offset.
      // KeyFieldCount limits the comparison to the first index column, so on IBA the A part of the
      // key does not matter.
      uint8_t* key = c.AllocKeyRecordBuffer(FRecordSize);
      const TQVTFieldDef& f = *FFields.Items(FField);
      WriteRecordInteger(key + f.MemoryOffset(), f.MemoryDataSize(), FValue);
      c.Condition = FOp;
      c.KeyFieldCount = 1;
      c.IndexID = def.ObjectID();
      c.CreatedFromExpression = true;
      // The owner and its node are pushed as a pair. RemoveExtractedNode accepts only this same
      // node, so another token would leave the expression unextracted.
      c.SearchParents.push_back(this);
      c.ParentExpressionNodes.push_back(Node());
      Conditions.AddCondition(c);
    }
  }
  bool ExtendMultiFieldIndexCondition(TQVTTableScanCondition&, const TQVTIndexDef&) override {
    return false;
  }
  bool RemoveExtractedNode(TQVTExpressionNode* N) override {
    if (N != Node()) return false;
    FExtracted = true;
    return true;
  }
  // Undoes RemoveExtractedNode. The argument can be ignored because the expression has a single
  // node.
  void AddNode(TQVTExpressionNode* N) override { FExtracted = false; }
  bool Extracted() const { return FExtracted; }

 private:
  // An opaque node identity; never dereferenced.
  TQVTExpressionNode* Node() { return reinterpret_cast<TQVTExpressionNode*>(&FNodeTag); }

  const TQVTFieldDefs& FFields;
  int32_t FRecordSize;
  int32_t FField;
  TQVTSearchCondition FOp;
  int32_t FValue;
  const uint8_t* FBuffer = nullptr;
  bool FExtracted = false;
  // Only its address is used, which gives each live expression a node identity of its own.
  char FNodeTag = 0;
};

class PlannerTest : public ::testing::Test {
 protected:
  PlannerTest() : FCursor(FDatabase, "t") {
    TQVTFieldDefs fields;
    for (const char* name : {"A", "B", "C"}) {
      TQVTFieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(aftInteger, 0);
    }
    // Offsets depend on the complete field list, so they are computed after the last field is
    // added and before Record or RowOf uses them.
    fields.RecalcFieldOffsets();
    TQVTIndexDefs indexes;
    auto addIndex = [&](const char* Name, std::vector<const char*> Columns) {
      TQVTIndexDef* def = indexes.AddCreated();
      def->SetName(Name);
      def->SetColumnCount(static_cast<int32_t>(Columns.size()));
      for (size_t i = 0; i < Columns.size(); ++i) {
        def->Column(static_cast<int32_t>(i)).SetFieldName(Columns[i]);
        def->Column(static_cast<int32_t>(i)).SetMaxIndexedSize(4);
      }
    };
    // The column order here must match kIndexColumns, or the model would sort and compare by other
    // keys than the engine.
    addIndex("IA", {"A"});
    addIndex("IBA", {"B", "A"});
    FCursor.CreateAndOpen(fields, indexes, TQVTConstraintDefs());
  }

  TQVTTestTableData& Table() { return static_cast<TQVTTestTableData&>(FCursor.Table()); }
  const TQVTFieldDefs& Fields() { return FCursor.FieldDefs(); }
  int32_t RecordSize() { return Fields().GetMemoryRecordBufferSize(); }

  // Builds a full record for inserts as well as for range and search keys. Each field is
  // explicitly marked as not null, so a 0 in a row is a real value.
  std::vector<uint8_t> Record(const Row& R) {
    std::vector<uint8_t> r(static_cast<size_t>(RecordSize()), 0);
    for (int i = 0; i < kFields; ++i) {
      const TQVTFieldDef& f = *Fields().Items(i);
      WriteRecordInteger(r.data() + f.MemoryOffset(), f.MemoryDataSize(), R[i]);
      SetFieldNull(r.data(), i, false);
    }
    return r;
  }
  Row RowOf(const uint8_t* Buffer) {
    Row r{};
    for (int i = 0; i < kFields; ++i) {
      const TQVTFieldDef& f = *Fields().Items(i);
      r[i] = static_cast<int32_t>(
          ReadRecordInteger(Buffer + f.MemoryOffset(), f.MemoryDataSize(), true));
    }
    return r;
  }
  // Meaningful only after a GetRecordBuffer call that returned grrOK, since it decodes whatever
  // the cursor's buffer holds.
  int32_t CurrentC() { return RowOf(FCursor.CursorFields().CurrentRecordBuffer)[2]; }

  // Declared before FCursor because the cursor is constructed from it; members are destroyed in
  // reverse order, so the database also outlives the cursor.
  TQVTTestDatabaseData FDatabase;
  TQVTTestCursor FCursor;
  // The table as the model sees it: record ID -> row.
  std::map<TQVTPageItemID, Row> FRows;
};

// The index's key columns as field numbers.
const std::map<std::string, std::vector<int>> kIndexColumns = {
    {"", {}}, {"IA", {0}}, {"IBA", {1, 0}}};

// Compares the first Count key columns in index order. With columns {1, 0}, a row with A = 3, B =
// 1 against a key with A = 0, B = 2 gives -1 from B alone. A Count of 0 makes all rows equal,
// which is how the order without an index is modelled.
int CompareKey(const Row& R, const Row& Key, const std::vector<int>& Columns, int Count) {
  for (int i = 0; i < Count; ++i) {
    const int f = Columns[i];
    if (R[f] != Key[f]) return R[f] < Key[f] ? -1 : 1;
  }
  return 0;
}

TEST_F(PlannerTest, EveryPathAgreesWithTheBruteForceModel) {
  // The fixed seed repeats the same rounds with the same standard library. Another library may map
  // the generator's output to other values, so the trace text describes the round itself.
  std::mt19937 random(4242);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  int32_t nextC = 0;
  auto insert = [&](Row R) {
    ASSERT_TRUE(FCursor.Insert(Record(R)));
    // Relies on the cursor standing on the new record after Insert; its ID becomes the model's
    // key.
    FRows[FCursor.CursorFields().CurrentRecordID] = R;
  };
  for (int i = 0; i < 36; ++i) insert({uniform(0, kValues - 1), uniform(0, kValues - 1), nextC++});
  // Holes in the physical order.
  for (int i = 0; i < 6; ++i) {
    auto it = std::next(FRows.begin(), uniform(0, static_cast<int>(FRows.size()) - 1));
    // Moves the cursor to a record by its ID: the ID is set, both end flags are cleared so that
    // the position counts as a record, and grmCurrent loads the buffer before Delete acts on it.
    FCursor.SetIndexName("");
    FCursor.CursorFields().CurrentRecordID = it->first;
    FCursor.CursorFields().FirstPosition = FCursor.CursorFields().LastPosition = false;
    ASSERT_EQ(FCursor.GetRecordBuffer(grmCurrent), grrOK);
    ASSERT_TRUE(FCursor.Delete());
    FRows.erase(it);
  }

  const std::vector<std::string> orders = {"", "IA", "IBA"};
  const std::vector<TQVTSearchCondition> ops = {scEqual, scLower, scGreater, scLowerEqual,
                                                scGreaterEqual};
  std::set<TQVTTableData::TQVTScanStrategy> strategies;
  for (int round = 0; round < 240; ++round) {
    const std::string order = orders[uniform(0, 2)];
    const std::vector<int>& columns = kIndexColumns.at(order);
    const int columnCount = static_cast<int>(columns.size());
    FCursor.SetIndexName(order);
    std::string what = "round " + std::to_string(round) + " order '" + order + "'";

    // Range.
    Row startKey{uniform(0, 4), uniform(0, 4), 0}, endKey{uniform(0, 4), uniform(0, 4), 0};
    // Ranges need key columns, so the order without an index has none. Start and end are drawn
    // independently and may cross, for example A >= 4 with A <= 1; the view must then be empty.
    const bool hasStart = columnCount > 0 && uniform(0, 2) == 0;
    const bool hasEnd = columnCount > 0 && uniform(0, 2) == 0;
    const int startCount = hasStart ? uniform(1, columnCount) : 0;
    const int endCount = hasEnd ? uniform(1, columnCount) : 0;
    const bool startExcl = uniform(0, 1) == 1, endExcl = uniform(0, 1) == 1;
    std::vector<uint8_t> startBuf = Record(startKey), endBuf = Record(endKey);
    FCursor.SetRange(hasStart ? &startBuf : nullptr, startCount, startExcl,
                     hasEnd ? &endBuf : nullptr, endCount, endExcl);
    if (hasStart)
      what += " start" + std::string(startExcl ? ">" : ">=") + std::to_string(startCount);
    if (hasEnd) what += " end" + std::string(endExcl ? "<" : "<=") + std::to_string(endCount);

    // Filter callback.
    const int mod = uniform(0, 3) == 0 ? 0 : uniform(2, 4);
    const int rest = mod ? uniform(0, mod - 1) : 0;
    FCursor.SetFilter(mod ? TQVTFilterRecordFunc([this, mod, rest](const uint8_t* r, void*) {
      return RowOf(r)[2] % mod != rest;
    })
                          : TQVTFilterRecordFunc());
    if (mod) what += " C%" + std::to_string(mod) + "!=" + std::to_string(rest);

    // Expression filter with an indexable condition.
    std::unique_ptr<TQVTFieldExpression> expression;
    if (uniform(0, 2) != 0) {
      expression = std::make_unique<TQVTFieldExpression>(Fields(), RecordSize(), uniform(0, 1),
                                                         ops[uniform(0, 4)], uniform(0, 4));
      what += " expr";
    }
    FCursor.CursorFields().FilterExpression = expression.get();

    // Distinct.
    const int distinct = columnCount > 0 && uniform(0, 3) == 0 ? uniform(1, columnCount) : 0;
    // The number of leading index columns whose equal values collapse into one row; 0 turns this
    // off.
    FCursor.SetDistinct(distinct);
    if (distinct) what += " distinct" + std::to_string(distinct);

    const bool bitmap = uniform(0, 1) == 1;
    FCursor.SetUseBitmap(bitmap);
    const TQVTForcedPlan plan = static_cast<TQVTForcedPlan>(uniform(0, 2));
    Table().ForcedPlan = plan;
    what += bitmap ? " bitmap" : " nobitmap";
    what += " plan" + std::to_string(static_cast<int>(plan));
    SCOPED_TRACE(what);

    // The model: visible rows in cursor order.
    auto inView = [&](const Row& r) {
      if (hasStart) {
        const int c = CompareKey(r, startKey, columns, startCount);
        // A partial key stands for its whole group. With order IBA, one start column and B = 2, a
        // row with B = 2, A = 4 compares as 0: an inclusive start keeps it and an exclusive one
        // drops it, whatever its A.
        if (startExcl ? c <= 0 : c < 0) return false;
      }
      if (hasEnd) {
        const int c = CompareKey(r, endKey, columns, endCount);
        if (endExcl ? c >= 0 : c > 0) return false;
      }
      if (mod && r[2] % mod == rest) return false;
      return !expression || expression->Holds(r);
    };
    std::vector<std::pair<TQVTPageItemID, Row>> visible;
    for (const auto& [id, row] : FRows)
      if (inView(row)) visible.emplace_back(id, row);
    // The map yields rows by record ID and the stable sort keeps that order among equal keys. The
    // cursor is therefore required to break ties by record ID, and to follow record IDs alone when
    // no index is set.
    std::stable_sort(visible.begin(), visible.end(), [&](const auto& x, const auto& y) {
      return CompareKey(x.second, y.second, columns, columnCount) < 0;
    });
    std::vector<int32_t> expected;
    for (size_t i = 0; i < visible.size(); ++i) {
      // The first visible row of each group represents it. Range and filters have already been
      // applied, so when a filter removes a group's first row, the next one takes its place.
      // Visible keys 1, 1, 3 with distinct 1 leave the first and third rows.
      if (distinct && i > 0 &&
          CompareKey(visible[i].second, visible[i - 1].second, columns, distinct) == 0)
        continue;
      expected.push_back(visible[i].second[2]);
    }

    // Walks.
    std::vector<int32_t> forward, backward;
    // First stands before the first row, so the first grmNext reads it; Last mirrors this behind
    // the last row.
    FCursor.First();
    while (FCursor.GetRecordBuffer(grmNext) == grrOK) forward.push_back(CurrentC());
    EXPECT_TRUE(FCursor.CursorFields().LastPosition);
    FCursor.Last();
    while (FCursor.GetRecordBuffer(grmPrior) == grrOK) backward.push_back(CurrentC());
    EXPECT_TRUE(FCursor.CursorFields().FirstPosition);
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(forward, expected);
    // With distinct on, this also requires a backward walk to show the same row of each group as a
    // forward walk, not the group's last one.
    ASSERT_EQ(backward, expected);
    strategies.insert(Table().LastScanStrategy());

    // Counts and record numbers.
    const auto count = static_cast<int64_t>(expected.size());
    ASSERT_EQ(Table().GetRecordCount(&FCursor), count);
    for (int64_t n = 1; n <= count; ++n) {
      // Record numbers start at 1, so number n is expected[n - 1] and a step onward from it must
      // give expected[n].
      Table().SetRecNo(&FCursor, n);
      ASSERT_EQ(FCursor.GetRecordBuffer(grmCurrent), grrOK);
      ASSERT_EQ(CurrentC(), expected[n - 1]) << "SetRecNo " << n;
      ASSERT_EQ(Table().GetRecNo(&FCursor), n);
      // Steps from the middle.
      if (FCursor.GetRecordBuffer(grmNext) == grrOK) {
        ASSERT_LT(n, count);
        ASSERT_EQ(CurrentC(), expected[n]);
      } else {
        ASSERT_EQ(n, count);
      }
    }
    if (count > 0) {
      // A number past the end lands on the last row: with 5 rows, asking for 8 gives the fifth.
      Table().SetRecNo(&FCursor, count + 3);
      ASSERT_EQ(FCursor.GetRecordBuffer(grmCurrent), grrOK);
      EXPECT_EQ(CurrentC(), expected.back());
    }
    FCursor.First();
    EXPECT_EQ(Table().GetRecNo(&FCursor), -1);

    // Locate by another expression: the first match of the view in cursor
    // order (Locate searches the view without its distinct step).
    TQVTFieldExpression search(Fields(), RecordSize(), uniform(0, 2), ops[uniform(0, 4)],
                               uniform(0, 20));
    // The search may test C, which no index offers, and its value can exceed every A and B, so it
    // may match all rows or none.
    std::optional<int32_t> located;
    for (const auto& [id, row] : visible)
      if (search.Holds(row)) {
        located = row[2];
        break;
      }
    FCursor.First();
    if (count > 0) Table().SetRecNo(&FCursor, 1);
    // Either the first row or, in an empty view, the place before it. A failed Locate must return
    // here.
    const TQVTCursorPosition before = FCursor.SavePosition();
    ASSERT_EQ(Table().Locate(&FCursor, &search), located.has_value());
    // The search condition must be put back after use; left extracted, the expression would accept
    // every record next time.
    EXPECT_FALSE(search.Extracted());
    if (located) {
      EXPECT_EQ(CurrentC(), *located);
    } else {
      EXPECT_EQ(FCursor.SavePosition().CurrentRecordID, before.CurrentRecordID);
      EXPECT_EQ(FCursor.SavePosition().FirstPosition, before.FirstPosition);
    }
    if (expression) EXPECT_FALSE(expression->Extracted());

    // FindKey on the cursor's index.
    if (columnCount > 0) {
      const Row key{uniform(0, 4), uniform(0, 4), 0};
      const int keyCount = uniform(1, columnCount);
      const TQVTSearchCondition op = ops[uniform(0, 4)];
      FCursor.SetKey(Record(key), keyCount);
      // The first match in cursor order counts, not the one nearest to the key. With keys 0, 1, 3
      // and scLower 2, the row with key 0 is expected.
      std::optional<TQVTPageItemID> found;
      for (const auto& [id, row] : visible)
        if (ConditionHolds(op, CompareKey(row, key, columns, keyCount))) {
          found = id;
          break;
        }
      FCursor.First();
      ASSERT_EQ(Table().FindKey(&FCursor, op), found.has_value());
      if (found) {
        EXPECT_EQ(FCursor.CursorFields().CurrentRecordID, *found);
        // The step from the record found starts at its entry.
        const auto at = std::find_if(visible.begin(), visible.end(),
                                     [&](const auto& v) { return v.first == *found; });
        // With distinct on, the next step goes to another group rather than to the neighbouring
        // visible row, so the check is skipped.
        if (!distinct && at != visible.end()) {
          if (std::next(at) == visible.end()) {
            EXPECT_EQ(FCursor.GetRecordBuffer(grmNext), grrEOF);
          } else {
            ASSERT_EQ(FCursor.GetRecordBuffer(grmNext), grrOK);
            EXPECT_EQ(FCursor.CursorFields().CurrentRecordID, std::next(at)->first);
          }
        }
      } else {
        EXPECT_TRUE(FCursor.CursorFields().FirstPosition);
      }
    } else {
      ExpectRaised([&] { Table().FindKey(&FCursor, scEqual); }, 20258,
                   "No active index is set for Key search. Set Table.IndexName to the index on "
                   "search fields. - Native error: 20258");
    }

    // Now and then the table changes under the view: the next use sees it.
    if (round % 7 == 3) {
      const Row r{uniform(0, 4), uniform(0, 4), nextC++};
      insert(r);
      // The lists of this round were computed before the insert, so the count is checked against a
      // new walk. The map already holds the row for the rounds to come.
      FCursor.First();
      int64_t walked = 0;
      while (FCursor.GetRecordBuffer(grmNext) == grrOK) ++walked;
      EXPECT_EQ(Table().GetRecordCount(&FCursor), walked);
    }
    // The cursor holds a bare pointer to an expression that is destroyed at the end of the round,
    // so it is cleared first.
    FCursor.CursorFields().FilterExpression = nullptr;
  }
  Table().ForcedPlan = TQVTForcedPlan::None;
  EXPECT_EQ(strategies.size(), 4u) << "every strategy ran";
}

TEST_F(PlannerTest, ACurrentRecordThatFailsTheFilterAnswersErrorAndStays) {
  for (Row r : std::vector<Row>{{1, 1, 0}, {2, 2, 1}, {3, 3, 2}})
    ASSERT_TRUE(FCursor.Insert(Record(r)));
  FCursor.SetIndexName("IA");
  FCursor.First();
  ASSERT_EQ(FCursor.GetRecordBuffer(grmNext), grrOK);
  const TQVTPageItemID at = FCursor.CursorFields().CurrentRecordID;
  // Set while the cursor stands on the row with C = 0, which the filter rejects. Reading the
  // current record must not slide to a neighbour, yet a step from it must still reach C = 1.
  FCursor.SetFilter([this](const uint8_t* r, void*) { return RowOf(r)[2] != 0; });
  EXPECT_EQ(FCursor.GetRecordBuffer(grmCurrent), grrError);
  EXPECT_EQ(FCursor.CursorFields().CurrentRecordID, at);
  EXPECT_EQ(FCursor.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(CurrentC(), 1);
}

TEST_F(PlannerTest, AKeyOutsideTheRangeIsNotFoundAndTheCursorStays) {
  for (Row r : std::vector<Row>{{1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, 0, 3}})
    ASSERT_TRUE(FCursor.Insert(Record(r)));
  FCursor.SetIndexName("IA");
  std::vector<uint8_t> low = Record({2, 0, 0}), high = Record({3, 0, 0});
  FCursor.SetRange(&low, 1, false, &high, 1, false);
  FCursor.First();
  ASSERT_EQ(FCursor.GetRecordBuffer(grmNext), grrOK);
  const TQVTPageItemID at = FCursor.CursorFields().CurrentRecordID;
  // A = 4 exists in the table but lies outside the range 2 to 3, so only the range can make this
  // search fail.
  FCursor.SetKey(Record({4, 0, 0}), 1);
  EXPECT_FALSE(Table().FindKey(&FCursor, scEqual));
  EXPECT_EQ(FCursor.CursorFields().CurrentRecordID, at);
  FCursor.SetKey(Record({3, 0, 0}), 1);
  EXPECT_TRUE(Table().FindKey(&FCursor, scEqual));
  // The view holds A = 2 and A = 3, so the record found has number 2 there although it is the
  // third row of the table.
  EXPECT_EQ(Table().GetRecNo(&FCursor), 2);
}

TEST_F(PlannerTest, AnInsertUnderAnIndexBasedBitmapRebuildsItOnTheNextStep) {
  for (Row r : std::vector<Row>{{1, 0, 0}, {2, 0, 1}, {3, 0, 2}})
    ASSERT_TRUE(FCursor.Insert(Record(r)));
  FCursor.SetIndexName("IA");
  FCursor.SetFilter([this](const uint8_t* r, void*) { return RowOf(r)[0] != 2; });
  // Counting is what builds the bitmap examined below; the rows with A = 1 and A = 3 pass the
  // filter.
  EXPECT_EQ(Table().GetRecordCount(&FCursor), 2);
  ASSERT_TRUE(FCursor.Bitmap().Active());
  ASSERT_TRUE(FCursor.Bitmap().IndexBased());
  // The new key 0 sorts before all existing ones, so the rebuilt bitmap must place it first rather
  // than append it.
  ASSERT_TRUE(FCursor.Insert(Record({0, 0, 3})));
  EXPECT_FALSE(FCursor.Bitmap().Active());
  FCursor.First();
  ASSERT_EQ(FCursor.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(CurrentC(), 3);
  EXPECT_EQ(Table().GetRecordCount(&FCursor), 3);
}

TEST_F(PlannerTest, AnEmptyIntersectionReadsNoRecord) {
  for (Row r : std::vector<Row>{{5, 0, 0}, {5, 1, 1}}) ASSERT_TRUE(FCursor.Insert(Record(r)));
  FCursor.SetIndexName("IA");
  std::vector<uint8_t> five = Record({5, 0, 0});
  FCursor.SetRange(nullptr, 0, false, &five, 1, true);  // A < 5
  FCursor.SetKey(five, 1);                              // A = 5
  int reads = 0;
  // Accepts every record and counts its calls. Both rows satisfy the key but not the range, so a
  // search that scanned for A = 5 and checked the range later could reach the filter.
  FCursor.SetFilter([&](const uint8_t*, void*) {
    ++reads;
    return true;
  });
  EXPECT_FALSE(Table().FindKey(&FCursor, scEqual));
  EXPECT_EQ(reads, 0);
}

TEST_F(PlannerTest, AStepFromARecordAnotherCursorDeletedGoesOnFromItsKey) {
  for (Row r : std::vector<Row>{{1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, 0, 3}})
    ASSERT_TRUE(FCursor.Insert(Record(r)));
  for (bool bitmap : {false, true}) {
    SCOPED_TRACE(bitmap ? "bitmap" : "no bitmap");
    FCursor.SetIndexName("IA");
    FCursor.SetUseBitmap(bitmap);
    FCursor.SetFilter([this](const uint8_t* r, void*) { return RowOf(r)[0] != 4; });
    // A range, so that the step walks the index range in cursor order.
    std::vector<uint8_t> low = Record({1, 0, 0});
    FCursor.SetRange(&low, 1, false, nullptr, 0, false);
    FCursor.First();
    ASSERT_EQ(FCursor.GetRecordBuffer(grmNext), grrOK);
    ASSERT_EQ(FCursor.GetRecordBuffer(grmNext), grrOK);
    EXPECT_EQ(Table().LastScanStrategy(), TQVTTableData::TQVTScanStrategy::IndexRangeInCursorOrder);
    const int32_t deleted = CurrentC();
    TQVTTestCursor other(FDatabase, "t");
    other.Open();
    // Positions the second cursor on the very record the first one stands on. After the deletion
    // the first cursor still holds an ID that no longer leads to that row.
    other.CursorFields().CurrentRecordID = FCursor.CursorFields().CurrentRecordID;
    other.CursorFields().FirstPosition = false;
    ASSERT_EQ(other.GetRecordBuffer(grmCurrent), grrOK);
    ASSERT_TRUE(other.Delete());
    other.Close();
    ASSERT_EQ(FCursor.GetRecordBuffer(grmNext), grrOK);
    // C is A - 1 in these rows. The walk stood on A = 2, C = 1, so continuing from the deleted key
    // must give A = 3, C = 2.
    EXPECT_EQ(CurrentC(), deleted + 1);
    // Puts an equal row back, so the pass with the bitmap starts from the same keys.
    ASSERT_TRUE(FCursor.Insert(Record({deleted + 1, 0, deleted})));
  }
}

TEST_F(PlannerTest, LocateWithoutAnExpressionIsRefused) {
  ExpectRaised([&] { Table().Locate(&FCursor, nullptr); }, 10272,
               "Nil pointer occured - Native error: 10272");
}

}  // namespace
}  // namespace qvt::testing
