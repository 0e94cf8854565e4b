// One condition of a search over a table.
//
// A condition either holds a whole boolean expression to evaluate per record
// (Expression set), or compares the key of one index with a key: the record's
// key <Condition> the key held in KeyRecordBuffer, over the first
// KeyFieldCount columns of index IndexID. KeyRecordBuffer is a record buffer
// (in-memory record layout) whose index fields hold the key values. With
// PartialCompare the last key field is a text prefix: keys that begin with the
// given text compare equal to it (a LIKE 'abc%' search).
//
// The condition owns its key buffer (a block of the engine memory manager)
// unless the buffer is external, and frees it on ClearKeyRecordBuffer and when
// it is destroyed. Expressions and expression nodes are never owned.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/types/search_condition.h"

namespace qvt {

class TQVTExpression;
class TQVTExpressionNode;

class TQVTScanSearchCondition {
 public:
  // No key buffer, size 0, IndexID -1, no expression, not derived, no partial
  // compare, no parents. ExternalKeyRecordBuffer: a key buffer set later
  // belongs to somebody else.
  explicit TQVTScanSearchCondition(bool ExternalKeyRecordBuffer = false);
  ~TQVTScanSearchCondition();
  TQVTScanSearchCondition(const TQVTScanSearchCondition&) = delete;
  TQVTScanSearchCondition& operator=(const TQVTScanSearchCondition&) = delete;

  // Frees the key buffer unless it is external; the condition has no key
  // buffer afterwards.
  void ClearKeyRecordBuffer();
  // Replaces the key buffer by an owned, zeroed block of Size bytes (Size > 0)
  // and answers it.
  uint8_t* AllocKeyRecordBuffer(int32_t Size);
  // Copies Source: the operator, a private copy of its key buffer (or none),
  // the size, KeyFieldCount, IndexID, Expression, CreatedFromExpression,
  // PartialCompare and both parent lists. The copy's buffer is owned.
  void Assign(const TQVTScanSearchCondition& Source);

  // Set: the item is a whole boolean expression; the key fields are unused.
  TQVTExpression* Expression = nullptr;
  // Comparison of the record's key with the key buffer; scNone for
  // expression items.
  TQVTSearchCondition Condition = scNone;
  // The key values in the index fields of a record buffer.
  uint8_t* KeyRecordBuffer = nullptr;
  int32_t KeyRecordBufferSize = 0;
  // Leading columns of the index the key constrains.
  int32_t KeyFieldCount = 0;
  // ObjectID of the index; -1 for expression items.
  int32_t IndexID = -1;
  // The condition was derived from a node of an expression.
  bool CreatedFromExpression = false;
  // For a derived condition: the expressions it came from, and the node of
  // each, in the same order.
  std::vector<TQVTExpression*> ParentExpressions;
  std::vector<TQVTExpressionNode*> ParentExpressionNodes;
  // The key buffer belongs to somebody else and is not freed.
  bool FExternalKeyRecordBuffer = false;
  // The last key field is a text prefix.
  bool PartialCompare = false;
};

}  // namespace qvt
