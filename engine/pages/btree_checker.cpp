/*
 * Walks a B-tree depth first from the root and turns the first inconsistency into report text.
 * Visit goes through the children from left to right, so the pages of a level and the entries of
 * the leaf level are met in key order; remembering the last page per level and the last leaf entry
 * is enough to check links and order across parents. Fail throws a private exception that leaves
 * the whole recursion at once, and CheckBTree turns it into Problem. A checker object serves one
 * walk, because its state is not reset.
 */
#include "engine/pages/btree_checker.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/core/format.h"
#include "engine/pages/btree_page.h"
#include "engine/pages/key_path.h"

namespace qvt {
namespace {

// A type of its own keeps a finding of the walk apart from an EQVTException raised by the page
// layer.
struct TQVTCheckFailure {
  std::string Text;
};

// A copy of one page's data area with the accessors the walk needs.
struct TQVTPageImage {
  int32_t PageNo = -1;
  TQVTBTreePageHeader Header;
  std::vector<uint8_t> Data;
  int32_t EntrySize = 0;
  int32_t KeySize = 0;

  // The pointer leads into Data, so it must not outlive this image.
  const uint8_t* Key(int32_t i) const {
    return Data.data() + TQVTBTreePageHeader::kEncodedLength + Header.PagePrefixSize +
           static_cast<size_t>(i) * EntrySize;
  }
  const uint8_t* Reference(int32_t i) const { return Key(i) + KeySize; }
};

// The lowest and highest entry of a subtree.
struct TQVTBounds {
  // True until the subtree has shown an entry; the two keys mean nothing before that, so the
  // separator checks test this first.
  bool Empty = true;
  std::vector<uint8_t> FirstKey, LastKey;
};

class TQVTBTreeChecker {
 public:
  TQVTBTreeChecker(TQVTPageManager& PageManager, TQVTBTreeKeyRef& KeyRef, int32_t SessionID,
                   TQVTBTreeCheckReport& Report)
      : LPageManager(PageManager), LKeyRef(KeyRef), FSessionID(SessionID), FReport(Report) {
    // One slot per depth; Visit refuses a depth of kMaxLevels or more before it uses them as an
    // index. -1 means that no page of the level has been met.
    FLastPage.assign(TQVTKeyPath::kMaxLevels + 1, -1);
    FLastRight.assign(TQVTKeyPath::kMaxLevels + 1, -1);
  }

  void Run(int32_t RootPageNo) {
    Visit(RootPageNo, 0, true);
    // A right link is compared when the next page of its level arrives. The last page of a level
    // has no successor, so its link is tested here.
    for (int32_t d = 0; d <= FLeafDepth; ++d) {
      if (FLastPage[d] != -1 && FLastRight[d] != -1)
        Fail(
            FLastPage[d], -1,
            Format("RightPageNo %d of the last page of level %d, expected -1", {FLastRight[d], d}));
    }
    // Reached after a full walk only: leaves at depth 2 give 3 levels. On a failure Depth keeps
    // its 0, while the entries and pages counted so far stay in the report.
    FReport.Depth = FLeafDepth + 1;
  }

 private:
  static std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
    auto text = FormatMessage(format, args);
    return text ? *text : std::string(format);
  }

  [[noreturn]] void Fail(int32_t PageNo, int32_t EntryNo, const std::string& What) {
    throw TQVTCheckFailure{Format("PageNo=%d EntryNo=%d: ", {PageNo, EntryNo}) + What};
  }

  TQVTPageImage Read(int32_t PageNo) {
    TQVTPageImage image;
    image.PageNo = PageNo;
    // The page is copied and its pin given back before Visit descends, so the recursion holds no
    // pins however deep it goes. An engine error becomes a finding that names the page.
    try {
      auto view = TQVTBTreePage::GetIndexPage(LPageManager, LKeyRef, FSessionID, PageNo);
      image.Header = view->Header();
      image.EntrySize = view->EntrySize();
      image.KeySize = view->KeyPrefixSize();
      image.Data.assign(view->PageData(), view->PageData() + view->PageDataSize());
      TQVTBTreePage::PutIndexPage(view);
    } catch (const EQVTException& e) {
      Fail(PageNo, -1, e.what());
    }
    return image;
  }

  // Full keys are not allowed here, so 0 can also mean that cut keys do not decide. Callers
  // therefore take only an answer above 0 as a contradiction.
  int32_t CompareKeys(const uint8_t* a, const uint8_t* b) {
    return LKeyRef.CompareShortKeys(a, b, false, FSessionID, nullptr, nullptr);
  }

