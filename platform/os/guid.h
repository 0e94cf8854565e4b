// Globally unique identifiers.
//
// The engine names temporary tables, indexes and databases with new GUIDs.
// NewGuid draws a random (version 4, RFC 4122 variant) value from the
// system's random source. The text form is the braced, upper-case one of 38
// characters, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": Data1 as 8 hex
// digits, Data2 and Data3 as 4 each, then Data4's first two bytes and its
// last six.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvt {

struct TQVTGuid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};

  bool operator==(const TQVTGuid&) const = default;
};

// A new random GUID.
TQVTGuid NewGuid();
// The 38-character braced text form.
std::string GuidToString(const TQVTGuid& Guid);
// NewGuid in text form.
std::string NewGuidString();
// Parses the braced text form (hex digits in either case); nothing when the
// text is not exactly that form.
std::optional<TQVTGuid> GuidFromString(std::string_view Text);

}  // namespace qvt
