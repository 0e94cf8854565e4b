// Fuzz target for B-tree pages read from a file.
//
// The input is taken as the data areas of up to 16 index pages of 128 bytes
// (88-byte data areas), page 0 being the root; the first byte chooses the
// leaf reference size (2 or 6). Every tree operation then runs over these
// pages: the full check, the integrity check, walks in both directions along
// the leaf level, searches by entry and by condition, inserts and deletes
// (rolled back). Each may fail with an engine error, but none may crash,
// leave a page pinned or walk further than the pages allow.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/pages/btree.h"
#include "engine/pages/btree_checker.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_key_ref.h"
#include "testing/map_page_manager.h"

namespace {

using namespace qvt;

constexpr int32_t kSession = 0;
constexpr uint16_t kPageSize = 128;
constexpr int32_t kMaxPages = 16;
// More leaf entries than 16 pages can hold: a walk that gets here goes round.
constexpr int32_t kMaxSteps = kMaxPages * kPageSize;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

template <typename F>
void Try(F&& f) {
  try {
    f();
  } catch (const EQVTException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TQVTPageKeyRef keyRef;
  keyRef.SetReferenceSize((data[0] & 1) ? 6 : 2);
  ++data;
  --size;

  testing::TQVTMapPageManager manager(kPageSize);
  const int32_t dataSize = manager.PageDataSize();
  const int32_t pages = static_cast<int32_t>(size / dataSize) + (size % dataSize != 0 ? 1 : 0);
  if (pages == 0 || pages > kMaxPages) return 0;
  for (int32_t p = 0; p < pages; ++p) {
    manager.SeedPage(p, ptTableIndex, 0);
    const size_t offset = static_cast<size_t>(p) * dataSize;
    const size_t n = size - offset < static_cast<size_t>(dataSize) ? size - offset : dataSize;
    std::memcpy(manager.Images[p].data() + kPageHeaderSize, data + offset, n);
  }

  TQVTBTree tree(manager, keyRef, 0);
  (void)CheckBTree(manager, keyRef, kSession, 0);
  Try([&] { tree.CheckIntegrity(kSession); });
  Try([&] {
    TQVTKeyPath position;
    int32_t steps = 0;
    for (bool more = tree.FirstPosition(kSession, position); more; ++steps) {
      Require(steps < kMaxSteps);
      more = tree.NextPosition(kSession, position, 20069, 20070);
    }
  });
  Try([&] {
    TQVTKeyPath position;
    int32_t steps = 0;
    for (bool more = tree.LastPosition(kSession, position); more; ++steps) {
      Require(steps < kMaxSteps);
      more = tree.PriorPosition(kSession, position, 20069, 20071);
    }
  });
  Try([&] {
    int32_t leaves = 0;
    tree.ForEachLeaf(kSession, true, [&](TQVTBTreePage&) {
      Require(++leaves <= pages);
      return true;
    });
  });

  // Keys and references from the input itself.
  for (int32_t k = 0; k < 4; ++k) {
    uint8_t key[4], reference[6] = {};
    const size_t at = (static_cast<size_t>(k) * 7) % size;
    for (int i = 0; i < 4; ++i) key[i] = data[(at + i) % size];
    for (int i = 0; i < 6; ++i) reference[i] = data[(at + 4 + i) % size];
    Try([&] {
      TQVTKeyPath position;
      tree.FindEntry(kSession, key, reference, position);
    });
    for (uint8_t op = scNone; op <= scGreaterEqual; ++op) {
      Try([&] {
        TQVTKeyPath position;
        tree.FindByCondition(kSession, (k & 1) != 0, key, static_cast<TQVTSearchCondition>(op),
                             position);
      });
    }
    Try([&] { tree.Insert(kSession, key, reference); });
    Try([&] { tree.Delete(kSession, key, reference); });
  }
  Try([&] {
    TQVTKeyPath position;
    if (tree.FirstPosition(kSession, position)) {
      uint8_t key[4], reference[6];
      tree.ReadEntry(kSession, position, key, reference, 20068);
      tree.Delete(kSession, key, reference);
    }
  });
  Try([&] { tree.EmptyTree(kSession); });
  Require(manager.PinnedPageCount() == 0);
  Try([&] { manager.CancelChanges(kSession); });
  return 0;
}
