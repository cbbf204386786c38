// Times `sonarex --list FILE > /dev/null` and the finder alone (with every
// ID of every format) against `cat FILE > /dev/null` on a file of random
// bytes with generated modules of every format in it, on real non-module
// data (the machine's own /usr/lib and /usr/share files) and on a game disk
// image (/usr/share files with generated modules between them), all in the
// page cache, at 1 core, 2 cores and all cores.
//
//   cli_list_bench [--size MiB] [--sonarex PATH] [--rounds N]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "find/module_ids.h"
#include "files/cores.h"
#include "find/finder.h"
#include "cli/bench/images.h"
#include "bench/bench_cores.h"
#include "bench/real_data.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sonarex::bench::WriteDiskImage;
using sonarex::bench::WriteFile;

// Every ID of every format: the command line's table and the IDs of the
// formats still to come to it (3 to 19 bytes long).
const sonarex::find::Finder& EveryId() {
  static const sonarex::find::Finder finder = [] {
    std::vector<std::string> ids;
    std::vector<sonarex::find::Probe> probes;
    for (const auto& id : sonarex::ModuleIds()) {
      if (!id.bytes.empty()) {
        ids.emplace_back(id.bytes);
        continue;
      }
      probes.push_back(sonarex::FieldProbe(*id.id));
    }
    const std::string more[] = {"Extended Module: ",
                                "IMPM",
                                "MMD0",
                                "MMD1",
                                "MMD2",
                                "MMD3",
                                "OKTASONG",
                                "PTMF",
                                "MAS_UTrack_V00",
                                "DBM0",
                                "DSMF",
                                "RIFF",
                                "DMDL",
                                "GDM\xFE",
                                "GMFS",
                                "IM10",
                                "AMF\x0A",
                                "AMF\x0E",
                                "ASYLUM Music Format",
                                "PSM ",
                                "PSM\xFE",
                                "MT20",
                                "MUSE"};
    for (const std::string& id : more) {
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return sonarex::find::Finder(std::move(ids), std::move(probes));
  }();
  return finder;
}

struct Child {
  double seconds = 0;
  long peak_rss_kib = 0;
  int status = -1;
};

// Runs argv with stdout to `out` and stderr to `err`, timed from fork to
// reaping.
Child Run(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::dprintf(2, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
  Child c;
  c.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  c.peak_rss_kib = usage.ru_maxrss;
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return c;
}

struct InProcess {
  double seconds = 0;
  int64_t hits = 0;
};

InProcess ScanInProcess(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + name);
  InProcess r;
  const auto t0 = Clock::now();
  const int err =
      sonarex::find::ScanFile(fd, EveryId(), sonarex::find::kAllIds, sonarex::find::ScanSettings{},
                              [&](const sonarex::find::IdHit&) { ++r.hits; });
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fd);
  if (err != 0) throw std::runtime_error(name + ": " + std::strerror(err));
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string ReadText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

const char* KindName(sonarex::find::FinderKind kind) {
  switch (kind) {
    case sonarex::find::FinderKind::kAvx512:
      return "AVX-512";
    case sonarex::find::FinderKind::kAvx2:
      return "AVX2";
    case sonarex::find::FinderKind::kSsse3:
      return "SSSE3";
    case sonarex::find::FinderKind::kPortable:
      break;
  }
  return "portable";
}

// Times one file, of random bytes with modules or (`real`) of the
// machine's own files; returns false when sonarex --list did not run.
enum class Data { kRandom, kReal, kDiskImage };

bool Measure(const std::string& dir, const std::string& file, int64_t mib,
             const std::string& sonarex, int rounds, Data data) {
  const char* what = data == Data::kReal ? "real non-module data from /usr/lib and /usr/share"
                     : data == Data::kDiskImage
                         ? "game disk image (/usr/share files, modules between them)"
                         : "random bytes";
  std::printf("\n%lld MiB file of %s: writing...\n", static_cast<long long>(mib), what);
  std::fflush(stdout);
  int placed = 0;
  if (data == Data::kReal) {
    if (!sonarex::bench::WriteRealData(file, mib << 20)) std::printf("  (fewer bytes on this machine)\n");
  } else if (data == Data::kDiskImage) {
    placed = WriteDiskImage(file, mib << 20);
  } else {
    placed = WriteFile(file, mib << 20);
  }
  const std::string err = dir + "/stderr", listing = dir + "/listing";
  Run({"cat", file}, "/dev/null", err);  // into the page cache

  // One untimed run whose listing shows what was found.
  const Child check = Run({sonarex, "--list", file}, listing, err);
  const bool list_ok = check.status == 0;
  if (list_ok) {
    std::printf("  sonarex --list (%d modules placed): %s\n", placed,
                LastLine(ReadText(listing)).c_str());
  } else {
    std::printf("  sonarex --list exited with %d (%s); timing the finder alone\n", check.status,
                LastLine(ReadText(err)).c_str());
  }

  std::vector<double> cat, list, scan;
  long list_rss = 0, cat_rss = 0;
  int64_t hits = 0;
  for (int r = 0; r < rounds; ++r) {
    const Child c = Run({"cat", file}, "/dev/null", err);
    cat.push_back(c.seconds);
    cat_rss = std::max(cat_rss, c.peak_rss_kib);
    if (list_ok) {
      const Child l = Run({sonarex, "--list", file}, "/dev/null", err);
      if (l.status != 0) throw std::runtime_error("sonarex --list failed: " + ReadText(err));
      list.push_back(l.seconds);
      list_rss = std::max(list_rss, l.peak_rss_kib);
    }
    const InProcess s = ScanInProcess(file);
    scan.push_back(s.seconds);
    hits = s.hits;
  }
  const double cat_s = Median(cat), scan_s = Median(scan);
  const double gbps = static_cast<double>(mib << 20) / 1e9;
  std::printf("  cat FILE > /dev/null      median %8.4f s  %6.2f GB/s  peak RSS %6ld KiB\n", cat_s,
              gbps / cat_s, cat_rss);
  if (list_ok) {
    const double list_s = Median(list);
    std::printf(
        "  sonarex --list FILE       median %8.4f s  %6.2f GB/s  peak RSS %6ld KiB  ratio %.2f "
        "(target <= 1.5)\n",
        list_s, gbps / list_s, list_rss, list_s / cat_s);
  }
  std::printf(
      "  ScanFile, %zu IDs         median %8.4f s  %6.2f GB/s  %lld ID hits  ratio %.2f "
      "(target <= 1.5)\n",
      EveryId().size(), scan_s, gbps / scan_s, static_cast<long long>(hits), scan_s / cat_s);
  std::fflush(stdout);
  fs::remove(file);
  return list_ok;
}

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: cli_list_bench [--size MiB] [--sonarex PATH] [--rounds N]\n");
  std::exit(2);
}

}  // namespace

