#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "forms/forms.h"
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
  std::filesystem::path path_;
  std::filesystem::path old_cwd_;
};

// The sonarex program on the headless twin. Script input on `backend()`, then
// call Run(): it returns the exit status, or nullopt when the script ran out
// while the program waited for input (the state can then be inspected, more
// input pushed and Run() called again).
class Harness {
 public:
  // The drive list offers the folders in `drives` (absolute) as drives; by
  // default the drive "/" alone.
  explicit Harness(std::vector<std::string> drives = {"/"});

  forms::HeadlessBackend& backend() { return *backend_; }
  forms::Application& app() { return app_; }
  SonarexProgram& program() { return program_; }
  // The main window, loaded on first use.
  forms::Window& main();
  std::optional<int> Run();

  // Text of a screen row with trailing blanks removed.
  std::string Row(int row) const { return backend_->screen().RowText(row); }
  // True when `text` appears anywhere on the screen.
  bool Shows(std::string_view text) const;
  // The focused control's name in the active window, or "".
  std::string FocusName();

 private:
  forms::HeadlessBackend* backend_;
  forms::Application app_;
  SonarexProgram program_;
  bool started_ = false;
};

}  // namespace sonarex::testing
