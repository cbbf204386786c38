// Times `sonarex --extract` of N and of 2N modules that all have the same
// title, each into an empty folder: the names Title.mod, Title-2.mod, ...
// are to cost the same each, so the second time is to be about twice the
// first (a ratio well above 2 means naming is worse than linear).
//
//   naming_bench [--count N] [--sonarex PATH] [--rounds R]
#include <fcntl.h>
#include <stdlib.h>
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
#include <vector>

#include "modgen/modgen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// N small MOD files of one title, back to back.
void WriteFile(const std::string& name, int count) {
  sonarex::modgen::ModuleOptions o;
  o.title = "Same title";
  o.samples = 1;
  o.sample_length = 16;
  const std::vector<uint8_t> module = sonarex::modgen::BuildMod(o);
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < count; ++i) {
    out.write(reinterpret_cast<const char*>(module.data()),
              static_cast<std::streamsize>(module.size()));
  }
  if (!out) throw std::runtime_error("cannot write " + name);
}

// Seconds of one `sonarex --extract --keep-duplicates file -o dir`, output
// thrown away.
double TimeExtract(const std::string& sonarex, const std::string& file, const std::string& dir) {
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
    // The modules are copies of one another: every copy is written, under
    // the next free name.
    ::execl(sonarex.c_str(), sonarex.c_str(), "--extract", "--keep-duplicates", file.c_str(), "-o",
            dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("sonarex --extract failed (run " + sonarex + " by hand)");
  }
  return seconds;
}

// The median time of `rounds` extractions of `count` same-titled modules.
double Measure(const std::string& sonarex, const fs::path& work, int count, int rounds) {
  const std::string file = (work / ("same-" + std::to_string(count) + ".bin")).string();
  WriteFile(file, count);
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const fs::path dir = work / ("out-" + std::to_string(count) + "-" + std::to_string(r));
    times.push_back(TimeExtract(sonarex, file, dir.string()));
    const auto written =
        static_cast<int>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    if (written != count) throw std::runtime_error("wrong number of files written");
    fs::remove_all(dir);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int count = 2000, rounds = 3;
  std::string sonarex = (fs::read_symlink("/proc/self/exe").parent_path() / "sonarex").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--count" && i + 1 < argc) {
      count = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--sonarex" && i + 1 < argc) {
      sonarex = argv[++i];
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: naming_bench [--count N] [--sonarex PATH] [--rounds R]\n");
      return 2;
    }
  }
  std::string pattern = (fs::temp_directory_path() / "naming-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "naming_bench: mkdtemp: %s\n", std::strerror(errno));
    return 1;
  }
  const fs::path work = pattern;
  int status = 0;
  try {
    const double one = Measure(sonarex, work, count, rounds);
    const double two = Measure(sonarex, work, 2 * count, rounds);
    std::printf("%6d same-titled modules: %8.3f s (median of %d)\n", count, one, rounds);
    std::printf("%6d same-titled modules: %8.3f s (median of %d)\n", 2 * count, two, rounds);
    std::printf("ratio %.2f (linear: about 2)\n", two / one);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "naming_bench: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return status;
}
