/*
 * Answers questions about ciphers from one constant table. Lookups by code index it directly,
 * while parsing a name and listing the names walk it from the start, so a new cipher needs its row
 * here as well as its code and the raised count in the header.
 */
#include "engine/file/crypto_algorithm.h"

#include <array>

namespace qvt {
namespace {

// A row's position must equal its code, since lookups index by code without comparing the
// Algorithm field. The last number is the smaller of digest and largest key: DES_Triple takes
// min(16, 24) = 16, DES_Single min(16, 8) = 8.
constexpr std::array<TQVTCryptoAlgorithmInfo, kCryptoAlgorithmCount> kAlgorithms = {{
    {craRijndael_128, "Rijndael_128", 16, TQVTKeyDigest::kRipemd128, 16, 32, 16},
    {craRijndael_256, "Rijndael_256", 16, TQVTKeyDigest::kRipemd256, 32, 32, 32},
    {craDES_Single, "DES_Single", 8, TQVTKeyDigest::kRipemd128, 16, 8, 8},
    {craDES_Triple, "DES_Triple", 24, TQVTKeyDigest::kRipemd128, 16, 24, 16},
    {craBlowfish, "Blowfish", 8, TQVTKeyDigest::kRipemd256, 32, 56, 32},
    {craTwofish_128, "Twofish_128", 16, TQVTKeyDigest::kRipemd128, 16, 32, 16},
    {craTwofish_256, "Twofish_256", 16, TQVTKeyDigest::kRipemd256, 32, 32, 32},
    {craSquare, "Square", 16, TQVTKeyDigest::kRipemd128, 16, 16, 16},
}};

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace

const TQVTCryptoAlgorithmInfo* CryptoAlgorithmInfo(uint32_t code) {
  // The range check must come before the indexing, as a stored byte can exceed 7. The pointer
  // refers to static data, so callers never free it.
  return IsKnownCryptoAlgorithm(code) ? &kAlgorithms[code] : nullptr;
}

std::string CryptoAlgorithmName(uint32_t code) {
  if (const TQVTCryptoAlgorithmInfo* info = CryptoAlgorithmInfo(code))
    return std::string(info->Name);
  return "Unknown (" + std::to_string(code) + ")";
}

std::optional<TQVTCryptoAlgorithm> CryptoAlgorithmFromName(std::string_view name) {
  // The prefix is dropped only once and only if something follows it, so "cra" alone matches no
  // row and gives nullopt.
  if (name.size() > 3 && EqualsIgnoringCase(name.substr(0, 3), "cra")) {
    // "craSquare"; a bare name never starts with "cra".
    name.remove_prefix(3);
  }
  for (const TQVTCryptoAlgorithmInfo& info : kAlgorithms)
    if (EqualsIgnoringCase(name, info.Name)) return info.Algorithm;
  return std::nullopt;
}

std::string CryptoAlgorithmNameList() {
  std::string list;
  for (const TQVTCryptoAlgorithmInfo& info : kAlgorithms) {
    if (!list.empty()) list += ", ";
    list += info.Name;
  }
  return list;
}

}  // namespace qvt
