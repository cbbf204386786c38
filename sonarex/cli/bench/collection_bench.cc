// Times `sonarex --list -r FOLDER > /dev/null` over a folder of many small
// files against `cat` of the same files, over a folder of every fourth file
// gzipped on its own against `gzip -dc` of them, and `sonarex --list ARCHIVE`
// of the folder packed as tar.gz and zip against `bsdtar -xOf ARCHIVE >
// /dev/null`, alternating, all in the page cache; prints median times, ratios
// and the peak RSS of a run and of a run over four times as many files, at 1
// core, 2 cores and every core.
//
//   collection_bench [--files N] [--rounds R] [--sonarex PATH]
#include <fcntl.h>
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
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "modgen/modgen.h"
#include "bench/bench_cores.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Timed {
  double seconds = 0;
  long peak_rss_kib = 0;
  int status = -1;
};

// Runs `args` with standard output and error to /dev/null.
Timed Time(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(127);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
  return {std::chrono::duration<double>(Clock::now() - t0).count(), usage.ru_maxrss,
          WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `count` files of 2 to 64 KiB of random bytes in folders of 250, a module in
// every tenth; their names, relative to `root`'s parent.
std::vector<std::string> WriteFolder(const fs::path& root, int count) {
  std::mt19937 rng(1);
  sonarex::modgen::ModuleOptions o;
  o.title = "bench song";
  const std::vector<uint8_t> module = sonarex::modgen::BuildMod(o);
  std::vector<std::string> names;
  std::vector<uint8_t> data;
  for (int i = 0; i < count; ++i) {
    const fs::path dir = root / ("d" + std::to_string(i / 250));
    if (i % 250 == 0) fs::create_directories(dir);
    data.resize(2048 + rng() % (62 << 10));
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    if (i % 10 == 0) std::copy(module.begin(), module.end(), data.begin() + 100);
    const fs::path file = dir / ("f" + std::to_string(i) + ".bin");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    names.push_back(fs::relative(file, root.parent_path()).string());
  }
  return names;
}

struct Pair {
  const char* label;
  std::vector<std::string> ours, theirs;
};

void Compare(const std::string& cwd, const std::vector<Pair>& pairs, int rounds) {
  for (const auto& p : pairs) {
    Time(p.theirs, cwd);  // into the page cache
    const Timed check = Time(p.ours, cwd);
    if (check.status != 0) {
      std::printf("  %-28s sonarex exited with %d\n", p.label, check.status);
      continue;
    }
    std::vector<double> ours, theirs;
    long rss = 0;
    for (int r = 0; r < rounds; ++r) {
      const Timed t = Time(p.theirs, cwd);
      const Timed o = Time(p.ours, cwd);
      theirs.push_back(t.seconds);
      ours.push_back(o.seconds);
      rss = std::max(rss, o.peak_rss_kib);
    }
    std::printf("  %-28s sonarex %7.3f s  %-6s %7.3f s  ratio %.2f  peak RSS %ld KiB\n", p.label,
                Median(ours), p.theirs[0].c_str(), Median(theirs), Median(ours) / Median(theirs),
                rss);
  }
}

int RunOnce(int argc, char** argv) {
  int files = 5000, rounds = 5;
  std::string sonarex = SONAREX_BIN;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--files") files = std::max(10, std::atoi(argv[i + 1]));
    if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--sonarex") sonarex = argv[i + 1];
  }
  std::string pattern = (fs::temp_directory_path() / "collection-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const bool bsdtar = Time({"bsdtar", "--version"}, dir.string()).status == 0;
  const bool gzip = Time({"gzip", "--version"}, dir.string()).status == 0;
  for (const int n : {files, files * 4}) {
    fs::remove_all(dir / "tree");
    fs::remove(dir / "tree.tar.gz");
    fs::remove(dir / "tree.zip");
    std::printf("%d files: writing...\n", n);
    std::fflush(stdout);
    std::vector<std::string> cat = {"cat"};
    for (auto& name : WriteFolder(dir / "tree", n)) cat.push_back(std::move(name));
    std::vector<Pair> pairs = {{"--list -r FOLDER vs cat", {sonarex, "--list", "-r", "tree"}, cat}};
    // Every fourth file as a lone .gz file of its own, as documentation and
    // game data often come: each one is an archive to open.
    if (gzip) {
      fs::remove_all(dir / "gz");
      fs::create_directories(dir / "gz");
      std::vector<std::string> gunzip = {"gzip", "-dc"};
      for (size_t i = 1; i < cat.size(); i += 4) {
        const std::string gz = "gz/" + fs::path(cat[i]).filename().string() + ".gz";
        Time({"sh", "-c", "gzip -c \"$0\" > \"$1\"", cat[i], gz}, dir.string());
        gunzip.push_back(gz);
      }
      pairs.push_back(
          {"--list -r .gz FOLDER vs gzip -dc", {sonarex, "--list", "-r", "gz"}, gunzip});
    }
    if (bsdtar) {
      Time({"bsdtar", "-czf", "tree.tar.gz", "tree"}, dir.string());
      Time({"bsdtar", "--format", "zip", "-cf", "tree.zip", "tree"}, dir.string());
      pairs.push_back({"--list tar.gz vs bsdtar -xOf",
                       {sonarex, "--list", "tree.tar.gz"},
                       {"bsdtar", "-xOf", "tree.tar.gz"}});
      pairs.push_back({"--list zip vs bsdtar -xOf",
                       {sonarex, "--list", "tree.zip"},
                       {"bsdtar", "-xOf", "tree.zip"}});
    } else {
      std::printf("  bsdtar is missing (libarchive-tools): archives not timed\n");
    }
    // The files just written are flushed first: their writeback, by the
    // kernel on other cores, fell into the timings at every core (a 15-core
    // tar.gz figure of 1.25-1.30 in the full run was 1.04-1.10 on its own).
    ::sync();
    Compare(dir.string(), pairs, rounds);
  }
  std::printf(
      "targets: folders <= 1.5 x cat, archives <= 1.2 x bsdtar; peak RSS the same for "
      "both counts; .gz folders: no slower on more cores\n");
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return sonarex::bench::RunAtCoreCounts(argv, [&] { return RunOnce(argc, argv); });
}