int RunOnce(int argc, char** argv) {
  int64_t mib = 1024;
  int rounds = 5;
  std::string sonarex = (fs::read_symlink("/proc/self/exe").parent_path() / "sonarex").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Usage();
    if (a == "--size") {
      mib = std::atoll(argv[++i]);
    } else if (a == "--sonarex") {
      sonarex = argv[++i];
    } else if (a == "--rounds") {
      rounds = std::atoi(argv[++i]);
    } else {
      Usage();
    }
  }
  if (mib < 1 || rounds < 1) Usage();

  using sonarex::find::FinderKind;
  std::printf("finder: %s; %d usable cores; %zu IDs, %d-byte fingerprint\n",
              KindName(sonarex::find::ActiveFinderKind()), sonarex::UsableCores(), EveryId().size(),
              EveryId().fingerprint_bytes());
  {
    // The filter's pass rate on random bytes, per GiB, for each
    // implementation.
    std::vector<uint8_t> random(size_t{64} << 20);
    uint64_t state = 88172645463325252ull;
    for (auto& b : random) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      b = static_cast<uint8_t>(state >> 24);
    }
    for (FinderKind kind :
         {FinderKind::kPortable, FinderKind::kSsse3, FinderKind::kAvx2, FinderKind::kAvx512}) {
      if (!sonarex::find::FinderKindAvailable(kind)) continue;
      const auto t0 = Clock::now();
      const auto all = EveryId().Compile(sonarex::find::kAllIds);
      const int64_t passed = EveryId().CountCandidates(kind, *all, random);
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      std::vector<sonarex::find::IdHit> hits;
      const auto t1 = Clock::now();
      EveryId().Find(kind, *all, random, 0, hits);
      const double f = std::chrono::duration<double>(Clock::now() - t1).count();
      std::printf(
          "  %-8s filter passes %lld places per GiB of random bytes (%lld ID hits); "
          "filter %.1f GB/s, FindIds %.1f GB/s on one core\n",
          KindName(kind), static_cast<long long>(passed * 16),
          static_cast<long long>(hits.size() * 16), random.size() / s / 1e9,
          random.size() / f / 1e9);
    }
  }

  std::string dir = (fs::temp_directory_path() / "cli_list_bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  int status = 0;
  try {
    Measure(dir, dir + "/large.bin", mib, sonarex, rounds, Data::kRandom);
    Measure(dir, dir + "/real.bin", mib, sonarex, rounds, Data::kReal);
    Measure(dir, dir + "/disk.bin", mib, sonarex, rounds, Data::kDiskImage);
    Measure(dir, dir + "/small.bin", std::max<int64_t>(1, mib / 16), sonarex, rounds,
            Data::kRandom);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cli_list_bench: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}

int main(int argc, char** argv) {
  return sonarex::bench::RunAtCoreCounts(argv, [&] { return RunOnce(argc, argv); });
}
