// A randomized model test of record indexes: mixed inserts, updates,
// deletes and finds on integer, cut text and two-column keys, ascending and
// descending, with duplicates and nulls, checked against a std::multimap model
// after every batch, with the full tree check throughout, across commits and
// on a store reopened from its page images and stored index definitions.
//
// Each configuration runs QVT_INDEX_MODEL_OPERATIONS operations: 17000 by
// default (102,000 over the six configurations, which run as separate tests);
// set it lower for a quick local run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/memory_stream.h"
#include "engine/index/btree_record_index.h"
#include "engine/index/index_manager.h"
#include "engine/pages/btree_checker.h"
#include "testing/index_fakes.h"
#include "testing/map_page_manager.h"

namespace qvt {
namespace {

using testing::TQVTFakeCursor;
using testing::TQVTFakeTable;
using testing::TQVTMapPageManager;

constexpr int32_t kSession = 0;
// Bytes of Name kept in short keys: most generated names share them.
constexpr int32_t kNameCut = 8;

enum TField { fId = 0, fName = 1, fGrp = 2 };

struct TColumn {
  TField Field;
  bool Descending;
};

struct TModelConfig {
  const char* Name;
  std::vector<TColumn> Columns;
  uint16_t PageSize;
};

void PrintTo(const TModelConfig& Config, std::ostream* Out) { *Out << Config.Name; }

// The values of one row; nullopt is null.
struct TRow {
  std::optional<int64_t> Id;
  std::optional<std::string> Name;
  std::optional<int64_t> Grp;
};

// Key order of the model, written from the key order's rules: column by
// column, nulls first, numbers by value, lower-case text by its characters (a
// prefix first), a descending column reversed.
struct TModelLess {
  const std::vector<TColumn>* Columns;
  static int CompareField(const TRow& a, const TRow& b, TField f) {
    auto cmp = [](const auto& x, const auto& y) {
      if (!x || !y) return x ? 1 : (y ? -1 : 0);
      return *x < *y ? -1 : (*y < *x ? 1 : 0);
    };
    switch (f) {
      case fId:
        return cmp(a.Id, b.Id);
      case fName:
        return cmp(a.Name, b.Name);
      default:
        return cmp(a.Grp, b.Grp);
    }
  }
  int Compare(const TRow& a, const TRow& b, size_t Count) const {
    for (size_t i = 0; i < Count && i < Columns->size(); ++i) {
      const int c = CompareField(a, b, (*Columns)[i].Field);
      if (c != 0) return (*Columns)[i].Descending ? -c : c;
    }
    return 0;
  }
  bool operator()(const TRow& a, const TRow& b) const { return Compare(a, b, Columns->size()) < 0; }
  // Searches by the first Count columns only.
  struct TPrefix {
    const TRow& Row;
    size_t Count;
  };
  using is_transparent = void;
  bool operator()(const TRow& a, const TPrefix& b) const { return Compare(a, b.Row, b.Count) < 0; }
  bool operator()(const TPrefix& a, const TRow& b) const { return Compare(a.Row, b, a.Count) < 0; }
};

int OperationsPerConfig() {
  if (const char* v = std::getenv("QVT_INDEX_MODEL_OPERATIONS")) {
    const int n = std::atoi(v);
    if (n > 0) return n;
  }
  return 17000;
}

class TModelHarness {
 public:
  explicit TModelHarness(const TModelConfig& Config)
      : FConfig(Config),
        FPages(std::make_unique<TQVTMapPageManager>(Config.PageSize)),
        FTable(FPages.get(),
               {{"Id", aftInteger, 0}, {"Name", aftString, 24}, {"Grp", aftSmallint, 0}}),
        FCursor(FTable, kSession),
        FRandom(20240611),
        FModel(TModelLess{&FConfig.Columns}) {
    TQVTIndexDef def;
    def.SetName(Config.Name);
    def.SetColumnCount(static_cast<int32_t>(Config.Columns.size()));
    for (size_t i = 0; i < Config.Columns.size(); ++i) {
      TQVTIndexColumn& c = def.Column(static_cast<int32_t>(i));
      c.SetFieldName(FTable.Fields().Items(Config.Columns[i].Field)->Name());
      c.SetDescending(Config.Columns[i].Descending);
      c.SetMaxIndexedSize(kNameCut);
    }
    FIndexID = FTable.Indexes().CreateIndex(&FCursor, def);
  }

