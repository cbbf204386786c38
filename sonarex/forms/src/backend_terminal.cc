// The terminal backend over ncursesw. Output goes through ncurses; input is
// read as raw bytes and decoded by InputDecoder, so that Alt keys, Home/End
// variants and SGR mouse reports are understood the same on every terminal.
//
// ncurses writes its output into a pipe, and every update is passed on to
// the terminal in one write: ncurses flushes several times per update, and
// each write to a terminal costs far more than a write to a pipe. As ncurses
// then has no terminal of its own, the backend sets the terminal modes and
// the screen size itself.

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "forms/backend.h"
#include "forms/cp437.h"
#include "forms/input_decoder.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace sonarex::forms {
namespace {

// Mouse reporting: button events, drag, SGR coordinates.
constexpr char kMouseOn[] = "\x1B[?1000h\x1B[?1002h\x1B[?1006h";
constexpr char kMouseOff[] = "\x1B[?1006l\x1B[?1002l\x1B[?1000l";
// What a fatal signal writes before the process dies: mouse off, colours
// reset, cursor shown, the normal screen back.
constexpr char kEmergencyReset[] =
    "\x1B[?1006l\x1B[?1002l\x1B[?1000l\x1B[0m\x1B[?25h\x1B[?1049l\r\n";

// DOS palette order (blue is 1) to curses order (red is 1).
constexpr short kCursesColor[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// State the signal handlers need; one terminal per process.
volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_resized = 0;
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
    WriteAll(g_out_fd, kEmergencyReset, sizeof kEmergencyReset - 1);
    if (g_have_termios) tcsetattr(g_in_fd, TCSANOW, &g_saved_termios);
    g_active = 0;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnResize(int) {
  g_resized = 1;
  if (g_wake_fd >= 0) {
    const int saved = errno;
    [[maybe_unused]] ssize_t n = write(g_wake_fd, "r", 1);
    errno = saved;
  }
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE,  SIGILL, SIGABRT,
                                 SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGPIPE};

class TerminalBackend;
TerminalBackend* g_terminal = nullptr;

class TerminalBackend : public Backend {
 public:
  TerminalBackend(const TerminalOptions& options, SCREEN* screen, FILE* in, FILE* out,
                  int pipe_read)
      : options_(options), screen_(screen), in_(in), out_(out), pipe_read_(pipe_read) {
    if (pipe(wake_) == 0) {
      fcntl(wake_[0], F_SETFL, O_NONBLOCK);
      fcntl(wake_[1], F_SETFL, O_NONBLOCK);
      g_wake_fd = wake_[1];
    }
    Enter();
  }
  ~TerminalBackend() override {
    Restore();
    delscreen(screen_);
    std::fclose(in_);
    std::fclose(out_);
    close(pipe_read_);
    g_wake_fd = -1;
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
    g_terminal = nullptr;
  }

  void Present(const Screen& screen, Cursor cursor) override {
    if (!active_) Enter();
    if (LINES < kScreenRows || COLS < kScreenCols) {
      if (!notice_shown_) {
        erase();
        attrset(A_NORMAL);
        mvaddnstr(0, 0, kSizeNotice.data(), std::min<int>(COLS, kSizeNotice.size()));
        ShowCursor(false);
        refresh();
        Pump();
        notice_shown_ = true;
      }
      front_valid_ = false;
      return;
    }
    notice_shown_ = false;
    if (!front_valid_) {
      // Everything beside the 80 x 25 screen stays blank.
      erase();
      clearok(stdscr, TRUE);
    }
    for (int r = 0; r < kScreenRows; ++r) {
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
    // A hidden cursor stays wherever the last cell was written, which
    // spares a cursor movement per update.
    leaveok(stdscr, cursor.visible ? FALSE : TRUE);
    if (cursor.visible) move(cursor.row, cursor.col);
    ShowCursor(cursor.visible);
    refresh();
    Pump();
  }

  Input WaitInput() override {
    for (;;) {
      Input in;
      if (decoder_.Next(&in)) return Cook(in);
      if (g_resized) {
        g_resized = 0;
        return Resized();
      }
      pollfd fds[2] = {{options_.input_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int timeout = decoder_.Pending() ? options_.escape_delay_ms : -1;
      const int n = poll(fds, wake_[0] >= 0 ? 2 : 1, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        Lost();
      }
      if (n == 0) {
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

  bool InputReady() override {
    Input in;
    (void)in;
    pollfd fd = {options_.input_fd, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
  }

  void Restore() override {
    if (!active_) return;
    WriteAll(options_.output_fd, kMouseOff, sizeof kMouseOff - 1);
    ShowCursor(true);
    endwin();
    Pump();
    if (g_have_termios) tcsetattr(options_.input_fd, TCSANOW, &g_saved_termios);
    active_ = false;
    g_active = 0;
  }

 private:
  void Enter() {
    set_term(screen_);
    if (g_have_termios) {
      struct termios t = g_saved_termios;
      cfmakeraw(&t);
      tcsetattr(options_.input_fd, TCSANOW, &t);
    }
    winsize ws{};
    if (ioctl(options_.output_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      resizeterm(ws.ws_row, ws.ws_col);
    }
    raw();
    noecho();
    nonl();
    keypad(stdscr, FALSE);
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    set_escdelay(options_.escape_delay_ms);
    typeahead(-1);  // the engine reads input itself; no poll before each update
    // Cells are drawn with real blanks in their colours: a terminal that
    // erases with the background colour (bce) would otherwise be asked to
    // clear runs of cells, which some terminals and multiplexers read back
    // without the colour.
    back_color_erase = FALSE;
    if (has_colors()) {
      start_color();
      // Pair 0 (used by no cell in 16 colours) becomes the terminal's
      // default, so that the reset ncurses ends every update with is short.
      use_default_colors();
      colors16_ = COLORS >= 16 && COLOR_PAIRS > 256;
      // Pair fg + 16 * bg + 1 with 16 colours; with 8, pair fg + 8 * bg
      // (black on black falls to pair 0, which terminals with 64 pairs need).
      const int pairs = colors16_ ? 256 : 64;
      for (int p = 0; p < pairs; ++p) {
        const int n = colors16_ ? p + 1 : p;
        if (n == 0 || n >= COLOR_PAIRS) continue;
        const int fg = colors16_ ? p % 16 : p % 8, bg = colors16_ ? p / 16 : p / 8;
        const short cf = static_cast<short>(kCursesColor[fg & 7] + (fg >= 8 ? 8 : 0));
        const short cb = static_cast<short>(kCursesColor[bg & 7] + (bg >= 8 ? 8 : 0));
        init_pair(static_cast<short>(n), cf, cb);
      }
    }
    cursor_shown_ = -1;
    refresh();
    Pump();
    WriteAll(options_.output_fd, kMouseOn, sizeof kMouseOn - 1);
    active_ = true;
    g_active = 1;
    front_valid_ = false;
  }

  void DrawCell(int r, int c, const Cell& cell) {
    attr_t attr = A_NORMAL;
    short pair = 0;
    if (has_colors()) {
      if (colors16_) {
        pair = static_cast<short>(cell.fg % 16 + (cell.bg % 16) * 16 + 1);
      } else {
        pair = static_cast<short>(cell.fg % 8 + (cell.bg % 8) * 8);
        if (cell.fg >= 8) attr |= A_BOLD;
      }
    } else if (Brightness(cell.bg) > Brightness(cell.fg)) {
      attr |= A_REVERSE;  // monochrome: light backgrounds as reverse video
    }
    wchar_t wc[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), L'\0'};
    cchar_t cc;
    setcchar(&cc, wc, attr, pair, nullptr);
    mvadd_wch(r, c, &cc);
  }

  void ShowCursor(bool visible) {
    if (cursor_shown_ == static_cast<int>(visible)) return;
    curs_set(visible ? 1 : 0);
    cursor_shown_ = visible;
  }

  // Passes what ncurses wrote on to the terminal, in one write.
  void Pump() {
    pending_.clear();
    char buf[16384];
    for (;;) {
      const ssize_t n = read(pipe_read_, buf, sizeof buf);
      if (n > 0) {
        pending_.append(buf, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < sizeof buf) break;  // the pipe is empty
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    WriteAll(options_.output_fd, pending_.data(), pending_.size());
  }

  static int Brightness(int color) {
    static constexpr int kLevel[16] = {0, 1, 3, 4, 2, 3, 5, 7, 4, 5, 8, 9, 6, 7, 10, 11};
    return kLevel[color & 15];
  }

  // Tells a press at the cell of the last one shortly after it as a double click.
  Input Cook(Input in) {
    if (in.type != Input::Type::kMouse || in.action != MouseAction::kPress) return in;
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
    winsize ws{};
    if (ioctl(options_.output_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      resizeterm(ws.ws_row, ws.ws_col);
    }
    front_valid_ = false;
    notice_shown_ = false;
    return Input::Resize(LINES, COLS);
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
  int pipe_read_;
  std::string pending_;
  int cursor_shown_ = -1;
  int wake_[2] = {-1, -1};
  InputDecoder decoder_;
  Screen front_;
  bool front_valid_ = false;
  bool notice_shown_ = false;
  bool active_ = false;
  bool colors16_ = false;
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
  // Glyphs go out as UTF-8: take the user's locale, or C.UTF-8 when that is
  // not a UTF-8 one.
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  if (tcgetattr(options.input_fd, &g_saved_termios) == 0) g_have_termios = true;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("sonarex: cannot open the terminal");
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  // Room for a full redraw, so ncurses never waits on the pipe.
  fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
  FILE* out = fdopen(pipe_fds[1], "w");
  FILE* in = fdopen(dup(options.input_fd), "r");
  if (out == nullptr || in == nullptr) {
    if (out != nullptr) std::fclose(out);
    if (in != nullptr) std::fclose(in);
    close(pipe_fds[0]);
    return fail("sonarex: cannot open the terminal");
  }
  // Job control stops are not offered (Ctrl+Z reaches the program as a key
  // in raw mode); with SIGTSTP ignored ncurses also skips its handler
  // juggling around every update.
  signal(SIGTSTP, SIG_IGN);
  SCREEN* screen = newterm(nullptr, out, in);
  if (screen == nullptr) {
    std::fclose(out);
    std::fclose(in);
    return fail("sonarex: unknown terminal type (check TERM)");
  }
  g_out_fd = options.output_fd;
  g_in_fd = options.input_fd;
  auto backend = std::make_unique<TerminalBackend>(options, screen, in, out, pipe_fds[0]);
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
  }
  return backend;
}

}  // namespace sonarex::forms
