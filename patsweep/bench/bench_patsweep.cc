// Cleans a folder of generated modules with patsweep and copies the same files with cp,
// in the same run, and prints both times, their ratio and patsweep's peak memory.
//
//   bench_patsweep [MODULES]    (default 2000)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "mod_builder.h"
#include "run_program.h"

namespace {

using patsweep::testing::ModBuilder;

// A module of about `target` bytes; a reducible one also holds a pattern the song never
// plays and a sample that no note names.
ModBuilder Module(std::size_t target, bool reducible, std::mt19937& rng) {
  ModBuilder b;
  const int patterns = 1 + static_cast<int>(rng() % 12);
  std::vector<int> orders;
  for (int p = 0; p < patterns; ++p) orders.push_back(p);
  b.Song(orders, patterns);
  std::size_t size = 1084 + 1024 * static_cast<std::size_t>(patterns);
  int slot = 1;
  if (reducible) {
    b.Order(patterns, patterns);  // stored, but past the song's end
    b.Sample(slot++, 1000 + rng() % 4000);
    size += 1024;
  }
  const int firstUsed = slot;
  while (size < target && slot <= 31) {
    const std::size_t words = std::min<std::size_t>(65535, (target - size + 1) / 2);
    b.Sample(slot++, static_cast<unsigned>(words));
    size += 2 * words;
  }
  for (int s = firstUsed, row = 0; s < slot; ++s, ++row) b.Note(0, row % 64, s % 4, s);
  return b;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  patsweep::testing::TempDir dir;
  const std::string src = dir / "mods";
  fs::create_directory(src);

  std::mt19937 rng(12345);
  std::size_t total = 0, largest = 0;
  for (int i = 0; i < count; ++i) {
    // Sizes spread evenly on a log scale from 20 KB to 1 MB.
    const double t = std::uniform_real_distribution<double>(0, 1)(rng);
    const auto target = static_cast<std::size_t>(20e3 * std::pow(1e6 / 20e3, t));
    const auto bytes = Module(target, i % 2 == 0, rng).Bytes();
    char name[32];
    std::snprintf(name, sizeof name, "/M%05d.MOD", i);
    patsweep::testing::WriteFile(src + name, bytes);
    total += bytes.size();
    largest = std::max(largest, bytes.size());
  }
  std::printf("%d modules, %.1f MB, largest %.1f KB\n", count, total / 1e6, largest / 1e3);

  // The shared machine is noisy: the best of three rounds is reported. Each round copies
  // the modules with cp and then cleans that copy with patsweep; each timed run starts
  // with no dirty data waiting to be written, so that neither pays for the writeback of
  // what ran before it.
  double cpSeconds = 1e9, cpSyncSeconds = 1e9, sweepSeconds = 1e9;
  std::size_t cleaned = 0;
  long peakKiB = 0;
  for (int round = 0; round < 3; ++round) {
    const std::string copy = dir / ("copy" + std::to_string(round));
    ::sync();
    auto start = std::chrono::steady_clock::now();
    const std::string cp = "cp -r '" + src + "' '" + copy + "'";
    if (std::system(cp.c_str()) != 0) {
      std::fprintf(stderr, "cp failed\n");
      return 1;
    }
    cpSeconds = std::min(cpSeconds, Seconds(start));
    // cp leaves its copies in the page cache, while patsweep waits until each saved
    // module is on disk; the time until the copies are on disk too is the fair match.
    ::sync();
    cpSyncSeconds = std::min(cpSyncSeconds, Seconds(start));

    start = std::chrono::steady_clock::now();
    patsweep::testing::RunOptions options;
    options.cwd = copy;
    const auto run = patsweep::testing::RunProgram({PATSWEEP_BIN, "*.MOD"}, options);
    sweepSeconds = std::min(sweepSeconds, Seconds(start));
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
    fs::remove_all(copy);
  }

  const double peakMiB = peakKiB / 1024.0;
  std::printf("cp:        %.3f s\n", cpSeconds);
  std::printf("cp + sync: %.3f s\n", cpSyncSeconds);
  std::printf("patsweep:  %.3f s (%zu modules cleaned, each flushed to disk)\n", sweepSeconds,
              cleaned);
  std::printf("ratio:     %.2f to cp (target <= 1.5), %.2f to cp + sync\n",
              sweepSeconds / cpSeconds, sweepSeconds / cpSyncSeconds);
  std::printf("peak RSS:  %.1f MiB (largest module %.1f MiB)\n", peakMiB, largest / 1048576.0);
  return 0;
}
