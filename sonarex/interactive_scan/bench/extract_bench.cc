// The extraction benchmark: copies a 1 GiB module out of a file with the
// Scan command (scripted answers) and compares with cp of the same bytes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "modgen/modgen.h"
#include "modgen/xm.h"
#include "bench/bench_cores.h"
#include "interactive_scan/bench/bench_files.h"
#include "interactive_scan/scan_command.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers the one prompt with the output name and notes when it did, so
// that only the copy is timed.
class ExtractUser : public sonarex::ScanUser {
 public:
  explicit ExtractUser(std::string out) : out_(std::move(out)) {}
  void SetProgress(std::string_view) override {}
  void SetStatus(std::string_view) override {}
  int OptionValue(std::string_view name) override { return name == "chkXM" ? 1 : 0; }
  sonarex::PromptAnswer Prompt(std::string_view, std::string_view, std::string_view) override {
    answered_ = Clock::now();
    return {sonarex::PromptButton::kOk, out_};
  }
  int MessageBox(std::string_view text, int, std::string_view) override {
    std::fprintf(stderr, "unexpected box: %.*s\n", static_cast<int>(text.size()), text.data());
    return sonarex::kButtonAbort;
  }
  Clock::time_point answered() const { return answered_; }

 private:
  std::string out_;
  Clock::time_point answered_;
};

}  // namespace

int RunOnce(int argc, char** argv) {
  long long mib = 1024;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::max(1ll, std::atoll(argv[i + 1]));
  }
  sonarex::testing::TempDir dir;
  const std::string in = dir.File("module.dat");
  {
    // One XM of one sample, as long as the file: its sample length says so.
    std::vector<uint8_t> xm = sonarex::modgen::BuildXm({"one big module", 1, 1, 2});
    const int64_t header = std::ssize(xm) - 2;
    const auto sample = static_cast<uint32_t>((mib << 20) - header);
    for (const size_t at : {xm.size() - 2 - 40, xm.size() - 2 - 40 + 8}) {  // length, loop length
      for (int i = 0; i < 4; ++i) xm[at + static_cast<size_t>(i)] = static_cast<uint8_t>(sample >> 8 * i);
    }
    xm.resize(static_cast<size_t>(header));
    sonarex::testing::WriteBytes(in, xm);
    if (std::FILE* f = std::fopen(in.c_str(), "r+b")) {
      std::fseek(f, 0, SEEK_END);
      std::vector<uint8_t> chunk(1 << 20, 0x11);
      for (int64_t left = sample; left > 0; left -= std::ssize(chunk)) {
        std::fwrite(chunk.data(), 1, static_cast<size_t>(std::min<int64_t>(left, std::ssize(chunk))), f);
      }
      std::fclose(f);
    }
  }
  std::printf("copying a %lld MiB module in %s\n", mib, dir.path().c_str());
  sonarex::bench::TimeShell("cat '" + in + "' > /dev/null");

  double best_cp = 1e9;
  double best_extract = 1e9;
  for (int round = 0; round < 3; ++round) {
    const std::string out_cp = dir.File("cp.out");
    const std::string out_x = dir.File("x.out");
    sonarex::bench::TimeShell("sync");
    best_cp = std::min(best_cp, sonarex::bench::TimeShell("cp '" + in + "' '" + out_cp + "'"));
    std::filesystem::remove(out_cp);
    sonarex::bench::TimeShell("sync");
    ExtractUser user(out_x);
    if (sonarex::RunScanCommand(user, dir.path().string(), "module.dat") !=
        sonarex::ScanEnd::kFinished) {
      return 1;
    }
    const double s = std::chrono::duration<double>(Clock::now() - user.answered()).count();
    best_extract = std::min(best_extract, s);
    std::printf("round %d: extraction %.3f s\n", round, s);
    if (std::filesystem::file_size(out_x) != std::filesystem::file_size(in)) {
      std::fprintf(stderr, "extracted file has the wrong size: %llu\n",
                   static_cast<unsigned long long>(std::filesystem::file_size(out_x)));
      return 1;
    }
    std::filesystem::remove(out_x);
  }
  std::printf("extraction: %.3f s (%.0f MiB/s)\n", best_extract, mib / best_extract);
  std::printf("cp: %.3f s (%.0f MiB/s)\n", best_cp, mib / best_cp);
  std::printf("speed extraction / cp: %.2f (target >= 1.0); peak RSS %ld KiB\n",
              best_cp / best_extract, sonarex::bench::PeakRssKib());
  return 0;
}

int main(int argc, char** argv) {
  return sonarex::bench::RunAtCoreCounts(argv, [&] { return RunOnce(argc, argv); });
}
