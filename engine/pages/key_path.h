// Positions in a B-tree.
//
// A TQVTKeyPath is the path of a descent from the root page of a tree to one
// of its entries: one item per level, item 0 the root level and item Count-1
// the leaf level. Each item names the page, the entry taken on it and the
// page's entry count when the item was recorded. The same object serves as
// the opaque "index position" of an index: PositionType says where the
// position stands relative to its key and IndexState stamps the index state
// the path was taken at (both kept by the index code).
//
// A leaf position can also be written as one number, its place in a
// mixed-radix numbering with base M + 1, where M is the largest number of
// entries a page of the tree can hold: record bitmaps over an index use this
// number as the bit of a position.
//
// A tree is at most kMaxLevels levels deep; going deeper raises 10612 rather
// than writing past the items.
#pragma once

#include <array>
#include <cstdint>

namespace qvt {

// Errors of key paths (internal consistency and comparison of positions).
inline constexpr int32_t kQVTErrKeyPathTooDeep = 10612;
inline constexpr int32_t kQVTErrKeyPathLevel = 10613;
inline constexpr int32_t kQVTErrKeyPathEntriesPerPage = 10614;
inline constexpr int32_t kQVTErrKeyPathNumberRange = 10617;
inline constexpr int32_t kQVTErrKeyPathNegativeNumber = 10618;
inline constexpr int32_t kQVTErrKeyPathEntry = 10619;
inline constexpr int32_t kQVTErrKeyPathDepthsDiffer = 20051;
inline constexpr int32_t kQVTErrKeyPathPagesDiffer = 20052;

enum TQVTKeyPathPosition : uint8_t {
  kppUnknown = 0,
  kppOnKey = 1,
  kppBeforeKey = 2,
  kppAfterKey = 3,
  kppBOF = 4,
  kppEOF = 5,
};

// One level of a key path.
struct TQVTKeyPathItem {
  int32_t PageNo = -1;
  int32_t EntryNo = 0;
  int32_t EntryCount = 0;

  friend bool operator==(const TQVTKeyPathItem&, const TQVTKeyPathItem&) = default;
};

class TQVTKeyPath {
 public:
  static constexpr int32_t kMaxLevels = 32;

  // Empty: Count 0, ItemNo 0, PositionType kppUnknown, IndexState 0.
  TQVTKeyPath() = default;
  TQVTKeyPath(const TQVTKeyPath&) = delete;
  TQVTKeyPath& operator=(const TQVTKeyPath&) = delete;

  // Count := 0, ItemNo := 0.
  void Clear() {
    Count = 0;
    ItemNo = 0;
  }
  // Copies the Count items in use, ItemNo, PositionType and IndexState.
  void Assign(const TQVTKeyPath& KeyPath);
  // Stores the item at ItemNo, then increments ItemNo and Count. A path
  // already kMaxLevels deep raises 10612 "Index key path is deeper than %d
  // levels"; a negative ItemNo raises 10613.
  void AddItem(int32_t aPageNo, int32_t aEntryNo, int32_t aEntryCount);
  // Decrements ItemNo and Count; an empty path raises 10613.
  void DeleteLastItem();
  void IncLevel() { ++ItemNo; }
  void DecLevel() { --ItemNo; }
  // The page of the current level, Items[ItemNo]. An ItemNo outside the
  // items raises 10613 "Invalid index key path level = %d, number of levels = %d".
  int32_t CurrentPageNo() const;
  void SetCurrentPageNo(int32_t aPageNo);
  // Some level of the path is on page aPageNo.
  bool PageExists(int32_t aPageNo) const;

  // -1, 0 or 1 as this position lies before, at or after aKeyPath's. Paths
  // of different depth raise 20051, paths that pass different pages before
  // they part raise 20052 (both "Invalid index key path").
  int32_t Compare(const TQVTKeyPath& aKeyPath) const;
  // The relative place of the position in the tree, from 0 up to below 1.
  double GetApproxRecNoInPercents() const;
  // The position's number: sum over levels of (EntryNo + 1) x (M + 1) to the
  // power of the number of levels below it, M = MaxEntriesPerPage. M < 1
  // raises 10614 "Invalid number of entries per page = %d"; an EntryNo
  // outside 0..M-1 raises 10619 "Invalid index key path entry = %d, entries
  // per page = %d"; a number beyond 63 bits raises 10617.
  int64_t GetBitmapRecNoByIndexPosition(int32_t MaxEntriesPerPage) const;
  // The inverse: Count := the number of base-(M + 1) digits of RecordNo, and
  // from the leaf level up each level gets EntryNo := digit - 1, PageNo := -1
  // and EntryCount := 0 (pages are found again by descending from the root).
  // ItemNo, PositionType and IndexState are left as they are. A negative
  // RecordNo raises 10618 "Invalid index position number = %d"; M < 1 raises
  // 10614; more than kMaxLevels digits raise 10612 and leave the path as it
  // was.
  void FillItemsByBitmapRecNo(int64_t RecordNo, int32_t MaxEntriesPerPage);

  std::array<TQVTKeyPathItem, kMaxLevels> Items{};
  // Levels in use.
  int32_t Count = 0;
  // The current level during a descent or an ascent.
  int32_t ItemNo = 0;
  TQVTKeyPathPosition PositionType = kppUnknown;
  int32_t IndexState = 0;
};

}  // namespace qvt