  TQVTBTreeRecordIndex& Index() {
    return static_cast<TQVTBTreeRecordIndex&>(*FTable.Indexes().OpenIndex(FIndexID));
  }

  // --- random values ----------------------------------------------------------------
  TRow RandomRow() {
    TRow r;
    if (Chance(10) == false) r.Id = Pick(-40, 40);
    if (Chance(10) == false) {
      // Names share their first bytes often: a few long prefixes, short
      // names, and names of exactly the stored length.
      static const char* prefixes[] = {"abcdefgh", "abcdefgi", "abcdefghij", "zzzzzzzz", "m", ""};
      std::string s = prefixes[Pick(0, 5)];
      const int extra = static_cast<int>(Pick(0, 5));
      for (int i = 0; i < extra; ++i) s.push_back(static_cast<char>('a' + Pick(0, 3)));
      r.Name = s;
    }
    if (Chance(15) == false) r.Grp = Pick(0, 6);
    return r;
  }
  int64_t Pick(int64_t Low, int64_t High) {
    return std::uniform_int_distribution<int64_t>(Low, High)(FRandom);
  }
  // True with a chance of Percent in 100.
  bool Chance(int Percent) { return Pick(0, 99) < Percent; }

  std::vector<uint8_t> RecordOf(const TRow& r) {
    std::vector<uint8_t> rec = FTable.NewRecord();
    if (r.Id) FTable.SetInteger(rec, fId, *r.Id);
    if (r.Name) FTable.SetText(rec, fName, *r.Name);
    if (r.Grp) FTable.SetInteger(rec, fGrp, *r.Grp);
    return rec;
  }

  // --- operations -------------------------------------------------------------------
  void Insert() {
    const TRow row = RandomRow();
    const TQVTPageItemID id = FTable.Insert(FCursor, RecordOf(row));
    FModel.emplace(row, id);
    FRows[id] = row;
    FLivePlace[id] = FLive.size();
    FLive.push_back(id);
  }
  TQVTPageItemID RandomLive() {
    return FLive[static_cast<size_t>(Pick(0, static_cast<int64_t>(FLive.size()) - 1))];
  }
  void Forget(TQVTPageItemID id) {
    const size_t place = FLivePlace.at(id);
    FLive[place] = FLive.back();
    FLivePlace[FLive[place]] = place;
    FLive.pop_back();
    FLivePlace.erase(id);
    FRows.erase(id);
  }
  void EraseFromModel(TQVTPageItemID id) {
    auto range = FModel.equal_range(FRows.at(id));
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == id) {
        FModel.erase(it);
        return;
      }
    FAIL() << "the model lost a record";
  }
  void Delete() {
    if (FRows.empty()) return Insert();
    const TQVTPageItemID id = RandomLive();
    FTable.Delete(FCursor, id);
    EraseFromModel(id);
    Forget(id);
  }
  void Update() {
    if (FRows.empty()) return Insert();
    const TQVTPageItemID id = RandomLive();
    const TRow row =
        Chance(30) ? TRow{Pick(-40, 40), FRows.at(id).Name, FRows.at(id).Grp} : RandomRow();
    FTable.Update(FCursor, id, RecordOf(row));
    EraseFromModel(id);
    FModel.emplace(row, id);
    FRows[id] = row;
  }
  // An equal-range walk over a random number of leading columns, and the
  // position of a random live record.
  void Find() {
    const TRow probe = FRows.empty() || Chance(30) ? RandomRow() : FRows.at(RandomLive());
    const int32_t count =
        static_cast<int32_t>(Pick(1, static_cast<int64_t>(FConfig.Columns.size())));
    const TModelLess less{&FConfig.Columns};
    // The matching records in index order, and whether one has an equal key.
    std::vector<std::pair<TRow, TQVTPageItemID>> matches;
    bool exists = false;
    const auto range = FModel.equal_range(TModelLess::TPrefix{probe, static_cast<size_t>(count)});
    for (auto it = range.first; it != range.second; ++it) {
      const auto& [row, id] = *it;
      matches.emplace_back(row, id);
      exists = exists || less.Compare(row, probe, FConfig.Columns.size()) == 0;
    }
    std::stable_sort(matches.begin(), matches.end(), [&](const auto& a, const auto& b) {
      const int c = less.Compare(a.first, b.first, FConfig.Columns.size());
      return c != 0 ? c < 0 : a.second < b.second;
    });
    std::vector<TQVTPageItemID> expected;
    for (const auto& m : matches) expected.push_back(m.second);

    TQVTScanSearchCondition cond;
    const std::vector<uint8_t> rec = RecordOf(probe);
    std::memcpy(cond.AllocKeyRecordBuffer(static_cast<int32_t>(rec.size())), rec.data(),
                rec.size());
    cond.Condition = scEqual;
    cond.KeyFieldCount = count;
    TQVTBTreeRecordIndex& index = Index();
    auto info = index.CreateSearchInfo();
    std::vector<TQVTPageItemID> got;
    TQVTPageItemID rid;
    const bool forward = Chance(50);
    bool restart = true;
    while (index.FindRecord(kSession, restart, forward, &cond, nullptr, nullptr, rid, info.get())) {
      got.push_back(rid);
      restart = false;
      ASSERT_LE(got.size(), FRows.size());
    }
    if (!forward) std::reverse(got.begin(), got.end());
    ASSERT_EQ(got, expected);

    if (!FRows.empty()) {
      const TQVTPageItemID id = RandomLive();
      TQVTKeyPath path;
      const std::vector<uint8_t> stored = FTable.Records().Records.at(id);
      ASSERT_TRUE(index.GetIndexPosition(kSession, id, stored.data(), &path));
      // A unique test answers whether a record with an equal key exists.
      index.IndexDef().SetUnique(true);
      const bool free = index.CanInsertRecord(kSession, RecordOf(probe).data());
      index.IndexDef().SetUnique(false);
      ASSERT_EQ(free, !exists);
    }
  }

