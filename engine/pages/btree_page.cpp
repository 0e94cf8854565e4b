/*
 * Reads and changes one B-tree page in place: a header followed by fixed-size entries, each a key
 * and then a reference. A view pins its page and caches the data pointer in SetPage; GetIndexPage
 * also checks the header before handing the view out. The entry methods move raw bytes and keep
 * the entry count in step, without looking at key order. Searches and tree-wide operations go to a
 * leaf or node controller picked by the page's leaf flag, and some of them share a set of visited
 * page numbers. Each method that changes page bytes calls Touch first.
 */
#include "engine/pages/btree_page.h"

#include <cstring>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/pages/page_header.h"

namespace qvt {

void RaiseIndexPageLayout(int32_t PageNo) {
  QVTRaise(kQVTErrIndexPageLayout, "Index page is damaged: unsupported page layout. PageNo=%d",
           PageNo);
}

// --- header codec ----------------------------------------------------------------

void TQVTBTreePageHeader::EncodeTo(uint8_t* dst) const {
  // Flags are stored as exactly 1 or 0, while DecodeFrom takes any nonzero byte as true; a stored
  // 5 would therefore come back as 1 after a decode and encode.
  EncodeFixed8(dst + kBTreeIsRootOffset, IsRoot ? 1 : 0);
  EncodeFixed8(dst + kBTreeIsLeafOffset, IsLeaf ? 1 : 0);
  EncodeInt32(dst + kBTreeLeftPageNoOffset, LeftPageNo);
  EncodeInt32(dst + kBTreeRightPageNoOffset, RightPageNo);
  EncodeFixed8(dst + kBTreeHasKeysOffset, HasKeys ? 1 : 0);
  EncodeFixed8(dst + kBTreeHasSuffixesOffset, HasSuffixes ? 1 : 0);
  EncodeFixed16(dst + kBTreeKeyPrefixSizeOffset, KeyPrefixSize);
  EncodeFixed16(dst + kBTreeEntryCountOffset, EntryCount);
  EncodeFixed16(dst + kBTreePagePrefixSizeOffset, PagePrefixSize);
}

TQVTBTreePageHeader TQVTBTreePageHeader::DecodeFrom(const uint8_t* src) {
  TQVTBTreePageHeader h;
  h.IsRoot = DecodeFixed8(src + kBTreeIsRootOffset) != 0;
  h.IsLeaf = DecodeFixed8(src + kBTreeIsLeafOffset) != 0;
  h.LeftPageNo = DecodeInt32(src + kBTreeLeftPageNoOffset);
  h.RightPageNo = DecodeInt32(src + kBTreeRightPageNoOffset);
  h.HasKeys = DecodeFixed8(src + kBTreeHasKeysOffset) != 0;
  h.HasSuffixes = DecodeFixed8(src + kBTreeHasSuffixesOffset) != 0;
  h.KeyPrefixSize = DecodeFixed16(src + kBTreeKeyPrefixSizeOffset);
  h.EntryCount = DecodeFixed16(src + kBTreeEntryCountOffset);
  h.PagePrefixSize = DecodeFixed16(src + kBTreePagePrefixSizeOffset);
  return h;
}

// --- view -----------------------------------------------------------------------

namespace {

// Freed view blocks of this thread, kept for the next views.
struct TQVTViewBlocks {
  // The upper bound on blocks held per thread; a block freed beyond it goes straight back to the
  // heap.
  static constexpr int kKept = 64;
  // Only the first Count slots hold valid pointers.
  void* Blocks[kKept];
  int Count = 0;
  ~TQVTViewBlocks() {
    while (Count > 0) ::operator delete(Blocks[--Count]);
  }
};
// Being per thread, the list needs no lock. A view freed on another thread than the one that made
// it simply joins the list of the freeing thread.
thread_local TQVTViewBlocks tViewBlocks;

}  // namespace

void* TQVTBTreePage::operator new(size_t Size) {
  // The size test keeps a derived class of another size away from these blocks, which fit exactly
  // one TQVTBTreePage. The block freed last is reused first.
  if (Size == sizeof(TQVTBTreePage) && tViewBlocks.Count > 0)
    return tViewBlocks.Blocks[--tViewBlocks.Count];
  return ::operator new(Size);
}

void TQVTBTreePage::operator delete(void* Block, size_t Size) noexcept {
  if (Block == nullptr) return;
  if (Size == sizeof(TQVTBTreePage) && tViewBlocks.Count < TQVTViewBlocks::kKept) {
    tViewBlocks.Blocks[tViewBlocks.Count++] = Block;
    return;
  }
  ::operator delete(Block);
}

// Both controllers are built at once and given this view's address, so the view must stay where it
// is in memory; which of them serves a call is decided later, from the page's leaf flag.
TQVTBTreePage::TQVTBTreePage(TQVTPageManager* PageManager, TQVTBTreeKeyRef* KeyRef)
    : LKeyRef(KeyRef), LPageManager(PageManager), FLeafController(this), FNodeController(this) {}

TQVTBTreePage::~TQVTBTreePage() = default;

std::unique_ptr<TQVTBTreePage> TQVTBTreePage::AddIndexPage(TQVTPageManager& PageManager,
                                                           TQVTBTreeKeyRef& KeyRef,
                                                           int32_t SessionID) {
  auto view = std::make_unique<TQVTBTreePage>(&PageManager, &KeyRef);
  // The order matters: the pin supplies the page, SetPage caches its data pointer, and Init writes
  // the header through that pointer.
  view->FPin = TQVTPageRef::Add(PageManager, SessionID, ptTableIndex);
  view->SetPage(view->FPin.get());
  view->Init();
  return view;
}

std::unique_ptr<TQVTBTreePage> TQVTBTreePage::GetIndexPage(TQVTPageManager& PageManager,
                                                           TQVTBTreeKeyRef& KeyRef,
                                                           int32_t SessionID, int32_t PageNo) {
  // Refused before a view or pin exists. The message carries -1 for the page and entry because the
  // place the number was read from is not known here.
  if (PageNo < 0)
    QVTRaise(kQVTErrIndexChildLink,
             "Index page is damaged: invalid child page number %d. PageNo=%d EntryNo=%d", PageNo,
             -1, -1);
  auto view = std::make_unique<TQVTBTreePage>(&PageManager, &KeyRef);
  view->FPin = TQVTPageRef::Get(PageManager, SessionID, PageNo, ptTableIndex, true);
  view->SetPage(view->FPin.get());
  // Runs before the view is handed out. If it raises, the unique_ptr destroys the view together
  // with its pin member.
  view->CheckLayout();
  return view;
}

void TQVTBTreePage::PutIndexPage(std::unique_ptr<TQVTBTreePage>& Page) {
  if (!Page) return;
  // The pin is moved out so that the view, with its cached pointer into the page, is gone before
  // the pin is reset. Reset then runs outside the view's destructor, and Page is already null by
  // that time.
  TQVTPageRef pin = std::move(Page->FPin);
  Page.reset();
  pin.Reset();
}

// Acts on the page number given, which need not be this view's own page; the view only lends its
// page manager.
void TQVTBTreePage::RemoveIndexPage(int32_t SessionID, int32_t PageNo) const {
  LPageManager->RemovePage(SessionID, PageNo);
}

// Raises unless kMinEntriesPerPage entries of the larger kind fit behind the header. With a
// 100-byte key, a 6-byte leaf reference and a 4-byte child number, leaf entries take 106 bytes and
// node entries 104, so 106 is what counts. Keys above 0xFFFF bytes are refused as well, because
// the header stores the key size in 16 bits.
void TQVTBTreePage::CheckKeyGeometry(const TQVTBTreeKeyRef& KeyRef, int32_t PageDataSize) {
  const int64_t area = static_cast<int64_t>(PageDataSize) - TQVTBTreePageHeader::kEncodedLength;
  const int64_t leafEntry = static_cast<int64_t>(KeyRef.ShortKeySize()) + KeyRef.ReferenceSize();
  const int64_t nodeEntry = static_cast<int64_t>(KeyRef.ShortKeySize()) + kNodeReferenceSize;
  const int64_t larger = leafEntry > nodeEntry ? leafEntry : nodeEntry;
  if (KeyRef.ShortKeySize() < 0 || KeyRef.ShortKeySize() > 0xFFFF || area < 0 ||
      larger * kMinEntriesPerPage > area)
    QVTRaise(kQVTErrIndexKeyTooLarge,
             "Index key is too large for the page: entry size %d, page data size %d", larger,
             PageDataSize);
}

void TQVTBTreePage::CheckLayout() const {
  const int32_t dataSize = PageDataSize();
  // The size test stands first so that a page too small for a header is refused before any header
  // field is read. Suffixes and a page prefix are not supported, so either one raises.
  if (dataSize < TQVTBTreePageHeader::kEncodedLength || HasSuffixes() || PagePrefixSize() != 0)
    RaiseIndexPageLayout(PageNo());
  // Entry positions follow from the key size, so a page that disagrees with the key ref would have
  // its keys and references read at the wrong places.
  if (KeyPrefixSize() != LKeyRef->ShortKeySize())
    QVTRaise(kQVTErrIndexPageKeySize,
             "Index page is damaged: key size %d differs from the index key size %d. PageNo=%d",
             static_cast<int32_t>(KeyPrefixSize()), LKeyRef->ShortKeySize(), PageNo());
  CheckFits(EntryCount());
}

void TQVTBTreePage::CheckFits(int32_t Count) const {
  // Computed in 64 bits so that a large count cannot wrap around and appear to fit. With an offset
  // of 30, entries of 10 bytes and 130 data bytes, 10 entries need exactly 130 and pass; 11 need
  // 140 and raise.
  const int64_t need = static_cast<int64_t>(Count) * EntrySize() + EntriesOffset();
  if (Count < 0 || need > PageDataSize())
    QVTRaise(kQVTErrIndexPageEntryCount,
             "Index page is damaged: %d entries do not fit in the page. PageNo=%d", Count,
             PageNo());
}

// --- header fields ------------------------------------------------------------------

void TQVTBTreePage::SetFlagAt(int Offset, bool Value) {
  Touch();
  PageData()[Offset] = Value ? 1 : 0;
}
void TQVTBTreePage::SetFixed16At(int Offset, uint16_t Value) {
  Touch();
  EncodeFixed16(PageData() + Offset, Value);
}
void TQVTBTreePage::SetInt32At(int Offset, int32_t Value) {
  Touch();
  EncodeInt32(PageData() + Offset, Value);
}

TQVTBTreePageHeader TQVTBTreePage::Header() const {
  // The result is a decoded copy; later changes to the page do not show in it.
  return TQVTBTreePageHeader::DecodeFrom(PageData());
}

bool TQVTBTreePage::IsFull() const {
  // True only once the entries overrun the data size; a page filled to the last byte is not full.
  // With offset 20, entries of 10 bytes and data size 100, 8 entries give false and 9 give true.
  return static_cast<int64_t>(EntryCount()) * EntrySize() + EntriesOffset() > PageDataSize();
}

bool TQVTBTreePage::IsLessThanHalfFull() const {
  // The half is rounded down and must be undercut: with 81 bytes for entries the limit is 40, so
  // three 10-byte entries count as less than half and four do not.
  return static_cast<int64_t>(EntryCount()) * EntrySize() <
         (PageDataSize() - PagePrefixSize() - TQVTBTreePageHeader::kEncodedLength) / 2;
}

bool TQVTBTreePage::CanTakeEntriesOf(const TQVTBTreePage& Other) const {
  // The header is counted once, since only the entries of Other would move. The test is strict, so
  // a combined size that exactly fills the page answers false.
  return (static_cast<int64_t>(Other.EntryCount()) + EntryCount()) * EntrySize() + EntriesOffset() <
         PageDataSize();
}

// --- content --------------------------------------------------------------------

void TQVTBTreePage::Init() {
  // Only the header is rewritten; the entry bytes behind it stay as they were.
  Touch();
  TQVTBTreePageHeader h;
  h.EncodeTo(PageData());
}

void TQVTBTreePage::InitAsRoot() {
  // Checked before anything is written, so a key that is too large leaves the page unchanged. It
  // also guarantees that the 16-bit cast of the key size below loses nothing.
  CheckKeyGeometry(*LKeyRef, PageDataSize());
  Init();
  TQVTBTreePageHeader h;
  h.IsRoot = true;
  h.IsLeaf = true;
  h.HasKeys = true;
  h.KeyPrefixSize = static_cast<uint16_t>(LKeyRef->ShortKeySize());
  h.EncodeTo(PageData());
}

void TQVTBTreePage::CheckRange(const TQVTBTreePage& Source, int32_t StartNo, int32_t Count) const {
  // Entries StartNo up to StartNo + Count - 1 must exist in Source; a count of 0 at the very end
  // is allowed. The error reports the end of the range: start 3 and count 3 on a page of 5 entries
  // reports 6.
  if (StartNo < 0 || Count < 0 || StartNo + Count > Source.EntryCount())
    QVTRaise(kQVTErrIndexEntryNo, "Index error: invalid entry number %d. PageNo=%d EntryCount=%d",
             StartNo + Count, Source.PageNo(), static_cast<int32_t>(Source.EntryCount()));
}

void TQVTBTreePage::CheckSameLayout(const TQVTBTreePage& Source) const {
  // Leaf and node entries carry different references, so copying raw bytes between the two kinds
  // would make them unreadable. The error names the source page.
  if (Source.EntrySize() != EntrySize() || Source.IsLeaf() != IsLeaf())
    RaiseIndexPageLayout(Source.PageNo());
}

// Replaces this page's whole content. The header comes over too, with the root and leaf flags and
// the neighbour links, so a caller that needs other values must set them afterwards. Source must
// be a different page, because the copies do not allow overlap.
void TQVTBTreePage::CopyFrom(const TQVTBTreePage& Source, int32_t StartNo, int32_t Count) {
  CheckRange(Source, StartNo, Count);
  Touch();
  // Source's geometry is used because this page's own header is about to be overwritten.
  const int32_t offset = Source.EntriesOffset();
  const int32_t size = Source.EntrySize();
  if (static_cast<int64_t>(Count) * size + offset > PageDataSize())
    QVTRaise(kQVTErrIndexPageEntryCount,
             "Index page is damaged: %d entries do not fit in the page. PageNo=%d", Count,
             PageNo());
  std::memcpy(PageData(), Source.PageData(), static_cast<size_t>(offset));
  std::memcpy(PageData() + offset, Source.PageData() + offset + StartNo * size,
              static_cast<size_t>(Count) * size);
  // The copied header still holds Source's full count, so it is corrected last.
  SetEntryCount(static_cast<uint16_t>(Count));
}

void TQVTBTreePage::AppendFrom(const TQVTBTreePage& Source, int32_t StartNo, int32_t Count) {
  CheckRange(Source, StartNo, Count);
  CheckSameLayout(Source);
  const int32_t size = EntrySize();
  const int32_t count = EntryCount();
  // Checks the combined count before the first byte moves, so a failure leaves both pages as they
  // were.
  CheckFits(count + Count);
  Touch();
  std::memcpy(PageData() + EntriesOffset() + count * size,
              Source.PageData() + Source.EntriesOffset() + StartNo * size,
              static_cast<size_t>(Count) * size);
  SetEntryCount(static_cast<uint16_t>(count + Count));
}

// Puts the copied entries in front of the existing ones, whereas AppendFrom puts them behind.
// Neither removes them from Source or compares keys, so the caller must pick a range that keeps
// the page in order.
void TQVTBTreePage::InsertFrom(const TQVTBTreePage& Source, int32_t StartNo, int32_t Count) {
  CheckRange(Source, StartNo, Count);
  CheckSameLayout(Source);
  const int32_t size = EntrySize();
  const int32_t count = EntryCount();
  CheckFits(count + Count);
  Touch();
  uint8_t* entries = PageData() + EntriesOffset();
  // The existing entries make room first, with memmove because the ranges can overlap: 3 entries
  // of 10 bytes making way for 2 new ones move 30 bytes from offset 0 to offset 20.
  std::memmove(entries + Count * size, entries, static_cast<size_t>(count) * size);
  std::memcpy(entries, Source.PageData() + Source.EntriesOffset() + StartNo * size,
              static_cast<size_t>(Count) * size);
  SetEntryCount(static_cast<uint16_t>(count + Count));
}

void TQVTBTreePage::RaiseEntryNo(int32_t EntryNo) const {
  QVTRaise(kQVTErrIndexEntryNo, "Index error: invalid entry number %d. PageNo=%d EntryCount=%d",
           EntryNo, PageNo(), static_cast<int32_t>(EntryCount()));
}

void TQVTBTreePage::SetPage(TQVTPage* aPage) {
  TQVTPageController::SetPage(aPage);
  // Pointer and size are cached together, and both are cleared when the page is detached. Whatever
  // replaces the page's buffer must refresh FData, as InsertEntryAt does.
  FData = aPage != nullptr ? aPage->PageData() : nullptr;
  FDataSize = aPage != nullptr ? aPage->PageDataSize() : 0;
}

// Overwrites the key only; the reference stays. A null Key writes zeros, and memmove lets Key
// point into this same page. The caller must make sure the new key still sorts between its
// neighbours.
void TQVTBTreePage::UpdateKey(int32_t Position, const uint8_t* Key) {
  uint8_t* dst = GetPKey(Position);
  Touch();
  if (Key != nullptr)
    std::memmove(dst, Key, KeyPrefixSize());
  else
    std::memset(dst, 0, KeyPrefixSize());
}

// Unlike the key in UpdateKey, Reference must not be null.
void TQVTBTreePage::UpdateReference(int32_t Position, const uint8_t* Reference) {
  uint8_t* dst = GetPReference(Position);
  Touch();
  std::memmove(dst, Reference, static_cast<size_t>(ReferenceSize()));
}

// For inner nodes, whose references are child page numbers. A negative number raises here, with
// the page and entry it came from, before it can be used to fetch a page.
int32_t TQVTBTreePage::ChildPageNo(int32_t EntryNo) const {
  const int32_t child = DecodeInt32(GetPReference(EntryNo));
  if (child < 0)
    QVTRaise(kQVTErrIndexChildLink,
             "Index page is damaged: invalid child page number %d. PageNo=%d EntryNo=%d", child,
             PageNo(), EntryNo);
  return child;
}

// Position may equal the entry count, which appends. Key and Reference may be null, leaving zeros,
// but must not point into this page's entries, because those bytes shift before they are read.
void TQVTBTreePage::InsertEntryAt(const uint8_t* Key, const uint8_t* Reference, int32_t Position) {
  const int32_t count = EntryCount();
  if (Position < 0 || Position > count)
    QVTRaise(kQVTErrIndexEntryNo, "Index error: invalid entry number %d. PageNo=%d EntryCount=%d",
             Position, PageNo(), count);
  const int32_t size = EntrySize();
  const int32_t offset = EntriesOffset();
  const int64_t need = static_cast<int64_t>(count + 1) * size + offset;
  // The page may overrun its data size by one entry, the state IsFull reports. With data size 100,
  // offset 20 and entries of 10 bytes, a ninth entry needs 110 and is let in, while a need of 120
  // raises. The count must also fit its 16-bit header field.
  if (count + 1 > 0xFFFF || need > static_cast<int64_t>(PageDataSize()) + size)
    QVTRaise(kQVTErrIndexPageEntryCount,
             "Index page is damaged: %d entries do not fit in the page. PageNo=%d", count + 1,
             PageNo());
  Touch();
  if (need > PageDataSize()) {
    EnlargePageBuffer(PageSize() + size);
    // Enlarging can move the buffer, so the cached pointer is read again before any address is
    // derived from it.
    FData = Page()->PageData();
  }
  uint8_t* entries = PageData() + offset;
  std::memmove(entries + (Position + 1) * size, entries + Position * size,
               static_cast<size_t>(count - Position) * size);
  uint8_t* entry = entries + Position * size;
  const int32_t keySize = KeyPrefixSize();
  // The gap still holds bytes of the entry that was moved up; clearing it makes an omitted key or
  // reference read as zeros.
  std::memset(entry, 0, static_cast<size_t>(size));
  if (Key != nullptr) std::memcpy(entry, Key, static_cast<size_t>(keySize));
  if (Reference != nullptr)
    std::memcpy(entry + keySize, Reference, static_cast<size_t>(ReferenceSize()));
  SetEntryCount(static_cast<uint16_t>(count + 1));
}

void TQVTBTreePage::DeleteEntryAt(int32_t Position) {
  const int32_t count = EntryCount();
  if (count == 0) QVTRaise(kQVTErrIndexPageIsEmpty, "Index error: page is empty");
  if (Position < 0 || Position >= count)
    QVTRaise(kQVTErrIndexEntryNo, "Index error: invalid entry number %d. PageNo=%d EntryCount=%d",
             Position, PageNo(), count);
  Touch();
  const int32_t size = EntrySize();
  uint8_t* entries = PageData() + EntriesOffset();
  // Closes the gap: deleting position 1 of 4 moves entries 2 and 3 down by one. For the last entry
  // nothing moves, and its old bytes stay behind the new count.
  std::memmove(entries + Position * size, entries + (Position + 1) * size,
               static_cast<size_t>(count - Position - 1) * size);
  SetEntryCount(static_cast<uint16_t>(count - 1));
}

// --- forwarding -------------------------------------------------------------------

bool TQVTVisitedPages::Insert(int32_t PageNo) {
  // Answers false for a page number seen before, which lets a walk notice that links lead back.
  // The first kInline numbers are kept in the object and searched one by one; the hash set is
  // created only when they run out.
  for (int32_t i = 0; i < FCount; ++i)
    if (FInline[i] == PageNo) return false;
  if (FMore && FMore->count(PageNo) != 0) return false;
  if (FCount < kInline) {
    FInline[FCount++] = PageNo;
    return true;
  }
  if (!FMore) FMore = std::make_unique<std::unordered_set<int32_t>>();
  FMore->insert(PageNo);
  return true;
}

TQVTBTreeWalkScope::TQVTBTreeWalkScope(TQVTBTreePage& Page) : FPage(Page) {
  // A set already attached to the page belongs to an outer scope, so this one leaves it alone and
  // does not detach it at the end either.
  if (Page.VisitedPages() != nullptr) return;
  FOwner = true;
  // The starting page is entered too, so a link back to it counts as a repeat.
  FVisited.Insert(Page.PageNo());
  Page.SetVisitedPages(&FVisited);
}

TQVTBTreeWalkScope::~TQVTBTreeWalkScope() {
  // The set dies with this scope, so the page must not keep a pointer to it.
  if (FOwner) FPage.SetVisitedPages(nullptr);
}

TQVTBTreePageController& TQVTBTreePage::Controller() {
  // The flag is read on every call, so a page that turns from leaf into node, or back, gets the
  // right controller without further steps.
  if (IsLeaf()) return FLeafController;
  return FNodeController;
}

void TQVTBTreePage::InsertLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TQVTKeyPath& KeyPath) {
  Controller().InsertLeafEntry(SessionID, Key, Reference, KeyPath);
}

