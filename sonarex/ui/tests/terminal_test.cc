// sonarex itself in a real terminal (tmux at 80 x 25, TERM=xterm-256color):
// the typical run by keyboard and by mouse, Exit, and the command line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "game_data.h"
#include "interactive_scan/testing/against_list.h"
#include "testing/temp_dir.h"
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

// Types `answer` at the file-name prompt (over the proposed name), waits for
// the module to be written and checks that the status line counts it saved.
// `top`: the screen's first row on the terminal.
void AnswerAndWait(TmuxDriver& tmux, const std::string& answer, const fs::path& file,
                   const std::string& module, int top = 0) {
  tmux.SendText(answer);
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(WaitForFile(file, module)) << file;
  ASSERT_TRUE(tmux.WaitFor([](const std::string& s) {
    return s.find("Extract ") == std::string::npos;
  })) << tmux.Capture();
  EXPECT_NE(tmux.Line(top + kStatusRow).find("Saved 1, skipped 0, failed 0."), std::string::npos)
      << tmux.Capture();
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
  const std::string module = GameModule();

  TmuxDriver tmux(dir.path().string());
  ASSERT_TRUE(tmux.Start(dir.path().string(), {SONAREX_BIN}));
  ASSERT_TRUE(tmux.WaitForText("Sonarex 2.15")) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitForText("GAME.DAT")) << tmux.Capture();

  // Keyboard: Tab from the drive list past the directory list and cmdScan
  // to the file list, select the file, then Alt+S for "&Scan file".
  tmux.SendKeys({"Tab", "Tab", "Tab", "Down"});
  tmux.SendKeys({"M-s"});
  ASSERT_TRUE(tmux.WaitForText("Extract MOD")) << tmux.Capture();
  EXPECT_NE(tmux.Capture().find("(Cavern Theme) to,"), std::string::npos) << tmux.Capture();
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

// Starts sonarex in `dir` (its own driver folder in `work`) with the file
// list's first file selected and scans it.
void StartAndScan(TmuxDriver& tmux, const TempDir& dir, const std::string& program = SONAREX_BIN) {
  ASSERT_TRUE(tmux.Start(dir.path().string(), {"sh", "-c", program}));
  ASSERT_TRUE(tmux.WaitForText("GAME.DAT")) << tmux.Capture();
  tmux.SendKeys({"Tab", "Tab", "Tab", "Down", "M-s"});
}

// What the prompt on the screen says of the find: "TYPE #N", offset, length.
struct Prompted {
  std::string find;
  int64_t start = -1;
  int64_t length = -1;
};
std::optional<Prompted> PromptOn(const std::string& screen) {
  static const std::regex save(R"(save (\S+ #\d+) \()");
  static const std::regex place(R"(Offset (\d+), length (\d+))");
  std::smatch a, b;
  if (!std::regex_search(screen, a, save) || !std::regex_search(screen, b, place)) {
    return std::nullopt;
  }
  return Prompted{a[1], std::stoll(b[1]), std::stoll(b[2])};
}

// Modules of every format among real bytes with chance IDs: each one
// --list finds is offered, in its order with its number, offset and length,
// and the files saved by accepting every proposed name are --extract's.
TEST(Terminal, OffersWhatListFindsAndSavesWhatExtractWrites) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir work, dir;
  WriteBytes(dir.File("GAME.DAT"), MixedFile(3));
  const std::vector<Listed> listed = ListOf(dir.File("GAME.DAT"));
  ASSERT_GT(listed.size(), 8u);
  TmuxDriver tmux(work.path().string());
  ASSERT_NO_FATAL_FAILURE(StartAndScan(tmux, dir));
  std::string last;
  for (const Listed& l : listed) {
    const std::string find = l.type + " #" + std::to_string(l.number);
    ASSERT_TRUE(tmux.WaitFor(
        [&](const std::string& screen) {
          const auto p = PromptOn(screen);
          return p && p->find == find;
        },
        10s, &last))
        << find << "\n" << last;
    const Prompted p = *PromptOn(last);
    EXPECT_EQ(p.start, l.start) << find;
    EXPECT_EQ(p.length, l.length) << find;
    EXPECT_NE(last.find("Extract " + l.type), std::string::npos) << last;
    tmux.SendKeys({"Enter"});
  }
  ASSERT_TRUE(tmux.WaitForText("Saved " + std::to_string(listed.size()) + ", skipped 0, failed 0."))
      << tmux.Capture();
  EXPECT_TRUE(FilesIn(dir.path(), "GAME.DAT") == ExtractOf(dir.File("GAME.DAT")));
}

