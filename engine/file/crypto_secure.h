// Memory for secrets: passwords, derived keys and key digests.
//
// Everything that holds a password or material derived from it is wiped when
// it is freed, so that no copy lingers in freed heap blocks. TQVTSecureBytes
// and TQVTSecureString allocate through TQVTSecureAllocator, which overwrites
// every block with zeros (in a way the compiler may not drop) before giving it
// back; TQVTSecureString never reuses a block for a shorter value, so no tail
// of an older password survives an assignment either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

namespace qvt {

// Overwrites `size` bytes at `data` with zeros; never optimised away.
void SecureZero(void* data, size_t size) noexcept;

// Compares two byte ranges in time that depends only on their lengths.
bool SecureEquals(const void* a, size_t aSize, const void* b, size_t bSize) noexcept;

// A heap allocator that wipes every block before freeing it.
template <typename T>
struct TQVTSecureAllocator {
  using value_type = T;

  TQVTSecureAllocator() noexcept = default;
  template <typename U>
  TQVTSecureAllocator(const TQVTSecureAllocator<U>&) noexcept {}

  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept {
    SecureZero(p, n * sizeof(T));
    ::operator delete(p);
  }

  template <typename U>
  bool operator==(const TQVTSecureAllocator<U>&) const noexcept {
    return true;
  }
};

// Key bytes and digests.
using TQVTSecureBytes = std::vector<uint8_t, TQVTSecureAllocator<uint8_t>>;

// An 8-bit character string for passwords. Its bytes live only in wiped
// blocks; copies are independent blocks, and every assignment frees (and so
// wipes) the block of the old value.
class TQVTSecureString {
 public:
  TQVTSecureString() = default;
  TQVTSecureString(std::string_view text) { Assign(text); }
  TQVTSecureString(const char* text) { Assign(text ? std::string_view(text) : std::string_view()); }
  TQVTSecureString(const TQVTSecureString& other) { Assign(other.View()); }
  TQVTSecureString(TQVTSecureString&& other) noexcept : FBytes(std::move(other.FBytes)) {
    other.FBytes.clear();
  }
  TQVTSecureString& operator=(const TQVTSecureString& other) {
    if (this != &other) Assign(other.View());
    return *this;
  }
  TQVTSecureString& operator=(TQVTSecureString&& other) noexcept {
    if (this != &other) {
      Clear();
      FBytes.swap(other.FBytes);
    }
    return *this;
  }
  TQVTSecureString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  TQVTSecureString& operator=(const char* text) {
    Assign(text ? std::string_view(text) : std::string_view());
    return *this;
  }

  // Replaces the value; the old value's block is wiped and freed.
  void Assign(std::string_view text);
  // Empties the string; its block is wiped and freed.
  void Clear() noexcept;

  std::string_view View() const noexcept { return {FBytes.data(), FBytes.size()}; }
  const char* Data() const noexcept { return FBytes.data(); }
  size_t Size() const noexcept { return FBytes.size(); }
  bool Empty() const noexcept { return FBytes.empty(); }

  // Exact byte comparison in time independent of where the values differ.
  friend bool operator==(const TQVTSecureString& a, const TQVTSecureString& b) noexcept {
    return SecureEquals(a.Data(), a.Size(), b.Data(), b.Size());
  }

 private:
  std::vector<char, TQVTSecureAllocator<char>> FBytes;
};

}  // namespace qvt
