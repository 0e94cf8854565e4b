#include "engine/pages/shared_page_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/pages/page.h"

namespace qvt {
namespace {

using Pages = std::vector<int32_t>;

// Random work on the cache checked after every step against a map and a
// list kept the obvious way. The page numbers are drawn so that many share a
// home slot (multiples of large powers of two) and probe runs wrap around,
// which is where an open-addressing removal goes wrong.
TEST(SharedPageCache, RandomWorkMatchesAMapAndAnLRUList) {
  std::mt19937 rng(61);
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < 150; ++i) numbers.push_back(i);
  for (int32_t i = 1; i < 60; ++i) numbers.push_back(i << 16);
  for (int32_t i = 0; i < 40; ++i) numbers.push_back(0x7FFFFFFF - i * 1024);

  TQVTSharedPageCache cache;
  std::map<int32_t, std::unique_ptr<TQVTPage>> held;
  std::list<int32_t> lru;  // evictable pages, least recently used first
  auto unlist = [&lru](int32_t no) { lru.remove(no); };

  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    const int32_t no = numbers[std::uniform_int_distribution<size_t>(0, numbers.size() - 1)(rng)];
    const int op = std::uniform_int_distribution<int>(0, 99)(rng);
    auto it = held.find(no);
    if (it == held.end()) {
      if (op < 60) {
        auto page = std::make_unique<TQVTPage>(nullptr);
        page->SetPageNo(no);
        const bool pinned = op < 15;
        page->SetUseCount(pinned ? 1 : 0);
        cache.Insert(page.get());
        ASSERT_EQ(page->ParentList(), &cache);
        if (!pinned) lru.push_back(no);
        held[no] = std::move(page);
      } else {
        ASSERT_EQ(cache.Find(no), nullptr);
      }
    } else {
      TQVTPage* page = it->second.get();
      ASSERT_EQ(cache.Find(no), page);
      if (op < 30) {
        cache.Remove(page);
        unlist(no);
        held.erase(it);
      } else if (op < 65) {  // pinned
        cache.Unlist(page);
        unlist(no);
      } else {  // released
        cache.Used(page);
        unlist(no);
        lru.push_back(no);
      }
    }
    ASSERT_EQ(cache.Count(), static_cast<int32_t>(held.size()));
    Pages expected;
    for (const auto& [n, page] : held) expected.push_back(n);
    ASSERT_EQ(cache.PageNumbers(), expected);
    ASSERT_EQ(cache.EvictionOrder(), Pages(lru.begin(), lru.end()));
    ASSERT_EQ(cache.EvictableCount(), static_cast<int32_t>(lru.size()));
    ASSERT_EQ(cache.LeastRecentlyUsed() ? cache.LeastRecentlyUsed()->PageNo() : -1,
              lru.empty() ? -1 : lru.front());
  }
  for (const auto& [n, page] : held) ASSERT_EQ(cache.Find(n), page.get());
  cache.Clear();
  EXPECT_EQ(cache.Count(), 0);
  EXPECT_EQ(cache.LeastRecentlyUsed(), nullptr);
  for (const auto& [n, page] : held) EXPECT_EQ(cache.Find(n), nullptr);
}

TEST(SharedPageCache, DirtyOrPinnedPagesInsertedStayOutOfTheEvictionOrder) {
  TQVTSharedPageCache cache;
  TQVTPage clean(nullptr), dirty(nullptr), pinned(nullptr);
  clean.SetPageNo(1);
  dirty.SetPageNo(2);
  dirty.SetIsDirty(true);
  pinned.SetPageNo(3);
  pinned.SetUseCount(2);
  for (TQVTPage* page : {&clean, &dirty, &pinned}) cache.Insert(page);
  EXPECT_EQ(cache.EvictionOrder(), Pages{1});
  cache.Unlist(&dirty);  // not listed: nothing happens
  EXPECT_EQ(cache.EvictionOrder(), Pages{1});
  cache.Clear();
}

}  // namespace
}  // namespace qvt
