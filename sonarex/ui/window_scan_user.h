#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "forms/forms.h"
#include "interactive_scan/scan_user.h"

namespace sonarex {

// The Scan command's user, played by the main window: the progress bar and
// the status line are its labels lbl2 and lbl4, the options are the check
// boxes of the Scan Setup dialog (loaded, not shown, on the first read), and
// the boxes are the engine's, each shown with no type-ahead waiting.
class WindowScanUser : public ScanUser {
 public:
  // `app` must have the main window loaded before the first call.
  explicit WindowScanUser(forms::Application& app) : app_(app) {}

  void SetProgress(std::string_view text) override;
  void SetStatus(std::string_view text) override;
  int OptionValue(std::string_view control_name) override;
  // The engine's input box with Save all and Skip all beside OK and Cancel.
  PromptAnswer Prompt(std::string_view prompt, std::string_view title,
                      std::string_view proposal) override;
  int MessageBox(std::string_view text, int type, std::string_view title) override;
  // Esc typed during the scan pass or a copy stops it; other input is
  // dropped.
  bool StopRequested() override;
  void Flush() override;
  std::string ShowName(std::string_view name) override;
  // Before each Scan command: its first look at the terminal is not put off.
  void BeginCommand() { last_poll_ = {}; }

 private:
  forms::Control& MainLabel(forms::Control*& cache, std::string_view name);

  forms::Application& app_;
  forms::Control* progress_ = nullptr;
  forms::Control* status_ = nullptr;
  forms::Window* setup_ = nullptr;
  // Check boxes found so far, by the name as the scan spells it: the
  // dialog's controls never change.
  std::vector<std::pair<std::string, forms::CheckBox*>> boxes_;
  // When StopRequested last looked at the terminal; cleared by each box, so
  // that the next scan looks at its first block.
  static constexpr std::chrono::milliseconds kPollInterval{20};
  std::chrono::steady_clock::time_point last_poll_{};
};

}  // namespace sonarex