  // The model in index order: by key, equal keys by record identifier.
  std::vector<std::pair<TRow, TQVTPageItemID>> Ordered() {
    std::vector<std::pair<TRow, TQVTPageItemID>> out(FModel.begin(), FModel.end());
    const TModelLess less{&FConfig.Columns};
    std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
      const int c = less.Compare(a.first, b.first, FConfig.Columns.size());
      return c != 0 ? c < 0 : a.second < b.second;
    });
    return out;
  }

  // --- checks -----------------------------------------------------------------------
  void Verify(bool Backward) {
    TQVTBTreeRecordIndex& index = Index();
    const TQVTBTreeCheckReport report =
        CheckBTree(*FPages, *index.KeyRef(), kSession, index.IndexDef().RootPageNo());
    ASSERT_TRUE(report.Ok()) << report.Problem;
    ASSERT_EQ(report.EntryCount, static_cast<int64_t>(FModel.size()));
    FMaxDepth = std::max(FMaxDepth, report.Depth);
    std::vector<TQVTPageItemID> expected;
    for (const auto& e : Ordered()) expected.push_back(e.second);
    ASSERT_EQ(Walk(true), expected);
    if (Backward) ASSERT_EQ(Walk(false), expected);
    ASSERT_EQ(FPages->PinnedPageCount(), 0);
  }
  std::vector<TQVTPageItemID> Walk(bool Forward) {
    std::vector<TQVTPageItemID> out;
    std::vector<uint8_t> buffer(static_cast<size_t>(FTable.RecordSize()));
    TQVTIndexPositionCache cache;
    TQVTNavigationInfo nav;
    nav.IndexID = FIndexID;
    nav.RecordBuffer = buffer.data();
    nav.FirstPosition = Forward;
    nav.LastPosition = !Forward;
    for (size_t guard = 0; guard <= FRows.size(); ++guard) {
      nav.GetRecordMode = Forward ? grmNext : grmPrior;
      FTable.Indexes().GetRecordBuffer(kSession, nav, &cache, FTable.Records().TableState());
      if (nav.GetRecordResult != grrOK) break;
      out.push_back(nav.RecordID);
    }
    if (!Forward) std::reverse(out.begin(), out.end());
    return out;
  }

  // Commits, then opens the index again over a copy of the stored pages and
  // the stored definitions, as a new process would.
  void CommitAndReopen() {
    FPages->ApplyChanges(kSession);
    TQVTMemoryStream stream;
    FTable.Indexes().SaveMetadata(&stream);
    auto fresh = std::make_unique<TQVTMapPageManager>(FConfig.PageSize);
    fresh->Images = FPages->Images;
    fresh->Allocated = FPages->Allocated;
    fresh->FreeNumbers = FPages->FreeNumbers;
    fresh->NextNumber = FPages->NextNumber;
    FTable.NewIndexManager(fresh.get(), nullptr);
    ASSERT_EQ(FPages->PinnedPageCount(), 0);
    FPages = std::move(fresh);
    stream.SetPosition(0);
    FTable.Indexes().LoadMetadata(&stream);
    ASSERT_EQ(FTable.Indexes().IndexDefs().Count(), 1);
    ++FReopens;
  }

  const TModelConfig FConfig;
  std::unique_ptr<TQVTMapPageManager> FPages;
  TQVTFakeTable FTable;
  TQVTFakeCursor FCursor;
  std::mt19937_64 FRandom;
  std::multimap<TRow, TQVTPageItemID, TModelLess> FModel;
  std::map<TQVTPageItemID, TRow> FRows;
  // The live records, for drawing one at random.
  std::vector<TQVTPageItemID> FLive;
  std::map<TQVTPageItemID, size_t> FLivePlace;
  int32_t FIndexID = -1;
  int32_t FMaxDepth = 0;
  int32_t FReopens = 0;
};

