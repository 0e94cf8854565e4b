// The conditions of one search over a table, and how the conditions on one
// index are intersected.
//
// A search is a TQVTScanSearchConditionArray: key conditions on indexes (a
// key search, the bounds of a range, the distinct step, conditions derived
// from expressions) and expression items, each a whole boolean expression to
// evaluate per record. A plan picks from it a start condition and an end
// condition (item numbers, -1 for none) that bound an index walk; every
// other item is checked record by record.
//
// A condition (Op, Key, n) on an index selects the records whose first n key
// fields compare to Key's by Op. IntersectOutcome decides what the
// conjunction of two conditions on one index reduces to, from their
// operators, their key field counts and the comparison c of their keys over
// the smaller count. It is exact: "empty" only when no key can satisfy both,
// and any reduction selects exactly the records both select. A condition
// with PartialCompare (its last key field is a text prefix) is never
// intersected with another nor counted as a duplicate: prefix keys do not
// compare like exact ones.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/types/scan_search_condition.h"

namespace qvt {

class TQVTExpressionNode;
class TQVTIndexDef;
class TQVTIndexDefs;
class TQVTSearchExpression;

// A scan condition of the table layer: the engine's scan condition plus the
// expression links, which the expression face of this layer carries.
class TQVTTableScanCondition : public TQVTScanSearchCondition {
 public:
  explicit TQVTTableScanCondition(bool ExternalKeyRecordBuffer = false)
      : TQVTScanSearchCondition(ExternalKeyRecordBuffer) {}
  // The base copy, plus the expression and the parents.
  void Assign(const TQVTTableScanCondition& Source);

  bool IsExpressionItem() const { return SearchExpression != nullptr; }

  // Set: the item is this whole expression. Not owned.
  TQVTSearchExpression* SearchExpression = nullptr;
  // For a derived condition: the expressions it came from, with the node of
  // each in ParentExpressionNodes at the same position. Not owned.
  std::vector<TQVTSearchExpression*> SearchParents;
};

// What the conjunction of A and B reduces to.
enum class TQVTIntersectOutcome : uint8_t {
  Empty,  // no record passes both
  KeepA,  // A alone
  KeepB,  // B alone
  Fewer,  // the one with the smaller key field count (A on a tie)
  More,   // the one with the larger key field count (A on a tie)
  Equal,  // A with operator scEqual
  Both,   // no reduction
};

// False when one is scEqual and the other scLower or scGreater and the
// scEqual one has fewer key fields.
bool CanIntersect(const TQVTScanSearchCondition& R, const TQVTScanSearchCondition& N);
// The outcome for A and B, c = the comparison (-1, 0, 1) of A's key with B's
// over min(CountA, CountB) fields. Operators outside the five comparisons,
// and partial conditions, give Both.
TQVTIntersectOutcome IntersectOutcome(TQVTSearchCondition OpA, int32_t CountA,
                                      TQVTSearchCondition OpB, int32_t CountB, int c);

// -1, 0, 1: the keys of two conditions on one index over FieldCount fields.
using TQVTConditionKeyCompare = std::function<int(
    const TQVTScanSearchCondition& A, const TQVTScanSearchCondition& B, int32_t FieldCount)>;

class TQVTScanSearchConditionArray {
 public:
  TQVTScanSearchConditionArray() = default;
  TQVTScanSearchConditionArray(const TQVTScanSearchConditionArray&) = delete;
  TQVTScanSearchConditionArray& operator=(const TQVTScanSearchConditionArray&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TQVTTableScanCondition* Items(int32_t ItemNo) const { return FItems.at(ItemNo).get(); }
  // Frees item ItemNo and closes the gap: 10413 outside the items, 10414 for
  // an empty slot.
  void Delete(int32_t ItemNo);
  // Appends an expression item (scNone, no key, IndexID -1).
  void AddExpression(TQVTSearchExpression* Expression);
  // Appends a private copy of Condition; one with neither an expression nor
  // an index raises 10388. Answers the copy.
  TQVTTableScanCondition* AddCondition(const TQVTTableScanCondition& Condition);
  // Moves Other's items (and extracted nodes) into this array, replacing its own.
  void TakeItems(TQVTScanSearchConditionArray& Other);

  // Lets every expression item add the conditions of its indexable nodes,
  // then, when there is an expression item, offers every key condition on an
  // index of two or more columns to the expressions for extension by a
  // further column until none extends it.
  void CreateIndexScanConditionsFromExpressions(const TQVTIndexDefs& IndexDefs, int32_t SessionID);
  // Deletes every derived condition other than the two chosen ones; the
  // chosen numbers follow their items.
  void RemoveUnusedConditionsCreatedFromExpressions(int32_t& ScanConditionNo,
                                                    int32_t& ScanEndConditionNo);
  // Takes the nodes the chosen derived conditions came from out of their
  // expressions, so that they are not evaluated twice.
  void ExtractChosenConditionsFromExpressions(int32_t ScanConditionNo, int32_t ScanEndConditionNo);
  // Gives every node taken out back to its expression.
  void ReturnExtractedConditionsToExpressions();

  // Intersects the key conditions of each index (see the header comment),
  // removes duplicates and puts the expression items last. IsEmpty: no
  // record can pass, and the array is left as it was.
  void MergeConditions(const TQVTConditionKeyCompare& Compare, bool& IsEmpty);

 private:
  std::vector<std::unique_ptr<TQVTTableScanCondition>> FItems;
  std::vector<std::pair<TQVTSearchExpression*, TQVTExpressionNode*>> FExtracted;
};

// True when a record whose key compares to the condition's key by c (-1, 0,
// 1) passes the operator.
bool ConditionHolds(TQVTSearchCondition Op, int c);

}  // namespace qvt
