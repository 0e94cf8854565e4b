// Errors of the disk BLOB storage: the shared BLOB page, the large value
// chain and the BLOB manager. Each error has one raiser.
#pragma once

#include <cstdint>

namespace qvt {

inline constexpr int32_t kQVTErrBlobCacheNotReleased = 20150;
inline constexpr char kQVTMsgBlobCacheNotReleased[] = "Blob cache not released";
inline constexpr int32_t kQVTErrBlobNotFound = 20171;
inline constexpr char kQVTMsgBlobNotFound[] = "Cannot find blob field";
inline constexpr int32_t kQVTErrBlobInvalidID = 20172;
inline constexpr char kQVTMsgBlobInvalidID[] = "Invalid blob field ID";
inline constexpr int32_t kQVTErrBlobPageFull = 20290;
inline constexpr char kQVTMsgBlobPageFull[] =
    "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
    "SizeInBlobPageIndex=%d";
// A BLOB page whose counts, sizes or page numbers do not fit the page or the
// file: the stored value cannot be read or removed, and nothing is freed.
inline constexpr int32_t kQVTErrBlobPageDamaged = 20390;
inline constexpr char kQVTMsgBlobPageDamaged[] = "Invalid BLOB page %d: %s";

}  // namespace qvt
