/*
 * Keeps BLOB values in a map from handle to memory block, with a second set naming the handles no
 * stored slot references. Create enters a new handle in both; the first AddStoredRef takes it out
 * of the set and the last ReleaseStoredRef puts it back. The freeing methods choose blocks by
 * references, owner or stored flag and end in FreeBlock, which touches only the map. They must
 * therefore drop the handle from the set themselves, or a later walk of the set would throw at
 * FBlocks.at.
 */
#include "engine/memtemp/memory_blob_store.h"

#include <cstring>
#include <vector>

#include "engine/core/coding.h"

namespace qvt {

TQVTMemoryBLOBStore::THandle TQVTMemoryBLOBStore::ReadHandle(const uint8_t* FieldArea) {
  uint64_t h = 0;
  // Lowest byte first in the record: starting at the top byte, 2C 01 followed by six zeros gives
  // 0x012C = 300.
  for (int i = kHandleSize - 1; i >= 0; --i) h = (h << 8) | FieldArea[i];
  return h;
}

void TQVTMemoryBLOBStore::WriteHandle(uint8_t* FieldArea, THandle Handle) {
  for (int i = 0; i < kHandleSize; ++i) FieldArea[i] = static_cast<uint8_t>(Handle >> (8 * i));
}

TQVTMemoryBLOBStore::THandle TQVTMemoryBLOBStore::Create(const void* Owner, int32_t NumBlocks,
                                                         int64_t UncompressedSize,
                                                         int64_t CompressedSize) {
  TQVTMemoryBlock block(kBlockHeaderSize + CompressedSize);
  EncodeInt32(block.Bytes(), NumBlocks);
  EncodeFixed64(block.Bytes() + 4, static_cast<uint64_t>(UncompressedSize));
  const THandle h = FNextHandle++;
  FUnreferenced.insert(h);
  // Handles start at 1 and only count up, so this makes a new entry and 0 stays free to mean no
  // block.
  TBlock& b = FBlocks[h];
  b.Memory = block.Release();
  b.Owner = Owner;
  return h;
}

uint8_t* TQVTMemoryBLOBStore::Data(THandle Handle) const {
  auto it = FBlocks.find(Handle);
  return it == FBlocks.end() ? nullptr : static_cast<uint8_t*>(it->second.Memory);
}

int64_t TQVTMemoryBLOBStore::CompressedSize(THandle Handle) const {
  const uint8_t* p = Data(Handle);
  // A 112-byte block answers 100.
  return p == nullptr ? 0 : MemoryManager().GetMemoryBufferSize(p) - kBlockHeaderSize;
}

int32_t TQVTMemoryBLOBStore::NumBlocks(THandle Handle) const {
  const uint8_t* p = Data(Handle);
  return p == nullptr ? 0 : DecodeInt32(p);
}

int64_t TQVTMemoryBLOBStore::UncompressedSize(THandle Handle) const {
  const uint8_t* p = Data(Handle);
  return p == nullptr ? 0 : static_cast<int64_t>(DecodeFixed64(p + 4));
}

void TQVTMemoryBLOBStore::AddStoredRef(THandle Handle) {
  TBlock& b = FBlocks.at(Handle);
  // Only the step from 0 to 1 changes the set; further references just count.
  if (b.StoredRefs++ == 0) FUnreferenced.erase(Handle);
  b.EverStored = true;
}

void TQVTMemoryBLOBStore::ReleaseStoredRef(THandle Handle) {
  TBlock& b = FBlocks.at(Handle);
  // At 0 this does nothing. The last release only lists the block as unreferenced; its bytes stay
  // readable.
  if (b.StoredRefs > 0 && --b.StoredRefs == 0) FUnreferenced.insert(Handle);
}

int32_t TQVTMemoryBLOBStore::StoredRefs(THandle Handle) const {
  auto it = FBlocks.find(Handle);
  return it == FBlocks.end() ? 0 : it->second.StoredRefs;
}

bool TQVTMemoryBLOBStore::FreeIfUnreferenced(THandle Handle, const void* Owner) {
  auto it = FBlocks.find(Handle);
  if (it == FBlocks.end() || it->second.StoredRefs > 0) return false;
  // Another cursor's value that was never posted stays.
  if (it->second.Owner != Owner && !it->second.EverStored) return false;
  FUnreferenced.erase(Handle);
  FreeBlock(Handle);
  return true;
}

bool TQVTMemoryBLOBStore::FreeIfNeverStored(THandle Handle) {
  auto it = FBlocks.find(Handle);
  // AddStoredRef sets EverStored with the first reference, so a false flag also proves that
  // StoredRefs is 0.
  if (it == FBlocks.end() || it->second.EverStored) return false;
  FUnreferenced.erase(Handle);
  FreeBlock(Handle);
  return true;
}

void TQVTMemoryBLOBStore::ForgetOwner(const void* Owner) {
  // Only the owner's own unreferenced blocks: a value another cursor still
  // holds for a retry is that cursor's to give up.
  for (auto it = FUnreferenced.begin(); it != FUnreferenced.end();) {
    // Copied because the erase below invalidates the iterator.
    const THandle h = *it;
    if (FBlocks.at(h).Owner == Owner) {
      it = FUnreferenced.erase(it);
      FreeBlock(h);
    } else {
      ++it;
    }
  }
  // The owner's remaining blocks are referenced by slots; they lose their
  // owner, so that a later cursor at the same address is not taken for it.
  for (auto& [h, b] : FBlocks)
    if (b.Owner == Owner) b.Owner = nullptr;
}

void TQVTMemoryBLOBStore::FreeStored() {
  // Handles are collected first, since FreeBlock erases from the map being walked.
  std::vector<THandle> stored;
  for (const auto& [h, b] : FBlocks)
    if (b.StoredRefs > 0 || b.EverStored) stored.push_back(h);
  for (THandle h : stored) {
    FUnreferenced.erase(h);
    FreeBlock(h);
  }
}

void TQVTMemoryBLOBStore::Clear() {
  std::vector<THandle> all;
  all.reserve(FBlocks.size());
  for (const auto& [h, b] : FBlocks) all.push_back(h);
  for (THandle h : all) FreeBlock(h);
  // FNextHandle is not reset, so handles from before still find nothing.
  FUnreferenced.clear();
}

void TQVTMemoryBLOBStore::FreeBlock(THandle Handle) {
  auto it = FBlocks.find(Handle);
  if (it == FBlocks.end()) return;
  // Taken out before the erase destroys the entry that holds it.
  void* p = it->second.Memory;
  FBlocks.erase(it);
  MemoryManager().FreeAndNillMem(p);
}

}  // namespace qvt
