// The BLOB values of one memory table.
//
// A BLOB field of a memory record holds, in the first 8 bytes of its 10-byte
// in-memory area, the handle of a value block in this store (0: no block;
// the field's null flag tells whether the field has a value). A block is an
// engine memory-manager block laid out as
//   int32 NumBlocks, int64 UncompressedSize, then the compressed form of the
//   value exactly as the compressed BLOB stream writes it (per block a 20-byte
//   header and the block's bytes); its length is the block size - 12.
// Handles are never reused, so a handle copied into any record buffer either
// finds its own block or nothing: a stale copy can never reach freed memory
// or another value.
//
// Who may free a block. A record buffer is copied freely (cursor buffers, the
// owner's record ring), so the store counts only what it can see: the stored
// slots that reference a block (StoredRefs, kept by the record manager) and
// the cursor that made it (Owner). A block is freed only when no stored slot
// references it and
//   - its owner replaces it by a newer value before posting, or closes, or
//   - an edit of its owner (or, once it was stored, of any cursor) ends and
//     the editing cursor's current record buffer does not reference it.
// Record manager operations never free: a value that leaves a slot stays
// readable until the edit that removed it is over, so that an edit that
// fails half-way can put the old record back.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/memory_manager.h"

namespace qvt {

class TQVTMemoryBLOBStore {
 public:
  using THandle = uint64_t;
  static constexpr int64_t kBlockHeaderSize = 12;
  // Bytes of a BLOB field's in-memory area that hold the handle.
  static constexpr int kHandleSize = 8;

  TQVTMemoryBLOBStore() = default;
  ~TQVTMemoryBLOBStore() { Clear(); }
  TQVTMemoryBLOBStore(const TQVTMemoryBLOBStore&) = delete;
  TQVTMemoryBLOBStore& operator=(const TQVTMemoryBLOBStore&) = delete;

  static THandle ReadHandle(const uint8_t* FieldArea);
  static void WriteHandle(uint8_t* FieldArea, THandle Handle);

  // A new block of kBlockHeaderSize + CompressedSize bytes (header written),
  // referenced by no slot, made by Owner (may be nil). Answers its handle;
  // the bytes after the header are at Data(handle) + kBlockHeaderSize.
  THandle Create(const void* Owner, int32_t NumBlocks, int64_t UncompressedSize,
                 int64_t CompressedSize);
  // The block's bytes, or nil when the handle has no block.
  uint8_t* Data(THandle Handle) const;
  bool Contains(THandle Handle) const { return FBlocks.count(Handle) != 0; }
  // Length of the compressed form: the block's size as the memory manager
  // reports it, less the header.
  int64_t CompressedSize(THandle Handle) const;
  int32_t NumBlocks(THandle Handle) const;
  int64_t UncompressedSize(THandle Handle) const;

  // Stored references (the record manager's bookkeeping). REQUIRES: Contains.
  void AddStoredRef(THandle Handle);
  void ReleaseStoredRef(THandle Handle);
  int32_t StoredRefs(THandle Handle) const;

  // Frees the block when no stored slot references it and Owner made it (or
  // it was stored once). Answers whether it was freed.
  bool FreeIfUnreferenced(THandle Handle, const void* Owner);
  // Frees the block when no slot was ever given it (a value made for one
  // record buffer and never posted). Answers whether it was freed.
  bool FreeIfNeverStored(THandle Handle);
  // The end of an edit of Owner: frees every block without stored references
  // that Owner made or that was stored once, except the handles in Keep.
  template <typename KeepFn>
  void Sweep(const void* Owner, KeepFn Keep) {
    for (auto it = FUnreferenced.begin(); it != FUnreferenced.end();) {
      const THandle h = *it;
      const TBlock& b = FBlocks.at(h);
      if ((b.Owner == Owner || b.EverStored) && !Keep(h)) {
        it = FUnreferenced.erase(it);
        FreeBlock(h);
      } else {
        ++it;
      }
    }
  }
  // Owner goes: every block it made that no slot references is freed (its
  // other blocks lose their owner).
  void ForgetOwner(const void* Owner);
  // Frees every block that a stored slot references (the table is emptied);
  // values that cursors made and did not post yet stay.
  void FreeStored();
  // Frees everything.
  void Clear();
  size_t Count() const { return FBlocks.size(); }

 private:
  struct TBlock {
    void* Memory = nullptr;
    int32_t StoredRefs = 0;
    bool EverStored = false;
    const void* Owner = nullptr;
  };
  void FreeBlock(THandle Handle);

  std::unordered_map<THandle, TBlock> FBlocks;
  // Handles whose StoredRefs is 0.
  std::unordered_set<THandle> FUnreferenced;
  THandle FNextHandle = 1;
};

}  // namespace qvt
