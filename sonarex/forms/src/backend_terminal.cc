// The terminal backend over ncursesw. ncurses sets the terminal up and puts
// it back (terminfo, the alternate screen, the modes); the cells are drawn
// with the terminal's own terminfo strings, found through ncurses, from a
// copy of what the terminal shows: only the cells that differ go out, in one
// write per update. Input is read as raw bytes and decoded by InputDecoder,
// so that Alt keys, Home/End variants and SGR mouse reports are understood
// the same on every terminal.

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "forms/backend.h"
#include "text/cp437.h"
#include "forms/input_decoder.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace sonarex::forms {
namespace {

// Mouse reporting: button events, drag, SGR coordinates.
constexpr char kMouseOn[] = "\x1B[?1000h\x1B[?1002h\x1B[?1006h";
constexpr char kMouseOff[] = "\x1B[?1006l\x1B[?1002l\x1B[?1000l";

// DOS palette order (blue is 1) to curses order (red is 1).
constexpr short kCursesColor[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// State the signal handlers need; one terminal per process.
volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_suspend = 0;    // SIGTSTP arrived: stop at the next wait
volatile sig_atomic_t g_continued = 0;  // SIGCONT arrived: the terminal needs setting up
// What a fatal signal writes before the process dies, made from the
// terminal's own strings when it opens: mouse off, colours reset, cursor
// shown, the normal screen back (or the screen cleared where there is no
// alternate one).
char g_emergency[512];
std::size_t g_emergency_len = 0;
int g_out_fd = -1;
int g_in_fd = -1;
int g_wake_fd = -1;  // write end of the self-pipe that wakes poll() on SIGWINCH
struct termios g_saved_termios;
bool g_have_termios = false;

void WriteAll(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

void OnFatalSignal(int sig) {
  if (g_active) {
    WriteAll(g_out_fd, g_emergency, g_emergency_len);
    if (g_have_termios) tcsetattr(g_in_fd, TCSANOW, &g_saved_termios);
    g_active = 0;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void Wake() {
  if (g_wake_fd >= 0) {
    const int saved = errno;
    [[maybe_unused]] ssize_t n = write(g_wake_fd, "r", 1);
    errno = saved;
  }
}

void OnResize(int) {
  g_resized = 1;
  Wake();
}

// A stop request from outside (kill -TSTP): the program stops at its next
// wait for input, once the terminal is put back.
void OnStop(int) {
  g_suspend = 1;
  Wake();
}

void OnContinue(int) {
  g_continued = 1;
  Wake();
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE,  SIGILL, SIGABRT,
                                 SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGPIPE};

// A terminfo string without its padding marks ("$<5>"): the delays they ask
// for are for hardware terminals at low line speeds.
std::string WithoutPadding(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
      const std::size_t end = s.find('>', i);
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The VT100 line-drawing character (terminfo's acsc names) that draws CP437
// byte `b`, or 0. Double lines are drawn single.
char LineDrawingChar(std::uint8_t b) {
  switch (b) {
    case 0xB3: case 0xBA: return 'x';
    // The double line's '=' comes from the ASCII stand-ins, so that a
    // focused frame (double) still differs from the others (single).
    case 0xC4: return 'q';
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return 'l';
    case 0xBF: case 0xBB: case 0xB7: case 0xB8: return 'k';
    case 0xC0: case 0xC8: case 0xD3: case 0xD4: return 'm';
    case 0xD9: case 0xBC: case 0xBD: case 0xBE: return 'j';
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return 't';
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return 'u';
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return 'v';
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return 'w';
    case 0xC5: case 0xCE: case 0xD7: case 0xD8: return 'n';
    case 0xB0: case 0xB1: return 'a';  // checker board
    case 0xB2: case 0xDB: return '0';  // solid block
    case 0x04: return '`';             // diamond
    case 0xF8: return 'f';             // degree
    case 0xF1: return 'g';             // plus/minus
    case 0xF9: case 0xFA: case 0x07: return '~';  // bullet
    case 0x1B: case 0x11: return ',';  // arrow left
    case 0x1A: case 0x10: return '+';  // arrow right
    case 0x19: case 0x1F: return '.';  // arrow down
    case 0x18: case 0x1E: return '-';  // arrow up
    case 0xF3: return 'y';             // less or equal
    case 0xF2: return 'z';             // greater or equal
    case 0xE3: return '{';             // pi
    case 0x9C: return '}';             // pound
    default: return 0;
  }
}

// A plain ASCII character that stands for CP437 byte `b`.
char AsciiStandIn(std::uint8_t b) {
  if (b >= 0x20 && b < 0x7F) return static_cast<char>(b);
  // 0x00..0x1F: pictographs, arrows and triangles.
  static constexpr char kLow[] = " @@**** o0oMF!!*><|!PS-|^v><L-^v";
  // 0x80..0xFF: accented letters, then lines, blocks, Greek and signs.
  static constexpr char kHigh[] =
      "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"
      "aiounNao?--24!<>::#|++++++|+++++"
      "++++-++++++++=+++++++++++++#####"
      "aBGpSsutFOOd8fen=+><()/~o..vn2# ";
  if (b < 0x20) return kLow[b];
  if (b == 0x7F) return '^';
  return kHigh[b - 0x80];
}

class TerminalBackend;
TerminalBackend* g_terminal = nullptr;

class TerminalBackend : public Backend {
 public:
  TerminalBackend(const TerminalOptions& options, SCREEN* screen, FILE* in, FILE* out, bool utf8)
      : options_(options), screen_(screen), in_(in), out_(out), utf8_(utf8), decoder_(utf8) {
    if (pipe(wake_) == 0) {
      fcntl(wake_[0], F_SETFL, O_NONBLOCK);
      fcntl(wake_[1], F_SETFL, O_NONBLOCK);
      g_wake_fd = wake_[1];
    }
    LoadStrings();
    LoadGlyphs();
    Enter();
  }
  ~TerminalBackend() override {
    Restore();
    delscreen(screen_);
    std::fclose(in_);
    std::fclose(out_);
    g_wake_fd = -1;
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
    g_terminal = nullptr;
  }

  void Present(const Screen& screen, Cursor cursor) override {
    if (!active_) Enter();
    // Frames that come faster than the terminal is worth waking for (a scan
    // shows each of thousands of finds a second) are held back, the newest
    // replacing the one before, and written once the interval has passed or
    // before the program next looks at its input. A write to a terminal
    // costs the program and the terminal far more than composing a frame.
    const auto now = std::chrono::steady_clock::now();
    if (front_valid_ && !TooSmall() &&
        now - last_frame_ < std::chrono::milliseconds(options_.frame_interval_ms)) {
      waiting_ = screen;
      waiting_cursor_ = cursor;
      have_waiting_ = true;
      return;
    }
    have_waiting_ = false;
    last_frame_ = now;
    Draw(screen, cursor);
  }

  void WriteHeldFrame() override { DrawWaiting(); }

  // Writes a frame held back by Present.
  void DrawWaiting() {
    if (!have_waiting_ || !active_) return;
    have_waiting_ = false;
    last_frame_ = std::chrono::steady_clock::now();
    Draw(waiting_, waiting_cursor_);
  }

  void Draw(const Screen& screen, Cursor cursor) {
    out_buf_.clear();
    if (TooSmall()) {
      if (!notice_shown_) {
        out_buf_ += sgr0_;
        out_buf_ += clear_;
        acs_on_ = -1;
        out_buf_ += kSizeNotice.substr(0, cols_);
        SetCursorShown(false);
        Flush();
        notice_shown_ = true;
      }
      front_valid_ = false;
      return;
    }
    notice_shown_ = false;
    if (!front_valid_) {
      // Everything beside the 80 x 25 screen is cleared to blank.
      out_buf_ += sgr0_;
      out_buf_ += clear_;
      attr_ = -1;
      acs_on_ = -1;
      at_row_ = -1;
    }
    // A terminal of 24 rows shows all but the last one.
    const int rows = std::min(rows_, kScreenRows);
    for (int r = 0; r < rows; ++r) {
      if (front_valid_ &&
          std::memcmp(&front_.at(r, 0), &screen.at(r, 0), sizeof(Cell) * kScreenCols) == 0)
        continue;  // most updates touch one row
      for (int c = 0; c < kScreenCols; ++c) {
        const Cell& cell = screen.at(r, c);
        if (front_valid_ && front_.at(r, c) == cell) continue;
        DrawCell(r, c, cell);
        front_.at(r, c) = cell;
      }
    }
    front_valid_ = true;
    const bool shown = cursor.visible && cursor.row < rows;
    // A terminal that cannot hide its cursor shows it on the focused control.
    if (shown || (civis_.empty() && cursor.row < rows)) MoveTo(cursor.row, cursor.col);
    SetCursorShown(shown);
    Flush();
  }

  Input WaitInput() override {
    DrawWaiting();
    Input in;
    Next(&in, -1);
    return in;
  }

  bool InputReady() override {
    DrawWaiting();
    if (decoder_.Ready() || g_resized || g_suspend || g_continued) return true;
    pollfd fd = {options_.input_fd, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
  }

  bool TryInput(Input* input) override {
    DrawWaiting();
    return Next(input, 0);
  }

  int ShownRows() const override { return std::min(rows_, kScreenRows); }

  void DiscardInput() override {
    DrawWaiting();
    // Whatever the terminal has sent, also what a read would still return.
    Input in;
    while (Next(&in, 0)) {
    }
  }

  void Restore() override {
    if (!active_) return;
    DrawWaiting();  // the last frame is the one left on the screen
    out_buf_.assign(kMouseOff);
    out_buf_ += sgr0_;
    if (acs_on_ != 0) out_buf_ += rmacs_;
    out_buf_ += cnorm_;
    Flush();
    endwin();
    // Without an alternate screen the last frame would stay under the shell:
    // clear it, leaving the cursor at the top as the clear command does.
    if (!alt_screen_) WriteAll(options_.output_fd, clear_.data(), clear_.size());
    if (g_have_termios) tcsetattr(options_.input_fd, TCSANOW, &g_saved_termios);
    active_ = false;
    g_active = 0;
  }

 private:
  bool TooSmall() const { return rows_ < kMinRows || cols_ < kMinCols; }

  // Takes the next input event, waiting at most `timeout_ms` for one (-1:
  // as long as it takes); false when none came. Keys and clicks that arrive
  // while the size notice is shown are dropped: nobody sees the screen they
  // would act on.
  bool Next(Input* out, int timeout_ms) {
    for (;;) {
      if (g_suspend) {
        g_suspend = 0;
        *out = Suspend();
        return true;
      }
      if (g_continued) {
        g_continued = 0;
        if (active_) {
          // Stopped from outside (SIGSTOP): the terminal may have been
          // changed meanwhile; set it up and draw everything again.
          Enter();
          *out = Resized();
          return true;
        }
      }
      Input in;
      if (decoder_.Next(&in)) {
        if (in.type == Input::Type::kKey && in.ctrl && in.key == 'z' && !in.alt) {
          *out = Suspend();
          return true;
        }
        if (TooSmall()) continue;
        *out = Cook(in);
        return true;
      }
      if (g_resized) {
        g_resized = 0;
        *out = Resized();
        return true;
      }
      pollfd fds[2] = {{options_.input_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int timeout = decoder_.Pending() ? options_.escape_delay_ms : timeout_ms;
      const int n = poll(fds, wake_[0] >= 0 ? 2 : 1, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        Lost();
      }
      if (n == 0) {
        if (!decoder_.Pending()) return false;
        decoder_.Timeout();
        continue;
      }
      if (fds[1].revents & POLLIN) {
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[512];
        const ssize_t got = read(options_.input_fd, buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) Lost();
        decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(got)));
      }
    }
  }

  // Stops the program as a shell's job control expects: the terminal put
  // back, then SIGTSTP with its default action. On resume the terminal is
  // set up again and the returned event makes the engine redraw it all.
  Input Suspend() {
    Restore();
    struct sigaction dfl {}, old {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &old);
    sigset_t tstp, saved;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, &saved);
    kill(0, SIGTSTP);  // the whole job, as the terminal driver would stop it
    // Here the program stands still until `fg` or SIGCONT.
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    sigaction(SIGTSTP, &old, nullptr);
    g_continued = 0;
    g_suspend = 0;
    Enter();
    return Resized();
  }

  void Enter() {
    set_term(screen_);
    if (g_have_termios) {
      struct termios t = g_saved_termios;
      cfmakeraw(&t);
      tcsetattr(options_.input_fd, TCSANOW, &t);
    }
    raw();
    noecho();
    nonl();
    keypad(stdscr, FALSE);
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    set_escdelay(options_.escape_delay_ms);
    typeahead(-1);
    // ncurses enters the alternate screen and the program's modes here;
    // the cells are drawn below it.
    erase();
    refresh();
    ReadSize();
    WriteAll(options_.output_fd, kMouseOn, sizeof kMouseOn - 1);
    active_ = true;
    g_active = 1;
    front_valid_ = false;
    notice_shown_ = false;
    cursor_shown_ = -1;
    attr_ = -1;
    acs_on_ = -1;
  }

  // The terminfo strings the drawing uses, and the colour set for each of
  // the 256 colour pairs of the palette.
  void LoadStrings() {
    auto cap = [](const char* name) {
      char* s = tigetstr(const_cast<char*>(name));
      return s == nullptr || s == reinterpret_cast<char*>(-1) ? std::string() : WithoutPadding(s);
    };
    cup_ = cap("cup");
    ansi_cup_ = cup_ == "\x1B[%i%p1%d;%p2%dH";
    sgr0_ = cap("sgr0");
    clear_ = cap("clear");
    civis_ = cap("civis");
    cnorm_ = cap("cnorm");
    smacs_ = cap("smacs");
    rmacs_ = cap("rmacs");
    acsc_ = cap("acsc");
    const std::string rmcup = cap("rmcup");
    alt_screen_ = !cap("smcup").empty();
    const std::string setaf = cap("setaf"), setab = cap("setab");
    const std::string bold = cap("bold"), rev = cap("rev"), smul = cap("smul");
    const int colors = tigetnum(const_cast<char*>("colors"));
    const bool has_color = !setaf.empty() && !setab.empty() && colors >= 8;
    const bool colors16 = has_color && colors >= 16;
    auto param = [](const std::string& s, int n) {
      const char* out = tiparm(s.c_str(), n);
      return out == nullptr ? std::string() : WithoutPadding(out);
    };
    for (int fg = 0; fg < 16; ++fg) {
      for (int bg = 0; bg < 16; ++bg) {
        std::string a = sgr0_;
        if (has_color) {
          // Bright colours through the terminal's 16, or bold where it has 8.
          if (!colors16 && fg >= 8) a += bold;
          a += param(setaf, kCursesColor[fg & 7] + (colors16 && fg >= 8 ? 8 : 0));
          a += param(setab, kCursesColor[bg & 7] + (colors16 && bg >= 8 ? 8 : 0));
        } else {
          // Monochrome: light backgrounds as reverse video, and a coloured one
          // (an unfocused list's highlighted row, the title line, a text
          // field) underlined as well, so that it differs from its window.
          if (Brightness(bg) > Brightness(fg)) a += rev;
          if (bg != kBlack && bg != kLightGray && bg != kDarkGray && bg != kWhite) a += smul;
        }
        attr_strings_[fg * 16 + bg] = std::move(a);
      }
    }
    // The fatal-signal reset: the screen cleared where the frame would stay
    // (no alternate screen), and the shell's line left as endwin leaves it.
    std::string reset = kMouseOff + sgr0_ + rmacs_ + cnorm_;
    reset += alt_screen_ ? rmcup : clear_;
    g_emergency_len = std::min(reset.size(), sizeof g_emergency);
    std::memcpy(g_emergency, reset.data(), g_emergency_len);
  }

  // What goes out for each CP437 byte: its glyph in UTF-8 in a UTF-8
  // locale; elsewhere the terminal's line-drawing character where it has
  // one, the character in the locale's own encoding where that has it, and
  // a plain ASCII stand-in otherwise.
  void LoadGlyphs() {
    for (int b = 0; b < 256; ++b) {
      std::string& g = glyphs_[b];
      acs_[b] = false;
      shown_[b] = true;
      const char32_t cp = text::Cp437ToUnicode(static_cast<std::uint8_t>(b));
      if (utf8_) {
        text::AppendUtf8(cp, g);
        continue;
      }
      if (cp < 0x7F) {
        g.assign(1, static_cast<char>(cp));
        continue;
      }
      if (const char line = LineDrawingChar(static_cast<std::uint8_t>(b)); line != 0 &&
          !smacs_.empty()) {
        // Only 7-bit characters: a console's set of 8-bit glyphs (TERM=linux)
        // would put bytes on the screen that the locale does not have.
        const char mapped = AcsMapped(line);
        if (mapped > 0x20 && mapped < 0x7F) {
          g.assign(1, mapped);
          acs_[b] = true;
          // Double lines drawn single are not what they were meant to show.
          shown_[b] = !((b >= 0xB5 && b <= 0xBE) || (b >= 0xC6 && b <= 0xD8));
          continue;
        }
      }
      char mb[MB_LEN_MAX];
      std::mbstate_t state{};
      const std::size_t n = std::wcrtomb(mb, static_cast<wchar_t>(cp), &state);
      if (n != static_cast<std::size_t>(-1) && n > 0) {
        g.assign(mb, n);
        continue;
      }
      g.assign(1, AsciiStandIn(static_cast<std::uint8_t>(b)));
      shown_[b] = false;
    }
  }

 public:
  bool ShowsGlyph(std::uint8_t b) const override { return shown_[b]; }

 private:

  // The character the terminal shows line-drawing character `vt100` as
  // (from its acsc pairs), or 0 when it has none.
  char AcsMapped(char vt100) const {
    for (std::size_t i = 0; i + 1 < acsc_.size(); i += 2) {
      if (acsc_[i] == vt100) return acsc_[i + 1];
    }
    return 0;
  }

  // Moves to screen cell (r, c): the terminal's cell that far from the
  // screen's top-left corner.
  void MoveTo(int r, int c) {
    if (r == at_row_ && c == at_col_) return;
    const int tr = r + top_, tc = c + left_;
    if (ansi_cup_) {
      char buf[24];
      const int n = std::snprintf(buf, sizeof buf, "\x1B[%d;%dH", tr + 1, tc + 1);
      out_buf_.append(buf, static_cast<std::size_t>(n));
    } else if (const char* s = tiparm(cup_.c_str(), tr, tc)) {
      out_buf_ += WithoutPadding(s);
    }
    at_row_ = r;
    at_col_ = c;
  }

  void DrawCell(int r, int c, const Cell& cell) {
    MoveTo(r, c);
    const int attr = (cell.fg & 15) * 16 + (cell.bg & 15);
    if (attr != attr_) {
      out_buf_ += attr_strings_[attr];
      attr_ = attr;
      acs_on_ = -1;  // sgr0 may or may not leave the line-drawing set
    }
    const int acs = acs_[cell.ch] ? 1 : 0;
    if (!utf8_ && acs != acs_on_) {
      out_buf_ += acs ? smacs_ : rmacs_;
      acs_on_ = acs;
    }
    out_buf_ += glyphs_[cell.ch];
    // The last column leaves the cursor in the margin: place it anew.
    if (++at_col_ + left_ >= cols_) at_row_ = -1;
  }

  void SetCursorShown(bool visible) {
    if (cursor_shown_ == static_cast<int>(visible)) return;
    out_buf_ += visible ? cnorm_ : civis_;
    cursor_shown_ = visible;
  }

  void Flush() {
    WriteAll(options_.output_fd, out_buf_.data(), out_buf_.size());
    out_buf_.clear();
  }

  void ReadSize() {
    winsize ws{};
    if (ioctl(options_.output_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      rows_ = ws.ws_row;
      cols_ = ws.ws_col;
      resizeterm(rows_, cols_);
    }
    // A larger terminal shows the screen in its middle.
    top_ = std::max(0, (rows_ - kScreenRows) / 2);
    left_ = std::max(0, (cols_ - kScreenCols) / 2);
  }

  static int Brightness(int color) {
    static constexpr int kLevel[16] = {0, 1, 3, 4, 2, 3, 5, 7, 4, 5, 8, 9, 6, 7, 10, 11};
    return kLevel[color & 15];
  }

  // Tells a press at the cell of the last one shortly after it as a double click.
  Input Cook(Input in) {
    if (in.type != Input::Type::kMouse) return in;
    in.row -= top_;  // the terminal's cells to the screen's
    in.col -= left_;
    if (in.action != MouseAction::kPress) return in;
    const auto now = std::chrono::steady_clock::now();
    const bool twice = have_press_ && in.row == last_row_ && in.col == last_col_ &&
                       now - last_press_ < std::chrono::milliseconds(options_.double_click_ms);
    if (twice) {
      in.action = MouseAction::kDoubleClick;
      have_press_ = false;  // a third press starts again
    } else {
      have_press_ = true;
      last_press_ = now;
      last_row_ = in.row;
      last_col_ = in.col;
    }
    return in;
  }

  Input Resized() {
    ReadSize();
    front_valid_ = false;
    notice_shown_ = false;
    return Input::Resize(rows_, cols_);
  }

  // The terminal is gone (hang-up, end of input): nobody can answer any
  // more, so the program ends here with the terminal put back.
  [[noreturn]] void Lost() {
    Restore();
    std::fputs("sonarex: the terminal has gone away\n", stderr);
    std::exit(1);
  }

  TerminalOptions options_;
  SCREEN* screen_;
  FILE* in_;
  FILE* out_;
  bool utf8_;
  int wake_[2] = {-1, -1};
  // Terminfo strings.
  std::string cup_, sgr0_, clear_, civis_, cnorm_, smacs_, rmacs_, acsc_;
  bool ansi_cup_ = false;
  bool alt_screen_ = false;
  std::array<std::string, 256> attr_strings_;
  std::array<std::string, 256> glyphs_;
  std::array<bool, 256> acs_{};
  std::array<bool, 256> shown_{};  // the glyph goes out as itself
  // What the terminal shows and where its cursor and colours stand.
  std::string out_buf_;
  int rows_ = kScreenRows;
  int cols_ = kScreenCols;
  int top_ = 0;  // where the screen's top-left cell stands on the terminal
  int left_ = 0;
  int at_row_ = -1;
  int at_col_ = -1;
  int attr_ = -1;
  int acs_on_ = -1;  // the line-drawing set: -1 unknown, 0 off, 1 on
  int cursor_shown_ = -1;
  InputDecoder decoder_;
  Screen front_;
  bool front_valid_ = false;
  // The frame Present held back, and when the last one was written.
  Screen waiting_;
  Cursor waiting_cursor_{};
  bool have_waiting_ = false;
  std::chrono::steady_clock::time_point last_frame_{};
  bool notice_shown_ = false;
  bool active_ = false;
  bool have_press_ = false;
  std::chrono::steady_clock::time_point last_press_;
  int last_row_ = 0;
  int last_col_ = 0;
};

void RestoreAtExit() {
  if (g_terminal != nullptr) g_terminal->Restore();
}

}  // namespace

std::unique_ptr<Backend> OpenTerminal(std::string* error, const TerminalOptions& options) {
  auto fail = [&](const char* why) -> std::unique_ptr<Backend> {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  if (!isatty(options.input_fd) || !isatty(options.output_fd))
    return fail("sonarex: standard input and output must be a terminal");
  if (g_terminal != nullptr) return fail("sonarex: the terminal is already open");
  // The user's locale decides how glyphs go out: UTF-8, or the terminal's
  // line-drawing set and ASCII.
  std::setlocale(LC_ALL, "");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (tcgetattr(options.input_fd, &g_saved_termios) == 0) g_have_termios = true;
  FILE* out = fdopen(dup(options.output_fd), "w");
  FILE* in = fdopen(dup(options.input_fd), "r");
  if (out == nullptr || in == nullptr) {
    if (out != nullptr) std::fclose(out);
    if (in != nullptr) std::fclose(in);
    return fail("sonarex: cannot open the terminal");
  }
  // ncurses installs no stop handler of its own with SIGTSTP ignored; the
  // backend's own is set below (Ctrl+Z reaches it as a key in raw mode).
  signal(SIGTSTP, SIG_IGN);
  SCREEN* screen = newterm(nullptr, out, in);
  if (screen == nullptr) {
    std::fclose(out);
    std::fclose(in);
    return fail("sonarex: unknown terminal type (check TERM)");
  }
  g_out_fd = options.output_fd;
  g_in_fd = options.input_fd;
  auto backend = std::make_unique<TerminalBackend>(options, screen, in, out, utf8);
  g_terminal = backend.get();
  static bool hooks_installed = false;
  if (!hooks_installed) {
    hooks_installed = true;
    std::atexit(RestoreAtExit);
    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
    struct sigaction wa {};
    wa.sa_handler = OnResize;
    sigemptyset(&wa.sa_mask);
    wa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &wa, nullptr);
    wa.sa_handler = OnStop;
    sigaction(SIGTSTP, &wa, nullptr);
    wa.sa_handler = OnContinue;
    sigaction(SIGCONT, &wa, nullptr);
  }
  return backend;
}

}  // namespace sonarex::forms
