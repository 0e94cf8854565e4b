/*
 * Turns integers, flags and short strings into bytes on a stream and back, handing each transfer
 * the error code its caller chose. The integer helpers fill a small stack buffer and move it in
 * one call, and the string helpers build on them. A prefixed string travels as two transfers, the
 * prefix and then the whole short string, so each part fails with its own code. String writers
 * check the length before the first byte goes out, and prefixed readers check the prefix before it
 * sizes a read into a fixed buffer.
 */
#include "engine/meta/meta_stream.h"

#include <cstring>

#include "engine/core/coding.h"
#include "engine/core/exception.h"
#include "engine/core/stream_io.h"
#include "engine/meta/meta_errors.h"

namespace qvt {

// MaxLength must not be negative: cast to size_t it would become a huge limit that admits every
// name.
void CheckNameLength(std::string_view Name, int32_t MaxLength) {
  if (Name.size() > static_cast<size_t>(MaxLength))
    QVTRaise(kErrNameTooLong, kMsgNameTooLong, Name, static_cast<int64_t>(Name.size()), MaxLength);
}

void RaiseInvalidStreamValue(int32_t Code, std::string_view What, int64_t Value) {
  QVTRaise(Code, kMsgInvalidStreamValue, What, Value);
}

void WriteUInt8(TQVTStream* Stream, uint8_t Value, int32_t Code) {
  SaveDataToStream(&Value, 1, Stream, Code);
}

void WriteBool(TQVTStream* Stream, bool Value, int32_t Code) {
  WriteUInt8(Stream, Value ? 1 : 0, Code);
}

void WriteInt32(TQVTStream* Stream, int32_t Value, int32_t Code) {
  uint8_t buf[4];
  EncodeInt32(buf, Value);
  SaveDataToStream(buf, 4, Stream, Code);
}

void WriteInt64(TQVTStream* Stream, int64_t Value, int32_t Code) {
  uint8_t buf[8];
  EncodeInt64(buf, Value);
  SaveDataToStream(buf, 8, Stream, Code);
}

uint8_t ReadUInt8(TQVTStream* Stream, int32_t Code) {
  uint8_t v = 0;
  LoadDataFromStream(&v, 1, Stream, Code);
  return v;
}

bool ReadBool(TQVTStream* Stream, int32_t Code) { return ReadUInt8(Stream, Code) != 0; }

int32_t ReadInt32(TQVTStream* Stream, int32_t Code) {
  uint8_t buf[4];
  LoadDataFromStream(buf, 4, Stream, Code);
  return DecodeInt32(buf);
}

int64_t ReadInt64(TQVTStream* Stream, int32_t Code) {
  uint8_t buf[8];
  LoadDataFromStream(buf, 8, Stream, Code);
  return DecodeInt64(buf);
}

void WriteName(TQVTStream* Stream, std::string_view Name, int32_t LengthCode, int32_t TextCode) {
  // Must precede the cast below: a size of 256 would wrap to a length byte of 0.
  CheckNameLength(Name, kMaxShortStringLength);
  WriteUInt8(Stream, static_cast<uint8_t>(Name.size()), LengthCode);
  SaveDataToStream(Name.data(), static_cast<int32_t>(Name.size()), Stream, TextCode);
}

std::string ReadName(TQVTStream* Stream, int32_t LengthCode, int32_t TextCode) {
  uint8_t n = ReadUInt8(Stream, LengthCode);
  std::string name(n, '\0');
  LoadDataFromStream(name.data(), n, Stream, TextCode);
  return name;
}

namespace {

// Writes the short string (length byte, characters) as one item.
void WriteShortString(TQVTStream* Stream, std::string_view Text, int32_t TextCode) {
  // Holds the longest form, 1 + 255 bytes. Nothing is checked here, so callers must have limited
  // Text already.
  uint8_t buf[1 + kMaxShortStringLength];
  buf[0] = static_cast<uint8_t>(Text.size());
  // An empty view may carry a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!Text.empty()) std::memcpy(buf + 1, Text.data(), Text.size());
  SaveDataToStream(buf, static_cast<int32_t>(Text.size()) + 1, Stream, TextCode);
}

// Reads a short string of Prefix bytes (its length byte included) as one item.
std::string ReadShortString(TQVTStream* Stream, int32_t Prefix, int32_t TextCode) {
  // Prefix must be in 1..256, since it is the number of bytes read into this buffer; both callers
  // ensure that.
  uint8_t buf[1 + kMaxShortStringLength];
  LoadDataFromStream(buf, Prefix, Stream, TextCode);
  if (buf[0] != Prefix - 1) RaiseInvalidStreamValue(TextCode, "short string length", buf[0]);
  return std::string(reinterpret_cast<const char*>(buf + 1), buf[0]);
}

}  // namespace

void WriteBytePrefixedString(TQVTStream* Stream, std::string_view Text, int32_t PrefixCode,
                             int32_t TextCode) {
  // The limit is 254, not 255, because the prefix counts the length byte too: 254 + 1 = 255 still
  // fits in one byte, 255 + 1 would wrap to 0.
  CheckNameLength(Text, kMaxPrefixedShortStringLength);
  WriteUInt8(Stream, static_cast<uint8_t>(Text.size() + 1), PrefixCode);
  WriteShortString(Stream, Text, TextCode);
}

std::string ReadBytePrefixedString(TQVTStream* Stream, int32_t PrefixCode, int32_t TextCode) {
  uint8_t n = ReadUInt8(Stream, PrefixCode);
  // Even an empty string has a prefix of 1. No upper check is needed, as a byte cannot exceed the
  // 256 bytes of the read buffer.
  if (n == 0) RaiseInvalidStreamValue(PrefixCode, "short string size", n);
  return ReadShortString(Stream, n, TextCode);
}

void WriteInt32PrefixedString(TQVTStream* Stream, std::string_view Text, int32_t PrefixCode,
                              int32_t TextCode) {
  CheckNameLength(Text, kMaxShortStringLength);
  WriteInt32(Stream, static_cast<int32_t>(Text.size() + 1), PrefixCode);
  WriteShortString(Stream, Text, TextCode);
}

std::string ReadInt32PrefixedString(TQVTStream* Stream, int32_t PrefixCode, int32_t TextCode) {
  int32_t n = ReadInt32(Stream, PrefixCode);
  // A 32-bit prefix can be negative or huge, so both ends are checked before it is used as a read
  // size.
  if (n < 1 || n > kMaxShortStringLength + 1)
    RaiseInvalidStreamValue(PrefixCode, "short string size", n);
  return ReadShortString(Stream, n, TextCode);
}

}  // namespace qvt
