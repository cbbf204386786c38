// A run split into ranges costs little more than one run: each of the large
// benchmark files (random bytes with modules, a game disk image) is listed
// whole and as 2, 8 and 64 --range shards run one after the other, on one
// core, both as processes and in this process (the ranges alone, without a
// process start each); then --merge of 64 shards of a 20,000-file folder.
//
//   range_bench [--size MiB] [--rounds N] [--files N]
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/bench/images.h"
#include "cli/command_line.h"
#include "modgen/modgen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs sonarex with `args`, standard output to `out`; its time.
double RunProcess(const std::vector<std::string>& args, const std::string& out = "/dev/null",
                  const std::string& in = "/dev/null") {
  std::vector<char*> argv = {const_cast<char*>(SONAREX_BIN)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int i = ::open(in.c_str(), O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open("/dev/null", O_WRONLY);
    if (i < 0 || o < 0 || e < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) {
      ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) throw std::runtime_error("sonarex failed");
  return s;
}

// The start of a process that does nothing (/bin/true), the yardstick of
// what each range run as a process pays before it scans.
double RunTrue() {
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::execl("/bin/true", "true", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The same run in this process, standard output to /dev/null.
double RunHere(std::vector<std::string> args) {
  args.insert(args.begin(), "sonarex");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::close(null);
  const auto t0 = Clock::now();
  const int status = sonarex::cli::RunCommandLine(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  ::dup2(saved, 1);
  ::close(saved);
  if (status > 1) throw std::runtime_error("sonarex failed");
  return s;
}

std::vector<std::string> Ranges(int64_t size, int n) {
  const int64_t part = std::max<int64_t>(1, (size + n - 1) / n);
  std::vector<std::string> ranges;
  for (int k = 0; k < n; ++k) {
    ranges.push_back(std::to_string(k * part) + ":" +
                     (k + 1 < n ? std::to_string(part) : std::string()));
  }
  return ranges;
}

bool MeasureRanges(const std::string& file, int rounds) {
  const int64_t size = static_cast<int64_t>(fs::file_size(file));
  bool met = true;
  for (const int n : {2, 8, 64}) {
    const std::vector<std::string> ranges = Ranges(size, n);
    std::vector<double> whole_p, split_p, whole_h, split_h, starts;
    for (int r = 0; r < rounds; ++r) {
      whole_p.push_back(RunProcess({"--list", "--json", file}));
      double sum = 0;
      for (const auto& range : ranges)
        sum += RunProcess({"--list", "--json", "--range", range, file});
      split_p.push_back(sum);
      whole_h.push_back(RunHere({"--list", "--json", file}));
      sum = 0;
      for (const auto& range : ranges) sum += RunHere({"--list", "--json", "--range", range, file});
      split_h.push_back(sum);
      sum = 0;
      for (int k = 0; k < n - 1; ++k) sum += RunTrue();
      starts.push_back(sum);
    }
    const double ratio_h = Median(split_h) / Median(whole_h);
    const double ratio_p = Median(split_p) / Median(whole_p);
    // As processes, less the starts of the processes beyond one.
    const double ratio_s = (Median(split_p) - Median(starts)) / Median(whole_p);
    std::printf(
        "  %2d ranges: in process %.3f s against %.3f s whole, ratio %.2f; as processes %.3f s "
        "against %.3f s, ratio %.2f (%.2f less %d starts of /bin/true, %.1f ms each)\n",
        n, Median(split_h), Median(whole_h), ratio_h, Median(split_p), Median(whole_p), ratio_p,
        ratio_s, n - 1, n > 1 ? Median(starts) / (n - 1) * 1000 : 0.0);
    met = met && ratio_h <= 1.1;
  }
  return met;
}

// `count` files of 1 to 8 KiB, a module in every 40th and a copy of one in
// every 200th, and 64 shards of their list; the merge of the shards.
double MeasureMerge(const std::string& dir, int count, int rounds) {
  fs::create_directories(dir + "/folder");
  std::ofstream list(dir + "/files.list");
  uint64_t state = 0x2545F4914F6CDD1Dull;
  const auto module = [](int i) {
    return sonarex::modgen::BuildMod({"song " + std::to_string(i), 1, 1, 512});
  };
  for (int i = 0; i < count; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::vector<uint8_t> bytes(1024 + state % 7168);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(state >> (k % 56));
    if (i % 40 == 0) {
      const auto m = module(i % 200 == 0 ? 0 : i);
      bytes.insert(bytes.begin() + 100, m.begin(), m.end());
    }
    const std::string name = dir + "/folder/f" + std::to_string(i) + ".bin";
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    list << name << "\n";
  }
  list.close();
  std::vector<std::string> shards;
  for (int k = 0; k < 64; ++k) {
    const std::string part = dir + "/part" + std::to_string(k);
    const std::string shard = dir + "/shard" + std::to_string(k) + ".jsonl";
    const std::string split =
        "split -n l/" + std::to_string(k + 1) + "/64 '" + dir + "/files.list' > '" + part + "'";
    if (std::system(split.c_str()) != 0) throw std::runtime_error("split failed");
    RunProcess({"--list", "--json", "--files-from", part}, shard);
    shards.push_back(shard);
  }
  std::vector<std::string> args = {"--merge"};
  args.insert(args.end(), shards.begin(), shards.end());
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) times.push_back(RunProcess(args, dir + "/merged.jsonl"));
  return Median(times);
}

void Usage() {
  std::fprintf(stderr, "usage: range_bench [--size MiB] [--rounds N] [--files N]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t mib = 1024;
  int rounds = 3;
  int files = 20000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Usage();
    if (a == "--size") {
      mib = std::atoll(argv[++i]);
    } else if (a == "--rounds") {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--files") {
      files = std::atoi(argv[++i]);
    } else {
      Usage();
    }
  }
  if (mib < 1 || rounds < 1 || files < 64) Usage();
  // One core: the first this process may use.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::sched_setaffinity(0, sizeof one, &one);
        std::printf("on CPU %d alone\n", cpu);
        break;
      }
    }
  }
  std::string dir = (fs::temp_directory_path() / "range_bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  int status = 0;
  try {
    bool met = true;
    std::printf("%lld MiB of random bytes with %d modules:\n", static_cast<long long>(mib),
                sonarex::bench::WriteFile(dir + "/large.bin", mib << 20));
    met = MeasureRanges(dir + "/large.bin", rounds) && met;
    fs::remove(dir + "/large.bin");
    std::printf("%lld MiB game disk image with %d modules:\n", static_cast<long long>(mib),
                sonarex::bench::WriteDiskImage(dir + "/disk.bin", mib << 20));
    met = MeasureRanges(dir + "/disk.bin", rounds) && met;
    fs::remove(dir + "/disk.bin");
    std::printf("target: the ranges in process at most 1.1 x one whole run: %s\n",
                met ? "met" : "NOT MET");
    const double merge = MeasureMerge(dir, files, rounds);
    std::printf("--merge of 64 shards of a %d-file folder: %.3f s (target: under 1 s: %s)\n", files,
                merge, merge < 1 ? "met" : "NOT MET");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "range_bench: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
