#include "cli/output.h"

#include <unistd.h>

#include <cerrno>

#include "text/terminal_text.h"

namespace sonarex::cli {

Output Output::Standard() {
  const bool bar = ::isatty(STDERR_FILENO) == 1;
  return Output(stdout, stderr, bar, LocaleIsUtf8(), LocaleIsEightBit());
}

void Output::Out(const std::string& text) {
  bar_.Clear();
  std::fputs(text.c_str(), out_);
}

void Output::Line(const std::string& text) { Out(text::TerminalText(text, eight_bit_) + "\n"); }

void Output::Err(const std::string& line) {
  bar_.Clear();
  std::fflush(out_);
  std::fprintf(err_, "sonarex: %s\n", text::TerminalText(line, eight_bit_).c_str());
}

void Output::StartFileBar(const std::string& name, int64_t size) {
  bar_.Start(text::TerminalText(name, eight_bit_), size);
}

int Output::FlushOut() {
  if (std::fflush(out_) != 0 || std::ferror(out_) != 0) return errno != 0 ? errno : EIO;
  return 0;
}

}  // namespace sonarex::cli
