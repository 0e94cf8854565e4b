// An engine stream over a byte vector, for tests of stored forms.
//
// Capacity limits how large the stream may grow, so that a write can come
// up short the way it does on a full device.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/stream.h"

namespace qvt::testing {

class VectorStream : public TQVTStream {
 public:
  VectorStream() = default;
  explicit VectorStream(std::vector<uint8_t> Bytes) : bytes_(std::move(Bytes)) {}

  std::vector<uint8_t>& Bytes() { return bytes_; }
  void SetCapacity(int64_t Capacity) { capacity_ = Capacity; }

  void SetSize(int64_t NewSize) override { bytes_.resize(static_cast<size_t>(NewSize)); }
  int32_t Read(void* Buffer, int32_t Count) override {
    if (Count <= 0 || position_ >= static_cast<int64_t>(bytes_.size())) return 0;
    int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(bytes_.size()) - position_);
    std::memcpy(Buffer, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Count <= 0) return 0;
    int64_t n = std::min<int64_t>(Count, std::max<int64_t>(0, capacity_ - position_));
    if (n == 0) return 0;
    if (position_ + n > static_cast<int64_t>(bytes_.size()))
      bytes_.resize(static_cast<size_t>(position_ + n));
    std::memcpy(bytes_.data() + position_, Buffer, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int32_t>(n);
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    int64_t base = Origin == soBeginning ? 0
                   : Origin == soCurrent ? position_
                                         : static_cast<int64_t>(bytes_.size());
    position_ = std::max<int64_t>(0, base + Offset);
    return position_;
  }

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
  int64_t capacity_ = std::numeric_limits<int64_t>::max();
};

}  // namespace qvt::testing
