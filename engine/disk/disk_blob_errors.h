// Errors of the disk BLOB storage: the shared BLOB page, the large value
// chain and the BLOB manager. Each error has one raiser.
#pragma once

#include <cstdint>

namespace qvt {

inline constexpr int32_t kQVTErrBlobBlockSizeZero = 20149;
inline constexpr char kQVTMsgBlobBlockSizeZero[] = "Stream block size = 0 is not allowed";
inline constexpr int32_t kQVTErrBlobCacheNotReleased = 20150;
inline constexpr char kQVTMsgBlobCacheNotReleased[] = "Blob cache not released";
// A BLOB operation of a disk table without BLOB manager, record buffer or
// BLOB field.
inline constexpr int32_t kQVTErrBlobNil = 20161;
inline constexpr char kQVTMsgBlobNil[] = "Pointer is nil";
// A stored value named by a record cannot be read: for a stream or a copy
// (20162), for the direct image hand-over (20291).
inline constexpr int32_t kQVTErrBlobStreamRead = 20162;
inline constexpr int32_t kQVTErrBlobDirectRead = 20291;
inline constexpr char kQVTMsgBlobRead[] = "Cannot read BLOB field value";
inline constexpr int32_t kQVTErrBlobInvalidSize = 20248;
inline constexpr char kQVTMsgBlobInvalidSize[] = "Invalid blob field size";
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
