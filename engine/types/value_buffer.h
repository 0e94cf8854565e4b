// Owned bytes of one value in its storage form.
//
// Values of up to kInlineSize bytes (every number, date and time, and short
// text) are kept inside the object; larger ones in a block of the engine
// memory manager. The bytes are 8-byte aligned either way.
#pragma once

#include <cstdint>
#include <cstring>

namespace qvt {

class TQVTValueBuffer {
 public:
  static constexpr int32_t kInlineSize = 16;

  TQVTValueBuffer() = default;
  // Size bytes, zeroed. A failed allocation raises 30054.
  explicit TQVTValueBuffer(int32_t Size) {
    if (Size <= 0 || Size > kInlineSize) {
      Allocate(Size);
      return;
    }
    // Every number, date and time: no call out.
    std::memset(FInline, 0, static_cast<size_t>(Size));
    FData = FInline;
    FSize = Size;
  }
  // A copy of Size bytes at Data.
  TQVTValueBuffer(const void* Data, int32_t Size);
  // Values kept inside the object need no call to go.
  ~TQVTValueBuffer() {
    if (FData != nullptr && !IsInline()) Release();
  }
  TQVTValueBuffer(TQVTValueBuffer&& Other) noexcept;
  TQVTValueBuffer& operator=(TQVTValueBuffer&& Other) noexcept;
  TQVTValueBuffer(const TQVTValueBuffer&) = delete;
  TQVTValueBuffer& operator=(const TQVTValueBuffer&) = delete;

  uint8_t* Data() { return FData; }
  const uint8_t* Data() const { return FData; }
  int32_t Size() const { return FSize; }
  bool Empty() const { return FSize == 0; }

  // Replaces the contents by Size zeroed bytes.
  void Allocate(int32_t Size);
  // Replaces the contents by a copy of Size bytes at Data (which may point
  // into this buffer).
  void Assign(const void* Data, int32_t Size);
  void Clear() { Release(); }

 private:
  void Release() noexcept;
  bool IsInline() const { return FData == FInline; }

  uint8_t* FData = nullptr;
  int32_t FSize = 0;
  alignas(8) uint8_t FInline[kInlineSize];
};

}  // namespace qvt