bool TQVTBTreePage::DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TQVTKeyPath& KeyPath) {
  return Controller().DeleteLeafEntry(SessionID, Key, Reference, KeyPath);
}

bool TQVTBTreePage::FindEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                              TQVTKeyPath& Position) {
  // The scope must outlive the controller call, since the page only points to the set of visited
  // pages held inside it.
  TQVTBTreeWalkScope walk(*this);
  return Controller().FindEntry(SessionID, Key, Reference, Position);
}

bool TQVTBTreePage::GetFirstPosition(int32_t SessionID, TQVTKeyPath& Position) {
  return Controller().GetFirstPosition(SessionID, Position);
}

bool TQVTBTreePage::GetLastPosition(int32_t SessionID, TQVTKeyPath& Position) {
  return Controller().GetLastPosition(SessionID, Position);
}

void TQVTBTreePage::FreeAllPages(int32_t SessionID, bool KeepRootPage) {
  // Starts the walk with an empty path for callers that have none; the overload below does the
  // work.
  TQVTKeyPath guard;
  FreeAllPages(SessionID, KeepRootPage, guard);
}

void TQVTBTreePage::FreeAllPages(int32_t SessionID, bool KeepRootPage, TQVTKeyPath& Guard) {
  TQVTBTreeWalkScope walk(*this);
  Controller().FreeAllPages(SessionID, KeepRootPage, Guard);
}

