#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>

#include "forms/forms.h"
#include "testing/temp_dir.h"
#include "ui/program.h"

namespace sonarex::testing {

// A temporary folder that becomes the current directory for the test's
// lifetime; it and its contents are removed afterwards.
class TempCwd {
 public:
  TempCwd();
  ~TempCwd();
  const std::filesystem::path& path() const { return path_; }
  // Writes a file (folders created as needed) under the folder.
  void Write(const std::string& relative, std::string_view bytes) const;
  std::string Read(const std::string& relative) const;

 private:
  std::filesystem::path old_cwd_;
  TempDir dir_;
  std::filesystem::path path_;  // dir_'s path with every link resolved
};

// The headless twin with checkpoints: a check registered between two inputs
// runs when the engine waits for the input after it, so it sees the screen a
// user would see at that moment, also inside modal boxes.
class CheckedBackend : public forms::HeadlessBackend {
 public:
  void Check(std::function<void()> check) {
    checks_.push_back({static_cast<int>(taken() + pending()), std::move(check)});
  }
  forms::Input WaitInput() override;

 private:
  struct Checkpoint {
    int at;
    std::function<void()> check;
  };
  std::deque<Checkpoint> checks_;
};

// The sonarex program on the headless twin. Script input on `backend()`, then
// call Run(): it returns the exit status, or nullopt when the script ran out
// while the program waited for input (the state can then be inspected, more
// input pushed and Run() called again). A script that runs out inside a
// modal box unwinds it: look inside boxes with Check().
class Harness {
 public:
  // The drive list offers the folders in `drives` (absolute) as drives; by
  // default the drive "/" alone.
  explicit Harness(std::vector<std::string> drives = {"/"});

  CheckedBackend& backend() { return *backend_; }
  // Runs `check` when the engine waits for the next input pushed after it.
  void Check(std::function<void()> check) { backend_->Check(std::move(check)); }
  forms::Application& app() { return app_; }
  SonarexProgram& program() { return program_; }
  // The main window, loaded on first use.
  forms::Window& main();
  std::optional<int> Run();

  // Text of a screen row with trailing blanks removed.
  std::string Row(int row) const { return backend_->screen().RowText(row); }
  // True when `text` appears anywhere on the screen.
  bool Shows(std::string_view text) const;
  // The screen cell where the directory list "dirBox" or the file list
  // "filBox" shows `text`; a test failure when it does not.
  std::pair<int, int> CellOf(std::string_view list, std::string_view text);
  // The focused control's name in the active window, or "".
  std::string FocusName();

 private:
  CheckedBackend* backend_;
  forms::Application app_;
  SonarexProgram program_;
  bool started_ = false;
};

// Scripts of common user steps.
// F10, File, Scan Setup: opens the Scan Setup dialog.
inline void PushOpenSetup(forms::HeadlessBackend& b) {
  b.PushKey(forms::kKeyF10).PushKey('f').PushKey('s');
}
// F10, File, Exit: asks "Are you sure?".
inline void PushExit(forms::HeadlessBackend& b) {
  b.PushKey(forms::kKeyF10).PushKey('f').PushKey('x');
}
// The window menu (Alt+Space), then its Close item.
inline void PushWindowMenuClose(forms::HeadlessBackend& b) { b.PushAlt(' ').PushKey('c'); }

}  // namespace sonarex::testing
