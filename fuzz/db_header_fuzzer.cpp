// Fuzz target for the header area and page header decoders and their checks.
//
// The input is taken as the image of a database file stored at offset 0. The
// target decodes the header area (or the zero-padded prefix of a short file),
// runs the checks a file passes at open and, when they accept it, walks the
// pages the header promises: every page header is decoded and its type looked
// up. It traps when a decoder loses bytes, a check accepts a header whose
// pages do not lie inside the file, or a message carries control bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/exception.h"
#include "engine/file/db_header.h"
#include "engine/pages/page_header.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Every record decodes and encodes back to the bytes it came from.
void CheckRoundTrip(const uint8_t* data, size_t size) {
  using namespace qvt;
  if (size >= static_cast<size_t>(TQVTHeaderArea::kEncodedLength)) {
    std::vector<uint8_t> out(TQVTHeaderArea::kEncodedLength);
    TQVTHeaderArea::DecodeFrom(data).EncodeTo(out.data());
    Require(std::memcmp(out.data(), data, out.size()) == 0);
  }
  if (size >= static_cast<size_t>(TQVTDiskPageHeader::kEncodedLength)) {
    uint8_t page[TQVTDiskPageHeader::kEncodedLength];
    TQVTDiskPageHeader::DecodeFrom(data).EncodeTo(page);
    Require(std::memcmp(page, data, sizeof page) == 0);
  }
}

void CheckPage(const uint8_t* page, int32_t pageSize) {
  using namespace qvt;
  const TQVTDiskPageHeader header = TQVTDiskPageHeader::DecodeFrom(page);
  Require(header.State == GetPageState(page));
  Require(header.PageType == GetPageType(page));
  Require(header.NextPageNo == GetNextPageNo(page));
  Require(header.ObjectID == GetPageObjectID(page));
  Require(header.CRC32 == GetPageCRC32(page));
  Require(header.Cipherype == GetPageCipherType(page));
  const int32_t next = NextPageState(header.State);
  Require(next >= 0 ? next < 0x7FFFFFFD : next == header.State + 1);
  (void)PageDataCRC32(page, pageSize);
  try {
    const std::string name = PageTypeName(header.PageType);
    Require(header.PageType <= kMaxPageType && !name.empty());
    CheckPageType(header.PageType, ptTableRecord, 30423);
    Require(header.PageType == ptTableRecord);
  } catch (const EQVTException& e) {
    Require(e.NativeError() == 30382 || e.NativeError() == 30423);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qvt;
  CheckRoundTrip(data, size);

  TQVTHeaderArea area;
  if (size >= static_cast<size_t>(TQVTHeaderArea::kEncodedLength)) {
    area = TQVTHeaderArea::DecodeFrom(data);
  } else {
    std::vector<uint8_t> padded(TQVTHeaderArea::kEncodedLength, 0);
    if (size > 0) std::memcpy(padded.data(), data, size);
    area = TQVTHeaderArea::DecodeFrom(padded.data());
    const TQVTDBHeader prefix = TQVTDBHeader::DecodeFromPrefix(data, size);
    std::vector<uint8_t> fromPrefix(TQVTDBHeader::kEncodedLength);
    std::vector<uint8_t> fromPadded(TQVTDBHeader::kEncodedLength);
    prefix.EncodeTo(fromPrefix.data());
    area.DBHeader.EncodeTo(fromPadded.data());
    Require(fromPrefix == fromPadded);
  }
  const TQVTDBHeader& h = area.DBHeader;
  (void)IsRepairNeeded(h);
  const int64_t fileSize = static_cast<int64_t>(size);

  try {
    CheckHeaderArea(area, fileSize, 0);
  } catch (const EQVTException& e) {
    for (char c : e.Message()) Require(static_cast<unsigned char>(c) >= 0x20);
    const int32_t code = e.NativeError();
    Require(code == kQVTErrInvalidFileFormat || code == kQVTErrDBHeaderFormat ||
            code == kQVTErrInvalidPageSize || code == kQVTErrInvalidExtentSize ||
            code == kQVTErrInvalidTotalPageCount || code == kQVTErrInvalidLastUsedPageNo);
    return 0;
  }

  // An accepted header describes pages that lie inside the file.
  Require(h.PageSize >= kMinPageSize);
  Require(h.PageCountInExtent >= 1 && h.PageCountInExtent <= MaxPageCountInExtent(h.PageSize));
  Require(h.TotalPageCount >= 0);
  Require(h.LastUsedPageNo >= -1 && h.LastUsedPageNo < h.TotalPageCount);
  const TQVTHeaderAreaLayout layout = TQVTHeaderAreaLayout::ForBase(0);
  if (h.TotalPageCount > 0) {
    const int64_t last = PagePosition(layout.OffsetToFirstPage, h.TotalPageCount - 1, h.PageSize);
    Require(last + h.PageSize <= fileSize);
  }
  try {
    PagePosition(layout.OffsetToFirstPage, -1, h.PageSize);
    Require(false);
  } catch (const EQVTException& e) {
    Require(e.NativeError() == kQVTErrInvalidPageNo);
  }
  const int32_t pagesToWalk = h.TotalPageCount < 256 ? h.TotalPageCount : 256;
  for (int32_t n = 0; n < pagesToWalk; ++n) {
    const int64_t at = PagePosition(layout.OffsetToFirstPage, n, h.PageSize);
    CheckPage(data + at, h.PageSize);
  }
  return 0;
}
