// Feeds arbitrary file contents through the Scan command and the 669 length
// rule, with a headless user whose answers come from the input. The scanned
// file must come out unchanged, whatever is answered. The files are held in
// memory: real ones would cost a create and a flush per run.
#include <cstdlib>
#include <string>
#include <vector>

#include "files/testing/memory_file_system.h"
#include "files/numbered_files.h"
#include "scan/fuzz/fuzz_scan_input.h"
#include "scan/length_rules.h"
#include "scan/scan_command.h"
#include "scan/scan_context.h"
#include "scan/signatures.h"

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
    for (size_t j = 0; j < sonarex::kScanOptions.size(); ++j) {
      if (name == sonarex::kScanOptions[j]) {
        // Two bits per option would not fit; bit j on, else grayed or off.
        return (options_ >> j & 1u) != 0 ? 1 : static_cast<int>(Next() % 3 == 0) * 2;
      }
    }
    return 0;
  }
  std::string InputBox(std::string_view, std::string_view) override {
    switch (Next() % 8) {
      case 0:
        return "";
      case 1:
        return dir_ + "/out";
      case 2:
        return dir_ + "/out.x";
      case 3:
        return dir_ + "/scanned.dat";
      case 4:
        return dir_ + "/link.dat";
      case 5:
        return dir_ + "/hard.dat";
      case 6:
        return dir_ + "/nodir/x";
      default:
        return std::string("bad\0name", 8);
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

// A 669 header may claim up to 2 GiB, all of which an extraction writes (as
// zero bytes past the end of the input). A file size limit keeps each run
// small and sends such copies down the "Disk full" path.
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

  {
    // The 669 rule on its own, at the start and at a place from the input.
    sonarex::NumberedFiles files(fs);
    sonarex::ScanContext ctx(user, files, sonarex::ProgramHitList());
    if (files.OpenRandomRead(sonarex::kScannedFile, scanned) == sonarex::FileError::kNone) {
      const int32_t length = sonarex::Get669Length(ctx, 0, 1);
      if (length < 0) std::abort();
      sonarex::Get669Length(ctx, static_cast<int64_t>(data[2]) - 128, 2);
    }
  }

  if (fs.Contents(scanned) != content) std::abort();  // the scanned file was written
  return 0;
}
