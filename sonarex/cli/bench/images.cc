// The large files the benchmarks scan, written with constant memory.
#include "cli/bench/images.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "modgen/amf.h"
#include "modgen/dbm.h"
#include "modgen/gdm.h"
#include "modgen/imf.h"
#include "modgen/it.h"
#include "modgen/mdl.h"
#include "modgen/modgen.h"
#include "modgen/mt2.h"
#include "modgen/okt.h"
#include "modgen/psm.h"
#include "modgen/ptm.h"
#include "modgen/ult.h"
#include "modgen/xm.h"

namespace sonarex::bench {

namespace fs = std::filesystem;

// Random bytes with kModules modules spread through them, written with
// constant memory. Returns how many modules went in.
int WriteFile(const std::string& name, int64_t size) {
  using sonarex::modgen::Format;
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  const Format formats[] = {Format::kMod, Format::kStm, Format::kS3m,
                            Format::k669, Format::kMtm, Format::kFar};
  const int64_t gap = size / (kModules + 1);
  std::vector<uint8_t> chunk(1 << 20);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  int64_t written = 0;
  int placed = 0;
  while (written < size) {
    if (placed < kModules && written >= gap * (placed + 1)) {
      const sonarex::modgen::ModuleOptions o{"bench song " + std::to_string(placed), 2, 3, 4000};
      const auto m = sonarex::modgen::Build(formats[placed % 6], o);
      const auto n = std::min<int64_t>(static_cast<int64_t>(m.size()), size - written);
      out.write(reinterpret_cast<const char*>(m.data()), n);
      written += n;
      ++placed;
      continue;
    }
    const int64_t limit = placed < kModules ? gap * (placed + 1) : size;
    const auto n =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), limit - written));
    for (size_t i = 0; i < n; i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      for (size_t k = 0; k < 8 && i + k < n; ++k)
        chunk[i + k] = static_cast<uint8_t>(state >> 8 * k);
    }
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    written += static_cast<int64_t>(n);
  }
  out.close();
  if (!out) throw std::runtime_error("cannot write " + name);
  return placed;
}

// A game disk image: the machine's own /usr/share files one after another,
// as a game's data files lie on its disk, with a generated module of one
// format after another between them every few MiB. Returns how many modules
// went in.
int WriteDiskImage(const std::string& name, int64_t size) {
  namespace mg = sonarex::modgen;
  using Builder = std::vector<uint8_t> (*)(const mg::ModuleOptions&);
  const Builder builders[] = {
      [](const mg::ModuleOptions& o) { return mg::Build(mg::Format::kMod, o); },
      [](const mg::ModuleOptions& o) { return mg::Build(mg::Format::kS3m, o); },
      [](const mg::ModuleOptions& o) { return mg::BuildXm(o); },
      [](const mg::ModuleOptions& o) { return mg::BuildIt(o); },
      [](const mg::ModuleOptions& o) { return mg::Build(mg::Format::kStm, o); },
      [](const mg::ModuleOptions& o) { return mg::Build(mg::Format::k669, o); },
      [](const mg::ModuleOptions& o) { return mg::Build(mg::Format::kMtm, o); },
      [](const mg::ModuleOptions& o) { return mg::Build(mg::Format::kFar, o); },
      mg::BuildOkt,
      mg::BuildPtm,
      mg::BuildUlt,
      mg::BuildDbm,
      mg::BuildMdl,
      mg::BuildGdm,
      mg::BuildImf,
      mg::BuildAmf,
      mg::BuildPsm,
      mg::BuildMt2};
  constexpr int64_t kEvery = int64_t{4} << 20;
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(1 << 20);
  int64_t written = 0, next_module = kEvery;
  int placed = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           "/usr/share", fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator() && written < size; it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    while (in && written < size) {
      in.read(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(
                                static_cast<int64_t>(chunk.size()), size - written)));
      out.write(chunk.data(), in.gcount());
      written += in.gcount();
    }
    if (written >= next_module && written < size) {
      const mg::ModuleOptions o{"disk song " + std::to_string(placed), 2, 3, 4000};
      const auto m = builders[static_cast<size_t>(placed) % std::size(builders)](o);
      const auto n = std::min<int64_t>(static_cast<int64_t>(m.size()), size - written);
      out.write(reinterpret_cast<const char*>(m.data()), n);
      written += n;
      ++placed;
      next_module = written + kEvery;
    }
  }
  out.close();
  if (!out) throw std::runtime_error("cannot write " + name);
  if (written < size)
    std::printf("  (fewer bytes on this machine: %lld MiB)\n",
                static_cast<long long>(written >> 20));
  return placed;
}

}  // namespace sonarex::bench