TEST(Terminal, AnExistingNameIsNeverReplacedAndSkipAllSkipsTheRest) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir work, dir;
  std::vector<uint8_t> file;
  for (const char* title : {"one", "two", "three"}) {
    const auto m = modgen::BuildS3m({title, 1, 1, 64});
    file.insert(file.end(), 1000, 0);
    file.insert(file.end(), m.begin(), m.end());
  }
  WriteBytes(dir.File("GAME.DAT"), file);
  WriteFile(dir.path() / "notes.txt", "my notes");
  TmuxDriver tmux(work.path().string());
  ASSERT_NO_FATAL_FAILURE(StartAndScan(tmux, dir));
  ASSERT_TRUE(tmux.WaitForText("one.s3m")) << tmux.Capture();
  // The typed name replaces the proposal; Enter on the question is No.
  tmux.SendText("notes.txt");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("notes.txt exists. Replace it?")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor([](const std::string& s) {
    return s.find("Replace it?") == std::string::npos && s.find("save S3M #1") != std::string::npos;
  })) << tmux.Capture();
  EXPECT_NE(tmux.Capture().find("notes.txt  "), std::string::npos) << tmux.Capture();
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(tmux.WaitForText("save S3M #2")) << tmux.Capture();
  tmux.SendKeys({"M-k"});
  ASSERT_TRUE(tmux.WaitForText("Saved 0, skipped 3, failed 0.")) << tmux.Capture();
  EXPECT_EQ(ReadFile(dir.path() / "notes.txt"), "my notes");
  EXPECT_EQ(FilesIn(dir.path(), "GAME.DAT").size(), 1u);
}

// A full disk (here a file size limit): the Scan error box names the file,
// Enter on it is Retry and brings the prompt back (the program keeps
// running), and nothing of the copy is left.
TEST(Terminal, AFullDiskLeavesNoPartialFileAndEnterKeepsTheProgramRunning) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir work, dir;
  WriteFile(dir.path() / "GAME.DAT", GameData());
  TmuxDriver tmux(work.path().string());
  ASSERT_NO_FATAL_FAILURE(
      StartAndScan(tmux, dir, std::string("ulimit -f 8; exec '") + SONAREX_BIN + "'"));
  ASSERT_TRUE(tmux.WaitForText("Cavern Theme.mod")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Cavern Theme.mod: Disk full")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor([](const std::string& s) {
    return s.find("Disk full") == std::string::npos && s.find("save MOD #1") != std::string::npos;
  })) << tmux.Capture();
  EXPECT_EQ(FilesIn(dir.path(), "GAME.DAT").size(), 0u);
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(tmux.WaitForText("Saved 0, skipped 1, failed 0.")) << tmux.Capture();
  EXPECT_EQ(FilesIn(dir.path(), "GAME.DAT").size(), 0u);
  EXPECT_EQ(ReadFile(dir.path() / "GAME.DAT"), GameData());
}

