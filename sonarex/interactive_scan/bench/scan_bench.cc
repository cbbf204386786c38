// The scan benchmark with a user that writes every caption to the terminal.
#include "interactive_scan/bench/scan_bench.h"

#include <unistd.h>

#include <memory>
#include <string>

namespace {

class TerminalUser : public sonarex::ScanUser {
 public:
  explicit TerminalUser(int fd) : fd_(fd) {}
  void SetProgress(std::string_view text) override { Show(1, text); }
  void SetStatus(std::string_view text) override { Show(2, text); }
  int OptionValue(std::string_view) override { return 1; }
  sonarex::PromptAnswer Prompt(std::string_view, std::string_view, std::string_view) override {
    return {};
  }
  int MessageBox(std::string_view, int, std::string_view) override { return sonarex::kButtonOk; }

 private:
  // Moves to the label's row and writes the caption over it.
  void Show(int row, std::string_view text) {
    std::string out = "\x1b[" + std::to_string(row) + ";1H";
    out.append(text);
    out += "\x1b[K";
    for (size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  return sonarex::bench::RunScanBenchmark([](int fd) { return std::make_unique<TerminalUser>(fd); },
                                          argc, argv);
}
