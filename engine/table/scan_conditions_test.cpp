/*
 * Compares merged conditions with a brute-force evaluation over a domain small enough to try every
 * key. Specs are turned into array items by Add, merged through kCompare, and then checked key by
 * key against the conjunction of the original specs. Pairs are covered exhaustively and longer
 * lists by random choice, with fixed cases for the exact form of the result. Stub expressions
 * stand in for the real ones to follow a derived condition from creation to the return of its
 * node.
 */
#include "engine/table/scan_conditions.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "engine/meta/index_def.h"
#include "engine/table/table_cursor.h"
#include "testing/expect_raised.h"

namespace qvt::testing {
namespace {

// Keys of two integer columns, each 0..2; a condition over n columns
// compares a key's first n columns with its own.
constexpr int kDomain = 3;
// The operators that IntersectOutcome can reduce; scNone is left out because ConditionHolds would
// pass no key for it.
constexpr std::array<TQVTSearchCondition, 5> kOps = {scEqual, scLower, scGreater, scLowerEqual,
                                                     scGreaterEqual};

// Y takes part in comparisons only when Count is 2.
struct Spec {
  TQVTSearchCondition Op;
  int32_t Count;
  uint8_t X, Y;
  bool Partial;
};

std::string Describe(const Spec& s) {
  // The operator's enum value is the index, so these names must follow the order of
  // TQVTSearchCondition.
  static const char* names[] = {"none", "=", "<", ">", "<=", ">="};
  return std::string(names[s.Op]) + "(" + std::to_string(s.X) +
         (s.Count == 2 ? "," + std::to_string(s.Y) : "") + ")" + (s.Partial ? "p" : "");
}

// The first differing column decides. Only Count columns are read, so (1,0) and (1,2) are equal
// over one column.
int CompareKeys(const uint8_t* A, const uint8_t* B, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i)
    if (A[i] != B[i]) return A[i] < B[i] ? -1 : 1;
  return 0;
}

const TQVTConditionKeyCompare kCompare = [](const TQVTScanSearchCondition& A,
                                            const TQVTScanSearchCondition& B, int32_t Count) {
  return CompareKeys(A.KeyRecordBuffer, B.KeyRecordBuffer, Count);
};

void Add(TQVTScanSearchConditionArray& Array, const Spec& S, int32_t IndexID = 1) {
  TQVTTableScanCondition c;
  // Both bytes are filled even for a one-column condition, and AddCondition takes a private copy,
  // so the local condition may go out of scope.
  uint8_t* key = c.AllocKeyRecordBuffer(2);
  key[0] = S.X;
  key[1] = S.Y;
  c.Condition = S.Op;
  c.KeyFieldCount = S.Count;
  c.IndexID = IndexID;
  c.PartialCompare = S.Partial;
  Array.AddCondition(c);
}

// An expression item that the merge only moves.
struct TQVTInertExpression : public TQVTSearchExpression {
  // The overrides add, extend and remove nothing, so an effect on the array comes from the merge
  // alone.
  void AssignCursorBuffer(const uint8_t*) override {}
  bool GetResult() override { return true; }
  bool IsEmpty() const override { return false; }
  void CreateIndexScanConditions(TQVTScanSearchConditionArray&, const TQVTIndexDefs&,
                                 int32_t) override {}
  bool ExtendMultiFieldIndexCondition(TQVTTableScanCondition&, const TQVTIndexDef&) override {
    return false;
  }
  bool RemoveExtractedNode(TQVTExpressionNode*) override { return false; }
  void AddNode(TQVTExpressionNode*) override {}
};

bool Selects(const TQVTScanSearchCondition& C, const uint8_t* Record) {
  // The record goes first, because ConditionHolds expects the sign of record against condition.
  return ConditionHolds(C.Condition, CompareKeys(Record, C.KeyRecordBuffer, C.KeyFieldCount));
}

// Merges the specs and checks the result against every key of the domain.
void CheckMerge(const std::vector<Spec>& Specs) {
  std::string what;
  for (const Spec& s : Specs) what += Describe(s) + " ";
  SCOPED_TRACE(what);
  TQVTScanSearchConditionArray array;
  for (const Spec& s : Specs) Add(array, s);
  bool empty = false;
  array.MergeConditions(kCompare, empty);
  // Gathered over all nine keys, because an Empty verdict is only right if not one of them passes.
  bool anyInIntersection = false;
  for (uint8_t x = 0; x < kDomain; ++x) {
    for (uint8_t y = 0; y < kDomain; ++y) {
      const uint8_t record[2] = {x, y};
      bool all = true;
      for (const Spec& s : Specs) {
        const uint8_t key[2] = {s.X, s.Y};
        // The expected answer comes from the specs and not from the array, so an error in the
        // merge cannot hide itself. Partial conditions are evaluated here like exact ones.
        all = all && ConditionHolds(s.Op, CompareKeys(record, key, s.Count));
      }
      anyInIntersection = anyInIntersection || all;
      // The array is unmerged in this case, so only the expected side is still of interest.
      if (empty) continue;
      // Starts true because an array is a conjunction: each remaining condition can only rule the
      // key out.
      bool merged = true;
      for (int32_t i = 0; i < array.Count(); ++i)
        merged = merged && Selects(*array.Items(i), record);
      ASSERT_EQ(merged, all) << "key " << int(x) << "," << int(y);
    }
  }
  if (empty) {
    EXPECT_FALSE(anyInIntersection) << "declared empty, but a key passes every condition";
    EXPECT_EQ(array.Count(), static_cast<int32_t>(Specs.size())) << "the old array stays";
  }
  // Partial conditions come through as they were.
  for (const Spec& s : Specs) {
    if (!s.Partial) continue;
    bool kept = false;
    for (int32_t i = 0; i < array.Count(); ++i) {
      const TQVTTableScanCondition& c = *array.Items(i);
      // The second key byte is compared only for two-column conditions, where it carries meaning.
      kept = kept || (c.PartialCompare && c.Condition == s.Op && c.KeyFieldCount == s.Count &&
                      c.KeyRecordBuffer[0] == s.X && (s.Count < 2 || c.KeyRecordBuffer[1] == s.Y));
    }
    EXPECT_TRUE(kept) << Describe(s);
  }
}

// One column gives 3 keys and two columns give 9, so five operators make 60 specs, or 120 with the
// partial variants. For one column Y stays 0, which avoids specs that differ only in an unused
// byte.
std::vector<Spec> AllSpecs(bool WithPartial) {
  std::vector<Spec> specs;
  for (TQVTSearchCondition op : kOps)
    for (int32_t count = 1; count <= 2; ++count)
      for (uint8_t x = 0; x < kDomain; ++x)
        for (uint8_t y = 0; y < (count == 2 ? kDomain : 1); ++y)
          for (int partial = 0; partial <= (WithPartial ? 1 : 0); ++partial)
            specs.push_back({op, count, x, y, partial == 1});
  return specs;
}

// Runs 120 * 120 = 14400 pairs, each in both orders, which matters because IntersectOutcome has
// separate branches for A and B.
TEST(ScanConditions, EveryPairMergesToExactlyItsIntersection) {
  const std::vector<Spec> specs = AllSpecs(true);
  for (const Spec& a : specs) {
    for (const Spec& b : specs) {
      CheckMerge({a, b});
      // A failed ASSERT_EQ leaves only CheckMerge, so the loop has to stop itself to avoid a flood
      // of reports.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(ScanConditions, RandomTriplesAndQuadruplesMergeToTheirIntersection) {
  const std::vector<Spec> specs = AllSpecs(true);
  // The constant seed gives the same generator sequence on every run, so a failure can be
  // repeated.
  std::mt19937 random(20261221);
  std::uniform_int_distribution<size_t> pick(0, specs.size() - 1);
  for (int round = 0; round < 4000; ++round) {
    std::vector<Spec> chosen;
    // Alternates between three and four conditions, 2000 rounds each. Picks may repeat, so
    // identical conditions occur too.
    const int n = 3 + round % 2;
    for (int i = 0; i < n; ++i) chosen.push_back(specs[pick(random)]);
    CheckMerge(chosen);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(ScanConditions, TheEdgeCasesOfTheMerge) {
  // >= 5 and = 5 on one column: the single condition = 5.
  TQVTScanSearchConditionArray a;
  Add(a, {scGreaterEqual, 1, 2, 0, false});
  Add(a, {scEqual, 1, 2, 0, false});
  // Starts true to show that the merge resets it.
  bool empty = true;
  // The keys are equal over one field, so c is 0 and the outcome is KeepB: the scEqual copy
  // replaces the range bound.
  a.MergeConditions(kCompare, empty);
  EXPECT_FALSE(empty);
  ASSERT_EQ(a.Count(), 1);
  EXPECT_EQ(a.Items(0)->Condition, scEqual);
  // >= k and <= k over equal counts: = k.
  TQVTScanSearchConditionArray b;
  Add(b, {scGreaterEqual, 2, 1, 1, false});
  Add(b, {scLowerEqual, 2, 1, 1, false});
  b.MergeConditions(kCompare, empty);
  ASSERT_EQ(b.Count(), 1);
  EXPECT_EQ(b.Items(0)->Condition, scEqual);
  // Two identical conditions: one stays. Conditions on another index and
  // expression items stay, the expressions last.
  TQVTScanSearchConditionArray c;
  TQVTInertExpression expression;
  c.AddExpression(&expression);
  Add(c, {scLower, 2, 1, 1, false});
  Add(c, {scLower, 2, 1, 1, false});
  Add(c, {scLower, 2, 1, 1, false}, 2);
  // The two identical conditions give c = 0 and Fewer, a tie that keeps the first. The one on
  // index 2 is not compared with them, and the expression moves from first place to last.
  c.MergeConditions(kCompare, empty);
  ASSERT_EQ(c.Count(), 3);
  EXPECT_EQ(c.Items(0)->IndexID, 1);
  EXPECT_EQ(c.Items(1)->IndexID, 2);
  EXPECT_EQ(c.Items(2)->IndexID, -1);
  // = 5 with < 5: empty.
  TQVTScanSearchConditionArray d;
  Add(d, {scEqual, 1, 2, 0, false});
  Add(d, {scLower, 1, 2, 0, false});
  // c is 0 for scEqual against scLower on equal counts, which is Empty.
  d.MergeConditions(kCompare, empty);
  EXPECT_TRUE(empty);
}

// An expression with one indexable node on index 1 that can extend a
// condition on index 2 by one column.
struct TQVTOneNodeExpression : public TQVTInertExpression {
  void CreateIndexScanConditions(TQVTScanSearchConditionArray& Conditions, const TQVTIndexDefs&,
                                 int32_t) override {
    TQVTTableScanCondition c;
    // The key bytes are left unset because no test here compares them.
    c.AllocKeyRecordBuffer(2);
    c.Condition = scEqual;
    c.KeyFieldCount = 1;
    c.IndexID = 1;
    c.CreatedFromExpression = true;
    // Parent and node must be added together, since extraction pairs them by position.
    c.SearchParents.push_back(this);
    // The address of Tag serves only as an identity to compare; it is never dereferenced as a
    // node.
    c.ParentExpressionNodes.push_back(reinterpret_cast<TQVTExpressionNode*>(&Tag));
    Conditions.AddCondition(c);
  }
  bool ExtendMultiFieldIndexCondition(TQVTTableScanCondition& C, const TQVTIndexDef&) override {
    // Refusing at two columns and otherwise raising the count keeps the promise the extension loop
    // relies on to end.
    if (C.KeyFieldCount >= 2) return false;
    ++C.KeyFieldCount;
    return true;
  }
  bool RemoveExtractedNode(TQVTExpressionNode* N) override {
    Removed = N == reinterpret_cast<TQVTExpressionNode*>(&Tag);
    return Removed;
  }
  void AddNode(TQVTExpressionNode*) override { Removed = false; }
  char Tag = 0;
  bool Removed = false;
};

TEST(ScanConditions, DerivedConditionsAreExtendedChosenExtractedAndReturned) {
  TQVTIndexDefs defs;
  for (int32_t id : {1, 2}) {
    TQVTIndexDef* def = defs.AddCreated();
    def->SetName("I" + std::to_string(id));
    def->SetObjectID(id);
    // Index 1 gets one column and index 2 gets two, so only conditions on index 2 are offered for
    // extension.
    def->SetColumnCount(id);
  }
  TQVTOneNodeExpression expression;
  TQVTScanSearchConditionArray a;
  a.AddExpression(&expression);
  Add(a, {scGreaterEqual, 1, 0, 0, false}, 2);
  // The items are now the expression, the key condition on index 2 and the derived condition on
  // index 1, in that order.
  a.CreateIndexScanConditionsFromExpressions(defs, 0);
  ASSERT_EQ(a.Count(), 3);
  EXPECT_EQ(a.Items(1)->KeyFieldCount, 2);  // extended up to the index's two columns
  EXPECT_TRUE(a.Items(2)->CreatedFromExpression);
  // Choosing the key condition drops the derived one.
  int32_t start = 1, end = -1;
  // Item 2 goes because it is derived and not chosen. It lies above start, so start keeps its
  // value, and the expression in item 0 is left alone.
  a.RemoveUnusedConditionsCreatedFromExpressions(start, end);
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(start, 1);
  // Choosing the derived one takes its node out until it is returned.
  TQVTScanSearchConditionArray b;
  b.AddExpression(&expression);
  b.CreateIndexScanConditionsFromExpressions(defs, 0);
  start = 1;
  // Nothing is deleted, as the only derived condition is the chosen one, so start still points at
  // it for the extraction.
  b.RemoveUnusedConditionsCreatedFromExpressions(start, end);
  b.ExtractChosenConditionsFromExpressions(start, end);
  EXPECT_TRUE(expression.Removed);
  b.ReturnExtractedConditionsToExpressions();
  EXPECT_FALSE(expression.Removed);
}

TEST(ScanConditions, ArrayItemErrors) {
  TQVTScanSearchConditionArray a;
  // A default condition has neither an expression nor an index, which is what AddCondition
  // refuses.
  TQVTTableScanCondition nothing;
  ExpectRaised([&] { a.AddCondition(nothing); }, 10388,
               "Invalid scan condition - indexID = -1, count = 0 - Native error: 10388");
  ExpectRaised([&] { a.Delete(0); }, 10413,
               "Invalid item number - ItemNo = 0, ItemCount = 0 - Native error: 10413");
  TQVTInertExpression expression;
  a.AddExpression(&expression);
  // Frees the item only; the expression is a local object and must not be deleted by the array.
  a.Delete(0);
  EXPECT_EQ(a.Count(), 0);
}

}  // namespace
}  // namespace qvt::testing
