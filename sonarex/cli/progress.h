#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sonarex::cli {

// A one-line progress bar for the scan of a large file, drawn on a terminal
// (normally stderr) and redrawn only when its text changes.
class ProgressBar {
 public:
  static constexpr int kCells = 30;
  // Files smaller than this are scanned too fast to need a bar.
  static constexpr int64_t kMinSize = 16 << 20;

  // Draws on `out` when `enabled`; `utf8` picks block characters over
  // '#' and '.'.
  ProgressBar(std::FILE* out, bool enabled, bool utf8)
      : out_(out), enabled_(enabled), utf8_(utf8) {}
  ~ProgressBar() { Clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Starts a bar for the file `name` of `size` bytes (no bar for small files).
  void Start(const std::string& name, int64_t size);
  // `done` bytes of the file have been searched.
  void Update(int64_t done);
  // Takes the bar off the screen, so that other output can be written; the
  // next Update draws it again.
  void Clear();
  // Ends the bar of the current file.
  void Finish();

  // The text of the bar at `percent` (0 to 100).
  static std::string Text(const std::string& name, int percent, bool utf8);

 private:
  std::FILE* out_;
  bool enabled_;
  bool utf8_;
  bool active_ = false;
  bool shown_ = false;
  std::string name_;
  int64_t size_ = 0;
  int percent_ = -1;
};

// Whether the terminal's locale writes UTF-8.
bool LocaleIsUtf8();
// Whether it is a locale of an 8-bit character set other than ASCII (ISO
// 8859, KOI8, a code page), whose terminal takes the bytes 0x80 to 0x9F as
// controls (text::TerminalText). The C locale's terminal is taken for a
// UTF-8 one, as it mostly is.
bool LocaleIsEightBit();

}  // namespace sonarex::cli
