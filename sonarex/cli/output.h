#pragma once

#include <cstdio>
#include <string>

#include "cli/progress.h"

namespace sonarex::cli {

// Where a run writes: its lines (standard output), its messages (standard
// error) and, on a terminal, the progress bar, which is taken off the
// screen before anything else is written. Tests give it files of their own.
class Output {
 public:
  // `bar`: standard error is a terminal that shows the progress bar, with
  // block characters when `utf8`; `eight_bit`: the terminal's locale is one
  // of an 8-bit character set (LocaleIsEightBit).
  Output(std::FILE* out, std::FILE* err, bool bar, bool utf8, bool eight_bit = false)
      : out_(out), err_(err), bar_enabled_(bar), eight_bit_(eight_bit), bar_(err, bar, utf8) {}
  // The program's own: standard output and standard error, the bar when
  // standard error is a terminal.
  static Output Standard();

  // The run's lines, as they are (the JSON Lines, the table's own texts).
  void Out(const std::string& text);
  // One line of the table, its control characters shown as '?'
  // (text::TerminalText, for the locale's terminal): whatever of a scanned file it holds (names,
  // titles, a tracker's name, a reason) cannot drive the terminal.
  void Line(const std::string& text);
  // "sonarex: " + `line` on standard error, after the lines written before
  // it, filtered as Line filters.
  void Err(const std::string& line);
  // Flushes the lines: 0, or the errno of a failed write (EIO when the
  // stream does not say).
  int FlushOut();

  // A bar for the scan of the file `name` of `size` bytes (see ProgressBar),
  // the name filtered as Line filters.
  void StartFileBar(const std::string& name, int64_t size);

  bool bar_enabled() const { return bar_enabled_; }
  ProgressBar& bar() { return bar_; }

 private:
  std::FILE* out_;
  std::FILE* err_;
  bool bar_enabled_;
  bool eight_bit_;
  ProgressBar bar_;
};

}  // namespace sonarex::cli
