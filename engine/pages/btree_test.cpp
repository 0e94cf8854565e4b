// Randomized model tests of whole B-trees: every mixed run of inserts,
// deletes and searches is checked against an ordered set of (key, reference)
// pairs, with the full tree check after every batch, across commits, a
// rollback and a reopen over the stored page images.
#include "engine/pages/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/pages/btree_checker.h"
#include "engine/pages/page_key_ref.h"
#include "testing/btree_test_key_refs.h"
#include "testing/map_page_manager.h"

namespace qvt {
namespace {

using testing::TQVTMapPageManager;
using testing::TQVTTestBytesKeyRef;
using testing::TQVTTestCutKeyRef;

constexpr int32_t kSession = 0;
// Error codes the steps use in these tests.
constexpr int32_t kEmptyPath = 20069;
constexpr int32_t kMissingLink = 20070;

// The kind picks both the key reference class in the harness constructor and the byte layout in
// MakeKey, so a new kind needs a case in both switches. The two byte kinds share one layout and
// differ only in the flag given to the key reference.
enum class KeyKind { kInt, kBytes, kBytesDescending, kCut };

struct TreeConfig {
  const char* Name;
  KeyKind Kind;
  uint16_t PageSize;
  int32_t KeyDomain;   // distinct keys drawn from; small values give many duplicates
  int32_t Operations;  // mixed operations in the whole run
};

// Two entries may carry the same Key with different Refs; ModelLess tells them apart.
struct ModelEntry {
  std::string Key;  // full key bytes
  TQVTPageItemID Ref;
};

// Owns a tree over a map-backed page manager together with its model.
class TreeHarness {
 public:
  // The model's comparator keeps a pointer to this harness and reads FKeyRef through it, so the
  // harness must stay at one address and no entry may be compared before the switch below has set
  // FKeyRef.
  explicit TreeHarness(const TreeConfig& Config, uint32_t Seed = 12345)
      : FConfig(Config), FRandom(Seed), FModel(ModelLess{this}) {
    switch (Config.Kind) {
      case KeyKind::kInt: {
        auto keyRef = std::make_unique<TQVTPageKeyRef>();
        keyRef->SetReferenceSize(TQVTPageItemID::kEncodedLength);
        FKeyRef = std::move(keyRef);
        break;
      }
      case KeyKind::kBytes:
        FKeyRef = std::make_unique<TQVTTestBytesKeyRef>(16, false);
        break;
      case KeyKind::kBytesDescending:
        FKeyRef = std::make_unique<TQVTTestBytesKeyRef>(16, true);
        break;
      case KeyKind::kCut: {
        auto keyRef = std::make_unique<TQVTTestCutKeyRef>(4, 12);
        // The raw pointer is taken before ownership moves to FKeyRef; the object stays where it
        // is, so FCut remains valid as long as FKeyRef holds it.
        FCut = keyRef.get();
        FKeyRef = std::move(keyRef);
        break;
      }
    }
    FPageManager = std::make_unique<TQVTMapPageManager>(Config.PageSize);
    FTree = std::make_unique<TQVTBTree>(*FPageManager, *FKeyRef);
    FRoot = FTree->CreateTree(kSession);
  }

