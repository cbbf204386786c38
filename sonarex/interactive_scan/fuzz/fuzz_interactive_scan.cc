// Feeds arbitrary file contents through the Scan command, with a headless
// user whose answers come from the input. The scanned file must come out
// unchanged and no temporary file may be left, whatever is answered. The
// files are held in memory: real ones would cost a create and a flush per
// run.
#include <cstdlib>
#include <string>
#include <vector>

#include "files/testing/memory_file_system.h"
#include "files/numbered_files.h"
#include "interactive_scan/fuzz/fuzz_interactive_scan_input.h"
#include "interactive_scan/scan_command.h"
#include "interactive_scan/scan_context.h"
#include "interactive_scan/signatures.h"

namespace {

// The folder the files are in. The failure texts look at the machine's
// folders to tell "File not found" from "Path not found"; the only name here
// that is not found ("nodir/x") is in a folder missing from both.
constexpr const char* kDir = "/nonexistent-fuzz-scan";

class FuzzUser : public sonarex::ScanUser {
 public:
  FuzzUser(const uint8_t* control, const std::string& dir) : dir_(dir) {
    options_ = static_cast<unsigned>(control[0] | control[1] << 8);
    seed_ = static_cast<uint32_t>(control[2] | control[3] << 8) * 2654435761u + 1;
  }

  void SetProgress(std::string_view) override {}
  void SetStatus(std::string_view) override {}
  int OptionValue(std::string_view name) override {
    const auto boxes = sonarex::ScanCheckBoxes();
    for (size_t j = 0; j < boxes.size(); ++j) {
      if (name == boxes[j]) {
        // Two bits per option would not fit; bit j % 16 on, else grayed or off.
        return (options_ >> (j % 16) & 1u) != 0 ? 1 : static_cast<int>(Next() % 3 == 0) * 2;
      }
    }
    return 0;
  }
  sonarex::PromptAnswer Prompt(std::string_view, std::string_view,
                               std::string_view proposal) override {
    using sonarex::PromptButton;
    const uint32_t r = Next();
    const PromptButton button = r % 16 == 0   ? PromptButton::kSaveAll
                                : r % 16 == 1 ? PromptButton::kSkipAll
                                : r % 16 == 2 ? PromptButton::kCancel
                                              : PromptButton::kOk;
    switch (r / 16 % 9) {
      case 0:
        return {button, ""};
      case 1:
        return {button, dir_ + "/out"};
      case 2:
        return {button, dir_ + "/out.x"};
      case 3:
        return {button, dir_ + "/scanned.dat"};
      case 4:
        return {button, dir_ + "/link.dat"};
      case 5:
        return {button, dir_ + "/hard.dat"};
      case 6:
        return {button, dir_ + "/nodir/x"};
      case 7:
        return {button, std::string("bad\0name", 8)};
      default:
        return {button, std::string(proposal)};
    }
  }
  int MessageBox(std::string_view, int type, std::string_view) override {
    if (type != sonarex::kTypeAbortRetryIgnore) return sonarex::kButtonOk;
    // Retry repeats a failure that cannot mend itself: allow a few in a row.
    const int answer = static_cast<int>(Next() % 3) + sonarex::kButtonAbort;
    if (answer == sonarex::kButtonRetry && ++retries_ > 3) return sonarex::kButtonIgnore;
    if (answer != sonarex::kButtonRetry) retries_ = 0;
    return answer;
  }

 private:
  uint32_t Next() {
    seed_ = seed_ * 1103515245u + 12345u;
    return seed_ >> 16;
  }

  std::string dir_;
  unsigned options_;
  uint32_t seed_;
  int retries_ = 0;
};

}  // namespace

// Modules of up to 2 GiB may be found in a small input (a truncated one is
// written up to the end of the input only); a file size limit keeps each
// run small and sends large copies down the "Disk full" path.
constexpr int64_t kFileSizeLimit = 1 << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sonarex::fuzzing::kControlBytes) return 0;
  const std::string dir = kDir;
  const std::string scanned = dir + "/scanned.dat";
  const std::vector<uint8_t> content(data + sonarex::fuzzing::kControlBytes, data + size);
  sonarex::MemoryFileSystem fs;
  fs.SetFileSizeLimit(kFileSizeLimit);
  fs.AddFolder(dir);
  fs.AddFile(scanned, content);
  fs.AddSymlink(dir + "/link.dat", scanned);
  fs.AddHardLink(dir + "/hard.dat", scanned);

  FuzzUser user(data, dir);
  sonarex::RunScanCommand(user, dir, "scanned.dat", fs);

  if (fs.Contents(scanned) != content) std::abort();  // the scanned file was written
  for (const std::string& name : fs.Names(dir)) {
    if (name.rfind(".sonarex-", 0) == 0) std::abort();  // a temporary file was left
  }
  return 0;
}
