#include "interactive_scan/bench/bench_files.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::bench {

void WriteGameData(const std::string& name, int64_t size, int modules, bool chance_finds) {
  using modgen::Format;
  FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + name);
  const Format formats[] = {Format::kMod, Format::kStm, Format::kS3m,
                            Format::k669, Format::kMtm, Format::kFar};
  const int64_t gap = size / (modules + 1);
  std::vector<uint8_t> chunk(1 << 20);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  int64_t written = 0;
  int next_module = 0;
  while (written < size) {
    if (next_module < modules && written >= gap * (next_module + 1)) {
      modgen::ModuleOptions o{"bench song " + std::to_string(next_module), 2, 3, 4000};
      const auto m = modgen::Build(formats[next_module % 6], o);
      const auto n = std::min<int64_t>(static_cast<int64_t>(m.size()), size - written);
      std::fwrite(m.data(), 1, static_cast<size_t>(n), f);
      written += n;
      ++next_module;
      continue;
    }
    const int64_t limit = next_module < modules ? gap * (next_module + 1) : size;
    const auto n =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), limit - written));
    // Every fourth MiB is zero bytes, the rest looks like packed data.
    const bool zeros = (written >> 20) % 4 == 3;
    for (size_t i = 0; i < n; i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      for (size_t k = 0; k < 8 && i + k < n; ++k) {
        chunk[i + k] = zeros ? 0 : static_cast<uint8_t>(state >> (8 * k));
      }
    }
    if (!chance_finds) {
      for (size_t i = 0; i + 1 < n; ++i) {
        if (chunk[i] == 'i' && chunk[i + 1] == 'f') chunk[i + 1] = 'g';
      }
      if (n > 0 && chunk[n - 1] == 'i') chunk[n - 1] = 'j';
    }
    std::fwrite(chunk.data(), 1, n, f);
    written += static_cast<int64_t>(n);
  }
  if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + name);
}

double TimeShell(const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long PeakRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace sonarex::bench
