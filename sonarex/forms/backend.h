#pragma once

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "forms/input.h"
#include "forms/screen.h"

namespace sonarex::forms {

// Where the text cursor stands, if it is shown (the input box's text field).
// A hidden cursor's row and column name the cell where a terminal that cannot
// hide its cursor parks it (the focused control).
struct Cursor {
  bool visible = false;
  int row = 0;
  int col = 0;
};

// The seam between the engine and a terminal. The engine composes the whole
// 80 x 25 screen and hands it over with Present(); a backend sends only the
// cells that differ from what it showed last.
class Backend {
 public:
  virtual ~Backend() = default;

  // Shows `screen` (always 80 x 25). Returns when the cells are out.
  virtual void Present(const Screen& screen, Cursor cursor) = 0;
  // Waits for the next input event.
  virtual Input WaitInput() = 0;
  // True when an input event is ready without waiting.
  virtual bool InputReady() = 0;
  // Takes the next input event if one has already arrived (a lone Esc waits
  // out the escape delay); false when there is none.
  virtual bool TryInput(Input* input) = 0;
  // Drops every input event that has arrived and not been taken, so that
  // keys typed ahead cannot answer a box the user has not seen yet.
  virtual void DiscardInput() = 0;
  // Puts the terminal back the way it was found. Idempotent.
  virtual void Restore() = 0;
  // Writes a frame that Present held back, if any: before a long step that
  // presents nothing.
  virtual void WriteHeldFrame() {}
  // How many of the screen's rows the terminal shows: 25, or 24 on a
  // terminal of 24 rows (the engine keeps minimized windows in view).
  virtual int ShownRows() const { return kScreenRows; }
  // Whether CP437 byte `b` is shown as its own glyph (or the terminal's
  // line-drawing form of it), not as a plain ASCII stand-in: where it is
  // not, the engine draws marks that read well in ASCII.
  virtual bool ShowsGlyph(std::uint8_t) const { return true; }
};

// Thrown by HeadlessBackend::WaitInput when the script has run out, so that a
// test whose modal loop waits for input fails at once instead of hanging.
class ScriptExhausted : public std::runtime_error {
 public:
  ScriptExhausted() : std::runtime_error("input script exhausted while waiting for input") {}
};

// The in-memory twin for tests: keeps the screen as cells and delivers a
// scripted queue of input events. With a terminal size below 80 x 24 (see
// PushResize) the screen shows the one-line size notice and, as a terminal
// does, swallows every key and click until the terminal is large enough; at
// 24 rows the screen's last row is not shown.
//
// Events pushed between TypeAhead(true) and TypeAhead(false) stand for input
// that arrived while a command ran: TryInput() delivers them and
// DiscardInput() drops them. The others only reach the program when it waits
// (WaitInput), as a person answers what is on the screen.
class HeadlessBackend : public Backend {
 public:
  HeadlessBackend() = default;

  // Script. Keys are Key values or CP437 codes.
  HeadlessBackend& PushKey(int key);
  HeadlessBackend& PushAlt(int key);  // Alt+key; letters in either case
  // Typed characters: CP437 bytes (each from 32 on a character, each below a
  // key: "\r" is Enter), or any character as its code point or in UTF-8.
  HeadlessBackend& PushText(std::string_view text);
  HeadlessBackend& PushChar(char32_t cp);
  HeadlessBackend& PushUtf8(std::string_view text);
  HeadlessBackend& PushClick(int row, int col);        // press and release
  HeadlessBackend& PushDoubleClick(int row, int col);  // click, then double click
  HeadlessBackend& PushMouse(MouseAction action, int row, int col);
  HeadlessBackend& PushResize(int rows, int cols);
  HeadlessBackend& Push(const Input& input);
  HeadlessBackend& TypeAhead(bool on);
  std::size_t pending() const { return script_.size(); }
  // How many scripted events have been taken (delivered, swallowed or dropped).
  std::size_t taken() const { return taken_; }

