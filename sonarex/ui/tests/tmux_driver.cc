#include "tmux_driver.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

extern char** environ;

namespace sonarex::testing {
namespace {

// Runs argv[0] from PATH; returns its stdout when `capture`, else sends it
// to /dev/null (a tmux server started by the command keeps its stdout open,
// so reading a pipe to its end would wait for the server). stderr is
// discarded.
std::string Spawn(const std::vector<std::string>& argv, int* status, bool capture = true) {
  int out[2];
  if (!capture) {
    out[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    out[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
  } else if (pipe2(out, O_CLOEXEC) != 0) {
    if (status) *status = -1;
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  if (rc == 0 && capture) {
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int wstatus = -1;
  if (rc == 0) waitpid(pid, &wstatus, 0);
  if (status) *status = (rc == 0 && WIFEXITED(wstatus)) ? WEXITSTATUS(wstatus) : -1;
  return text;
}

std::string UniqueSocketName() {
  static std::atomic<int> counter{0};
  return "sonarex_ui_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

std::string Hex(std::string_view bytes) {
  std::string text;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    text += buf;
    text += ' ';
  }
  return text;
}

}  // namespace

bool TmuxDriver::Available() {
  int status = -1;
  Spawn({"tmux", "-V"}, &status);
  return status == 0;
}

TmuxDriver::TmuxDriver(std::string work_dir, int cols, int rows)
    : socket_(UniqueSocketName()),
      config_(work_dir + "/tmux.conf"),
      status_file_(work_dir + "/exit-status"),
      cols_(cols),
      rows_(rows) {
  std::ofstream conf(config_);
  conf << "set -g default-terminal xterm-256color\n"
          "set -g remain-on-exit on\n"
          "set -g status off\n"
          "set -g escape-time 0\n";
}

TmuxDriver::~TmuxDriver() {
  if (started_) Run({"kill-server"}, nullptr, /*capture=*/false);
  // tmux leaves its socket file behind when the server is killed.
  if (!socket_path_.empty()) unlink(socket_path_.c_str());
}

std::string TmuxDriver::Run(const std::vector<std::string>& args, int* status, bool capture) {
  std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", config_};
  argv.insert(argv.end(), args.begin(), args.end());
  return Spawn(argv, status, capture);
}

bool TmuxDriver::Start(const std::string& cwd, const std::vector<std::string>& argv) {
  // A shell runs the program and writes its exit status to a file, which
  // also tells a fatal signal (128 + N) from an exit.
  std::vector<std::string> args = {"new-session", "-d",
                                   "-s",          "t",
                                   "-x",          std::to_string(cols_),
                                   "-y",          std::to_string(rows_),
                                   "-c",          cwd,
                                   "-e",          "STATUS_FILE=" + status_file_,
                                   "--",          "sh",
                                   "-c",          "\"$0\" \"$@\"; echo $? > \"$STATUS_FILE\""};
  args.insert(args.end(), argv.begin(), argv.end());
  int status = -1;
  Run(args, &status, /*capture=*/false);
  started_ = true;
  if (status != 0) return false;
  socket_path_ = Run({"display-message", "-p", "#{socket_path}"});
  while (!socket_path_.empty() && socket_path_.back() == '\n') socket_path_.pop_back();
  return true;
}

void TmuxDriver::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", "t"};
  args.insert(args.end(), keys.begin(), keys.end());
  Run(args);
}

void TmuxDriver::SendText(std::string_view text) {
  Run({"send-keys", "-t", "t", "-l", std::string(text)});
}

void TmuxDriver::SendBytes(std::string_view bytes) {
  std::vector<std::string> args = {"send-keys", "-t", "t", "-H"};
  std::string hex = Hex(bytes);
  for (size_t i = 0; i + 2 <= hex.size(); i += 3) args.push_back(hex.substr(i, 2));
  Run(args);
}

void TmuxDriver::Click(int row, int col) {
  std::string pos = std::to_string(col + 1) + ";" + std::to_string(row + 1);
  SendBytes("\x1b[<0;" + pos + "M" + "\x1b[<0;" + pos + "m");
}

void TmuxDriver::DoubleClick(int row, int col) {
  std::string pos = std::to_string(col + 1) + ";" + std::to_string(row + 1);
  std::string click = "\x1b[<0;" + pos + "M" + "\x1b[<0;" + pos + "m";
  SendBytes(click + click);
}

void TmuxDriver::Drag(int row, int col, int to_row, int to_col) {
  auto cell = [](int r, int c) { return std::to_string(c + 1) + ";" + std::to_string(r + 1); };
  SendBytes("\x1b[<0;" + cell(row, col) + "M" + "\x1b[<32;" + cell(to_row, to_col) + "M" +
            "\x1b[<0;" + cell(to_row, to_col) + "m");
}

void TmuxDriver::Resize(int cols, int rows) {
  Run({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

std::string TmuxDriver::Format(const std::string& format) {
  std::string out = Run({"display-message", "-p", "-t", "t", format});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string TmuxDriver::Capture(bool escapes) {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", "t"};
  if (escapes) args.push_back("-e");
  return Run(args);
}

std::string TmuxDriver::Line(int row) {
  std::string screen = Capture();
  size_t start = 0;
  for (int r = 0; r < row; ++r) {
    start = screen.find('\n', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  size_t end = screen.find('\n', start);
  return screen.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool TmuxDriver::WaitFor(const std::function<bool(const std::string&)>& pred,
                         std::chrono::milliseconds timeout, std::string* last) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string screen = Capture();
    if (last) *last = screen;
    if (pred(screen)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool TmuxDriver::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; }, timeout);
}

std::optional<int> TmuxDriver::WaitExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::ifstream in(status_file_);
    int status = -1;
    if (in >> status) return status;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace sonarex::testing
