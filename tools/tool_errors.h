// Error codes and messages of the qvt tool's own readers: CSV text and the
// field list of `qvt import --fields`.
#pragma once

#include <cstdint>

namespace qvt::tools {

// --- CSV ---------------------------------------------------------------------------
inline constexpr int32_t kErrCsvUnclosedQuote = 30900;
// The line named is where the opening quote stands, not where the text ran out.
inline constexpr const char* kMsgCsvUnclosedQuote =
    "Line %d: the quoted field that begins here is not closed";
inline constexpr int32_t kErrCsvQuoteInField = 30901;
// Covers a field such as ab"c, which starts without a quote.
inline constexpr const char* kMsgCsvQuoteInField =
    "Line %d: a quote inside a field that does not begin with one";
inline constexpr int32_t kErrCsvTextAfterQuote = 30902;
// Covers a field such as "ab"c, which goes on after its quotes have closed.
inline constexpr const char* kMsgCsvTextAfterQuote =
    "Line %d: text after the closing quote of a field";
inline constexpr int32_t kErrCsvFieldCount = 30903;
inline constexpr const char* kMsgCsvFieldCount = "Line %d: %d fields, the header has %d";
inline constexpr int32_t kErrCsvNoHeader = 30906;
inline constexpr const char* kMsgCsvNoHeader = "Line 1: no header line";
inline constexpr int32_t kErrCsvUnknownColumn = 30907;
inline constexpr const char* kMsgCsvUnknownColumn =
    "Line 1: column '%s' is not a field of table '%s'";
inline constexpr int32_t kErrCsvColumnTwice = 30908;
inline constexpr const char* kMsgCsvColumnTwice = "Line 1: column '%s' is named twice";
inline constexpr int32_t kErrCsvRead = 30904;
inline constexpr const char* kMsgCsvRead = "Cannot read the CSV text: %s";
// Raised by DecodeHex in tools/value_text.cpp for an odd number of characters or one that is not a
// hexadecimal digit, for byte strings and binary BLOB values alike. A test compares the number
// itself, so changing it breaks that test.
inline constexpr int32_t kErrCsvHexBytes = 30905;
inline constexpr const char* kMsgCsvHexBytes =
    "'%s' is not a byte string (two hexadecimal digits a byte)";

// --- the field list -------------------------------------------------------------------
inline constexpr int32_t kErrFieldListSyntax = 30910;
// The first %s is the place in the list, the second the reason.
inline constexpr const char* kMsgFieldListSyntax = "Field list, at '%s': %s";
inline constexpr int32_t kErrFieldListType = 30911;
inline constexpr const char* kMsgFieldListType = "Field '%s': unknown type '%s'";
inline constexpr int32_t kErrFieldListSize = 30912;
inline constexpr const char* kMsgFieldListSize = "Field '%s': %s";
inline constexpr int32_t kErrFieldListDuplicate = 30913;
inline constexpr const char* kMsgFieldListDuplicate = "Field '%s' is named twice";

}  // namespace qvt::tools
