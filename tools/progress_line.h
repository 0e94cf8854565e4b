// The progress line of a long qvt command on standard error.
//
// Shown only when the command writes its messages to the process's standard
// error and that is a terminal: "\rqvt export: 120000 of 1000000 records",
// redrawn at most a few times a second, and wiped when the command ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace qvt::tools {

class TProgressLine {
 public:
  // Err is the command's message stream; Total is -1 when not known.
  TProgressLine(std::ostream& Err, std::string Label, int64_t Total);
  ~TProgressLine();
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  // Done records so far; cheap when nothing is to be drawn.
  void Update(int64_t Done) {
    if (FShown && (Done & 1023) == 0) Draw(Done);
  }
  // Wipes the line (before a message or at the end).
  void Clear();

 private:
  void Draw(int64_t Done);

  std::ostream& FErr;
  std::string FLabel;
  int64_t FTotal;
  bool FShown;
  bool FDrawn = false;
  std::chrono::steady_clock::time_point FLast;
};

}  // namespace qvt::tools