  // --- keys and references ----------------------------------------------------
  std::string MakeKey(int32_t i) const {
    // The key depends on nothing but i and the kind, so drawing the same i twice yields the same
    // key. That is how a small KeyDomain produces duplicates.
    std::string key;
    switch (FConfig.Kind) {
      case KeyKind::kInt: {
        key.resize(4);
        // Centres the values on zero so that negative keys are covered: a domain of 400 gives -200
        // to 199.
        EncodeInt32(reinterpret_cast<uint8_t*>(key.data()), i - FConfig.KeyDomain / 2);
        break;
      }
      case KeyKind::kBytes:
      case KeyKind::kBytesDescending:
        key.resize(16);
        // The number goes in high byte first, so i = 299 starts with the bytes 1 and 43, and keys
        // stay distinct for i up to 65535. The remaining bytes are filler computed from i.
        key[0] = static_cast<char>((i >> 8) & 0xFF);
        key[1] = static_cast<char>(i & 0xFF);
        for (int j = 2; j < 16; ++j) key[j] = static_cast<char>((i * 31 + j * 7) & 0xFF);
        break;
      case KeyKind::kCut:
        // Few stored prefixes, many complete keys behind each.
        key.resize(12);
        key[0] = 'P';
        // Five values of this byte are the only variation in the first four bytes, so a domain of
        // 250 puts 50 complete keys behind each prefix.
        key[1] = static_cast<char>(0x80 + i % 5);
        key[2] = 'Q';
        key[3] = 0;
        // These two bytes keep complete keys distinct: i = 3 and i = 8 share a prefix and part
        // here.
        key[4] = static_cast<char>((i >> 8) & 0xFF);
        key[5] = static_cast<char>(i & 0xFF);
        for (int j = 6; j < 12; ++j) key[j] = static_cast<char>((i * 13 + j) & 0xFF);
        break;
    }
    return key;
  }
  std::string RandomKey() {
    return MakeKey(std::uniform_int_distribution<int32_t>(0, FConfig.KeyDomain - 1)(FRandom));
  }
  // Returns a reference that no earlier call has returned, drawing again on a collision.
  // References given to failed searches or to a rolled back batch count as used too, so a fresh
  // one is in no entry of the tree.
  TQVTPageItemID FreshRef() {
    for (;;) {
      TQVTPageItemID ref(
          std::uniform_int_distribution<int32_t>(-3, 2000)(FRandom),
          static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 65535)(FRandom)));
      if (FUsedRefs.insert(ref).second) return ref;
    }
  }
  // Points into Key itself, at the start of the full bytes, so Key must outlive the use of the
  // pointer. The same pointer serves the tree calls and CompareFullKeys.
  const uint8_t* Short(const std::string& Key) const {
    return reinterpret_cast<const uint8_t*>(Key.data());
  }
  // A cut key passes just its prefix to the tree, so the complete search key travels beside it in
  // CurrentFullKey. It has to be set before each tree call that takes a key, or the call would run
  // with the key of the one before.
  void UseFullKey(const std::string& Key) {
    if (FCut != nullptr) FCut->CurrentFullKey = Key;
  }

  // --- operations mirrored on the model -------------------------------------
  void Insert(const std::string& Key, TQVTPageItemID Ref) {
    // The record is registered before the tree call, so its full key can already be looked up by
    // reference while the insert runs. The model follows last and gains nothing if the insert
    // throws.
    if (FCut != nullptr) FCut->Records[Ref] = Key;
    UseFullKey(Key);
    uint8_t ref[6];
    Ref.EncodeTo(ref);
    FTree->Insert(kSession, Short(Key), ref);
    FModel.insert(ModelEntry{Key, Ref});
  }
  // A search with a reference that is in no entry stands for a record that
  // exists but is not indexed: its full key is there while the search runs.
  bool Delete(const std::string& Key, TQVTPageItemID Ref) {
    UseFullKey(Key);
    // True only if this call added the record. A record that was there before belongs to a live
    // entry and must survive a failed delete.
    const bool unknown = AddTemporaryRecord(Key, Ref);
    uint8_t ref[6];
    Ref.EncodeTo(ref);
    const bool deleted = FTree->Delete(kSession, Short(Key), ref);
    if (deleted) FModel.erase(ModelEntry{Key, Ref});
    if (FCut != nullptr && (deleted || unknown)) FCut->Records.erase(Ref);
    return deleted;
  }
  bool Find(const std::string& Key, TQVTPageItemID Ref, TQVTKeyPath& Position) {
    UseFullKey(Key);
    const bool unknown = AddTemporaryRecord(Key, Ref);
    uint8_t ref[6];
    Ref.EncodeTo(ref);
    const bool found = FTree->FindEntry(kSession, Short(Key), ref, Position);
    // FCut needs no null test here, since AddTemporaryRecord returns true only for cut keys.
    if (unknown) FCut->Records.erase(Ref);
    return found;
  }
  // Returns true if it added a record, which the caller then has to erase; false means there is
  // nothing to undo.
  bool AddTemporaryRecord(const std::string& Key, TQVTPageItemID Ref) {
    if (FCut == nullptr || FCut->Records.count(Ref) != 0) return false;
    FCut->Records[Ref] = Key;
    return true;
  }
  // The key that comes back holds ShortKeySize bytes, so for cut keys it must be compared with
  // ShortOf of the expected key and not with the full key.
  ModelEntry ReadAt(const TQVTKeyPath& Position) const {
    std::string key(FKeyRef->ShortKeySize(), '\0');
    uint8_t ref[6];
    FTree->ReadEntry(kSession, Position, reinterpret_cast<uint8_t*>(key.data()), ref, kEmptyPath);
    return ModelEntry{key, TQVTPageItemID::DecodeFrom(ref)};
  }
  std::string ShortOf(const std::string& Key) const {
    return Key.substr(0, static_cast<size_t>(FKeyRef->ShortKeySize()));
  }

