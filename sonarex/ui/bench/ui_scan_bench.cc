// The scan benchmark with the real main window as the Scan command's user:
// the progress bar and the status line are labels of frmSonarex, drawn by the
// engine's terminal backend on a pseudo-terminal.

#include <stdlib.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <memory>
#include <string>

#include "forms/forms.h"
#include "interactive_scan/bench/scan_bench.h"
#include "ui/program.h"

namespace {

// Owns the engine and the program around the window's user.
class MainWindowUser : public sonarex::ScanUser {
 public:
  MainWindowUser(std::unique_ptr<sonarex::forms::Backend> backend)
      : app_(std::move(backend)), program_(app_) {
    program_.LoadMainWindow().Show();
    app_.Redraw();
  }
  void SetProgress(std::string_view text) override { program_.user().SetProgress(text); }
  void SetStatus(std::string_view text) override { program_.user().SetStatus(text); }
  int OptionValue(std::string_view name) override { return program_.user().OptionValue(name); }
  sonarex::PromptAnswer Prompt(std::string_view prompt, std::string_view title,
                               std::string_view proposal) override {
    return program_.user().Prompt(prompt, title, proposal);
  }
  int MessageBox(std::string_view text, int type, std::string_view title) override {
    return program_.user().MessageBox(text, type, title);
  }
  bool StopRequested() override { return program_.user().StopRequested(); }

 private:
  sonarex::forms::Application app_;
  sonarex::SonarexProgram program_;
};

}  // namespace

int main(int argc, char** argv) {
  // The pseudo-terminal plays an xterm of exactly 80 x 25.
  setenv("TERM", "xterm-256color", 0);
  return sonarex::bench::RunScanBenchmark(
      [](int tty_fd) -> std::unique_ptr<sonarex::ScanUser> {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ioctl(tty_fd, TIOCSWINSZ, &size);
        std::string error;
        auto backend =
            sonarex::forms::OpenTerminal(&error, {.input_fd = tty_fd, .output_fd = tty_fd});
        if (!backend) {
          std::fprintf(stderr, "ui_scan_bench: %s\n", error.c_str());
          std::exit(1);
        }
        return std::make_unique<MainWindowUser>(std::move(backend));
      },
      argc, argv);
}
