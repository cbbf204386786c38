#pragma once

#include "forms/forms.h"
#include "ui/window_scan_user.h"

namespace sonarex {

// The sonarex program on a forms engine: the main window with its handlers
// (the linked drive, directory and file lists, the Scan command, the menu
// commands), the Scan Setup dialog loaded on demand, and the Scan command's
// user played by the main window.
class SonarexProgram {
 public:
  explicit SonarexProgram(forms::Application& app) : app_(app), user_(app) {}

  // Loads frmSonarex with its handlers (its load step runs) without showing
  // it; returns the loaded window when it is loaded already.
  forms::Window& LoadMainWindow();
  // Loads and shows the main window and runs the event loop until the program
  // ends: 0 after Exit, 1 after Abort in the Scan error box.
  int Run();

  // The Scan command on the file list's path and selected file, as cmdScan
  // and a double click in the file list run it. Ends the program with status
  // 1 on Abort.
  void Scan();

  ScanUser& user() { return user_; }

 private:
  void LoadStep();
  void DriveChanged();
  void DirectoryChanged();
  void DirectoryKey(forms::Event& e);
  void ShowFailure(std::string_view text);
  // The directory list's failure to open a folder, and the list read again.
  void ShowDirectoryFailure(std::string_view text);

  forms::Application& app_;
  WindowScanUser user_;
  forms::Window* main_ = nullptr;
  bool reverting_ = false;
};

}  // namespace sonarex
