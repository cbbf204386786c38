// Cleans a folder of generated modules of real sizes with patsweep and copies the same
// folder with cp, in the same run, and prints both times, their ratios and
// patsweep's peak memory. It runs itself again on 1 core, 2 cores and every core the
// process may use, and ends with a summary of the ratios by core count.
//
//   bench_patsweep [MODULES] [ROUNDS]    (default 2000 modules, 5 rounds)
//
// PATSWEEP_BENCH_ONCE=1 runs it once, on the cores it is given.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mod_builder.h"
#include "run_program.h"

namespace {

using patsweep::testing::ModBuilder;

constexpr const char* kOnce = "PATSWEEP_BENCH_ONCE";

// A module shaped like the game-data MODs of Debian's packages: 4 to 34 patterns, 4 to
// 29 samples, 7 KB to 600 KB with a median near 55 KB. A reducible one also holds a
// pattern the song never plays or a sample that no note names (what those have).
ModBuilder Module(bool reducible, std::mt19937& rng) {
  ModBuilder b;
  const int patterns = 4 + static_cast<int>(rng() % 31);
  std::vector<int> orders;
  for (int p = 0; p < patterns; ++p) orders.push_back(p);
  b.Song(orders, patterns);
  const int samples = 4 + static_cast<int>(rng() % 26);
  // Sample data spread on a log scale from 4 KB to 500 KB in all.
  const double t = std::uniform_real_distribution<double>(0, 1)(rng);
  const double total = 4e3 * std::pow(500e3 / 4e3, t);
  for (int s = 1; s <= samples; ++s) {
    const auto words = static_cast<unsigned>(std::min(65535.0, total / samples / 2 + rng() % 200));
    b.Sample(s, words, 64, 0, 1);
    b.Note(s % patterns, s % 64, s % 4, s);
  }
  if (reducible) {
    if (rng() % 2 == 0) {
      b.Order(patterns, patterns);  // stored, but past the song's end
    } else {
      b.Sample(samples + 1, 500 + rng() % 2000);
    }
  }
  return b;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// "median (lowest-highest)" of the rounds.
std::string Spread(const std::vector<double>& v, const char* format) {
  char text[96];
  const auto [low, high] = std::minmax_element(v.begin(), v.end());
  std::snprintf(text, sizeof text, format, Median(v));
  std::string out = text;
  if (v.size() > 1) {
    std::snprintf(text, sizeof text, format, *low);
    out += std::string(" (") + text;
    std::snprintf(text, sizeof text, format, *high);
    out += std::string("-") + text + ")";
  }
  return out;
}

// The system's load over the last minute: the share of the machine others took.
double LoadAverage() {
  double load = 0;
  return ::getloadavg(&load, 1) == 1 ? load : -1;
}

int Bench(int count, int rounds) {
  namespace fs = std::filesystem;
  patsweep::testing::TempDir dir;
  const std::string src = dir / "mods";
  fs::create_directory(src);

  std::mt19937 rng(12345);
  std::size_t total = 0, largest = 0;
  std::vector<std::size_t> sizes;
  for (int i = 0; i < count; ++i) {
    const auto bytes = Module(i % 2 == 0, rng).Bytes();
    char name[32];
    std::snprintf(name, sizeof name, "/M%05d.MOD", i);
    patsweep::testing::WriteFile(src + name, bytes);
    total += bytes.size();
    largest = std::max(largest, bytes.size());
    sizes.push_back(bytes.size());
  }
  std::sort(sizes.begin(), sizes.end());
  std::printf("%d modules, %.1f MB, median %.1f KB, largest %.1f KB, half of them reducible\n",
              count, total / 1e6, sizes[sizes.size() / 2] / 1e3, largest / 1e3);

  // Each round copies the modules with cp, waits for the copies to be on disk, and then
  // cleans that copy with patsweep; each timed run starts with no dirty data waiting to
  // be written, so that neither pays for the writeback of what ran before it.
  std::vector<double> cpTimes, cpSyncTimes, sweepTimes, toCp, toCpSync;
  std::size_t cleaned = 0;
  long peakKiB = 0;
  std::vector<double> loads;
  for (int round = 0; round < rounds; ++round) {
    loads.push_back(LoadAverage());
    const std::string copy = dir / ("copy" + std::to_string(round));
    ::sync();
    auto start = std::chrono::steady_clock::now();
    const std::string cp = "cp -r '" + src + "' '" + copy + "'";
    if (std::system(cp.c_str()) != 0) {
      std::fprintf(stderr, "cp failed\n");
      return 1;
    }
    const double cpSeconds = Seconds(start);
    // cp leaves its copies in the page cache, while patsweep has every saved module on
    // disk before it says so: the time until the copies are on disk too is the other
    // match.
    ::sync();
    const double cpSyncSeconds = Seconds(start);

    start = std::chrono::steady_clock::now();
    patsweep::testing::RunOptions options;
    options.cwd = copy;
    const auto run = patsweep::testing::RunProgram({PATSWEEP_BIN, "*.MOD"}, options);
    const double sweepSeconds = Seconds(start);
    if (run.exitCode != 0) {
      std::fprintf(stderr, "patsweep failed with exit code %d\n", run.exitCode);
      return 1;
    }
    cleaned = 0;
    for (std::size_t at = 0; (at = run.out.find(" cleaned up and saved.", at)) != std::string::npos;
         ++at) {
      ++cleaned;
    }
    peakKiB = std::max(peakKiB, run.usage.ru_maxrss);
    cpTimes.push_back(cpSeconds);
    cpSyncTimes.push_back(cpSyncSeconds);
    sweepTimes.push_back(sweepSeconds);
    toCp.push_back(sweepSeconds / cpSeconds);
    toCpSync.push_back(sweepSeconds / cpSyncSeconds);
    fs::remove_all(copy);
  }

  std::printf("cp:        %s s, median of %d rounds (lowest-highest)\n",
              Spread(cpTimes, "%.3f").c_str(), rounds);
  std::printf("cp + sync: %s s\n", Spread(cpSyncTimes, "%.3f").c_str());
  std::printf("patsweep:  %s s (%zu modules cleaned, each on disk before it is reported)\n",
              Spread(sweepTimes, "%.3f").c_str(), cleaned);
  std::printf("load average: %s (on %ld CPUs)\n", Spread(loads, "%.1f").c_str(),
              ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("ratio to cp:        %s (target <= 1.5)\n", Spread(toCp, "%.2f").c_str());
  std::printf("ratio to cp + sync: %s (target <= 1.0)\n", Spread(toCpSync, "%.2f").c_str());
  std::printf("peak RSS:  %.1f MiB (largest module %.1f MiB)\n", peakKiB / 1024.0,
              largest / 1048576.0);
  return 0;
}

// Runs this program again under the first `cores` CPUs of `allowed`, with its output
// tagged by the core count; keeps the ratio and RSS lines for the summary.
int RunUnder(char** argv, const cpu_set_t& allowed, int cores, std::vector<std::string>& keep) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < cores; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &set);
      ++n;
    }
  }
  int out[2];
  if (::pipe(out) != 0) return 1;
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::sched_setaffinity(0, sizeof set, &set);
    ::setenv(kOnce, "1", 1);
    ::execv("/proc/self/exe", argv);
    std::perror("execv");
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* in = ::fdopen(out[0], "r");
  const std::string tag = "[" + std::to_string(cores) + (cores == 1 ? " core] " : " cores] ");
  char line[4096];
  while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
    const std::string text(line);
    std::printf("%s%s", tag.c_str(), text.c_str());
    std::fflush(stdout);
    if (text.find("ratio") != std::string::npos || text.find("RSS") != std::string::npos ||
        text.find("load") != std::string::npos) {
      keep.push_back(tag + text);
    }
  }
  if (in != nullptr) std::fclose(in);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  cpu_set_t allowed;
  if (std::getenv(kOnce) != nullptr || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return Bench(count, rounds);
  }
  const int all = CPU_COUNT(&allowed);
  std::vector<int> counts = {1};
  if (all >= 2) counts.push_back(2);
  if (all > 2) counts.push_back(all);
  std::vector<std::string> summary;
  int status = 0;
  for (int cores : counts) {
    if (const int s = RunUnder(argv, allowed, cores, summary); s != 0) status = s;
  }
  std::printf("\nsummary at 1, 2 and %d cores:\n", all);
  for (const std::string& line : summary) std::printf("  %s", line.c_str());
  return status;
}