  // The shares are 55% inserts, 30% deletes of present entries, and 5% each for failing deletes,
  // successful searches and failing searches. A batch of 250 therefore adds about 62 entries net.
  // A fatal assertion ends just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void RandomBatch(int32_t Count) {
    for (int32_t n = 0; n < Count; ++n) {
      const int r = std::uniform_int_distribution<int>(0, 99)(FRandom);
      // An empty model forces an insert, because PickEntry needs at least one entry to choose
      // from.
      if (r < 55 || FModel.empty()) {
        Insert(RandomKey(), FreshRef());
      } else if (r < 85) {
        // The victim is a copy: Delete erases the model's own entry, and a reference into the set
        // would dangle.
        const ModelEntry victim = PickEntry();
        ASSERT_TRUE(Delete(victim.Key, victim.Ref)) << "n=" << n;
      } else if (r < 90) {
        const ModelEntry victim = PickEntry();
        // The key exists, the reference does not.
        ASSERT_FALSE(Delete(victim.Key, FreshRef()));
        // The reference exists under another key (a cut key's reference
        // always names its own record, so only for exact keys).
        const std::string other = RandomKey();
        // The random key may happen to equal the victim's, in which case the delete would rightly
        // succeed, so equal keys are skipped.
        if (FCut == nullptr && FKeyRef->CompareFullKeys(Short(other), Short(victim.Key)) != 0) {
          ASSERT_FALSE(Delete(other, victim.Ref));
        }
      } else if (r < 95) {
        const ModelEntry target = PickEntry();
        TQVTKeyPath position;
        ASSERT_TRUE(Find(target.Key, target.Ref, position));
        const ModelEntry got = ReadAt(position);
        EXPECT_EQ(got.Key, ShortOf(target.Key));
        EXPECT_EQ(got.Ref, target.Ref);
      } else {
        TQVTKeyPath position;
        // The key may well be in the tree; the fresh reference alone makes the search fail. A
        // failed search has to leave an empty path.
        ASSERT_FALSE(Find(RandomKey(), FreshRef(), position));
        EXPECT_EQ(position.Count, 0);
      }
    }
  }

  // The model must not be empty: with size 0 the upper bound would wrap round to the largest
  // size_t. The choice is uniform over entries, so a key with many references is picked more
  // often.
  ModelEntry PickEntry() {
    auto it = FModel.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, FModel.size() - 1)(FRandom));
    return *it;
  }

  // --- verification -----------------------------------------------------------
  void VerifyAll() {
    // The structure and the entry count are checked before the walks, so a damaged tree is
    // reported with the checker's own description.
    const TQVTBTreeCheckReport report = CheckBTree(*FPageManager, *FKeyRef, kSession, FRoot);
    ASSERT_TRUE(report.Ok()) << report.Problem;
    ASSERT_EQ(report.EntryCount, static_cast<int64_t>(FModel.size()));
    FDepth = report.Depth;

    // The walk and the model advance together. The tree must have a position for each model entry
    // and none after the last; for an empty model FirstPosition itself has to return false.
    TQVTKeyPath position;
    bool more = FTree->FirstPosition(kSession, position);
    for (const ModelEntry& expected : FModel) {
      ASSERT_TRUE(more);
      const ModelEntry got = ReadAt(position);
      ASSERT_EQ(got.Key, ShortOf(expected.Key));
      ASSERT_EQ(got.Ref, expected.Ref);
      more = FTree->NextPosition(kSession, position, kEmptyPath, kMissingLink);
    }
    ASSERT_FALSE(more);

    // Going backwards, references are enough: they are unique in the model, and the forward walk
    // has already matched them to their keys.
    more = FTree->LastPosition(kSession, position);
    for (auto it = FModel.rbegin(); it != FModel.rend(); ++it) {
      ASSERT_TRUE(more);
      const ModelEntry got = ReadAt(position);
      ASSERT_EQ(got.Ref, it->Ref);
      more = FTree->PriorPosition(kSession, position, kEmptyPath, kMissingLink);
    }
    ASSERT_FALSE(more);

    // Random keys may be missing from the tree, which tests searches that fall between entries;
    // the picked key adds one that is certainly present.
    for (int k = 0; k < 3; ++k) VerifyConditions(RandomKey());
    if (!FModel.empty()) VerifyConditions(PickEntry().Key);
  }

  // FindByCondition for every operator, both directions, against the model.
  void VerifyConditions(const std::string& Key) {
    static const TQVTSearchCondition kOperators[] = {scNone,    scEqual,      scLower,
                                                     scGreater, scLowerEqual, scGreaterEqual};
    for (TQVTSearchCondition op : kOperators) {
      for (bool first : {true, false}) {
        // The expected entry comes from a plain scan in model order. The first match ends the scan
        // for a forward search, while a backward search keeps overwriting it and ends on the last.
        // With keys 5, 7, 7, 9 and "lower or equal 7", that is the 5 or the second 7.
        const ModelEntry* expected = nullptr;
        for (const ModelEntry& e : FModel) {
          const int32_t c = FKeyRef->CompareFullKeys(Short(e.Key), Short(Key));
          const bool match = op == scNone || (op == scEqual && c == 0) ||
                             (op == scLower && c < 0) || (op == scGreater && c > 0) ||
                             (op == scLowerEqual && c <= 0) || (op == scGreaterEqual && c >= 0);
          if (!match) continue;
          expected = &e;
          if (first) break;
        }
        // FindByCondition is called on the tree directly, so the full key has to be set here.
        UseFullKey(Key);
        TQVTKeyPath position;
        const bool found = FTree->FindByCondition(kSession, first, Short(Key), op, position);
        ASSERT_EQ(found, expected != nullptr) << "operator " << int(op) << " first " << first;
        if (!found) continue;
        const ModelEntry got = ReadAt(position);
        ASSERT_EQ(got.Ref, expected->Ref) << "operator " << int(op) << " first " << first;
      }
    }
  }

  // Commits, then opens the tree again over a new page manager that holds
  // only the stored images; every allocated page must belong to the tree.
  void CommitAndReopen() {
    FPageManager->ApplyChanges(kSession);
    const TQVTBTreeCheckReport report = CheckBTree(*FPageManager, *FKeyRef, kSession, FRoot);
    ASSERT_TRUE(report.Ok()) << report.Problem;
    // Equality of the sets catches both a page that left the tree without being freed and a page
    // that was freed while the tree still uses it.
    const std::set<int32_t> treePages(report.PageNumbers.begin(), report.PageNumbers.end());
    ASSERT_EQ(treePages, FPageManager->Allocated);

    auto fresh = std::make_unique<TQVTMapPageManager>(FConfig.PageSize);
    fresh->Images = FPageManager->Images;
    fresh->Allocated = FPageManager->Allocated;
    // The free numbers and the next number go along with the images, so the new manager continues
    // numbering where the old one stopped.
    fresh->FreeNumbers = FPageManager->FreeNumbers;
    fresh->NextNumber = FPageManager->NextNumber;
    // The tree refers to the old page manager, so it goes first; after that no page may still be
    // pinned. The new tree is given FRoot and opens the stored pages without calling CreateTree.
    FTree.reset();
    ASSERT_EQ(FPageManager->PinnedPageCount(), 0);
    FPageManager = std::move(fresh);
    FTree = std::make_unique<TQVTBTree>(*FPageManager, *FKeyRef, FRoot);
  }

  // Runs a batch and rolls it back: the tree must be the committed one again.
  void BatchAndRollBack(int32_t Count) {
    // Committing first makes this the state the cancel returns to, so exactly the batch below is
    // undone.
    FPageManager->ApplyChanges(kSession);
    const auto saved = FModel;
    // The empty value has the type of Records through decltype, which does not evaluate FCut, so
    // the null pointer of the other key kinds is never followed.
    const auto savedRecords = FCut != nullptr ? FCut->Records : decltype(FCut->Records){};
    RandomBatch(Count);
    FPageManager->CancelChanges(kSession);
    FModel = saved;
    if (FCut != nullptr) FCut->Records = savedRecords;
    VerifyAll();
  }

  // Orders the model as the tree should be ordered: by full key, then by reference. The second
  // step gives duplicates of one key a fixed order, on which the entry by entry walks in VerifyAll
  // rely.
  struct ModelLess {
    const TreeHarness* Harness;
    bool operator()(const ModelEntry& a, const ModelEntry& b) const {
      const int32_t c =
          Harness->FKeyRef->CompareFullKeys(reinterpret_cast<const uint8_t*>(a.Key.data()),
                                            reinterpret_cast<const uint8_t*>(b.Key.data()));
      if (c != 0) return c < 0;
      return a.Ref < b.Ref;
    }
  };

  TreeConfig FConfig;
  std::mt19937 FRandom;
  std::unique_ptr<TQVTBTreeKeyRef> FKeyRef;
  // Not owned; null unless the keys are cut, which is also how the other methods recognise that
  // kind.
  TQVTTestCutKeyRef* FCut = nullptr;
  std::unique_ptr<TQVTMapPageManager> FPageManager;
  // Declared after the key reference and the page manager it uses, so it is destroyed before them.
  std::unique_ptr<TQVTBTree> FTree;
  int32_t FRoot = -1;
  // Depth found by the latest VerifyAll.
  int32_t FDepth = 0;
  std::set<ModelEntry, ModelLess> FModel;
  std::set<TQVTPageItemID> FUsedRefs;
};

