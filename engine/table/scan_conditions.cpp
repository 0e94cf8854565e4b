/*
 * Holds the conditions of one table search, derives index conditions from its expressions and
 * intersects those that share an index. MergeConditions asks CanIntersect whether a pair may be
 * reduced, then acts on the outcome that IntersectOutcome picks. Chosen conditions are passed
 * around as positions in FItems, so a number is good only until the array is merged or an item
 * before it is deleted. Nodes taken out of expressions are remembered in FExtracted until they are
 * given back.
 */
#include "engine/table/scan_conditions.h"

#include <algorithm>

#include "engine/core/exception.h"
#include "engine/meta/index_def.h"
#include "engine/table/table_cursor.h"
#include "engine/table/table_errors.h"

namespace qvt {

// The expression and parent pointers are shared with Source, not cloned, so the expressions must
// outlive both conditions.
void TQVTTableScanCondition::Assign(const TQVTTableScanCondition& Source) {
  if (&Source == this) return;
  TQVTScanSearchCondition::Assign(Source);
  SearchExpression = Source.SearchExpression;
  SearchParents = Source.SearchParents;
}

// The sign of c is the record's key against the condition's key, not the reverse. An operator such
// as scNone passes no record, so expression items must not be tested here.
bool ConditionHolds(TQVTSearchCondition Op, int c) {
  switch (Op) {
    case scEqual:
      return c == 0;
    case scLower:
      return c < 0;
    case scGreater:
      return c > 0;
    case scLowerEqual:
      return c <= 0;
    case scGreaterEqual:
      return c >= 0;
    default:
      return false;
  }
}

// Must be asked before IntersectOutcome, which answers Empty for scEqual against a strict operator
// when c is 0. Take a = 1 with (a,b) < (1,3): over the one shared field c is 0, yet the key (1,2)
// passes both. With at least as many fields on the scEqual side, as in (a,b) = (1,2) with a < 1,
// Empty is right.
bool CanIntersect(const TQVTScanSearchCondition& R, const TQVTScanSearchCondition& N) {
  auto strict = [](TQVTSearchCondition op) { return op == scLower || op == scGreater; };
  if (R.Condition == scEqual && strict(N.Condition)) return R.KeyFieldCount >= N.KeyFieldCount;
  if (N.Condition == scEqual && strict(R.Condition)) return N.KeyFieldCount >= R.KeyFieldCount;
  return true;
}

TQVTIntersectOutcome IntersectOutcome(TQVTSearchCondition OpA, int32_t CountA,
                                      TQVTSearchCondition OpB, int32_t CountB, int c) {
  using O = TQVTIntersectOutcome;
  // On equal counts all four flags are true, so a tie takes the aMax, aMin, bMax or bMin branch
  // below.
  const bool aMax = CountA >= CountB, aMin = CountA <= CountB;
  const bool bMax = CountB >= CountA, bMin = CountB <= CountA;
  const bool eq = CountA == CountB;
  switch (OpA) {
    case scEqual:
      switch (OpB) {
        case scEqual:
          // The longer key is the narrower one: a = 1 with (a,b) = (1,2) leaves the second.
          return c == 0 ? O::More : O::Empty;
        case scLower:
          return c < 0 ? O::KeepA : O::Empty;
        case scGreater:
          return c > 0 ? O::KeepA : O::Empty;
        case scLowerEqual:
          // When c is 0, A implies B only if A fixes at least as many fields: (a,b) = (1,2)
          // implies a <= 1. In a = 1 with (a,b) <= (1,2), neither implies the other, so both stay.
          return c < 0 ? O::KeepA : c > 0 ? O::Empty : aMax ? O::KeepA : O::Both;
        case scGreaterEqual:
          return c > 0 ? O::KeepA : c < 0 ? O::Empty : aMax ? O::KeepA : O::Both;
        default:
          return O::Both;
      }
    case scLower:
      switch (OpB) {
        case scEqual:
          return c > 0 ? O::KeepB : O::Empty;
        case scLower:
          // For strict bounds on the same prefix the shorter key is the tighter: a < 1 already
          // implies (a,b) < (1,2).
          return c < 0 ? O::KeepA : c == 0 ? O::Fewer : O::KeepB;
        case scGreater:
          return c > 0 ? O::Both : O::Empty;
        case scLowerEqual:
          return c <= 0 ? O::KeepA : O::KeepB;
        case scGreaterEqual:
          // When c is 0, a < 1 excludes all of (a,b) >= (1,2), which is Empty. With the longer key
          // on the strict side, (a,b) < (1,2) and a >= 1 still share (1,0) and (1,1).
          return c < 0 ? O::Empty : c > 0 ? O::Both : aMin ? O::Empty : O::Both;
        default:
          return O::Both;
      }
    case scGreater:
      switch (OpB) {
        case scEqual:
          return c < 0 ? O::KeepB : O::Empty;
        case scLower:
          return c < 0 ? O::Both : O::Empty;
        case scGreater:
          return c > 0 ? O::KeepA : c == 0 ? O::Fewer : O::KeepB;
        case scLowerEqual:
          return c > 0 ? O::Empty : c < 0 ? O::Both : aMin ? O::Empty : O::Both;
        case scGreaterEqual:
          return c >= 0 ? O::KeepA : O::KeepB;
        default:
          return O::Both;
      }
    case scLowerEqual:
      switch (OpB) {
        case scEqual:
          return c < 0 ? O::Empty : c > 0 ? O::KeepB : bMax ? O::KeepB : O::Both;
        case scLower:
          return c < 0 ? O::KeepA : c > 0 ? O::KeepB : O::Both;
        case scGreater:
          return c < 0 ? O::Empty : c > 0 ? O::Both : bMin ? O::Empty : O::Both;
        case scLowerEqual:
          // Inclusive bounds work the other way from strict ones: (a,b) <= (1,2) implies a <= 1,
          // so the longer key wins.
          return c < 0 ? O::KeepA : c == 0 ? O::More : O::KeepB;
        case scGreaterEqual:
          // Only equal counts pin down a single key. a <= 1 with (a,b) >= (1,2) still lets through
          // (1,2), (1,3) and so on.
          return c < 0 ? O::Empty : (c == 0 && eq) ? O::Equal : O::Both;
        default:
          return O::Both;
      }
    case scGreaterEqual:
      switch (OpB) {
        case scEqual:
          return c > 0 ? O::Empty : c < 0 ? O::KeepB : bMax ? O::KeepB : O::Both;
        case scLower:
          return c > 0 ? O::Empty : c < 0 ? O::Both : bMin ? O::Empty : O::Both;
        case scGreater:
          return c <= 0 ? O::KeepB : O::KeepA;
        case scLowerEqual:
          return c > 0 ? O::Empty : (c == 0 && eq) ? O::Equal : O::Both;
        case scGreaterEqual:
          return c > 0 ? O::KeepA : c < 0 ? O::KeepB : O::More;
        default:
          return O::Both;
      }
    default:
      return O::Both;
  }
}

// --- the array ----------------------------------------------------------------------------

void TQVTScanSearchConditionArray::Delete(int32_t ItemNo) {
  if (ItemNo < 0 || ItemNo >= Count())
    QVTRaise(kErrInvalidConditionItemNo, kMsgInvalidConditionItemNo, ItemNo, Count());
  if (FItems[ItemNo] == nullptr) QVTRaise(kErrEmptyConditionSlot, kMsgTableNilPointer);
  FItems.erase(FItems.begin() + ItemNo);
}

void TQVTScanSearchConditionArray::AddExpression(TQVTSearchExpression* Expression) {
  auto item = std::make_unique<TQVTTableScanCondition>();
  item->SearchExpression = Expression;
  // scNone and IndexID -1 keep the item from looking like a key condition. The expression itself
  // is not owned and is not freed with the item.
  item->Condition = scNone;
  item->KeyFieldCount = 0;
  item->IndexID = -1;
  FItems.push_back(std::move(item));
}

TQVTTableScanCondition* TQVTScanSearchConditionArray::AddCondition(
    const TQVTTableScanCondition& Condition) {
  if (Condition.SearchExpression == nullptr && Condition.IndexID == -1)
    QVTRaise(kErrInvalidScanCondition, kMsgInvalidScanCondition, Condition.IndexID, Count());
  // Each item has its own heap allocation, so the returned pointer survives later additions. It
  // dies when the item is deleted or the array is merged.
  auto item = std::make_unique<TQVTTableScanCondition>();
  item->Assign(Condition);
  FItems.push_back(std::move(item));
  return FItems.back().get();
}

void TQVTScanSearchConditionArray::TakeItems(TQVTScanSearchConditionArray& Other) {
  FItems = std::move(Other.FItems);
  Other.FItems.clear();
}

void TQVTScanSearchConditionArray::CreateIndexScanConditionsFromExpressions(
    const TQVTIndexDefs& IndexDefs, int32_t SessionID) {
  // Collected beforehand because CreateIndexScanConditions appends to this array, which could
  // invalidate an iterator running over FItems.
  std::vector<TQVTSearchExpression*> expressions;
  for (const auto& item : FItems)
    if (item->IsExpressionItem()) expressions.push_back(item->SearchExpression);
  for (TQVTSearchExpression* e : expressions)
    e->CreateIndexScanConditions(*this, IndexDefs, SessionID);
  if (expressions.empty()) return;
  for (const auto& item : FItems) {
    if (item->IsExpressionItem() || item->IndexID == -1) continue;
    const TQVTIndexDef* def =
        static_cast<const TQVTIndexDef*>(IndexDefs.GetDefByObjectId(item->IndexID));
    if (def == nullptr || def->ColumnCount() < 2) continue;
    bool extended = true;
    // Each success starts again at the first expression, since one column may open the way for the
    // next. An expression that answers true must have raised KeyFieldCount, or the loop would not
    // end.
    while (extended && item->KeyFieldCount < def->ColumnCount()) {
      extended = false;
      for (TQVTSearchExpression* e : expressions) {
        if (e->ExtendMultiFieldIndexCondition(*item, *def)) {
          extended = true;
          break;
        }
      }
    }
  }
}

void TQVTScanSearchConditionArray::RemoveUnusedConditionsCreatedFromExpressions(
    int32_t& ScanConditionNo, int32_t& ScanEndConditionNo) {
  // Walking down means a deletion shifts only items already visited. If item 2 is chosen and
  // derived item 1 is deleted, the chosen number becomes 1; a number of -1 is never above i and
  // stays.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    if (i == ScanConditionNo || i == ScanEndConditionNo) continue;
    if (!FItems[i]->CreatedFromExpression || FItems[i]->IsExpressionItem()) continue;
    Delete(i);
    if (ScanConditionNo > i) --ScanConditionNo;
    if (ScanEndConditionNo > i) --ScanEndConditionNo;
  }
}