// A box of Scan Setup unchecked leaves its format out, as the command
// line's scan option does; Save all saves every other find.
TEST(Terminal, ACheckBoxOffLeavesItsFormatOutAndSaveAllSavesTheRest) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir work, dir;
  WriteBytes(dir.File("GAME.DAT"), MixedFile(2));
  std::string options;
  for (std::string_view o : OptionNames()) {
    if (o != "xm" && o != "s3m") options += (options.empty() ? "" : ",") + std::string(o);
  }
  const std::vector<Listed> listed = ListOf(dir.File("GAME.DAT"), options);
  ASSERT_LT(listed.size(), ListOf(dir.File("GAME.DAT")).size());
  TmuxDriver tmux(work.path().string());
  ASSERT_TRUE(tmux.Start(dir.path().string(), {SONAREX_BIN}));
  ASSERT_TRUE(tmux.WaitForText("GAME.DAT")) << tmux.Capture();
  tmux.SendKeys({"F10", "f", "s"});
  ASSERT_TRUE(tmux.WaitForText("Sonarex Scan Setup")) << tmux.Capture();
  tmux.SendKeys({"M-x", "M-3"});
  ASSERT_TRUE(tmux.WaitForText("[ ] XMs")) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitForText("[ ] S3Ms")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor([](const std::string& s) {
    return s.find("Scan Setup") == std::string::npos;
  })) << tmux.Capture();
  tmux.SendKeys({"Tab", "Tab", "Tab", "Down", "M-s"});
  ASSERT_TRUE(tmux.WaitForText("save " + listed[0].type + " #" + std::to_string(listed[0].number)))
      << tmux.Capture();
  tmux.SendKeys({"M-a"});
  ASSERT_TRUE(tmux.WaitForText("Saved " + std::to_string(listed.size()) + ", skipped 0, failed 0."))
      << tmux.Capture();
  const auto saved = FilesIn(dir.path(), "GAME.DAT");
  EXPECT_EQ(saved.size(), listed.size());
  for (const auto& [name, bytes] : saved) {
    EXPECT_EQ(name.find(".xm"), std::string::npos) << name;
    EXPECT_EQ(name.find(".s3m"), std::string::npos) << name;
  }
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

// sonarex started with TERM and the locale (LC_ALL) given.
std::vector<std::string> Sonarex(const std::string& term, const std::string& locale) {
  return {"env", "TERM=" + term, "LC_ALL=" + locale, SONAREX_BIN};
}

constexpr char kUtf8[] = "C.UTF-8";
constexpr char kNotice[] = "Please make the terminal at least 80 x 24.";

TEST(Terminal, WhileTheSizeNoticeIsUpKeysReachNoWindow) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteFile(dir.path() / "GAME.DAT", GameData());
  TmuxDriver tmux(dir.path().string(), 79, 24);
  ASSERT_TRUE(tmux.Start(dir.path().string(), {SONAREX_BIN}));
  ASSERT_TRUE(tmux.WaitForText(kNotice)) << tmux.Capture();
  // Blind, these would select the file, scan it and save the find.
  tmux.SendKeys({"M-f", "Down", "M-s"});
  tmux.SendText("SONG");
  tmux.SendKeys({"Enter"});
  tmux.Click(9, 45);
  std::this_thread::sleep_for(500ms);
  tmux.Resize(80, 25);
  ASSERT_TRUE(tmux.WaitForText("Sonarex 2.15")) << tmux.Capture();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tmux.Capture().find("Extract MOD"), std::string::npos) << tmux.Capture();
  EXPECT_FALSE(fs::exists(dir.path() / "SONG.MOD"));
  EXPECT_NE(tmux.Line(kStatusRow).find("(none)"), std::string::npos) << tmux.Capture();
}

TEST(Terminal, At80By24TheWindowIsDrawnAndUsable) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string data = GameData();
  WriteFile(dir.path() / "GAME.DAT", data);
  TmuxDriver tmux(dir.path().string(), 80, 24);
  ASSERT_TRUE(tmux.Start(dir.path().string(), Sonarex("xterm-256color", kUtf8)));
  ASSERT_TRUE(tmux.WaitForText("GAME.DAT")) << tmux.Capture();
  EXPECT_EQ(tmux.Line(0).rfind("\u2554", 0), 0u) << tmux.Capture();
  // The last row is the one above the window's bottom border.
  EXPECT_EQ(tmux.Line(23), "\u2551" + std::string(78, ' ') + "\u2551") << tmux.Capture();
  tmux.SendKeys({"Tab", "Tab", "Tab", "Down", "M-s"});
  ASSERT_TRUE(tmux.WaitForText("Extract MOD")) << tmux.Capture();
  ASSERT_NO_FATAL_FAILURE(AnswerAndWait(tmux, "SONG", dir.path() / "SONG.MOD", GameModule()));
}

