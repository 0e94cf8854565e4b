// Helpers for the tests of the free space map and the disk page manager:
// raw views of a database file, independent of the code under test, and a
// guard that gives tests short lock waits and no sleeps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/file/free_space_map.h"
#include "platform/os/settings.h"

namespace qvt::testing {

// Restores the process settings a test changes; lock waits are short and
// retry sleeps take no time while it lives.
class TQVTDiskSettingsGuard {
 public:
  TQVTDiskSettingsGuard() : FSaved(Settings()) {
    Settings().SleepScalePercent = 0;
    Settings().HeaderLock = TQVTRetry{3, 1};
    Settings().LastObjectIDLock = TQVTRetry{3, 1};
  }
  ~TQVTDiskSettingsGuard() { Settings() = FSaved; }
  TQVTDiskSettingsGuard(const TQVTDiskSettingsGuard&) = delete;
  TQVTDiskSettingsGuard& operator=(const TQVTDiskSettingsGuard&) = delete;

 private:
  TQVTSettings FSaved;
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()),
            static_cast<std::streamsize>(Bytes.size()));
}

inline uint32_t RawU32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
         static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}
inline int32_t RawI32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<int32_t>(RawU32(b, at));
}
inline uint16_t RawU16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// A database file as bytes, read with the layout of the file format: header
// at Base, page n at Base + 380 + n * PageSize.
struct TQVTRawDatabase {
  std::vector<uint8_t> Bytes;
  size_t Base = 0;

  static TQVTRawDatabase Load(const std::string& Path, size_t Base = 0) {
    return TQVTRawDatabase{ReadFileBytes(Path), Base};
  }
  uint16_t PageSize() const { return RawU16(Bytes, Base + 26); }
  uint16_t PageCountInExtent() const { return RawU16(Bytes, Base + 28); }
  int32_t TotalPageCount() const { return RawI32(Bytes, Base + 30); }
  int32_t LastUsedPageNo() const { return RawI32(Bytes, Base + 34); }
  int32_t State() const { return RawI32(Bytes, Base + 38); }
  uint8_t WriteChangesState() const { return Bytes.at(Base + 42); }
  int32_t LastObjectID() const { return RawI32(Bytes, Base + 376); }
  size_t PageAt(int64_t n) const { return Base + 380 + static_cast<size_t>(n) * PageSize(); }
  uint16_t PageType(int64_t n) const { return RawU16(Bytes, PageAt(n) + 8); }
  int32_t PageState(int64_t n) const { return RawI32(Bytes, PageAt(n) + 4); }
  const uint8_t* PageData(int64_t n) const { return Bytes.data() + PageAt(n) + 40; }
  int32_t DataSize() const { return PageSize() - 40; }
  size_t ExpectedFileSize() const {
    return Base + 380 + static_cast<size_t>(TotalPageCount()) * PageSize();
  }

  // Map geometry worked out here from the format description, not taken from
  // the code under test.
  int64_t P() const { return int64_t{DataSize()} * 8; }
  int64_t EP() const { return int64_t{DataSize()} * 4 * PageCountInExtent(); }
  int64_t EAMPosition(int64_t m) const { return (m * EP()) % P() == 0 ? m * EP() + 1 : m * EP(); }
  bool IsMapPage(int64_t n) const {
    if (n % P() == 0) return true;
    for (int64_t m = n / EP() - 1; m <= n / EP() + 1; ++m)
      if (m >= 0 && EAMPosition(m) == n) return true;
    return false;
  }
  bool PFSBit(int64_t n) const {
    const int64_t k = n / P();
    const int64_t i = n - k * P();
    return (PageData(k * P())[i / 8] >> (i % 8) & 1) != 0;
  }
  // The two bits of the EAM entry of extent e.
  int EAMEntry(int64_t e) const {
    const int64_t perPage = int64_t{DataSize()} * 4;
    const int64_t m = e / perPage;
    const int64_t j = e - m * perPage;
    return PageData(EAMPosition(m))[j / 4] >> (2 * (j % 4)) & 3;
  }
};

// Checks the map stored in Path against the ordinary pages the test
// allocated: every map page stands where it belongs with its type; a PFS
// bit is set exactly for map pages and allocated pages (and clear beyond the
// file); an extent with a free page is never marked full; LastUsedPageNo is
// the highest allocated page; the last page of the file is an ordinary page.
// MapMismatch says what differs (empty when nothing does).
inline std::string MapMismatch(const std::string& Path, const std::set<int32_t>& Allocated) {
  const TQVTRawDatabase db = TQVTRawDatabase::Load(Path);
  const int64_t total = db.TotalPageCount();
  if (db.Bytes.size() < db.ExpectedFileSize()) return "the file is shorter than its header says";
  const int32_t highest = Allocated.empty() ? -1 : *Allocated.rbegin();
  if (db.LastUsedPageNo() != highest)
    return "LastUsedPageNo " + std::to_string(db.LastUsedPageNo()) + ", expected " +
           std::to_string(highest);
  if (total == 0) return "";
  if (db.IsMapPage(total - 1)) return "last page " + std::to_string(total - 1) + " is a map page";
  for (int64_t n = 0; n < total; ++n) {
    if (n % db.P() == 0 && db.PageType(n) != 3) return "PFS page " + std::to_string(n);
    if (n % db.P() != 0 && db.IsMapPage(n) && db.PageType(n) != 2)
      return "EAM page " + std::to_string(n);
  }
  const int64_t lastPFS = (total - 1) / db.P();
  for (int64_t n = 0; n < (lastPFS + 1) * db.P(); ++n) {
    const bool expected =
        n < total && (db.IsMapPage(n) || Allocated.count(static_cast<int32_t>(n)));
    if (db.PFSBit(n) != expected)
      return "PFS bit of page " + std::to_string(n) + " is " + std::to_string(db.PFSBit(n)) +
             ", total " + std::to_string(total);
  }
  const int64_t x = db.PageCountInExtent();
  for (int64_t e = 0; (e + 1) * x <= total; ++e) {
    if (db.EAMPosition(e * x / db.EP()) >= total) continue;
    if ((db.EAMEntry(e) & 2) == 0) continue;
    for (int64_t n = e * x; n < (e + 1) * x; ++n)
      if (!db.PFSBit(n))
        return "extent " + std::to_string(e) + " marked full with page " + std::to_string(n) +
               " free";
  }
  return "";
}

inline void ExpectMapMatches(const std::string& Path, const std::set<int32_t>& Allocated) {
  const std::string mismatch = MapMismatch(Path, Allocated);
  ASSERT_TRUE(mismatch.empty()) << mismatch;
}

// Runs Body and expects it to raise an EQVTException with Code and Message
// (the message without the native-error suffix).
template <typename TBody>
void ExpectQVTError(TBody&& Body, int32_t Code, const std::string& Message) {
  try {
    Body();
    ADD_FAILURE() << "expected error " << Code << " '" << Message << "'";
  } catch (const EQVTException& e) {
    EXPECT_EQ(e.NativeError(), Code) << e.what();
    EXPECT_EQ(e.Message(), Message);
  }
}

}  // namespace qvt::testing
