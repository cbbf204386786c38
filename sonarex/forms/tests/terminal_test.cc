// Runs the demo program in tmux at 80 x 25 with TERM=xterm-256color, types
// keys and sends SGR mouse reports as raw bytes, and reads the screen back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "forms/backend.h"
#include "forms/screen.h"
#include "tests/fixtures.h"

namespace sonarex::forms {
namespace {

using testing::TempDir;

std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool HaveTmux() {
  int status = 0;
  Shell("command -v tmux >/dev/null 2>&1", &status);
  return status == 0;
}

// One tmux server of its own, killed at the end.
class Tmux {
 public:
  explicit Tmux(const std::string& name)
      : socket_("forms-" + name + "-" + std::to_string(getpid())) {}
  ~Tmux() {
    Cmd("kill-server");
    // tmux leaves its socket file behind when the server is killed.
    if (!socket_path_.empty()) unlink(socket_path_.c_str());
  }

  std::string Cmd(const std::string& args) {
    return Shell("tmux -L " + socket_ + " " + args + " 2>/dev/null");
  }
  void Start(const std::string& shell_command) {
    Cmd("-f /dev/null new-session -d -x 80 -y 25 " + Quote(shell_command));
    Cmd("set-option -g remain-on-exit on");
    socket_path_ = Format("#{socket_path}");
  }
  void Keys(const std::string& keys) {
    Cmd("send-keys " + keys);
    Pause();
  }
  // Raw bytes, as a terminal sends them (SGR mouse reports).
  void Bytes(const std::string& bytes) {
    std::string hex;
    char buf[4];
    for (unsigned char c : bytes) {
      std::snprintf(buf, sizeof buf, "%02x ", c);
      hex += buf;
    }
    Cmd("send-keys -H " + hex);
    Pause();
  }
  // SGR press and release of the left button at a 0-based cell.
  void Click(int row, int col) {
    const std::string at = std::to_string(col + 1) + ";" + std::to_string(row + 1);
    Bytes("\x1B[<0;" + at + "M\x1B[<0;" + at + "m");
  }
  std::vector<std::string> Lines(bool colours = false) {
    std::istringstream in(Cmd(std::string("capture-pane -p") + (colours ? " -e" : "")));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    lines.resize(std::max<std::size_t>(lines.size(), 25));
    return lines;
  }
  std::string Screen() {
    std::string s;
    for (const std::string& l : Lines()) s += l + "\n";
    return s;
  }
  // Waits until the screen holds `text`; false after a few seconds.
  bool WaitFor(const std::string& text, bool present = true) {
    for (int i = 0; i < 100; ++i) {
      if ((Screen().find(text) != std::string::npos) == present) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string Format(const std::string& f) {
    std::string s = Cmd("display-message -p " + Quote(f));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

 private:
  // Longer than the engine's escape delay, so keys sent one after another
  // are not read as Alt+key.
  static void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

  std::string socket_;
  std::string socket_path_;
};

std::string DemoCommand(const std::string& dir, const std::string& status_file,
                        const std::string& term = "xterm-256color") {
  return "cd " + Quote(dir) + " && env TERM=" + term + " LC_ALL=C.UTF-8 " + Quote(FORMS_DEMO_PATH) +
         " " + Quote(dir) + "; echo $? > " + Quote(status_file);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(TerminalTest, KeyboardMouseColoursAndExit) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  dir.MakeDir("sub");
  dir.MakeFile("a.txt");
  dir.MakeFile("song.mod");
  dir.MakeFile(".hidden");
  const std::string status = dir.Sub("status");
  Tmux tmux("keys");
  tmux.Start(DemoCommand(dir.path(), status));
  ASSERT_TRUE(tmux.WaitFor("Picker 1.0")) << tmux.Screen();
  EXPECT_EQ(tmux.Format("#{mouse_sgr_flag}#{alternate_on}"), "11");

  std::vector<std::string> lines = tmux.Lines();
  EXPECT_EQ(lines[0].substr(0, 3), "\u2554");  // ╔
  EXPECT_NE(lines[0].find(" Picker 1.0 "), std::string::npos);
  EXPECT_NE(lines[1].find(" File  Help "), std::string::npos);
  EXPECT_NE(lines[7].find("Directory: " + dir.path()), std::string::npos);
  EXPECT_NE(lines[9].find("a.txt"), std::string::npos);
  EXPECT_NE(lines[10].find("song.mod"), std::string::npos);
  EXPECT_EQ(tmux.Screen().find(".hidden"), std::string::npos);
  EXPECT_NE(lines[18].find("\u2591\u2591\u2591 0%"), std::string::npos);  // ░ light shade
  // The active title line is white on blue; the window light grey.
  const std::vector<std::string> colours = tmux.Lines(true);
  EXPECT_EQ(colours[0].rfind("\x1B[97m\x1B[44m", 0), 0u) << colours[0];
  EXPECT_NE(colours[1].find("\x1B[47m"), std::string::npos) << colours[1];
  EXPECT_EQ(colours[2].find("\x1B[40m"), std::string::npos) << colours[2];  // no black blanks

  // Alt+F reaches the file list (not the File menu); Down selects; Alt+S
  // clicks the button, whose handler sets two labels.
  tmux.Keys("M-f");
  tmux.Keys("Down");
  tmux.Keys("M-s");
  ASSERT_TRUE(tmux.WaitFor("Scanning a.txt")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("\u2588\u2588\u2588 100%"), std::string::npos);  // █

  // End as tmux sends it (ESC [4~), then a double click on the first file.
  tmux.Keys("M-f");
  tmux.Bytes("\x1B[4~");
  tmux.Keys("M-s");
  ASSERT_TRUE(tmux.WaitFor("Scanning song.mod")) << tmux.Screen();
  tmux.Click(9, 45);
  tmux.Click(9, 45);
  ASSERT_TRUE(tmux.WaitFor("Opened a.txt")) << tmux.Screen();

  // The directory list: Alt+I, Down to "sub", Enter opens it.
  tmux.Keys("M-i");
  tmux.Keys("Down");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Directory: " + dir.Sub("sub"))) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find("song.mod"), std::string::npos);

  // Tab order: from the directory list to the button; Enter clicks it.
  tmux.Keys("Tab");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Scanning (no file)")) << tmux.Screen();

  // The About box: Esc closes it at once, and the input box that follows
  // takes the typed text.
  tmux.Keys("F10");
  tmux.Keys("f");
  tmux.Keys("a");
  ASSERT_TRUE(tmux.WaitFor("A demo of the forms engine.")) << tmux.Screen();
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitFor("Your name, please:")) << tmux.Screen();
  tmux.Keys("Bob");
  tmux.Keys("Home");
  tmux.Keys("Delete");
  tmux.Keys("R");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Hello Rob")) << tmux.Screen();

  // The options dialog through the menu with the mouse: click "File", then
  // "Setup"; uncheck Beta with a click; OK.
  tmux.Click(1, 3);
  ASSERT_TRUE(tmux.WaitFor("Setup")) << tmux.Screen();
  tmux.Click(3, 4);
  ASSERT_TRUE(tmux.WaitFor("[X] Beta")) << tmux.Screen();
  tmux.Click(7, 21);  // Beta: dialog at 3,14, frame inside from 6,18
  ASSERT_TRUE(tmux.WaitFor("[ ] Beta")) << tmux.Screen();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Options A-")) << tmux.Screen();

  // Exit: Esc does nothing in the Yes/No box, No returns, Yes ends with 0.
  tmux.Keys("F10");
  tmux.Keys("f");
  tmux.Keys("x");
  ASSERT_TRUE(tmux.WaitFor("Are you sure?")) << tmux.Screen();
  tmux.Keys("Escape");
  EXPECT_NE(tmux.Screen().find("Are you sure?"), std::string::npos);
  tmux.Keys("M-n");
  ASSERT_TRUE(tmux.WaitFor("Are you sure?", false)) << tmux.Screen();
  tmux.Keys("F10");
  tmux.Keys("f");
  tmux.Keys("x");
  ASSERT_TRUE(tmux.WaitFor("Are you sure?")) << tmux.Screen();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Picker 1.0", false)) << tmux.Screen();
  for (int i = 0; i < 50 && ReadFile(status).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadFile(status), "0\n");
  EXPECT_EQ(tmux.Format("#{mouse_sgr_flag}#{mouse_any_flag}#{alternate_on}"), "000");
}

TEST(TerminalTest, ResizeShowsTheNoticeUntilTheTerminalIsLargeEnough) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  Tmux tmux("resize");
  tmux.Start(DemoCommand(dir.path(), dir.Sub("status")));
  ASSERT_TRUE(tmux.WaitFor("Picker 1.0")) << tmux.Screen();
  tmux.Cmd("resize-window -x 70 -y 20");
  ASSERT_TRUE(tmux.WaitFor(std::string(kSizeNotice))) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find("Picker"), std::string::npos);
  tmux.Cmd("resize-window -x 100 -y 30");
  ASSERT_TRUE(tmux.WaitFor("Picker 1.0")) << tmux.Screen();
  const std::vector<std::string> lines = tmux.Lines();
  // The 80 x 25 screen stands in the middle: its corner ╚ at row 2 + 24,
  // column 10.
  EXPECT_EQ(lines[26].substr(0, 13), std::string(10, ' ') + "\u255A");
  EXPECT_EQ(tmux.Screen().find(std::string(kSizeNotice)), std::string::npos);
}

TEST(TerminalTest, EightColourTerminalsShowBrightColoursAsBold) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  Tmux tmux("colours8");
  tmux.Start(DemoCommand(dir.path(), dir.Sub("status"), "xterm"));
  ASSERT_TRUE(tmux.WaitFor("Picker 1.0")) << tmux.Screen();
  const std::vector<std::string> colours = tmux.Lines(true);
  EXPECT_EQ(colours[0].rfind("\x1B[1m\x1B[37m\x1B[44m", 0), 0u) << colours[0];
  EXPECT_NE(colours[1].find("\x1B[1m\x1B[37mF"), std::string::npos) << colours[1];
}

TEST(TerminalTest, AFatalSignalRestoresTheTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  Tmux tmux("signal");
  // exec: the pane's process is the demo itself.
  tmux.Start("exec env TERM=xterm-256color LC_ALL=C.UTF-8 " + Quote(FORMS_DEMO_PATH) + " " +
             Quote(dir.path()));
  ASSERT_TRUE(tmux.WaitFor("Picker 1.0")) << tmux.Screen();
  EXPECT_EQ(tmux.Format("#{mouse_sgr_flag}#{alternate_on}"), "11");
  const std::string pid = tmux.Format("#{pane_pid}");
  ASSERT_FALSE(pid.empty());
  Shell("kill -TERM " + pid);
  for (int i = 0; i < 50 && tmux.Format("#{pane_dead}") != "1"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(tmux.Format("#{pane_dead}"), "1");
  EXPECT_EQ(tmux.Format("#{mouse_sgr_flag}#{mouse_any_flag}#{alternate_on}"), "000");
}

// What the backend has written to the terminal so far.
std::string Drain(int master) {
  std::string out;
  char buf[4096];
  pollfd fd = {master, POLLIN, 0};
  while (poll(&fd, 1, 50) > 0) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(TerminalTest, FramesFasterThanTheIntervalWaitForItOrForInput) {
  for (const int interval : {0, 60000}) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    ::setenv("TERM", "xterm-256color", 1);
    TerminalOptions options;
    options.input_fd = slave;
    options.output_fd = slave;
    options.frame_interval_ms = interval;
    std::string error;
    auto backend = OpenTerminal(&error, options);
    ASSERT_NE(backend, nullptr) << error;
    Screen screen;
    screen.Put(3, 10, Cell{'Q'});
    backend->Present(screen, {});
    EXPECT_NE(Drain(master).find('Q'), std::string::npos);
    // (Letters no escape sequence holds.) The next frames follow at once: with an interval only the last is
    // written, once the program looks for input.
    screen.Put(3, 10, Cell{'W'});
    backend->Present(screen, {});
    screen.Put(3, 10, Cell{'X'});
    backend->Present(screen, {});
    const std::string soon = Drain(master);
    EXPECT_EQ(soon.find('X') != std::string::npos, interval == 0) << interval;
    Input in;
    EXPECT_FALSE(backend->TryInput(&in));
    const std::string later = soon + Drain(master);
    EXPECT_NE(later.find('X'), std::string::npos) << interval;
    EXPECT_EQ(later.find('W') != std::string::npos, interval == 0) << interval;
    // A frame held back before a long step is written on request.
    screen.Put(3, 10, Cell{'Z'});
    backend->Present(screen, {});
    backend->WriteHeldFrame();
    EXPECT_NE(Drain(master).find('Z'), std::string::npos) << interval;
    backend->Restore();
    backend.reset();
    Drain(master);
    close(slave);
    close(master);
  }
}

TEST(TerminalTest, RefusesToStartWithoutATerminal) {
  int status = 0;
  const std::string err = Shell(Quote(FORMS_DEMO_PATH) + " </dev/null 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "sonarex: standard input and output must be a terminal\n");
}

}  // namespace
}  // namespace sonarex::forms