TEST(Terminal, EscStopsALongScanAndKeysTypedMeanwhileAnswerNoPrompt) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  // A 669 (copied at its own length) at the start of a 1 TiB sparse file:
  // scanning all of it would take far longer than the test may.
  const std::vector<uint8_t> module = modgen::Build669({.title = "Long Tune"});
  const std::string bytes(module.begin(), module.end());
  const fs::path big = dir.path() / "DISK.IMG";
  WriteFile(big, bytes);
  std::error_code ec;
  fs::resize_file(big, std::uintmax_t{1} << 40, ec);
  if (ec) GTEST_SKIP() << "no sparse file of 1 TiB here: " << ec.message();
  TmuxDriver tmux(dir.path().string());
  ASSERT_TRUE(tmux.Start(dir.path().string(), {SONAREX_BIN}));
  ASSERT_TRUE(tmux.WaitForText("DISK.IMG")) << tmux.Capture();
  tmux.SendKeys({"Tab", "Tab", "Tab", "Down", "M-s"});
  ASSERT_TRUE(tmux.WaitForText(" 1 possible music file(s) found.")) << tmux.Capture();
  // The key-help line names the one key that acts while the scan runs.
  EXPECT_NE(tmux.Line(24).find("═ Esc Stop ═"), std::string::npos) << tmux.Capture();
  tmux.SendText("WRONG");
  tmux.SendKeys({"Enter"});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tmux.Capture().find("Extract"), std::string::npos) << "the scan still runs";
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(tmux.WaitForText("Extract 669", 5s)) << tmux.Capture();
  EXPECT_NE(tmux.Capture().find("Long Tune"), std::string::npos) << tmux.Capture();
  EXPECT_NE(tmux.Line(kStatusRow).find("Stopped at "), std::string::npos) << tmux.Capture();
  EXPECT_NE(tmux.Line(kStatusRow).find(": 1 found."), std::string::npos) << tmux.Capture();
  ASSERT_NO_FATAL_FAILURE(AnswerAndWait(tmux, "SONG", dir.path() / "SONG.669", bytes));
  EXPECT_FALSE(fs::exists(dir.path() / "WRONG.669"));
}

TEST(Terminal, DraggingTheScrollBarThumbScrollsTheFileListWithoutSelecting) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  for (int i = 100; i < 400; ++i) WriteFile(dir.path() / ("f" + std::to_string(i)), "x");
  TmuxDriver tmux(dir.path().string());
  ASSERT_TRUE(tmux.Start(dir.path().string(), {SONAREX_BIN}));
  ASSERT_TRUE(tmux.WaitForText("f112")) << tmux.Capture();
  // The file list's 13 rows are screen rows 9..21; its scroll bar, column
  // 76, has the thumb on row 10 and the down arrow on row 21.
  tmux.Drag(10, 76, 20, 76);
  // The last of the 301 names (the driver's tmux.conf among them) in view.
  ASSERT_TRUE(tmux.WaitForText("tmux.conf")) << tmux.Capture();
  EXPECT_NE(tmux.Line(9).find("f388"), std::string::npos) << tmux.Capture();
  tmux.Drag(20, 76, 15, 76);
  ASSERT_TRUE(tmux.WaitFor([](const std::string& s) {
    return s.find("f399") == std::string::npos;
  })) << tmux.Capture();
  // Still nothing selected: the Scan command finds no file to open.
  tmux.SendKeys({"M-s"});
  EXPECT_TRUE(tmux.WaitForText("Abort")) << tmux.Capture();
}

