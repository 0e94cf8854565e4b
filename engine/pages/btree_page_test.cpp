// B-tree pages: the stored form, splits and merges at their edges, the error
// codes of misuse and integrity checks, and damaged pages.
#include "engine/pages/btree_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/core/memory_manager.h"
#include "engine/pages/btree.h"
#include "engine/pages/btree_checker.h"
#include "engine/pages/page_key_ref.h"
#include "engine/pages/page_ref.h"
#include "testing/btree_test_key_refs.h"
#include "testing/expect_raised.h"
#include "testing/map_page_manager.h"

namespace qvt {
namespace {

using testing::ExpectRaisedMessage;
using testing::Raised;
using testing::TQVTMapPageManager;
using Bytes = std::vector<uint8_t>;

// The calls below pass this one session number, so a test sees its own pending changes at once;
// the committed images in FManager->Images are what it reads after ApplyChanges.
constexpr int32_t kSession = 0;

// Reads two hex digits per byte and skips spaces between pairs, so "0B0A 03" gives the bytes 0B,
// 0A, 03. Digits must come in pairs: the step is fixed at two characters, and a space inside a
// pair would shift the reading of what follows. Text that does not start with a hex number makes
// std::stoi throw.
Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// A tree of page-number keys over 128-byte pages (88-byte data areas).
class BTreeTest : public ::testing::Test {
 public:
  // The total is taken before a test allocates its manager or tree, so TearDown can compare
  // against it whatever other memory is in use at that time.
  void SetUp() override { FMemoryBefore = MemoryManager().TotalMemAllocated(); }
  void TearDown() override {
    if (FManager) {
      // Pins are counted while the manager still exists. A test that returns early from a failed
      // ASSERT with a page in hand does not trip this, since its local page object is destroyed
      // first.
      EXPECT_EQ(FManager->PinnedPageCount(), 0) << "pages left pinned";
      // The tree was built on a reference to the manager, so it goes first; both must be gone
      // before the memory totals are compared.
      FTree.reset();
      FManager.reset();
    }
    EXPECT_EQ(MemoryManager().TotalMemAllocated(), FMemoryBefore) << "buffers leaked";
  }

  // Reference size 2: the page indexes' 16-bit amounts, 11 leaf entries per
  // page. Reference size 6: record identifiers, 7 leaf entries per page.
  void Open(uint16_t ReferenceSize, uint16_t PageSize = 128) {
    // The size has to be set before CreateTree, which lays out the root for this key reference,
    // and before Ref(), which takes the length of its result from it.
    FKeyRef.SetReferenceSize(ReferenceSize);
    FManager = std::make_unique<TQVTMapPageManager>(PageSize);
    FTree = std::make_unique<TQVTBTree>(*FManager, FKeyRef);
    FRoot = FTree->CreateTree(kSession);
  }
  Bytes Key(int32_t k) const {
    Bytes key(4);
    EncodeInt32(key.data(), k);
    return key;
  }
  // Encodes r in the form the open tree expects: the low 16 bits for size 2, otherwise a page item
  // identifier with page number r and item number 0, which takes 6 bytes. These are the two sizes
  // Open is used with.
  Bytes Ref(uint32_t r) const {
    Bytes ref(FKeyRef.ReferenceSize());
    if (ref.size() == 2)
      EncodeFixed16(ref.data(), static_cast<uint16_t>(r));
    else
      TQVTPageItemID(static_cast<int32_t>(r), 0).EncodeTo(ref.data());
    return ref;
  }
  void Insert(int32_t k, uint32_t r) { FTree->Insert(kSession, Key(k).data(), Ref(r).data()); }
  bool Delete(int32_t k, uint32_t r) {
    return FTree->Delete(kSession, Key(k).data(), Ref(r).data());
  }
  // Key and reference must both match; an entry with the same key and another reference counts as
  // not found. The position found is thrown away.
  bool Find(int32_t k, uint32_t r) {
    TQVTKeyPath position;
    return FTree->FindEntry(kSession, Key(k).data(), Ref(r).data(), position);
  }
  // The data area of the stored image of PageNo (after a commit).
  Bytes Stored(int32_t PageNo) {
    // at() throws for a page without a committed image, so a missing ApplyChanges shows up as an
    // exception and not as an empty page.
    const auto& image = FManager->Images.at(PageNo);
    return Bytes(image.begin() + kPageHeaderSize, image.end());
  }
  // Changes the session's copy of PageNo through a view that skips the
  // layout check, as damage in the file would.
  void Damage(int32_t PageNo, const std::function<void(TQVTBTreePage&)>& Change) {
    // The pin is declared before the view and so destroyed after it, which keeps the page buffer
    // in place for as long as Change works on it. Leaving the function gives the pin back, also
    // when Change throws.
    TQVTPageRef pin = TQVTPageRef::Get(*FManager, kSession, PageNo, ptTableIndex, true);
    TQVTBTreePage view(FManager.get(), &FKeyRef);
    view.SetPage(pin.get());
    view.SetIsDirty(true);  // a rollback drops the damage again
    Change(view);
  }
  // Count new pages (none left pinned), in the order they were added.
  std::vector<int32_t> AddPages(int Count) {
    std::vector<int32_t> pages;
    for (int i = 0; i < Count; ++i) {
      auto p = TQVTBTreePage::AddIndexPage(*FManager, FKeyRef, kSession);
      // The number is read while the page is still held, because PutIndexPage gives it back.
      pages.push_back(p->PageNo());
      TQVTBTreePage::PutIndexPage(p);
    }
    return pages;
  }
  // Pages[0] to Pages[Count-1] become a chain: the root, then nodes, each
  // with Entries entries (keys nil, then key 5) that all lead to the next
  // page, and last a leaf holding key 1.
  void ChainNodes(const std::vector<int32_t>& Pages, int Count, int Entries) {
    for (int i = 0; i < Count; ++i) {
      Damage(Pages[i], [&](TQVTBTreePage& p) {
        // InitAsRoot leaves an empty leaf marked as root, so the flags are corrected from there:
        // the root mark stays on page 0 of the chain alone, and the last page remains a leaf.
        p.InitAsRoot();
        p.SetIsRoot(i == 0);
        if (i < Count - 1) {
          // The kind of page has to be set before entries go in, because a node entry carries a
          // 4-byte child page number where a leaf entry carries a reference of the index's own
          // size.
          p.SetIsLeaf(false);
          uint8_t child[4];
          EncodeInt32(child, Pages[i + 1]);
          for (int e = 0; e < Entries; ++e)
            p.InsertEntryAt(e == 0 ? nullptr : Key(5).data(), child, e);
        } else {
          p.InsertEntryAt(Key(1).data(), Ref(1).data(), 0);
        }
      });
    }
  }
  // Gathers the leaf page numbers in the order of the walk; the callback returns true to keep the
  // walk going. On a damaged level it raises, which the damage tests rely on.
  std::vector<int32_t> Leaves() {
    std::vector<int32_t> leaves;
    FTree->ForEachLeaf(kSession, true, [&](TQVTBTreePage& leaf) {
      leaves.push_back(leaf.PageNo());
      return true;
    });
    return leaves;
  }
  // Returns a report with the problem found and the entry count, where CheckIntegrity raises an
  // error instead. Tests on damage use both, so the two have to agree that a tree is bad.
  TQVTBTreeCheckReport Check() { return CheckBTree(*FManager, FKeyRef, kSession, FRoot); }
  // The caller holds a pin until PutIndexPage or until the returned object is destroyed. A
  // temporary such as Pin(FRoot)->IsLeaf() therefore ends its pin with the statement; a named one
  // must be put back before the test counts pins.
  std::unique_ptr<TQVTBTreePage> Pin(int32_t PageNo) {
    return TQVTBTreePage::GetIndexPage(*FManager, FKeyRef, kSession, PageNo);
  }

