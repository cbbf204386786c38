#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonarex::testing {

// Runs one program in a detached tmux session on a private server socket, so
// tests can type at it and read its screen like a person at a terminal. The
// server is killed, and its socket file removed, when the driver goes away.
class TmuxDriver {
 public:
  // True when a tmux binary can be run.
  static bool Available();

  // `work_dir` holds the server's config file; the pane is `cols` x `rows`.
  TmuxDriver(std::string work_dir, int cols = 80, int rows = 25);
  ~TmuxDriver();
  TmuxDriver(const TmuxDriver&) = delete;
  TmuxDriver& operator=(const TmuxDriver&) = delete;

  // Starts `argv` in `cwd` with TERM=xterm-256color. The pane stays after the
  // program ends so its exit status can be read.
  bool Start(const std::string& cwd, const std::vector<std::string>& argv);

  // Key names as tmux's send-keys takes them ("Tab", "Enter", "M-f", "Down").
  void SendKeys(const std::vector<std::string>& keys);
  // Literal text, typed character by character.
  void SendText(std::string_view text);
  // Raw bytes, as a terminal would send them (mouse reports).
  void SendBytes(std::string_view bytes);
  // Left-button click (press and release) at a 0-based screen cell, as an SGR
  // mouse report.
  void Click(int row, int col);
  void DoubleClick(int row, int col);

  // Left-button press at one cell, motion with the button held to another,
  // release there.
  void Drag(int row, int col, int to_row, int to_col);
  // Makes the window `cols` x `rows`, as a user resizing the terminal would.
  void Resize(int cols, int rows);
  // A tmux format evaluated for the pane ("#{cursor_x}").
  std::string Format(const std::string& format);

  // The visible screen as text lines; with `escapes`, with colour sequences.
  std::string Capture(bool escapes = false);
  // Line `row` (0-based) of the plain screen.
  std::string Line(int row);

  // Polls the screen until `pred` holds or `timeout` passes; returns the last
  // screen either way via `last` when given.
  bool WaitFor(const std::function<bool(const std::string&)>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10),
               std::string* last = nullptr);
  bool WaitForText(std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The program's exit status once it has ended (128 + N after signal N);
  // waits up to `timeout`.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Where the running server listens (empty before Start).
  const std::string& SocketPath() const { return socket_path_; }

 private:
  // Runs tmux with this server's socket and `args`; returns its stdout when
  // `capture`.
  std::string Run(const std::vector<std::string>& args, int* status = nullptr, bool capture = true);

  std::string socket_;
  std::string socket_path_;
  std::string config_;
  std::string status_file_;
  int cols_;
  int rows_;
  bool started_ = false;
};

}  // namespace sonarex::testing