class BTreeModelTest : public ::testing::TestWithParam<TreeConfig> {};

// A run of 6000 operations takes 24 rounds of 250 and ends with roughly 1500 entries. The
// integrity check, the reopen and the rollback fall on different rounds, so batches also build on
// uncommitted pages.
TEST_P(BTreeModelTest, MixedOperationsMatchTheModel) {
  const TreeConfig& config = GetParam();
  TreeHarness h(config);
  const int32_t batch = 250;
  int32_t maxDepth = 0;
  for (int32_t done = 0, round = 0; done < config.Operations; done += batch, ++round) {
    ASSERT_NO_FATAL_FAILURE(h.RandomBatch(batch));
    ASSERT_NO_FATAL_FAILURE(h.VerifyAll());
    maxDepth = std::max(maxDepth, h.FDepth);
    if (round % 5 == 2) {
      ASSERT_NO_THROW(h.FTree->CheckIntegrity(kSession));
    }
    if (round % 4 == 3) {
      ASSERT_NO_FATAL_FAILURE(h.CommitAndReopen());
    }
    if (round == 5) {
      ASSERT_NO_FATAL_FAILURE(h.BatchAndRollBack(batch));
    }
  }
  // Without this a run could pass while its tree stayed too shallow to test splits and merges
  // across levels.
  EXPECT_GE(maxDepth, config.PageSize <= 128 ? 4 : 2) << "the run never built a deep tree";

  // Empty it again: the root stays on its page as an empty leaf.
  std::vector<ModelEntry> rest(h.FModel.begin(), h.FModel.end());
  // The entries were copied out because each Delete shrinks the model. Random order makes pages
  // run empty all over the tree instead of from one end.
  std::shuffle(rest.begin(), rest.end(), h.FRandom);
  for (size_t i = 0; i < rest.size(); ++i) {
    ASSERT_TRUE(h.Delete(rest[i].Key, rest[i].Ref));
    if (i % 200 == 0) {
      ASSERT_NO_FATAL_FAILURE(h.VerifyAll());
    }
  }
  ASSERT_NO_FATAL_FAILURE(h.VerifyAll());
  ASSERT_NO_FATAL_FAILURE(h.CommitAndReopen());
  auto root = h.FTree->PinRoot(kSession);
  EXPECT_TRUE(root->IsRoot());
  EXPECT_TRUE(root->IsLeaf());
  EXPECT_EQ(root->EntryCount(), 0);
  EXPECT_EQ(root->PageNo(), h.FRoot);
  // The pinned root has to be given back before the harness goes away.
  TQVTBTreePage::PutIndexPage(root);
  EXPECT_EQ(h.FPageManager->Allocated, std::set<int32_t>{h.FRoot});
}

// About 1500 live entries over 400 integer keys means nearly four references per key, while the
// 4096 byte run spreads them over 3000 keys. The names become part of the test names, so they must
// be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Trees, BTreeModelTest,
    ::testing::Values(TreeConfig{"IntKeysSmallPages", KeyKind::kInt, 128, 400, 6000},
                      TreeConfig{"IntKeys4096", KeyKind::kInt, 4096, 3000, 6000},
                      TreeConfig{"BytesAscending", KeyKind::kBytes, 128, 300, 4000},
                      TreeConfig{"BytesDescending", KeyKind::kBytesDescending, 128, 300, 4000},
                      TreeConfig{"CutKeys", KeyKind::kCut, 128, 250, 4000}),
    [](const ::testing::TestParamInfo<TreeConfig>& info) { return info.param.Name; });

}  // namespace
}  // namespace qvt
