// Item-by-item encoding of stored definitions.
//
// Every item of a stored definition is written and read through these
// helpers, each with the native error code of its item: a short transfer
// raises that code (through the exact-size stream helpers), and so does a
// value read that cannot be right (a negative count, a length that does not
// match its prefix). Integers are little-endian.
//
// Three forms of names occur:
//   name:              1 byte length n, then n characters;
//   byte-prefixed:     1 byte n = length + 1, then a short string (its own
//                      length byte, then the characters): the length twice;
//   int32-prefixed:    4 bytes n = length + 1, then a short string.
// A short string holds at most 255 bytes, so a byte-prefixed one at most 254.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/stream.h"

namespace qvt {

// Refuses a name longer than MaxLength bytes with 10433.
void CheckNameLength(std::string_view Name, int32_t MaxLength);

// Raises Code with "Invalid <What> read from stream: <Value>".
[[noreturn]] void RaiseInvalidStreamValue(int32_t Code, std::string_view What, int64_t Value);

void WriteUInt8(TQVTStream* Stream, uint8_t Value, int32_t Code);
void WriteBool(TQVTStream* Stream, bool Value, int32_t Code);
void WriteInt32(TQVTStream* Stream, int32_t Value, int32_t Code);
void WriteInt64(TQVTStream* Stream, int64_t Value, int32_t Code);
uint8_t ReadUInt8(TQVTStream* Stream, int32_t Code);
// Any byte other than 0 reads as true.
bool ReadBool(TQVTStream* Stream, int32_t Code);
int32_t ReadInt32(TQVTStream* Stream, int32_t Code);
int64_t ReadInt64(TQVTStream* Stream, int32_t Code);

// A name: length byte (LengthCode), then the characters (TextCode).
// REQUIRES for writing: Name.size() <= 255 (else 10433 before anything is
// written).
void WriteName(TQVTStream* Stream, std::string_view Name, int32_t LengthCode, int32_t TextCode);
std::string ReadName(TQVTStream* Stream, int32_t LengthCode, int32_t TextCode);

// A byte-prefixed short string. Reading refuses a prefix of 0 (PrefixCode) and
// a length byte other than prefix - 1 (TextCode).
void WriteBytePrefixedString(TQVTStream* Stream, std::string_view Text, int32_t PrefixCode,
                             int32_t TextCode);
std::string ReadBytePrefixedString(TQVTStream* Stream, int32_t PrefixCode, int32_t TextCode);

// An int32-prefixed short string. Reading refuses a prefix outside 1..256
// (PrefixCode) and a length byte other than prefix - 1 (TextCode).
void WriteInt32PrefixedString(TQVTStream* Stream, std::string_view Text, int32_t PrefixCode,
                              int32_t TextCode);
std::string ReadInt32PrefixedString(TQVTStream* Stream, int32_t PrefixCode, int32_t TextCode);

}  // namespace qvt
