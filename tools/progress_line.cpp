/*
 * Keeps one status line on the message stream: Draw rewrites it in place, and Clear, which the
 * destructor also calls, erases it only while FDrawn says one is showing.
 */
#include "tools/progress_line.h"

#include <unistd.h>

#include <iostream>

namespace qvt::tools {

TProgressLine::TProgressLine(std::ostream& Err, std::string Label, int64_t Total)
    : FErr(Err),
      FLabel(std::move(Label)),
      FTotal(Total),
      FShown(&Err == &std::cerr && ::isatty(STDERR_FILENO) == 1),
      FLast(std::chrono::steady_clock::now()) {}

TProgressLine::~TProgressLine() { Clear(); }

void TProgressLine::Draw(int64_t Done) {
  const auto now = std::chrono::steady_clock::now();
  // FLast starts at construction, so a run shorter than 250 ms shows nothing.
  if (now - FLast < std::chrono::milliseconds(250)) return;
  FLast = now;
  FErr << "\r" << FLabel << ": " << Done;
  if (FTotal >= 0) FErr << " of " << FTotal;
  FErr << " records" << std::flush;
  FDrawn = true;
}

void TProgressLine::Clear() {
  if (!FDrawn) return;
  FErr << "\r\x1b[K" << std::flush;
  FDrawn = false;
}

}  // namespace qvt::tools