void TQVTBTreePage::CheckIntegrity(int32_t SessionID, TQVTKeyPath& KeyPath) {
  TQVTBTreeWalkScope walk(*this);
  Controller().CheckIntegrity(SessionID, KeyPath);
}

bool TQVTBTreePage::GetFirstKey(int32_t SessionID, uint8_t* Key) {
  return Controller().GetFirstKey(SessionID, Key);
}

bool TQVTBTreePage::GetLastKey(int32_t SessionID, uint8_t* Key) {
  return Controller().GetLastKey(SessionID, Key);
}

bool TQVTBTreePage::GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
  return Controller().GetFirstEntry(SessionID, Key, Reference);
}

bool TQVTBTreePage::GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) {
  return Controller().GetLastEntry(SessionID, Key, Reference);
}

// On an empty leaf the answer is false and Position is left untouched.
bool TQVTBTreePage::FindByCondition(int32_t SessionID, bool First, const uint8_t* Key,
                                    TQVTSearchCondition Operator, TQVTKeyPath& Position) {
  // An empty leaf has no match; an empty node is damage its controller reports.
  if (EntryCount() == 0 && IsLeaf()) return false;
  TQVTBTreeWalkScope walk(*this);
  return Controller().FindByCondition(SessionID, First, Key, Operator, Position);
}

int32_t TQVTBTreePage::CompareEntryReference(bool MayUseFullKeys, int32_t SessionID,
                                             int32_t EntryNo, const uint8_t* Reference,
                                             const uint8_t* Key) {
  return Controller().CompareEntryReference(MayUseFullKeys, SessionID, EntryNo, Reference, Key);
}

void TQVTBTreePage::InsertNodeEntry(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference,
                                    TQVTKeyPath& KeyPath) {
  // Node operations bypass Controller() and use the node controller directly, so the leaf test has
  // to be made here; otherwise leaf entries would be treated as child links.
  if (IsLeaf()) QVTRaise(kQVTErrNodeInsertOnLeaf, "Internal index error");
  FNodeController.InsertNodeEntry(SessionID, Key, Reference, KeyPath);
}

void TQVTBTreePage::DeleteNodeEntry(int32_t SessionID, TQVTKeyPath& KeyPath, bool MergeWithLeft,
                                    const uint8_t* MergedFirstKey) {
  if (IsLeaf()) QVTRaise(kQVTErrNodeDeleteOnLeaf, "Internal index error");
  FNodeController.DeleteNodeEntry(SessionID, KeyPath, MergeWithLeft, MergedFirstKey);
}

}  // namespace qvt
