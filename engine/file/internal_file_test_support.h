// Test helpers shared by the internal file tests: a map-backed page manager
// that knows its page count, error expectations, and direct patches of stored
// page images through a session of their own. Raw views of a database file
// come from disk_test_support.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/file/disk_test_support.h"
#include "engine/pages/page_header.h"
#include "engine/pages/page_ref.h"
#include "platform/os/settings.h"
#include "testing/map_page_manager.h"

namespace qvt::testing {

// Map storage whose page count is the number of page numbers handed out, as
// the disk manager's count of pages in the file.
class TQVTCountingPageManager : public TQVTMapPageManager {
 public:
  using TQVTMapPageManager::TQVTMapPageManager;
  int32_t GetPageCount() override { return NextNumber; }
};

// Restores the process settings on destruction; while it lives lock waits are
// short (the sessions file lock too) and retry sleeps take no time.
class TQVTShortWaits : public TQVTDiskSettingsGuard {
 public:
  TQVTShortWaits() { Settings().ActiveSessionsLock = TQVTRetry{3, 1}; }
};

// Little-endian int32 written into raw file bytes, independently of the codecs.
inline void PutRawInt32(std::vector<uint8_t>& Bytes, size_t At, int32_t Value) {
  const uint32_t v = static_cast<uint32_t>(Value);
  for (int i = 0; i < 4; ++i) Bytes.at(At + i) = static_cast<uint8_t>(v >> (8 * i));
}

// Session the helpers below use for their own changes.
constexpr int32_t kPatchSession = 77;

// Changes the stored image of PageNo through the cache and commits it, so that
// every later read sees the change.
inline void PatchPage(TQVTPageManager& Manager, int32_t PageNo,
                      const std::function<void(uint8_t* Page)>& Change) {
  {
    TQVTPageRef page =
        TQVTPageRef::Get(Manager, kPatchSession, PageNo, TQVTPageManager::kAnyPageType, false);
    Change(page->PageBuffer());
    page->SetIsDirty(true);
  }
  Manager.ApplyChanges(kPatchSession);
}

// The pages of the chain starting at StartPageNo as the stored images link
// them (at most Limit pages).
inline std::vector<int32_t> StoredChain(const TQVTMapPageManager& Manager, int32_t StartPageNo,
                                        int Limit = 1000) {
  std::vector<int32_t> chain;
  for (int32_t n = StartPageNo; n != -1 && static_cast<int>(chain.size()) < Limit;) {
    chain.push_back(n);
    auto it = Manager.Images.find(n);
    if (it == Manager.Images.end()) break;
    n = GetNextPageNo(it->second.data());
  }
  return chain;
}

template <typename F>
void ExpectEngineError(F&& f, int32_t Code, const std::string& Text) {
  try {
    f();
    ADD_FAILURE() << "expected native error " << Code;
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), Code) << e.what();
    EXPECT_EQ(std::string(e.what()), Text);
  }
}

template <typename F>
void ExpectEngineCode(F&& f, int32_t Code) {
  try {
    f();
    ADD_FAILURE() << "expected native error " << Code;
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), Code) << e.what();
  }
}

// Bytes that compress well but are not trivial.
inline std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed = 1) {
  std::vector<uint8_t> bytes(Size);
  uint32_t x = Seed;
  for (size_t i = 0; i < Size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>((i % 7 == 0) ? (x >> 24) : ('a' + i % 13));
  }
  return bytes;
}

}  // namespace qvt::testing
