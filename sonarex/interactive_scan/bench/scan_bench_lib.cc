#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files/numbered_files.h"
#include "bench/bench_cores.h"
#include "interactive_scan/bench/bench_files.h"
#include "bench/real_data.h"
#include "interactive_scan/bench/scan_bench.h"
#include "interactive_scan/scan_context.h"
#include "interactive_scan/scan_pass.h"
#include "testing/temp_dir.h"

namespace sonarex::bench {

namespace {

// A pseudo-terminal whose output is read and thrown away by a thread, as a
// terminal emulator would.
class DrainedPty {
 public:
  DrainedPty() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      std::perror("openpty");
      std::exit(1);
    }
    drain_ = std::thread([this] {
      char buf[65536];
      while (::read(master_, buf, sizeof buf) > 0) bytes_ += 1;
    });
  }
  ~DrainedPty() {
    ::close(slave_);  // the reader then sees the end
    drain_.join();
    ::close(master_);
  }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::atomic<long> bytes_{0};
  std::thread drain_;
};

struct PassResult {
  double seconds;
  int64_t finds;
};

PassResult TimeScanPass(const UserFactory& make_user, const std::string& dir,
                        const std::string& name) {
  DrainedPty pty;
  const auto user = make_user(pty.slave());
  NumberedFiles files;
  std::vector<Find> finds;
  ScanContext ctx(*user, files, finds);
  const auto t0 = std::chrono::steady_clock::now();
  ScanPass(ctx, FormScanFileName(dir, name));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  files.CloseAll();
  return {s, std::ssize(finds)};
}

int RunScanBenchmarkOnce(const UserFactory& make_user, int argc, char** argv);

}  // namespace

int RunScanBenchmark(const UserFactory& make_user, int argc, char** argv) {
  return RunAtCoreCounts(argv, [&] { return RunScanBenchmarkOnce(make_user, argc, argv); });
}

namespace {

int RunScanBenchmarkOnce(const UserFactory& make_user, int argc, char** argv) {
  int64_t mib = 1024;
  bool generated = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc) {
      mib = std::max<int64_t>(1, std::atoll(argv[++i]));
    } else if (std::strcmp(argv[i], "--generated") == 0) {
      generated = true;
    } else {
      std::fprintf(stderr, "usage: %s [--mib N] [--generated]\n", argv[0]);
      return 2;
    }
  }
  testing::TempDir dir;
  const std::string small = dir.File("small.dat");
  const std::string large = dir.File("large.dat");
  // Real non-module data is full of chance IDs, which the scan checks; the
  // generated game-data file holds 40 modules among pseudo-random bytes.
  const auto write = [&](const std::string& name, int64_t bytes) {
    if (generated) {
      WriteGameData(name, bytes, 40, true);
    } else if (!WriteRealData(name, bytes)) {
      std::printf("  (fewer bytes of /usr/lib and /usr/share on this machine)\n");
    }
  };
  std::printf("writing %lld MiB and 100 MiB files of %s in %s\n", static_cast<long long>(mib),
              generated ? "generated game data with 40 modules"
                        : "real non-module data (/usr/lib and /usr/share)",
              dir.path().c_str());
  std::fflush(stdout);

  write(small, 100ll << 20);
  const PassResult small_run = TimeScanPass(make_user, dir.path().string(), "small.dat");
  const long rss_small = PeakRssKib();
  std::filesystem::remove(small);

  write(large, mib << 20);
  TimeShell("cat '" + large + "' > /dev/null");  // make sure it is cached
  double best_cat = 1e9;
  double best_scan = 1e9;
  int64_t finds = 0;
  // The best of a few rounds: other work on the machine only ever adds time.
  for (int round = 0; round < 5; ++round) {
    best_cat = std::min(best_cat, TimeShell("cat '" + large + "' > /dev/null"));
    const PassResult r = TimeScanPass(make_user, dir.path().string(), "large.dat");
    best_scan = std::min(best_scan, r.seconds);
    finds = r.finds;
  }
  const long rss_large = PeakRssKib();

  std::printf("scan pass, %lld MiB, every box checked: %.3f s (%lld finds)\n",
              static_cast<long long>(mib), best_scan, static_cast<long long>(finds));
  std::printf("cat FILE > /dev/null: %.3f s\n", best_cat);
  std::printf("ratio scan / cat: %.2f (target <= 1.5)\n", best_scan / best_cat);
  std::printf("peak RSS after 100 MiB scan: %ld KiB (%lld finds); after %lld MiB scan: %ld KiB\n",
              rss_small, static_cast<long long>(small_run.finds), static_cast<long long>(mib),
              rss_large);
  return 0;
}

}  // namespace

}  // namespace sonarex::bench
