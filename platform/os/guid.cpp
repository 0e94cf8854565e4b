/*
 * Makes random 128-bit identifiers and converts them to and from braced text. Sixteen random bytes
 * are copied into the fields, then the version and variant bits are forced over them. Formatter
 * and parser walk the fields in the same order, so text written here parses back to an equal
 * value.
 */
#include "platform/os/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace qvt {
namespace {

// Fills buffer with random bytes from the system; falls back on
// std::random_device when getrandom cannot be used.
void RandomBytes(uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = getrandom(buffer + done, count - done, 0);
    // getrandom may deliver fewer bytes than asked, so the loop goes on from where the last call
    // stopped.
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // An interrupted call is repeated. Any other failure leaves the loop with done marking where
    // the fallback has to continue.
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (done < count) {
    std::random_device device;
    for (; done < count; ++done) buffer[done] = static_cast<uint8_t>(device());
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

TQVTGuid NewGuid() {
  uint8_t bytes[16];
  RandomBytes(bytes, sizeof bytes);
  TQVTGuid guid;
  std::memcpy(&guid.Data1, bytes, 4);
  std::memcpy(&guid.Data2, bytes + 4, 2);
  std::memcpy(&guid.Data3, bytes + 6, 2);
  std::memcpy(guid.Data4.data(), bytes + 8, 8);
  // The mask works on the field's value, not on its bytes, so the 4 is the first printed digit of
  // Data3 on either byte order.
  guid.Data3 = static_cast<uint16_t>((guid.Data3 & 0x0FFF) | 0x4000);   // version 4
  guid.Data4[0] = static_cast<uint8_t>((guid.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return guid;
}

std::string GuidToString(const TQVTGuid& Guid) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "{";
  auto put = [&text](uint64_t value, int digits) {
    // Starts at the highest digit and keeps leading zeros: with 4 digits the shifts are 12, 8, 4,
    // 0, and 0x4F gives "004F".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      text += kDigits[(value >> shift) & 15];
  };
  put(Guid.Data1, 8);
  text += '-';
  put(Guid.Data2, 4);
  text += '-';
  put(Guid.Data3, 4);
  text += '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) text += '-';
    put(Guid.Data4[i], 2);
  }
  text += '}';
  return text;
}

std::string NewGuidString() { return GuidToString(NewGuid()); }

std::optional<TQVTGuid> GuidFromString(std::string_view Text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (Text.size() != 38 || Text.front() != '{' || Text.back() != '}') return std::nullopt;
  if (Text[9] != '-' || Text[14] != '-' || Text[19] != '-' || Text[24] != '-') return std::nullopt;
  size_t at = 1;
  // Calls share the position in at, so they must follow the order of the text. 32 digits and 4
  // dashes from index 1 end at index 36, just before the closing brace.
  auto take = [&](int digits, uint64_t* value) {
    *value = 0;
    for (int i = 0; i < digits; ++i) {
      if (at == 9 || at == 14 || at == 19 || at == 24) ++at;  // the dashes, checked above
      int v = HexValue(Text[at++]);
      // Also rejects a dash that stands where a digit belongs.
      if (v < 0) return false;
      *value = *value << 4 | static_cast<uint64_t>(v);
    }
    return true;
  };
  TQVTGuid guid;
  uint64_t value;
  if (!take(8, &value)) return std::nullopt;
  guid.Data1 = static_cast<uint32_t>(value);
  if (!take(4, &value)) return std::nullopt;
  guid.Data2 = static_cast<uint16_t>(value);
  if (!take(4, &value)) return std::nullopt;
  guid.Data3 = static_cast<uint16_t>(value);
  for (int i = 0; i < 8; ++i) {
    if (!take(2, &value)) return std::nullopt;
    guid.Data4[i] = static_cast<uint8_t>(value);
  }
  return guid;
}

}  // namespace qvt