TEST(Terminal, FileNamesAreShownAndSavedInTheLocalesEncoding) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string data = GameData();
  WriteFile(dir.path() / "d\u00e9j\u00e0 vu.dat", data);
  TmuxDriver tmux(dir.path().string());
  ASSERT_TRUE(tmux.Start(dir.path().string(), Sonarex("xterm-256color", kUtf8)));
  ASSERT_TRUE(tmux.WaitForText("d\u00e9j\u00e0 vu.dat")) << tmux.Capture();
  auto [row, col] = Find(tmux.Capture(), "d\u00e9j\u00e0 vu.dat");
  tmux.DoubleClick(row, col + 1);
  ASSERT_TRUE(tmux.WaitForText("Extract MOD")) << tmux.Capture();
  ASSERT_NO_FATAL_FAILURE(AnswerAndWait(tmux, "caf\u00e9 \u00fcber",
                                        dir.path() / "caf\u00e9 \u00fcber.MOD",
                                        GameModule()));
  ASSERT_TRUE(tmux.WaitForText("caf\u00e9 \u00fcber.MOD")) << tmux.Capture();
}

TEST(Terminal, ATypedNameIsSavedAsTypedWithEveryCharacterKept) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string data = GameData();
  WriteFile(dir.path() / "GAME.DAT", data);
  TmuxDriver tmux(dir.path().string());
  ASSERT_TRUE(tmux.Start(dir.path().string(), Sonarex("xterm-256color", kUtf8)));
  ASSERT_TRUE(tmux.WaitForText("GAME.DAT")) << tmux.Capture();
  tmux.SendKeys({"M-f", "Down", "Enter"});  // Enter on the file scans it
  ASSERT_TRUE(tmux.WaitForText("Extract MOD")) << tmux.Capture();
  // CJK that code page 437 lacks (shown as '?'), and characters whose
  // CP437 codes are Enter (\u266A), Esc (\u2190) and Backspace (\u25D8).
  const std::string name = "\u6D1E\u7A9F \u266A\u2190\u25D8 H\u00F6hle";
  tmux.SendText(name);
  ASSERT_TRUE(tmux.WaitForText("?? \u266A\u2190\u25D8 H\u00F6hle")) << tmux.Capture();
  ASSERT_NO_FATAL_FAILURE(
      AnswerAndWait(tmux, "", dir.path() / (name + ".MOD"), GameModule()));
}

TEST(Terminal, InABigTerminalTheWindowStandsCentredAndTheMouseFollows) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string data = GameData();
  WriteFile(dir.path() / "GAME.DAT", data);
  TmuxDriver tmux(dir.path().string(), 120, 40);
  ASSERT_TRUE(tmux.Start(dir.path().string(), Sonarex("xterm-256color", kUtf8)));
  ASSERT_TRUE(tmux.WaitForText("GAME.DAT")) << tmux.Capture();
  // 20 columns and 7 rows from the terminal's corner.
  EXPECT_EQ(tmux.Line(6), "") << tmux.Capture();
  EXPECT_EQ(tmux.Line(7).rfind(std::string(20, ' ') + "\u2554", 0), 0u) << tmux.Capture();
  EXPECT_EQ(tmux.Line(31).rfind(std::string(20, ' ') + "\u255A", 0), 0u) << tmux.Capture();
  auto [row, col] = Find(tmux.Capture(), "GAME.DAT");
  ASSERT_EQ(row, 7 + 9) << tmux.Capture();
  ASSERT_EQ(col, 20 + 42) << tmux.Capture();
  tmux.DoubleClick(row, col + 2);
  ASSERT_TRUE(tmux.WaitForText("Extract MOD")) << tmux.Capture();
  ASSERT_NO_FATAL_FAILURE(
      AnswerAndWait(tmux, "SONG", dir.path() / "SONG.MOD", GameModule(), 7));
}