  int64_t FMemoryBefore = 0;
  // Declared before the manager and the tree, so it is destroyed after them; the tree and the
  // views made in Damage refer to it.
  TQVTPageKeyRef FKeyRef;
  std::unique_ptr<TQVTMapPageManager> FManager;
  std::unique_ptr<TQVTBTree> FTree;
  int32_t FRoot = -1;
};

// --- the stored form --------------------------------------------------------------

TEST(BTreePageHeaderTest, EncodesFieldByField) {
  // The two byte-wide flags and the numbers get values that show their place and byte order:
  // 0x01020304 must come out as 04030201 and 0x0A0B as 0B0A, lowest byte first, and -1 as four FF
  // bytes. The fields add up to 18 bytes, which leaves 70 of the 88 data bytes for entries.
  TQVTBTreePageHeader h;
  h.IsRoot = true;
  h.IsLeaf = false;
  h.LeftPageNo = -1;
  h.RightPageNo = 0x01020304;
  h.HasKeys = true;
  h.HasSuffixes = false;
  h.KeyPrefixSize = 0x0A0B;
  h.EntryCount = 0x0203;
  h.PagePrefixSize = 0;
  Bytes bytes(TQVTBTreePageHeader::kEncodedLength);
  h.EncodeTo(bytes.data());
  EXPECT_EQ(bytes, Hex("01 00 FFFFFFFF 04030201 01 00 0B0A 0302 0000"));

  // The reverse direction, with a left link of FEFFFFFF that must read as the signed number -2,
  // and the count 1100 that reads as 0x0011, or 17.
  const TQVTBTreePageHeader d =
      TQVTBTreePageHeader::DecodeFrom(Hex("07 01 FEFFFFFF 05000000 00 00 0400 1100 0000").data());
  EXPECT_TRUE(d.IsRoot);  // any byte but 0 reads as true
  EXPECT_TRUE(d.IsLeaf);
  EXPECT_EQ(d.LeftPageNo, -2);
  EXPECT_EQ(d.RightPageNo, 5);
  EXPECT_FALSE(d.HasKeys);
  EXPECT_EQ(d.KeyPrefixSize, 4);
  EXPECT_EQ(d.EntryCount, 17);
}

// Keys go in as 7, 3, 5 and must be stored as 3, 5, 7, packed right behind the 18-byte header as 4
// key bytes and 2 reference bytes. The comparison ends after the third entry; what the rest of the
// page holds is left open.
TEST_F(BTreeTest, RootLeafAfterThreeInserts) {
  Open(2);
  Insert(7, 0x0102);
  Insert(3, 0x0304);
  Insert(5, 0x0506);
  FManager->ApplyChanges(kSession);
  const Bytes data = Stored(FRoot);
  EXPECT_EQ(GetPageType(FManager->Images.at(FRoot).data()), ptTableIndex);
  const Bytes expected =
      Hex("01 01 FFFFFFFF FFFFFFFF 01 00 0400 0300 0000"
          "03000000 0403  05000000 0605  07000000 0201");
  EXPECT_EQ(Bytes(data.begin(), data.begin() + expected.size()), expected);
}

// The 12th entry would need 72 of 70 bytes. The split gives six entries to each side, keys 1 to 6
// and 7 to 12, and the root keeps its page: its entries move to two new leaves, and it becomes a
// node over them.
TEST_F(BTreeTest, FirstSplitOfAFullRootLeaf) {
  Open(2);
  // 11 entries of 6 bytes fit in the 70 bytes after the header; the 12th splits.
  for (int k = 1; k <= 11; ++k) Insert(k, k);
  EXPECT_TRUE(Pin(FRoot)->IsLeaf());
  Insert(12, 12);
  FManager->ApplyChanges(kSession);

  const Bytes root = Stored(FRoot);
  // A node entry is a key and a child page number. The first key is stored as 0, since everything
  // below the second separator belongs to the first child; the second is 7, the smallest key of
  // the right leaf.
  const Bytes rootExpected =
      Hex("01 00 FFFFFFFF FFFFFFFF 01 00 0400 0200 0000"
          "00000000 01000000  07000000 02000000");
  EXPECT_EQ(Bytes(root.begin(), root.begin() + rootExpected.size()), rootExpected);
  // The expected bytes contain page numbers 0, 1 and 2 as constants, so they hold just for a tree
  // whose root was the first page handed out.
  ASSERT_EQ(FRoot, 0);
  const Bytes left = Stored(1);
  // Header and first entry are enough here: the links -1 and 2 on this side and 1 and -1 on the
  // other show that the new leaves know each other, and the counts show the even split.
  const Bytes leftExpected = Hex("00 01 FFFFFFFF 02000000 01 00 0400 0600 0000 01000000 0100");
  EXPECT_EQ(Bytes(left.begin(), left.begin() + leftExpected.size()), leftExpected);
  const Bytes right = Stored(2);
  const Bytes rightExpected = Hex("00 01 01000000 FFFFFFFF 01 00 0400 0600 0000 07000000 0700");
  EXPECT_EQ(Bytes(right.begin(), right.begin() + rightExpected.size()), rightExpected);
  EXPECT_TRUE(Check().Ok()) << Check().Problem;
}

// --- shape at the edges -------------------------------------------------------

TEST_F(BTreeTest, DeletingTheOnlyEntryLeavesAnEmptyRootLeaf) {
  Open(2);
  Insert(4, 1);
  // The key exists, but with reference 1, so this must delete nothing.
  EXPECT_FALSE(Delete(4, 2));
  EXPECT_TRUE(Delete(4, 1));
  auto root = Pin(FRoot);
  EXPECT_TRUE(root->IsRoot());
  EXPECT_TRUE(root->IsLeaf());
  EXPECT_EQ(root->EntryCount(), 0);
  TQVTBTreePage::PutIndexPage(root);
  TQVTKeyPath position;
  EXPECT_FALSE(FTree->FirstPosition(kSession, position));
  EXPECT_FALSE(FTree->FindByCondition(kSession, true, Key(1).data(), scGreater, position));
  EXPECT_FALSE(Delete(4, 1));
}

TEST_F(BTreeTest, DeletingDownToOneChildCollapsesTheRootOnItsPage) {
  Open(2);
  for (int k = 1; k <= 12; ++k) Insert(k, k);
  ASSERT_FALSE(Pin(FRoot)->IsLeaf());
  // Deleting from the top end leaves keys 1 to 3, which need a single page. The tree must then
  // drop the node level and have its entries back in the root.
  for (int k = 12; k >= 4; --k) ASSERT_TRUE(Delete(k, k));
  auto root = Pin(FRoot);
  EXPECT_TRUE(root->IsRoot());
  EXPECT_TRUE(root->IsLeaf());
  EXPECT_EQ(root->EntryCount(), 3);
  // The entries that came back lived in a leaf that had a neighbour; a root has none, so both
  // links must be -1 again.
  EXPECT_EQ(root->LeftPageNo(), -1);
  EXPECT_EQ(root->RightPageNo(), -1);
  TQVTBTreePage::PutIndexPage(root);
  FManager->ApplyChanges(kSession);
  // The root page number is the handle by which the tree is found, so the collapse must keep that
  // page and release the two leaves.
  EXPECT_EQ(FManager->Allocated, std::set<int32_t>{FRoot});
}

// With 6-byte references a leaf holds 7 entries, so these 19 need at least three leaves and key 5
// runs across page borders. A search by key alone cannot pick the right leaf there; the reference
// has to take part in the descent.
TEST_F(BTreeTest, EqualKeysAreOrderedByReferenceAcrossLeaves) {
  Open(6);
  // References inserted out of order; every entry has key 5 but 3.
  const uint32_t refs[] = {40, 7, 33, 2, 90, 15, 61, 28, 3, 77, 50, 11, 8, 64, 19, 45, 1, 99};
  for (uint32_t r : refs) Insert(5, r);
  Insert(3, 500);
  ASSERT_GE(Leaves().size(), 3u);
  for (uint32_t r : refs) EXPECT_TRUE(Find(5, r)) << r;
  // Reference 4 is in no entry, and 40 belongs to key 5 and not to key 3, so neither pair may be
  // found.
  EXPECT_FALSE(Find(5, 4));
  EXPECT_FALSE(Find(3, 40));
  EXPECT_TRUE(Check().Ok()) << Check().Problem;

  // In key order: 3 first, then the references of 5 rising.
  std::vector<uint32_t> seen;
  TQVTKeyPath position;
  // The numbers at the end are error codes handed to the call for it to raise; LevelLinkCycle
  // expects the second one back when a step meets a bad link.
  for (bool more = FTree->FirstPosition(kSession, position); more;
       more = FTree->NextPosition(kSession, position, 20069, 20070)) {
    uint8_t ref[6];
    FTree->ReadEntry(kSession, position, nullptr, ref, 20068);
    seen.push_back(static_cast<uint32_t>(TQVTPageItemID::DecodeFrom(ref).PageNo));
  }
  std::vector<uint32_t> expected(std::begin(refs), std::end(refs));
  std::sort(expected.begin(), expected.end());
  expected.insert(expected.begin(), 500);
  EXPECT_EQ(seen, expected);
  // Deleting in the unsorted order makes leaves shrink and merge in the middle of the run of equal
  // keys. What remains is the single entry of key 3.
  for (uint32_t r : refs) ASSERT_TRUE(Delete(5, r)) << r;
  EXPECT_TRUE(Check().Ok()) << Check().Problem;
}

// The flag asks for the first or the last entry that meets the condition. For "lower than 31" over
// 10, 12 ... 60 the first is 10, the start of the tree, and the last is 30. For "lower than 10"
// nothing qualifies.
TEST_F(BTreeTest, LowerThanFindsTheFirstEntryOfTheTree) {
  Open(2);
  for (int k = 10; k <= 60; k += 2) Insert(k, k);
  TQVTKeyPath position;
  ASSERT_TRUE(FTree->FindByCondition(kSession, true, Key(31).data(), scLower, position));
  uint8_t key[4];
  FTree->ReadEntry(kSession, position, key, nullptr, 20068);
  EXPECT_EQ(DecodeInt32(key), 10);
  ASSERT_TRUE(FTree->FindByCondition(kSession, false, Key(31).data(), scLower, position));
  FTree->ReadEntry(kSession, position, key, nullptr, 20068);
  EXPECT_EQ(DecodeInt32(key), 30);
  EXPECT_FALSE(FTree->FindByCondition(kSession, true, Key(10).data(), scLower, position));
}

// Entries are ordered by key before reference, so a reference without a key gives no path down the
// tree and the entry has to be found another way. The references 1000 to 1039 are distinct, so
// exactly one entry can match.
TEST_F(BTreeTest, DeleteWithoutKeyFindsTheEntryByReference) {
  Open(6);
  for (int k = 0; k < 40; ++k) Insert(k % 7, 1000 + k);
  EXPECT_TRUE(FTree->Delete(kSession, nullptr, Ref(1023).data()));
  // Entry 23 was inserted with key 23 % 7 = 2. Its successor, with key 3 and reference 1024, must
  // survive the delete.
  EXPECT_FALSE(Find(23 % 7, 1023));
  EXPECT_FALSE(FTree->Delete(kSession, nullptr, Ref(1023).data()));
  EXPECT_TRUE(Find(24 % 7, 1024));
  EXPECT_TRUE(Check().Ok()) << Check().Problem;
}

// Entry k has exactly k entries before it. With at most 11 per leaf the 100 entries span ten
// leaves or more, so the answer has to include the pages to the left and not just the index within
// the leaf.
TEST_F(BTreeTest, CountEntriesBeforeAPosition) {
  Open(2);
  for (int k = 0; k < 100; ++k) Insert(k * 3, k);
  for (int k : {0, 1, 10, 11, 50, 99}) {
    TQVTKeyPath position;
    ASSERT_TRUE(FTree->FindEntry(kSession, Key(k * 3).data(), Ref(k).data(), position));
    EXPECT_EQ(FTree->CountEntriesBefore(kSession, position), k);
  }
}

// A page whose last entry goes while both neighbours are exactly full
// cannot merge by room; it must still leave the tree, or first/last and
// stepping would meet an empty leaf.
TEST_F(BTreeTest, AnEmptiedPageLeavesTheTreeEvenWhenItsNeighboursAreFull) {
  Open(6);                                     // 10-byte leaf entries: 7 fill the 70 bytes exactly
  for (int k = 1; k <= 12; ++k) Insert(k, k);  // leaves [1..4] [5..8] [9..12]
  for (int k : {0, -1, -2, 13, 14, 15}) Insert(k, 100 + k);  // outer leaves hold 7
  ASSERT_EQ(Leaves().size(), 3u);
  // While the middle leaf still holds 3, 2 or 1 entries, joining it with a neighbour of 7 would
  // need 10, 9 or 8 places where 7 exist. The fourth delete empties it, and the two full leaves
  // with their 14 entries must remain, linked to each other.
  for (int k = 5; k <= 8; ++k) ASSERT_TRUE(Delete(k, k));
  EXPECT_EQ(Leaves().size(), 2u);
  const TQVTBTreeCheckReport report = Check();
  EXPECT_TRUE(report.Ok()) << report.Problem;
  EXPECT_EQ(report.EntryCount, 14);
}

// A file may hold leaves without entries between two full neighbours (a
// writer that merges only by room leaves them): walks, first and last, and
// condition searches pass over them.
TEST_F(BTreeTest, WalksAndSearchesPassOverEmptyLeaves) {
  Open(2);
  for (int k = 1; k <= 60; ++k) Insert(k, k);
  std::vector<int32_t> leaves = Leaves();
  ASSERT_GE(leaves.size(), 5u);
  // Empty the first, the last and two neighbouring leaves in the middle.
  std::set<int32_t> emptied = {leaves[0], leaves[2], leaves[3], leaves.back()};
  std::vector<int32_t> kept, firstOfEmptied;
  for (int32_t leaf : leaves) {
    auto page = Pin(leaf);
    for (int i = 0; i < page->EntryCount(); ++i)
      if (!emptied.count(leaf)) kept.push_back(DecodeInt32(page->GetPKey(i)));
    // The first key has to be read before the damage, since a count of 0 puts the entries out of
    // reach. These keys are used again below.
    if (emptied.count(leaf)) firstOfEmptied.push_back(DecodeInt32(page->GetPKey(0)));
    TQVTBTreePage::PutIndexPage(page);
  }
  // Just the count changes. The leaves keep their links and their entries in the parents, so
  // descents and walks still arrive at them.
  for (int32_t leaf : emptied) Damage(leaf, [](TQVTBTreePage& p) { p.SetEntryCount(0); });
  {
    const TQVTBTreeCheckReport report = Check();
    EXPECT_TRUE(report.Ok()) << "empty leaves are sound: " << report.Problem;
    EXPECT_EQ(report.EntryCount, static_cast<int64_t>(kept.size()));
  }

  auto keyAt = [&](const TQVTKeyPath& position) {
    Bytes key(4);
    FTree->ReadEntry(kSession, position, key.data(), nullptr, 20068);
    return DecodeInt32(key.data());
  };
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    std::vector<int32_t> seen;
    TQVTKeyPath position;
    ASSERT_TRUE(forward ? FTree->FirstPosition(kSession, position)
                        : FTree->LastPosition(kSession, position));
    do {
      seen.push_back(keyAt(position));
    } while (forward ? FTree->NextPosition(kSession, position, 20069, 20070)
                     : FTree->PriorPosition(kSession, position, 20069, 20071));
    // The backward walk collects falling keys; turned round, it must equal the same list as the
    // forward walk.
    if (!forward) std::reverse(seen.begin(), seen.end());
    EXPECT_EQ(seen, kept);
  }
  // Every condition search answers the key a scan of the kept keys gives.
  for (int k = 0; k <= 61; ++k) {
    SCOPED_TRACE(k);
    struct {
      TQVTSearchCondition Op;
      bool First;
    } searches[] = {{scGreaterEqual, true}, {scGreater, true}, {scLowerEqual, false},
                    {scLower, false},       {scEqual, true},   {scEqual, false}};
    for (const auto& s : searches) {
      std::optional<int32_t> expected;
      for (int32_t key : kept) {
        const bool match = s.Op == scGreaterEqual ? key >= k
                           : s.Op == scGreater    ? key > k
                           : s.Op == scLowerEqual ? key <= k
                           : s.Op == scLower      ? key < k
                                                  : key == k;
        // The kept keys rise, so a search for the first match stops at once, while a search for
        // the last match goes on and overwrites its answer until the end.
        if (match && (!expected || !s.First)) expected = key;
        if (match && s.First) break;
      }
      TQVTKeyPath position;
      const bool found = FTree->FindByCondition(kSession, s.First, Key(k).data(), s.Op, position);
      ASSERT_EQ(found, expected.has_value()) << int(s.Op);
      if (found) EXPECT_EQ(keyAt(position), *expected) << int(s.Op);
    }
  }
  // Entries whose keys equal the separators of emptied leaves: the descent
  // compares them with the first entry beyond those leaves.
  for (int32_t k : firstOfEmptied) {
    // The references 500 + k differ from those the keys had before, so finding one later proves
    // that the new entry is met and not the old bytes of an emptied leaf.
    Insert(k, 500 + k);
    kept.push_back(k);
  }
  // The new keys were appended at the end of the list, while the tree returns them in their place
  // among the others.
  std::sort(kept.begin(), kept.end());
  std::vector<int32_t> seen;
  TQVTKeyPath position;
  ASSERT_TRUE(FTree->FirstPosition(kSession, position));
  do {
    seen.push_back(keyAt(position));
  } while (FTree->NextPosition(kSession, position, 20069, 20070));
  EXPECT_EQ(seen, kept);
  for (int32_t k : firstOfEmptied) EXPECT_TRUE(Find(k, 500 + k)) << k;
  FManager->CancelChanges(kSession);
}

TEST_F(BTreeTest, DropAndEmptyReleaseThePages) {
  Open(2);
  for (int k = 0; k < 200; ++k) Insert(k, k);
  FManager->ApplyChanges(kSession);
  ASSERT_GT(FManager->Allocated.size(), 10u);
  // EmptyTree and DropTree differ in the root: the first keeps its page as an empty leaf that
  // takes new entries, the second releases it too and leaves the tree with root number -1. The
  // allocated set is compared after a commit in both cases.
  FTree->EmptyTree(kSession);
  FManager->ApplyChanges(kSession);
  EXPECT_EQ(FManager->Allocated, std::set<int32_t>{FRoot});
  EXPECT_TRUE(Pin(FRoot)->IsLeaf());
  for (int k = 0; k < 50; ++k) Insert(k, k);
  // The 50 entries before this were not committed, so the drop has to release pages that exist so
  // far just in the session as well as the committed root.
  FTree->DropTree(kSession);
  EXPECT_EQ(FTree->RootPageNo(), -1);
  FManager->ApplyChanges(kSession);
  EXPECT_TRUE(FManager->Allocated.empty());
}

TEST_F(BTreeTest, RollbackRestoresTheCommittedTree) {
  Open(2);
  for (int k = 0; k < 30; ++k) Insert(k, k);
  FManager->ApplyChanges(kSession);
  const auto images = FManager->Images;
  // The uncommitted part grows the tree far beyond its 30 entries and also removes half of the
  // committed ones, so the rollback must undo new pages, changed pages and a possibly deeper root
  // together.
  for (int k = 30; k < 300; ++k) Insert(k, k);
  for (int k = 0; k < 30; k += 2) ASSERT_TRUE(Delete(k, k));
  FManager->CancelChanges(kSession);
  EXPECT_EQ(FManager->Images, images);
  for (int k = 0; k < 30; ++k) EXPECT_TRUE(Find(k, k));
  EXPECT_FALSE(Find(30, 30));
  EXPECT_TRUE(Check().Ok()) << Check().Problem;
}

// A page must have room for three leaf entries after its 18-byte header. With a 6-byte reference,
// a 20-byte key needs 3 * 26 = 78 of 70 bytes and is refused; a 17-byte key needs 3 * 23 = 69 and
// passes. The message names the whole data area of 88, not the 70.
TEST_F(BTreeTest, KeysThatDoNotFitThreeTimesArePrefused) {
  FManager = std::make_unique<TQVTMapPageManager>(128);
  testing::TQVTTestBytesKeyRef wide(20, false);  // 26-byte leaf entries, 70 bytes of room
  TQVTBTree tree(*FManager, wide);
  ExpectRaisedMessage([&] { tree.CreateTree(kSession); }, 20347,
                      "Index key is too large for the page: entry size 26, page data size 88");
  testing::TQVTTestBytesKeyRef fits(17, false);  // 23 bytes, exactly 3 per page
  TQVTBTree ok(*FManager, fits);
  EXPECT_GE(ok.CreateTree(kSession), 0);
}

// --- misuse and the integrity check --------------------------------------------

TEST_F(BTreeTest, NodeOperationsOnALeafAndRemovalFromAnEmptyPage) {
  Open(2);
  auto root = Pin(FRoot);
  TQVTKeyPath path;
  ExpectRaisedMessage([&] { root->InsertNodeEntry(kSession, Key(1).data(), Ref(1).data(), path); },
                      20020, "Internal index error");
  ExpectRaisedMessage([&] { root->DeleteNodeEntry(kSession, path, true); }, 20024,
                      "Internal index error");
  ExpectRaisedMessage([&] { root->DeleteEntryAt(0); }, 20025, "Index error: page is empty");
  TQVTBTreePage::PutIndexPage(root);
}

// Builds a tree of 30 entries with 6-byte references over several leaves;
// the root node holds at least four entries.
class BTreeIntegrityTest : public BTreeTest {
 public:
  void SetUp() override {
    BTreeTest::SetUp();
    Open(6);
    for (int k = 0; k < 30; ++k) Insert(k * 10, k);
    // The commit makes the sound tree the state that CancelChanges returns to after each defect
    // below.
    FManager->ApplyChanges(kSession);
    auto root = Pin(FRoot);
    ASSERT_FALSE(root->IsLeaf());
    ASSERT_GE(root->EntryCount(), 4);
    // The list index equals the entry number in the root, so FChildren[i] is the page behind
    // separator i.
    for (int i = 0; i < root->EntryCount(); ++i) FChildren.push_back(root->ChildPageNo(i));
    TQVTBTreePage::PutIndexPage(root);
    ASSERT_NO_THROW(FTree->CheckIntegrity(kSession));
  }
  // Reads separator i from the root. Entry 0 is no use here, since the first key of a node carries
  // no value to compare.
  int32_t RootKey(int i) {
    auto root = Pin(FRoot);
    const int32_t k = DecodeInt32(root->GetPKey(i));
    TQVTBTreePage::PutIndexPage(root);
    return k;
  }
  std::vector<int32_t> FChildren;
};

// Each case breaks one rule in the session's copy, expects the matching code from CheckIntegrity,
// and is rolled back before the next one. A defect must not break an earlier-checked rule too, or
// another code would come out; the values written are chosen for that.
TEST_F(BTreeIntegrityTest, EachDefectRaisesItsCode) {
  struct Case {
    const char* Name;
    std::function<void(BTreeIntegrityTest&)> Damage;
    int32_t Code;
    // At most one of the two flags is set; they pick which of three message openings is expected.
    bool CircularText;
    bool LinkText;
  };
  const Case cases[] = {
      {"leaf entries out of order",
       [](BTreeIntegrityTest& t) {
         t.Damage(t.FChildren[1], [](TQVTBTreePage& p) { EncodeInt32(p.GetPKey(0), 100000); });
       },
       20028, false, false},
      {"separators out of order",
       [](BTreeIntegrityTest& t) {
         t.Damage(t.FRoot, [](TQVTBTreePage& p) { EncodeInt32(p.GetPKey(1), 100000); });
       },
       20029, false, false},
      {"separator below the child before it",
       [](BTreeIntegrityTest& t) {
         // Separator 1 becomes 1, still below separator 2, so the order within the root holds.
         // Child 0, however, contains the keys 10 and up, which now lie above the separator that
         // should bound them.
         t.Damage(t.FRoot, [](TQVTBTreePage& p) { EncodeInt32(p.GetPKey(1), 1); });
       },
       20030, false, false},
      {"separator above the child after it",
       [](BTreeIntegrityTest& t) {
         // Separator 2 takes the value of separator 3. Equal separators are legal because keys may
         // repeat, so the root itself passes, but child 2 starts with a smaller key than its
         // separator.
         const int32_t k = t.RootKey(3);
         t.Damage(t.FRoot, [k](TQVTBTreePage& p) { EncodeInt32(p.GetPKey(2), k); });
       },
       20031, false, false},
      {"a child that is its own parent",
       [](BTreeIntegrityTest& t) {
         const int32_t root = t.FRoot;
         t.Damage(t.FRoot, [root](TQVTBTreePage& p) { EncodeInt32(p.GetPReference(0), root); });
       },
       20032, true, false},
      {"left link of a child",
       [](BTreeIntegrityTest& t) {
         // Child 1 stands before child 2 in the root, so a left link of -1 contradicts the parent.
         // The next case does the same with a right link.
         t.Damage(t.FChildren[2], [](TQVTBTreePage& p) { p.SetLeftPageNo(-1); });
       },
       20033, false, true},
      {"right link of a child",
       [](BTreeIntegrityTest& t) {
         t.Damage(t.FChildren[1], [](TQVTBTreePage& p) { p.SetRightPageNo(-1); });
       },
       20034, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Damage(*this);
    const auto e = Raised([&] { FTree->CheckIntegrity(kSession); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->NativeError(), c.Code) << e->what();
    const std::string prefix = c.CircularText ? "Index integrity error. Circular links. PageNo="
                               : c.LinkText   ? "Index integrity error. Invlaid leaf link. PageNo="
                                              : "Index integrity error. PageNo=";
    // rfind with position 0 tests whether the message starts with the prefix, letter for letter;
    // the page number after it is not compared.
    EXPECT_EQ(e->Message().rfind(prefix, 0), 0u) << e->Message();
    EXPECT_FALSE(Check().Ok());
    // The error leaves from the middle of a descent, and the pages pinned on the way must have
    // been given back.
    EXPECT_EQ(FManager->PinnedPageCount(), 0);
    FManager->CancelChanges(kSession);
    // Proves that the rollback removed the defect, so the next case starts from a sound tree.
    ASSERT_NO_THROW(FTree->CheckIntegrity(kSession));
  }
}

// With one key throughout, no comparison of keys can show the defect. Raising the last reference
// of child 0 keeps that leaf in order by itself, so just the comparison across children, by
// reference, finds it; it is reported at the root, entry 1.
TEST_F(BTreeTest, EqualKeysWithFallingReferencesAcrossChildren) {
  Open(6);
  for (uint32_t r = 1; r <= 30; ++r) Insert(5, r * 10);
  auto root = Pin(FRoot);
  ASSERT_GE(root->EntryCount(), 3);
  const int32_t first = root->ChildPageNo(0);
  TQVTBTreePage::PutIndexPage(root);
  // The last reference of child 0 grows past the first of child 2.
  Damage(first, [](TQVTBTreePage& p) {
    TQVTPageItemID(100000, 0).EncodeTo(p.GetPReference(p.EntryCount() - 1));
  });
  ExpectRaisedMessage([&] { FTree->CheckIntegrity(kSession); }, 20194,
                      "Index integrity error. PageNo=0 EntryNo=1");
}

// --- damaged pages ------------------------------------------------------------------

class BTreeDamageTest : public BTreeTest {
 public:
  // Keys 0 to 59 carry references 1 to 60, and the commit makes this the state CancelChanges
  // returns to. The uses below aim at key 59, the last entry.
  void SetUp() override {
    BTreeTest::SetUp();
    Open(2);
    for (int k = 0; k < 60; ++k) Insert(k, k + 1);
    FManager->ApplyChanges(kSession);
    FLeaves = Leaves();
    ASSERT_GE(FLeaves.size(), 4u);
  }
  // Every way of using the tree must fail with Code, release every pin and
  // loop nowhere.
  void ExpectEveryUseFails(int32_t Code) {
    const std::function<void()> uses[] = {
        [&] { Insert(1000, 1); },
        [&] { Delete(59, 60); },
        [&] { Find(59, 60); },
        [&] {
          TQVTKeyPath p;
          FTree->FindByCondition(kSession, false, Key(59).data(), scLowerEqual, p);
        },
        [&] {
          TQVTKeyPath p;
          // The step is inside the body, so the loop ends by running out of entries or by the
          // error. On a cycle that went unnoticed it would not end at all.
          for (bool more = FTree->FirstPosition(kSession, p); more;)
            more = FTree->NextPosition(kSession, p, 20099, 20100);
        },
        [&] { Leaves(); },
    };
    for (size_t i = 0; i < std::size(uses); ++i) {
      SCOPED_TRACE(i);
      const auto e = Raised(uses[i]);
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->NativeError(), Code) << e->what();
      EXPECT_EQ(FManager->PinnedPageCount(), 0);
    }
    EXPECT_FALSE(Check().Ok());
  }
  std::vector<int32_t> FLeaves;
};

TEST_F(BTreeDamageTest, EntryCountBeyondThePage) {
  // 60000 entries of 6 bytes would need 360000 bytes where 70 exist. The count must be checked
  // before it is used to find an entry, or reads would leave the page.
  Damage(FLeaves.back(), [](TQVTBTreePage& p) { p.SetEntryCount(60000); });
  ExpectEveryUseFails(kQVTErrIndexPageEntryCount);
  EXPECT_NE(Check().Problem.find("60000 entries do not fit in the page"), std::string::npos)
      << Check().Problem;
}

TEST_F(BTreeDamageTest, RootKeySizeDiffersFromTheIndex) {
  // The page claims 3-byte keys while the index uses 4. Entry positions follow from the key size,
  // so reading on would take bytes from the wrong places.
  Damage(FRoot, [](TQVTBTreePage& p) { p.SetKeyPrefixSize(3); });
  ExpectEveryUseFails(kQVTErrIndexPageKeySize);
  EXPECT_EQ(Raised([&] { Find(1, 2); })->Message(),
            "Index page is damaged: key size 3 differs from the index key size 4. PageNo=0");
}

TEST_F(BTreeDamageTest, PageWithSuffixes) {
  Damage(FRoot, [](TQVTBTreePage& p) { p.SetHasSuffixes(true); });
  ExpectEveryUseFails(kQVTErrIndexPageLayout);
  ExpectRaisedMessage(
      [&] { Find(1, 2); }, kQVTErrIndexPageLayout,
      "Index page is damaged: unsupported page layout. PageNo=" + std::to_string(FRoot));
}

TEST_F(BTreeDamageTest, RootNodeWithoutEntries) {
  // A root leaf without entries is a legal empty tree, but a node without entries has no child to
  // descend to and must be refused.
  Damage(FRoot, [](TQVTBTreePage& p) { p.SetEntryCount(0); });
  ExpectEveryUseFails(kQVTErrIndexPageEmpty);
}

TEST_F(BTreeDamageTest, ChildPointingToItsParent) {
  auto root = Pin(FRoot);
  const int32_t n = root->EntryCount();
  TQVTBTreePage::PutIndexPage(root);
  Damage(FRoot, [&](TQVTBTreePage& p) {
    // Every child reference is overwritten, so a descent returns to the root whichever entry it
    // chooses.
    for (int i = 0; i < n; ++i) EncodeInt32(p.GetPReference(i), FRoot);
  });
  ExpectEveryUseFails(20032);
}

TEST_F(BTreeDamageTest, NegativeChildPageNumber) {
  auto root = Pin(FRoot);
  const int32_t n = root->EntryCount();
  TQVTBTreePage::PutIndexPage(root);
  Damage(FRoot, [&](TQVTBTreePage& p) {
    // Page numbers are signed, and a negative one names no page. It must be refused as a bad child
    // link before a page is requested with it.
    for (int i = 0; i < n; ++i) EncodeInt32(p.GetPReference(i), -7);
  });
  ExpectEveryUseFails(kQVTErrIndexChildLink);
}

// The two halves need different damage: the first closes the whole level into a ring and tests the
// leaf walk, the second loops back early and tests stepping by position.
TEST_F(BTreeDamageTest, LevelLinkCycle) {
  // The last leaf links back to the first: walks along the leaf level stop.
  Damage(FLeaves.back(), [&](TQVTBTreePage& p) { p.SetRightPageNo(FLeaves.front()); });
  ExpectRaisedMessage([&] { Leaves(); }, kQVTErrIndexLevelLink,
                      "Index page is damaged: invalid level link " +
                          std::to_string(FLeaves.front()) +
                          ". PageNo=" + std::to_string(FLeaves.back()));
  FManager->CancelChanges(kSession);
  // A middle leaf links back to the first: stepping refuses the link.
  Damage(FLeaves[1], [&](TQVTBTreePage& p) { p.SetRightPageNo(FLeaves.front()); });
  TQVTKeyPath p;
  ExpectRaisedMessage(
      [&] {
        for (bool more = FTree->FirstPosition(kSession, p); more;)
          more = FTree->NextPosition(kSession, p, 20099, 20100);
      },
      20100, "Index error: invalid page number");
  EXPECT_FALSE(Check().Ok());
  EXPECT_EQ(FManager->PinnedPageCount(), 0);
}

TEST_F(BTreeDamageTest, MergeWithANeighbourThatDoesNotLinkBack) {
  // Leaf 1 now skips over leaf 2, while leaf 2 still names leaf 1 on its left. Relinking on the
  // strength of either page would spread the damage.
  Damage(FLeaves[1], [&](TQVTBTreePage& p) { p.SetRightPageNo(FLeaves[3]); });
  // Emptying leaf 2 makes it merge with its neighbours, whose links disagree.
  auto leaf = Pin(FLeaves[2]);
  // The entries are copied and the page put back first, because the deletes change the very page
  // they would be read from.
  std::vector<std::pair<int32_t, uint16_t>> entries;
  for (int i = 0; i < leaf->EntryCount(); ++i)
    entries.push_back({DecodeInt32(leaf->GetPKey(i)), DecodeFixed16(leaf->GetPReference(i))});
  TQVTBTreePage::PutIndexPage(leaf);
  // The whole loop is watched, since the merge may start before the last entry is gone.
  const auto e = Raised([&] {
    for (const auto& [k, r] : entries) Delete(k, r);
  });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->NativeError(), kQVTErrIndexLevelLink) << e->what();
  EXPECT_EQ(FManager->PinnedPageCount(), 0);
}

TEST_F(BTreeTest, TreeDeeperThanTheKeyPathLimit) {
  Open(2);
  // A root over a chain of 40 one-entry nodes ending in a leaf, and a leaf.
  const std::vector<int32_t> pages = AddPages(42);
  ChainNodes(pages, 41, 1);
  Damage(pages[41], [&](TQVTBTreePage& p) {
    p.InitAsRoot();
    p.SetIsRoot(false);
    p.InsertEntryAt(Key(100).data(), Ref(100).data(), 0);
  });
  Damage(pages[0], [&](TQVTBTreePage& p) {
    uint8_t child[4];
    EncodeInt32(child, pages[41]);
    // The separator 100 sends keys 1 and 2 to entry 0 and so into the deep chain, while the root
    // still has two entries.
    p.InsertEntryAt(Key(100).data(), child, 1);
  });
  TQVTBTree deep(*FManager, FKeyRef, pages[0]);
  const std::string limit = "Index key path is deeper than 32 levels";
  TQVTKeyPath p;
  ExpectRaisedMessage([&] { deep.Insert(kSession, Key(2).data(), Ref(2).data()); }, 10612, limit);
  ExpectRaisedMessage([&] { deep.FindEntry(kSession, Key(1).data(), Ref(1).data(), p); }, 10612,
                      limit);
  ExpectRaisedMessage([&] { deep.FirstPosition(kSession, p); }, 10612, limit);
  ExpectRaisedMessage([&] { deep.GetFirstEntry(kSession, nullptr, nullptr); }, 10612, limit);
  ExpectRaisedMessage([&] { deep.DropTree(kSession); }, 10612, limit);
  // The checker has to report the depth as a problem, where the tree operations raise it.
  const TQVTBTreeCheckReport report = CheckBTree(*FManager, FKeyRef, kSession, pages[0]);
  EXPECT_NE(report.Problem.find("deeper than 32 levels"), std::string::npos) << report.Problem;
  EXPECT_EQ(FManager->PinnedPageCount(), 0);
}

// Nodes whose entries all lead to one shared page form no tree; a search
// that backtracks over them must stop at the second visit instead of trying
// 3^30 paths.
TEST_F(BTreeTest, SharedSubtreesAreRefusedNotSearchedForEver) {
  Open(2);
  const std::vector<int32_t> pages = AddPages(31);
  // 30 nodes with three entries each lead to one leaf. Separators equal to 5 make several entries
  // of a node candidates for key 5, and the leaf holds key 1 alone, so a search without a record
  // of visited pages would try path after path and find nothing.
  ChainNodes(pages, 31, 3);
  TQVTBTree shared(*FManager, FKeyRef, pages[0]);
  TQVTKeyPath p;
  const auto e1 = Raised([&] { shared.FindEntry(kSession, Key(5).data(), Ref(9).data(), p); });
  ASSERT_TRUE(e1.has_value());
  EXPECT_EQ(e1->NativeError(), 20032) << e1->what();
  const auto e2 =
      Raised([&] { shared.FindByCondition(kSession, false, Key(5).data(), scEqual, p); });
  ASSERT_TRUE(e2.has_value());
  EXPECT_EQ(e2->NativeError(), 20032) << e2->what();
  EXPECT_FALSE(CheckBTree(*FManager, FKeyRef, kSession, pages[0]).Ok());
  // Dropping it releases each page once.
  shared.DropTree(kSession);
  FManager->ApplyChanges(kSession);
  EXPECT_EQ(FManager->Allocated, std::set<int32_t>{FRoot});  // the fixture's own tree
  EXPECT_EQ(FManager->PinnedPageCount(), 0);
}

TEST_F(BTreeTest, ChildOutsideTheStorage) {
  Open(2);
  for (int k = 0; k < 20; ++k) Insert(k, k);
  // The last child reference now names page 5000, which the storage does not have. Key 19 is the
  // largest, so the search for it takes just this entry.
  Damage(FRoot, [](TQVTBTreePage& p) { EncodeInt32(p.GetPReference(p.EntryCount() - 1), 5000); });
  const auto e = Raised([&] { Find(19, 19); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->NativeError(), 20299) << e->what();
  EXPECT_EQ(FManager->PinnedPageCount(), 0);
}

// --- key references ---------------------------------------------------------------

TEST(BTreeKeyRefTest, CompareReferences) {
  struct Case {
    Bytes A, B;
    int32_t Expected;
  };
  const Case cases[] = {
      // 6 bytes: page number signed, then item number unsigned.
      {Hex("FFFFFFFF 0000"), Hex("00000000 0000"), -1},
      {Hex("01000000 FFFF"), Hex("02000000 0000"), -1},
      {Hex("02000000 0100"), Hex("02000000 FF00"), -1},
      {Hex("02000000 0001"), Hex("02000000 FF00"), 1},
      {Hex("02000000 0100"), Hex("02000000 0100"), 0},
      // other sizes: unsigned bytes in order.
      {Hex("0001"), Hex("FF00"), -1},
      {Hex("80"), Hex("7F"), 1},
      {Hex("0102"), Hex("0102"), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TQVTBTreeKeyRef::CompareReferences(c.A.data(), c.B.data(),
                                                 static_cast<int32_t>(c.A.size())),
              c.Expected);
    // Swapped operands must give the exact opposite, so the result is tested as -1, 0 or 1 and not
    // merely by its sign.
    EXPECT_EQ(TQVTBTreeKeyRef::CompareReferences(c.B.data(), c.A.data(),
                                                 static_cast<int32_t>(c.A.size())),
              -c.Expected);
  }
}

TEST(BTreeKeyRefTest, PageKeyRefComparesSignedPageNumbers) {
  TQVTPageKeyRef keyRef;
  EXPECT_EQ(keyRef.ShortKeySize(), 4);
  EXPECT_EQ(keyRef.FullKeySize(), 4);
  EXPECT_EQ(keyRef.ReferenceSize(), 2);
  EXPECT_FALSE(keyRef.KeyIsReference());
  ASSERT_EQ(keyRef.PartCount(), 1);
  EXPECT_EQ(keyRef.Parts[0].DataType, bftSignedInt32);
  EXPECT_FALSE(keyRef.Parts[0].Descending);
  // Bytes after the first four do not count.
  const Bytes minusOne = Hex("FFFFFFFF 00"), one = Hex("01000000 FF"), oneToo = Hex("01000000 00");
  EXPECT_LT(keyRef.CompareShortKeys(minusOne.data(), one.data(), false, 0, nullptr, nullptr), 0);
  EXPECT_GT(keyRef.CompareFullKeys(one.data(), minusOne.data()), 0);
  EXPECT_EQ(keyRef.CompareShortKeys(one.data(), oneToo.data(), true, 0, nullptr, nullptr), 0);
  // The buffer comes from the memory manager with exactly the short key's 4 bytes. It must be
  // released through FreeAndNilKeyBuffer, which also clears the caller's pointer.
  uint8_t* buffer = keyRef.AllocShortKeyBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(MemoryManager().GetMemoryBufferSize(buffer), 4);
  TQVTBTreeKeyRef::FreeAndNilKeyBuffer(buffer);
  EXPECT_EQ(buffer, nullptr);
}

}  // namespace
}  // namespace qvt
