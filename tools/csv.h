// CSV text as the qvt tool reads and writes it (RFC 4180).
//
// A record is a line of fields separated by ","; a line ends with CR LF or a
// lone LF (the writer always writes CR LF). A field that holds ",", a quote,
// CR or LF is written in quotes, with each quote doubled; it may then span
// lines. Quotes also tell an empty text ("") from a null: an empty field
// without quotes is null. The reader takes exactly that and refuses the
// rest with the line where the fault is: a quote inside a field that does
// not begin with one (30901), text after a closing quote (30902), a quoted
// field still open at the end (30900). A UTF-8 byte order mark at the start
// is skipped. The end of the text after the last line break adds no record.
//
// The writer's output is canonical: what the reader takes from it, written
// again, gives the same bytes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace qvt::tools {

struct TCsvField {
  std::string Text;
  bool Quoted = false;
  // An empty field without quotes.
  bool IsNull() const { return !Quoted && Text.empty(); }
};

class TCsvReader {
 public:
  // Reads from In (not owned), in blocks.
  explicit TCsvReader(std::istream& In);
  TCsvReader(const TCsvReader&) = delete;
  TCsvReader& operator=(const TCsvReader&) = delete;

  // The next record into Fields (resized to its field count; the strings
  // keep their memory from record to record). False at the end of the text.
  bool ReadRecord(std::vector<TCsvField>& Fields);
  // The line (1-based) on which the last record read begins.
  int64_t RecordLine() const { return FRecordLine; }
  // Bytes taken from the input so far.
  int64_t BytesRead() const { return FBytesRead; }

 private:
  // The next byte, or -1 at the end of the input.
  int Next() {
    if (FPos == FEnd && !Fill()) return -1;
    return static_cast<unsigned char>(FBuffer[FPos++]);
  }
  // The next byte without taking it, or -1.
  int Peek() {
    if (FPos == FEnd && !Fill()) return -1;
    return static_cast<unsigned char>(FBuffer[FPos]);
  }
  bool Fill();

  std::istream& FIn;
  std::vector<char> FBuffer;
  size_t FPos = 0;
  size_t FEnd = 0;
  int64_t FLine = 1;
  int64_t FRecordLine = 0;
  int64_t FBytesRead = 0;
  bool FStarted = false;
};

// Appends Text as one CSV field (quoted when it must be; an empty text as
// ""). A null is appended as nothing.
void AppendCsvField(std::string& Line, std::string_view Text);
// The line end the writer uses.
inline constexpr std::string_view kCsvLineEnd = "\r\n";

}  // namespace qvt::tools