TEST(Terminal, UnderLangCOnAVt100TheTreeAndTheSelectedDirectoryShow) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  WriteFile(dir.path() / "Caf\u00e9.dat", "x");  // UTF-8 bytes the C locale does not decode
  TmuxDriver tmux(dir.path().string());
  ASSERT_TRUE(tmux.Start(dir.path().string(), Sonarex("vt100", "C")));
  const std::string here = dir.path().filename().string();
  ASSERT_TRUE(tmux.WaitForText("+sub")) << tmux.Capture();
  // Open folders "-", subfolders "+": no letters taken for arrows.
  const std::string screen = tmux.Capture();
  auto [row, col] = Find(screen, "-" + here);
  ASSERT_GE(row, 0) << screen;
  EXPECT_NE(screen.find("Caf??.dat"), std::string::npos) << "a stand-in per byte: " << screen;
  // Monochrome: the window is reverse video; the current directory's row,
  // highlighted in an unfocused list, is underlined as well.
  auto line = [&](int r) {
    std::istringstream in(tmux.Capture(true));
    std::string l;
    for (int i = 0; i <= r; ++i) std::getline(in, l);
    return l;
  };
  EXPECT_NE(line(row).find("\x1b[4m"), std::string::npos) << line(row);
  EXPECT_EQ(line(row - 1).find("\x1b[4m"), std::string::npos) << line(row - 1);
  EXPECT_EQ(line(row + 1).find("\x1b[4m"), std::string::npos) << line(row + 1);
  // Focused, the list's frame is drawn with '=' and its row in plain video
  // among the reversed ones.
  tmux.SendKeys({"M-i"});
  ASSERT_TRUE(tmux.WaitFor([](const std::string& s) {
    return s.find(std::string(34, '=')) != std::string::npos;
  })) << tmux.Capture();
  EXPECT_EQ(line(row).find("\x1b[4m"), std::string::npos) << line(row);
  EXPECT_NE(line(row).find("\x1b[0m"), std::string::npos) << line(row);
}

TEST(Terminal, OutsideUtf8LocalesTheScreenHoldsOnlyAscii) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  for (const char* term : {"xterm-256color", "xterm", "screen", "linux", "vt220", "xterm-mono"}) {
    for (const char* locale : {"C", "POSIX"}) {
      SCOPED_TRACE(std::string(term) + " " + locale);
      TempDir dir;
      WriteFile(dir.path() / "GAME.DAT", GameData());
      TmuxDriver tmux(dir.path().string());
      ASSERT_TRUE(tmux.Start(dir.path().string(), Sonarex(term, locale)));
      ASSERT_TRUE(tmux.WaitForText("GAME.DAT")) << tmux.Capture();
      tmux.SendKeys({"F10", "Down"});  // the File menu over the lists
      ASSERT_TRUE(tmux.WaitForText("Scan Setup")) << tmux.Capture();
      const std::string screen = tmux.Capture();
      const auto high = std::find_if(screen.begin(), screen.end(),
                                     [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
      EXPECT_EQ(high, screen.end()) << screen;
      EXPECT_NE(screen.find(" 0%"), std::string::npos) << screen;
    }
  }
}

TEST(Terminal, WithoutAnAlternateScreenExitLeavesAClearScreen) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  for (const char* term : {"vt220", "linux", "vt100"}) {
    SCOPED_TRACE(term);
    TempDir dir;
    TmuxDriver tmux(dir.path().string());
    ASSERT_TRUE(tmux.Start(dir.path().string(), Sonarex(term, kUtf8)));
    ASSERT_TRUE(tmux.WaitForText("Sonarex 2.15")) << tmux.Capture();
    tmux.SendKeys({"F10", "f", "x"});
    ASSERT_TRUE(tmux.WaitForText("Are you sure?")) << tmux.Capture();
    tmux.SendKeys({"Enter"});
    EXPECT_EQ(tmux.WaitExit(), 0);
    // Only tmux's own note on the ended program may be left.
    std::istringstream lines(tmux.Capture());
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.empty() || line.rfind("Pane is dead", 0) == 0) << tmux.Capture();
    }
  }
}

// Starts an interactive shell with job control, as a user has, and sonarex
// from it.
void StartInShell(TmuxDriver& tmux, const TempDir& dir, const std::string& term) {
  ASSERT_TRUE(tmux.Start(dir.path().string(), {"env", "PS1=$ ", "TERM=" + term, "LC_ALL=C.UTF-8",
                                               "bash", "--norc", "--noprofile", "-i"}));
  ASSERT_TRUE(tmux.WaitForText("$")) << tmux.Capture();
  tmux.SendText(SONAREX_BIN);
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Sonarex 2.15")) << tmux.Capture();
}