  TQVTBounds Visit(int32_t PageNo, int32_t Depth, bool IsRoot) {
    if (Depth >= TQVTKeyPath::kMaxLevels)
      Fail(PageNo, -1, Format("the tree is deeper than %d levels", {TQVTKeyPath::kMaxLevels}));
    if (PageNo < 0) Fail(PageNo, -1, "invalid page number");
    // Tested before the page is read, so a cycle ends at the first repeated number.
    if (!FVisited.insert(PageNo).second) Fail(PageNo, -1, "the page is reached twice");
    FReport.PageNumbers.push_back(PageNo);
    const TQVTPageImage page = Read(PageNo);
    const TQVTBTreePageHeader& h = page.Header;
    const int32_t count = h.EntryCount;

    if (h.IsRoot != IsRoot)
      Fail(PageNo, -1,
           IsRoot ? "the root is not marked as root"
                  : "a page below the root is "
                    "marked as root");
    if (!h.HasKeys) Fail(PageNo, -1, "HasKeys is not set");
    // The first leaf reached fixes the depth for all others. With leaves at level 2, both a leaf
    // at level 1 and a node at level 2 fail.
    if (FLeafDepth != -1 && (h.IsLeaf ? Depth != FLeafDepth : Depth >= FLeafDepth))
      Fail(PageNo, -1,
           Format("%s at level %d, leaves are at level %d",
                  {h.IsLeaf ? "leaf" : "node", Depth, FLeafDepth}));

    // Level links.
    const bool leftmost = FLastPage[Depth] == -1;
    if (h.LeftPageNo != FLastPage[Depth])
      Fail(PageNo, -1, Format("LeftPageNo %d, expected %d", {h.LeftPageNo, FLastPage[Depth]}));
    // The opposite direction: the page met before on this level must have named this one.
    if (!leftmost && FLastRight[Depth] != PageNo)
      Fail(FLastPage[Depth], -1,
           Format("RightPageNo %d, expected %d", {FLastRight[Depth], PageNo}));
    FLastPage[Depth] = PageNo;
    FLastRight[Depth] = h.RightPageNo;

    TQVTBounds bounds;
    if (h.IsLeaf) {
      if (FLeafDepth == -1) FLeafDepth = Depth;
      // A leaf may be empty: a writer that merges leaves only by room leaves
      // such leaves behind, and every walk and search passes over them.
      VisitLeaf(page, bounds);
      return bounds;
    }

    if (count < (IsRoot ? 2 : 1))
      Fail(PageNo, -1, Format("a %s node with %d entries", {IsRoot ? "root" : "non-root", count}));
    // Only the leftmost node is held to this; entry 0 of a node further right may carry a real
    // key, since a split copies one there.
    if (leftmost) {
      for (int32_t b = 0; b < page.KeySize; ++b)
        if (page.Key(0)[b] != 0) Fail(PageNo, 0, "the leftmost node's entry 0 key is not zero");
    }
    TQVTBounds previous;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t child = DecodeInt32(page.Reference(i));
      TQVTBounds sub = Visit(child, Depth + 1, false);
      // Equality is allowed on both sides: separator 20 may stand between a child ending in 20 and
      // one starting with 20. A side without entries is not compared.
      if (i > 0) {
        if (!sub.Empty && CompareKeys(page.Key(i), sub.FirstKey.data()) > 0)
          Fail(PageNo, i, "the separator is above the lowest key of its child");
        if (!previous.Empty && CompareKeys(previous.LastKey.data(), page.Key(i)) > 0)
          Fail(PageNo, i, "the separator is below the highest key of the child before it");
      }
      if (!sub.Empty) {
        if (bounds.Empty) bounds.FirstKey = sub.FirstKey;
        bounds.LastKey = sub.LastKey;
        bounds.Empty = false;
      }
      // Has to come after the copies into bounds, because it empties sub.
      previous = std::move(sub);
    }
    return bounds;
  }

  void VisitLeaf(const TQVTPageImage& page, TQVTBounds& bounds) {
    const int32_t count = page.Header.EntryCount;
    const int32_t refSize = LKeyRef.ReferenceSize();
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* key = page.Key(i);
      const uint8_t* ref = page.Reference(i);
      // The previous entry may lie on another leaf, which carries the check across page borders.
      // Equal keys must rise by reference, so the same pair twice fails.
      if (FHavePrevious) {
        int32_t c = LKeyRef.CompareShortKeys(FPreviousKey.data(), key, true, FSessionID,
                                             FPreviousRef.data(), ref);
        if (c == 0) c = TQVTBTreeKeyRef::CompareReferences(FPreviousRef.data(), ref, refSize);
        if (c >= 0)
          Fail(page.PageNo, i, "the entry does not come after the entry before it in key order");
      }
      FPreviousKey.assign(key, key + page.KeySize);
      FPreviousRef.assign(ref, ref + refSize);
      FHavePrevious = true;
      ++FReport.EntryCount;
    }
    if (count > 0) {
      bounds.Empty = false;
      bounds.FirstKey.assign(page.Key(0), page.Key(0) + page.KeySize);
      bounds.LastKey.assign(page.Key(count - 1), page.Key(count - 1) + page.KeySize);
    }
  }

  TQVTPageManager& LPageManager;
  TQVTBTreeKeyRef& LKeyRef;
  int32_t FSessionID;
  TQVTBTreeCheckReport& FReport;
  std::set<int32_t> FVisited;
  int32_t FLeafDepth = -1;
  // Per level: the page visited last and its RightPageNo.
  std::vector<int32_t> FLastPage, FLastRight;
  bool FHavePrevious = false;
  std::vector<uint8_t> FPreviousKey, FPreviousRef;
};

}  // namespace

TQVTBTreeCheckReport CheckBTree(TQVTPageManager& PageManager, TQVTBTreeKeyRef& KeyRef,
                                int32_t SessionID, int32_t RootPageNo) {
  TQVTBTreeCheckReport report;
  TQVTBTreeChecker checker(PageManager, KeyRef, SessionID, report);
  try {
    checker.Run(RootPageNo);
  } catch (const TQVTCheckFailure& failure) {
    report.Problem = failure.Text;
  } catch (const EQVTException& e) {
    report.Problem = e.what();
  }
  return report;
}

}  // namespace qvt