void TQVTScanSearchConditionArray::ExtractChosenConditionsFromExpressions(
    int32_t ScanConditionNo, int32_t ScanEndConditionNo) {
  for (int32_t no : {ScanConditionNo, ScanEndConditionNo}) {
    if (no < 0 || no >= Count()) continue;
    const TQVTTableScanCondition& c = *FItems[no];
    if (!c.CreatedFromExpression) continue;
    // Parents and nodes pair up by position, and an entry without a partner is ignored.
    const size_t n = std::min(c.SearchParents.size(), c.ParentExpressionNodes.size());
    for (size_t k = 0; k < n; ++k) {
      TQVTSearchExpression* parent = c.SearchParents[k];
      TQVTExpressionNode* node = c.ParentExpressionNodes[k];
      // Only a node the expression really gave up is recorded, so the return step cannot add one
      // that was never removed.
      if (parent != nullptr && parent->RemoveExtractedNode(node))
        FExtracted.emplace_back(parent, node);
    }
  }
}

void TQVTScanSearchConditionArray::ReturnExtractedConditionsToExpressions() {
  // Every node goes back, even when an earlier one fails to.
  auto extracted = std::move(FExtracted);
  // The list is emptied before any node goes back, so a second call adds nothing twice. Nodes
  // return in reverse order of removal, and the first exception is rethrown once the rest have
  // been tried.
  FExtracted.clear();
  std::exception_ptr failure;
  for (auto it = extracted.rbegin(); it != extracted.rend(); ++it) {
    try {
      it->first->AddNode(it->second);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TQVTScanSearchConditionArray::MergeConditions(const TQVTConditionKeyCompare& Compare,
                                                   bool& IsEmpty) {
  IsEmpty = false;
  std::vector<int32_t> indexIDs;
  for (const auto& item : FItems)
    if (!item->IsExpressionItem() &&
        std::find(indexIDs.begin(), indexIDs.end(), item->IndexID) == indexIDs.end())
      indexIDs.push_back(item->IndexID);

  std::vector<std::unique_ptr<TQVTTableScanCondition>> merged;
  // The merge works on copies, so an Empty outcome can return with FItems untouched even after
  // earlier reductions.
  auto copyOf = [](const TQVTTableScanCondition& c) {
    auto copy = std::make_unique<TQVTTableScanCondition>();
    copy->Assign(c);
    return copy;
  };
  for (int32_t indexID : indexIDs) {
    for (const auto& n : FItems) {
      if (n->IsExpressionItem() || n->IndexID != indexID) continue;
      bool takenIn = false;
      for (auto& r : merged) {
        if (r->IndexID != indexID || n->PartialCompare || r->PartialCompare) continue;
        if (!CanIntersect(*r, *n)) continue;
        const int32_t m = std::min(r->KeyFieldCount, n->KeyFieldCount);
        const int cmp = Compare(*r, *n, m);
        const int c = cmp < 0 ? -1 : (cmp > 0 ? 1 : 0);
        const TQVTIntersectOutcome outcome =
            IntersectOutcome(r->Condition, r->KeyFieldCount, n->Condition, n->KeyFieldCount, c);
        switch (outcome) {
          case TQVTIntersectOutcome::Empty:
            IsEmpty = true;
            return;  // the old array stays
          case TQVTIntersectOutcome::KeepA:
            break;
          case TQVTIntersectOutcome::KeepB:
            r = copyOf(*n);
            break;
          case TQVTIntersectOutcome::Fewer:
            if (n->KeyFieldCount < r->KeyFieldCount) r = copyOf(*n);
            break;
          case TQVTIntersectOutcome::More:
            if (n->KeyFieldCount > r->KeyFieldCount) r = copyOf(*n);
            break;
          case TQVTIntersectOutcome::Equal:
            r->Condition = scEqual;
            break;
          case TQVTIntersectOutcome::Both:
            // Leaves r as it is and tries the next merged item. The other outcomes that get past
            // the switch mean n is absorbed, and the search stops there.
            continue;
        }
        takenIn = true;
        break;
      }
      if (!takenIn) merged.push_back(copyOf(*n));
    }
  }
  // Duplicates: same index, operator, key field count and key.
  for (size_t i = merged.size(); i-- > 0;) {
    const TQVTTableScanCondition& a = *merged[i];
    if (a.Condition == scNone || a.PartialCompare) continue;
    for (size_t j = 0; j < merged.size(); ++j) {
      if (j == i) continue;
      const TQVTTableScanCondition& b = *merged[j];
      if (b.IndexID == a.IndexID && b.Condition == a.Condition && !b.PartialCompare &&
          b.KeyFieldCount == a.KeyFieldCount && Compare(a, b, a.KeyFieldCount) == 0) {
        merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(i));
        // The erase destroyed the condition a refers to, so the inner loop must not go on.
        break;
      }
    }
  }
  for (const auto& item : FItems)
    if (item->IsExpressionItem()) merged.push_back(copyOf(*item));
  // Frees the old items: pointers obtained earlier from Items or AddCondition are no longer valid.
  FItems = std::move(merged);
}

}  // namespace qvt