TEST(Terminal, AFatalSignalLeavesTheShellsLineAsAnExitDoes) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  for (const char* term : {"xterm-256color", "vt220"}) {
    SCOPED_TRACE(term);
    TempDir dir;
    TmuxDriver tmux(dir.path().string());
    ASSERT_NO_FATAL_FAILURE(StartInShell(tmux, dir, term));
    // The pane runs the driver's sh, which runs bash, which runs sonarex.
    auto child = [](const std::string& pid) {
      std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
      std::string first;
      children >> first;
      return first;
    };
    const std::string pid = child(child(tmux.Format("#{pane_pid}")));
    if (pid.empty()) GTEST_SKIP() << "the program's process cannot be told here";
    kill(std::stoi(pid), SIGTERM);
    ASSERT_TRUE(tmux.WaitForText("Terminated")) << tmux.Capture();
    // The shell's note follows the command line (or, on a screen cleared for
    // want of an alternate one, starts it) with no blank line between.
    const std::string screen = tmux.Capture();
    const std::string before = screen.substr(0, screen.find("Terminated"));
    if (std::string(term) == "vt220") {
      EXPECT_EQ(before, "") << screen;
    } else {
      EXPECT_EQ(before, std::string("$ ") + SONAREX_BIN + "\n") << screen;
    }
  }
}

TEST(Terminal, CtrlZSuspendsAndFgRedrawsTheWholeScreen) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  for (const char* term : {"xterm-256color", "vt220"}) {
    SCOPED_TRACE(term);
    TempDir dir;
    TmuxDriver tmux(dir.path().string());
    ASSERT_NO_FATAL_FAILURE(StartInShell(tmux, dir, term));
    tmux.SendKeys({"C-z"});
    ASSERT_TRUE(tmux.WaitForText("Stopped")) << tmux.Capture();
    EXPECT_EQ(tmux.Capture().find("Sonarex 2.15"), std::string::npos) << tmux.Capture();
    tmux.SendText("fg");
    tmux.SendKeys({"Enter"});
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) {
      return s.find("Sonarex 2.15") != std::string::npos && s.find("\u255a") != std::string::npos;
    })) << tmux.Capture();
    EXPECT_EQ(tmux.Capture().find("Stopped"), std::string::npos) << tmux.Capture();
    EXPECT_NE(tmux.Capture().find("File to scan:"), std::string::npos) << tmux.Capture();
    tmux.SendKeys({"F10", "f", "x"});
    ASSERT_TRUE(tmux.WaitForText("Are you sure?")) << tmux.Capture();
    tmux.SendKeys({"Enter"});
    ASSERT_TRUE(tmux.WaitFor([](const std::string& s) {
      return s.find("Sonarex 2.15") == std::string::npos;
    })) << tmux.Capture();
  }
}

TEST(Terminal, WhereTheCursorCannotBeHiddenItStandsOnTheFocusedControl) {
  if (!TmuxDriver::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteFile(dir.path() / "GAME.DAT", GameData());
  TmuxDriver tmux(dir.path().string());
  ASSERT_TRUE(tmux.Start(dir.path().string(), Sonarex("xterm-mono", kUtf8)));
  ASSERT_TRUE(tmux.WaitForText("GAME.DAT")) << tmux.Capture();
  auto cursor_at = [&](const std::string& where) {
    for (int i = 0; i < 100 && tmux.Format("#{cursor_x},#{cursor_y}") != where; ++i)
      std::this_thread::sleep_for(20ms);
    return tmux.Format("#{cursor_x},#{cursor_y}");
  };
  EXPECT_EQ(cursor_at("3,4"), "3,4");  // the drive list
  tmux.SendKeys({"Tab", "Tab", "Tab", "Down"});
  EXPECT_EQ(cursor_at("42,9"), "42,9");  // the file list's highlighted row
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
