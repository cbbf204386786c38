// sonarex itself in a real terminal (tmux at 80 x 25, TERM=xterm-256color):
// the typical run by keyboard and by mouse, Exit, and the command line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "game_data.h"
#include "scan/testing/temp_dir.h"
#include "tmux_driver.h"

extern char** environ;

namespace sonarex::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kStatusRow = 21;  // lbl4: client row 19 below the border and the menu bar

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Row and column of `text` on the screen (the first match), or {-1, -1}.
std::pair<int, int> Find(const std::string& screen, std::string_view text) {
  int row = 0;
  size_t start = 0;
  for (;;) {
    size_t end = screen.find('\n', start);
    std::string line = screen.substr(start, end == std::string::npos ? end : end - start);
    size_t at = line.find(text);
    if (at != std::string::npos) {
      // Columns count cells: every UTF-8 sequence before `at` is one cell.
      int col = 0;
      for (size_t i = 0; i < at; ++i) col += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
      return {row, col};
    }
    if (end == std::string::npos) return {-1, -1};
    start = end + 1;
    ++row;
  }
}

bool WaitForFile(const fs::path& p, const std::string& bytes) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(p) == bytes) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Types `answer` at the file-name prompt, waits for the module to be written
// and checks that the status line says "Done".
void AnswerAndWait(TmuxDriver& tmux, const std::string& answer, const fs::path& file,
                   const std::string& module) {
  tmux.SendText(answer);
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(WaitForFile(file, module)) << file;
  ASSERT_TRUE(tmux.WaitFor([](const std::string& s) {
    return s.find("Extract MOD") == std::string::npos;
  })) << tmux.Capture();
  EXPECT_NE(tmux.Line(kStatusRow).find("Done"), std::string::npos) << tmux.Capture();
}

TEST(Terminal, DriverRemovesItsServerSocket) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  std::string socket;
  {
    TmuxDriver tmux(dir.path().string());
    ASSERT_TRUE(tmux.Start(dir.path().string(), {"true"}));
    socket = tmux.SocketPath();
    ASSERT_FALSE(socket.empty());
    EXPECT_TRUE(fs::exists(socket));
  }
  // Every run of the suite would otherwise leave one file per server.
  EXPECT_FALSE(fs::exists(socket)) << socket;
}

TEST(Terminal, TypicalRunByKeyboardThenByMouseThenExit) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string data = GameData();
  WriteFile(dir.path() / "GAME.DAT", data);
  const std::string module = data.substr(kGameModStart);

  TmuxDriver tmux(dir.path().string());
  ASSERT_TRUE(tmux.Start(dir.path().string(), {SONAREX_BIN}));
  ASSERT_TRUE(tmux.WaitForText("Sonarex 2.15")) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitForText("GAME.DAT")) << tmux.Capture();

  // Keyboard: Tab from the drive list past the directory list and cmdScan
  // to the file list, select the file, then Alt+S for "&Scan file".
  tmux.SendKeys({"Tab", "Tab", "Tab", "Down"});
  tmux.SendKeys({"M-s"});
  ASSERT_TRUE(tmux.WaitForText("Extract MOD")) << tmux.Capture();
  EXPECT_NE(tmux.Capture().find("(Cavern Theme        ) to,"), std::string::npos) << tmux.Capture();
  ASSERT_NO_FATAL_FAILURE(AnswerAndWait(tmux, "SONG", dir.path() / "SONG.MOD", module));
  // The progress bar ends full.
  EXPECT_NE(tmux.Line(kStatusRow - 3).find("\u2588\u2588\u2588 100%"), std::string::npos)
      << tmux.Capture();
  // The active title bar is blue (colour 1), its text bright white.
  std::string coloured = tmux.Capture(true);
  EXPECT_EQ(coloured.rfind("\x1b[97m\x1b[44m", 0), 0u) << coloured.substr(0, 400);

  // Mouse: a double click on the file's name in the list.
  auto [row, col] = Find(tmux.Capture(), "GAME.DAT");
  ASSERT_GE(row, 0);
  tmux.DoubleClick(row, col + 1);

  ASSERT_TRUE(tmux.WaitForText("Extract MOD")) << tmux.Capture();
  ASSERT_NO_FATAL_FAILURE(AnswerAndWait(tmux, "SONG2", dir.path() / "SONG2.MOD", module));
  EXPECT_EQ(ReadFile(dir.path() / "GAME.DAT"), data);

  // Exit from the File menu; Enter answers "Are you sure?" with Yes.
  tmux.SendKeys({"F10"});
  tmux.SendKeys({"f"});
  tmux.SendKeys({"x"});
  ASSERT_TRUE(tmux.WaitForText("Are you sure?")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  EXPECT_EQ(tmux.WaitExit(), 0);
}

TEST(Terminal, AbortInTheScanErrorBoxEndsWithStatusOneAndRestoresTheScreen) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  TmuxDriver tmux(dir.path().string());
  ASSERT_TRUE(tmux.Start(dir.path().string(), {SONAREX_BIN}));
  ASSERT_TRUE(tmux.WaitForText("Sonarex 2.15")) << tmux.Capture();
  // No file is selected: the scan cannot open the folder itself.
  tmux.SendKeys({"M-s"});
  ASSERT_TRUE(tmux.WaitForText("Abort")) << tmux.Capture();
  tmux.SendKeys({"M-a"});
  EXPECT_EQ(tmux.WaitExit(), 1);
  EXPECT_EQ(tmux.Capture().find("Sonarex 2.15"), std::string::npos) << tmux.Capture();
}

// Runs sonarex with `args`, stdin and stdout not a terminal; returns the exit
// status and what it wrote to stderr.
std::pair<int, std::string> RunDetached(const std::vector<std::string>& args) {
  TempDir dir;
  fs::path err = dir.path() / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argv = {SONAREX_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {-1, ""};
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(err)};
}

TEST(CommandLine, WithoutATerminalItRefusesInOneLineWithOne) {
  auto [status, err] = RunDetached({});
  EXPECT_EQ(status, 1);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

}  // namespace
}  // namespace sonarex::testing