class RecordIndexModelTest : public ::testing::TestWithParam<TModelConfig> {};

TEST_P(RecordIndexModelTest, MixedOperationsMatchTheModel) {
  TModelHarness h(GetParam());
  const int operations = OperationsPerConfig();
  const int batch = 500;
  int done = 0;
  for (int round = 0; done < operations; ++round) {
    for (int i = 0; i < batch && done < operations; ++i, ++done) {
      const int64_t roll = h.Pick(0, 99);
      // Grow first, then hold the size steady.
      const bool growing = h.FRows.size() < 1500;
      if (roll < (growing ? 50 : 35))
        ASSERT_NO_FATAL_FAILURE(h.Insert());
      else if (roll < (growing ? 65 : 65))
        ASSERT_NO_FATAL_FAILURE(h.Delete());
      else if (roll < 75)
        ASSERT_NO_FATAL_FAILURE(h.Update());
      else
        ASSERT_NO_FATAL_FAILURE(h.Find());
    }
    ASSERT_NO_FATAL_FAILURE(h.Verify(round % 3 == 0));
    if (round % 5 == 4) {
      ASSERT_NO_FATAL_FAILURE(h.CommitAndReopen());
      ASSERT_NO_FATAL_FAILURE(h.Verify(true));
    }
  }
  EXPECT_GE(h.FMaxDepth, 3) << "the run never built a deep tree";
  EXPECT_GE(h.FReopens, operations >= 5000 ? 2 : 0);

  // Delete everything: the root stays, an empty leaf on its page.
  const int32_t root = h.Index().IndexDef().RootPageNo();
  while (!h.FRows.empty()) ASSERT_NO_FATAL_FAILURE(h.Delete());
  ASSERT_NO_FATAL_FAILURE(h.Verify(true));
  ASSERT_NO_FATAL_FAILURE(h.CommitAndReopen());
  EXPECT_EQ(h.FPages->Allocated, std::set<int32_t>{root});
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RecordIndexModelTest,
    ::testing::Values(TModelConfig{"IntegerAscending", {{fId, false}}, 256},
                      TModelConfig{"IntegerDescending", {{fId, true}}, 256},
                      TModelConfig{"SmallintDescending", {{fGrp, true}}, 256},
                      TModelConfig{"CutTextAscending", {{fName, false}}, 256},
                      TModelConfig{"CutTextDescending", {{fName, true}}, 256},
                      TModelConfig{"GroupThenTextDescending", {{fGrp, false}, {fName, true}}, 256},
                      TModelConfig{"TextThenInteger", {{fName, false}, {fId, false}}, 384}),
    [](const ::testing::TestParamInfo<TModelConfig>& info) { return info.param.Name; });

}  // namespace
}  // namespace qvt