  // What the terminal shows: the 80 x 25 screen (the notice row when the
  // simulated terminal is too small).
  const Screen& screen() const { return shown_; }
  Cursor cursor() const { return cursor_; }
  // Shorthands for screen().
  std::string Text(int row, int col, int count) const { return shown_.Text(row, col, count); }
  std::string Snapshot() const { return shown_.Snapshot(); }
  const Cell& At(int row, int col) const { return shown_.at(row, col); }
  // How many times Present() was called.
  int presents() const { return presents_; }
  bool restored() const { return restored_; }

  void Present(const Screen& screen, Cursor cursor) override;
  Input WaitInput() override;
  bool InputReady() override { return !script_.empty(); }
  bool TryInput(Input* input) override;
  void DiscardInput() override;
  void Restore() override { restored_ = true; }
  int ShownRows() const override;
  // A terminal that shows only ASCII (the glyphs from 0x80 on and the
  // control range's pictographs as stand-ins).
  void SetAsciiOnly(bool on) { ascii_only_ = on; }
  bool ShowsGlyph(std::uint8_t b) const override { return !ascii_only_ || (b >= 0x20 && b < 0x7F); }

 private:
  struct Scripted {
    Input input;
    bool typed_ahead;
  };
  bool TooSmall() const;
  // Takes the script's next event, following resizes; false when an event
  // was swallowed by the size notice.
  bool Take(Input* input);

  std::deque<Scripted> script_;
  std::size_t taken_ = 0;
  bool typing_ahead_ = false;
  Screen shown_;
  Screen last_;
  Cursor cursor_;
  int term_rows_ = kScreenRows;
  int term_cols_ = kScreenCols;
  int presents_ = 0;
  bool restored_ = false;
  bool ascii_only_ = false;
};

// The smallest terminal the screen is shown on: at 24 rows its last row (the
// main window's bottom border) is left out.
inline constexpr int kMinRows = kScreenRows - 1;
inline constexpr int kMinCols = kScreenCols;

// The one-line notice shown on a terminal smaller than that.
inline constexpr std::string_view kSizeNotice = "Please make the terminal at least 80 x 24.";

// Options of the terminal backend.
struct TerminalOptions {
  int escape_delay_ms = 25;   // how long a lone ESC waits for a following byte
  int double_click_ms = 400;  // two presses on one cell within this are a double click
  // A frame presented within this of the last one written waits, the newest
  // replacing it, until that much time has passed, the program looks for
  // input or it ends (0: every frame written at once).
  int frame_interval_ms = 15;
  int input_fd = 0;           // the terminal's file descriptors
  int output_fd = 1;
};

// Opens the terminal backend over ncursesw: the CP437 glyphs as UTF-8 in a
// UTF-8 locale, else through the terminal's line-drawing set (single lines;
// a double line's horizontal as '=', so that a focused frame stays told from
// the others) and plain ASCII; 16 colours with fallbacks (8 colours: bold for
// the bright ones; monochrome: reverse video, coloured backgrounds
// underlined), SGR mouse reporting, a short escape delay, every cell
// written as a real character in its colours (no background-colour erase),
// only the cells that changed sent, in one write per update (at most one
// update per frame interval while frames come faster), the screen in the
// middle of a larger terminal (mouse positions counted from its corner), and
// the size notice on a smaller one
// (where keys and clicks are swallowed). Ctrl+Z and SIGTSTP suspend the
// program with the terminal restored; it redraws everything on resume. It
// restores the terminal on Restore(), on destruction, at exit and on fatal
// signals, and clears the screen then where the terminal has no alternate
// screen to return from.
//
// Without a terminal (input or output is not a tty) it returns null and sets
// `*error` to a one-line reason; the program then prints it to stderr and
// exits with status 1.
std::unique_ptr<Backend> OpenTerminal(std::string* error, const TerminalOptions& options = {});

}  // namespace sonarex::forms
