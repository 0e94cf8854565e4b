/*
 * Reads CSV records from a stream through a fixed block buffer and writes single fields back in
 * the matching form. ReadRecord scans the bytes between FPos and FEnd and calls Fill whenever they
 * run out, so a field, a doubled quote or a line end may straddle two blocks. FLine moves with
 * each line feed taken, inside quotes too, which is what the error messages and RecordLine rely
 * on.
 */
#include "tools/csv.h"

#include <cerrno>
#include <cstring>
#include <istream>

#include "engine/core/exception.h"
#include "tools/tool_errors.h"

namespace qvt::tools {
namespace {

constexpr size_t kBlockSize = size_t{1} << 20;

}  // namespace

TCsvReader::TCsvReader(std::istream& In) : FIn(In), FBuffer(kBlockSize) {}

// Overwrites the whole buffer, so it may be called only when FPos has reached FEnd. A short last
// read sets the stream's eof state, and the next call then returns false without reading.
bool TCsvReader::Fill() {
  if (!FIn.good()) return false;
  FIn.read(FBuffer.data(), static_cast<std::streamsize>(FBuffer.size()));
  const std::streamsize got = FIn.gcount();
  if (FIn.bad()) QVTRaise(kErrCsvRead, kMsgCsvRead, std::strerror(errno));
  FPos = 0;
  FEnd = static_cast<size_t>(got);
  FBytesRead += got;
  return got > 0;
}

bool TCsvReader::ReadRecord(std::vector<TCsvField>& Fields) {
  if (!FStarted) {
    FStarted = true;
    if (Peek() == 0xEF && FEnd - FPos >= 3 && std::memcmp(&FBuffer[FPos], "\xEF\xBB\xBF", 3) == 0)
      FPos += 3;
  }
  if (Peek() < 0) return false;
  FRecordLine = FLine;
  size_t count = 0;
  for (;;) {
    // Existing elements are reused to keep their string memory; the resize at the end drops those
    // left from a longer record.
    if (count == Fields.size()) Fields.emplace_back();
    TCsvField& field = Fields[count++];
    field.Text.clear();
    field.Quoted = false;
    if (Peek() == '"') {
      ++FPos;
      field.Quoted = true;
      const int64_t opened = FLine;
      for (;;) {
        // Reports the line where the quote opened, since FLine may have moved far beyond it by the
        // end of the text.
        if (FPos == FEnd && !Fill()) QVTRaise(kErrCsvUnclosedQuote, kMsgCsvUnclosedQuote, opened);
        const char* begin = FBuffer.data() + FPos;
        const char* end = FBuffer.data() + FEnd;
        const char* at = begin;
        while (at < end && *at != '"' && *at != '\n') ++at;
        field.Text.append(begin, at);
        FPos = static_cast<size_t>(at - FBuffer.data());
        if (at == end) continue;
        ++FPos;
        if (*at == '\n') {
          ++FLine;
          field.Text += '\n';
          continue;
        }
        // A second quote right after this one stands for a quote in the text; Peek refills if it
        // lies in the next block.
        if (Peek() != '"') break;  // the closing quote
        ++FPos;
        field.Text += '"';
      }
      int c = Next();
      if (c == '\r' && Peek() == '\n') c = Next();
      if (c == ',') continue;
      if (c == '\n') ++FLine;
      if (c == '\n' || c < 0) break;
      QVTRaise(kErrCsvTextAfterQuote, kMsgCsvTextAfterQuote, FLine);
    }
    // An unquoted field: up to ",", the line end or the end of the text.
    int ending = -1;
    for (;;) {
      if (FPos == FEnd && !Fill()) break;
      const char* begin = FBuffer.data() + FPos;
      const char* end = FBuffer.data() + FEnd;
      const char* at = begin;
      while (at < end && *at != ',' && *at != '\n' && *at != '"') ++at;
      field.Text.append(begin, at);
      FPos = static_cast<size_t>(at - FBuffer.data());
      if (at == end) continue;
      if (*at == '"') QVTRaise(kErrCsvQuoteInField, kMsgCsvQuoteInField, FLine);
      ++FPos;
      ending = *at;
      break;
    }
    if (ending == ',') continue;
    // Only one CR belongs to the line end, so "a\r\r\n" keeps its first CR as data.
    if (!field.Text.empty() && field.Text.back() == '\r') field.Text.pop_back();
    if (ending == '\n') ++FLine;
    break;
  }
  Fields.resize(count);
  return true;
}

void AppendCsvField(std::string& Line, std::string_view Text) {
  // An empty text takes the quoted path, or it would be read back as null.
  if (!Text.empty() && Text.find_first_of(",\"\r\n") == std::string_view::npos) {
    Line.append(Text);
    return;
  }
  Line += '"';
  for (size_t from = 0;;) {
    const size_t quote = Text.find('"', from);
    if (quote == std::string_view::npos) {
      Line.append(Text.substr(from));
      break;
    }
    // Copies up to and including the quote, then adds its double: a"b gives a", then ", then b.
    Line.append(Text.substr(from, quote + 1 - from));
    Line += '"';
    from = quote + 1;
  }
  Line += '"';
}

}  // namespace qvt::tools
