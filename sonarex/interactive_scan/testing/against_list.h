#pragma once

// What the tests of the interactive scan hold it against: a file of modules
// of every format among real bytes, and the finds and files of the
// program's own --list and --extract (the binary the tests are built with,
// SONAREX_BIN).

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/testing/run_sonarex.h"
#include "find/module_ids.h"
#include "modgen/modgen.h"
#include "testing/temp_dir.h"

namespace sonarex::testing {

// Real bytes that are no modules: the running test program's own, with
// chance matches of the short IDs (and a few failing finds of longer ones)
// strewn over them.
inline std::vector<uint8_t> RealBytes(size_t n, unsigned seed) {
  static const std::vector<uint8_t> self = [] {
    std::vector<uint8_t> b(1 << 20);
    std::ifstream in("/proc/self/exe", std::ios::binary);
    in.read(reinterpret_cast<char*>(b.data()), std::ssize(b));
    b.resize(static_cast<size_t>(in.gcount()));
    return b;
  }();
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = self[(i + seed * 4099) % self.size()];
  std::mt19937 rng(seed);
  const std::string_view chance[] = {"if", "JN", "MTM", "AMF", "if  ", "SCRM", "M.K.", "IMPM"};
  for (size_t k = 0; k < n / 2000; ++k) {
    const std::string_view id = chance[rng() % std::size(chance)];
    std::copy(id.begin(), id.end(), out.begin() + static_cast<long>(rng() % (n - id.size())));
  }
  return out;
}

// A module carrying each ID of the registry a builder writes, between real
// bytes; a MOD that holds a valid IT 2 bytes after its start (the IT's ID
// lies before the MOD's); an untitled S3M with a MOD ID 10 bytes past its
// end (a failing find that starts before the S3M); and a MOD cut short by
// the end of the file. `every` > 1 takes only every `every`-th ID.
inline std::vector<uint8_t> MixedFile(size_t every = 1, size_t lead = 300000) {
  std::vector<uint8_t> file = RealBytes(lead, 1);
  auto append = [&](const std::vector<uint8_t>& b) { file.insert(file.end(), b.begin(), b.end()); };
  size_t n = 0;
  for (const ModuleId& id : ModuleIds()) {
    if (n++ % every != 0) continue;
    const std::vector<uint8_t> module =
        modgen::BuildCarrying(id.bytes, {"song " + std::to_string(n % 7), 1, 2, 300});
    if (module.empty()) continue;
    append(module);
    append(RealBytes(5000 + 997 * n, static_cast<unsigned>(n)));
  }
  append(modgen::BuildMod({"CrIMPMng", 1, 2, 64}));
  append(RealBytes(3000, 98));
  append(modgen::BuildS3m({"", 1, 1, 64}));
  std::vector<uint8_t> after = RealBytes(3000, 99);
  std::copy_n("M.K.", 4, after.begin() + 10);
  append(after);
  const std::vector<uint8_t> last = modgen::BuildMod({"cut short", 1, 2, 3000});
  append(std::vector<uint8_t>(last.begin(), last.end() - 100));
  return file;
}

// The line of a module in `sonarex --list`: hit number, type, start, length,
// status and title.
struct Listed {
  int64_t number = 0;
  std::string type;
  int64_t start = 0;
  int64_t length = 0;
  std::string status;
  std::string title;  // UTF-8
  bool operator==(const Listed&) const = default;
};
inline void PrintTo(const Listed& l, std::ostream* os) {
  *os << "#" << l.number << " " << l.type << " at " << l.start << ", " << l.length << " "
      << l.status << " \"" << l.title << "\"";
}

// The modules `sonarex --list --no-archives` finds in `file`, with the scan
// options given.
inline std::vector<Listed> ListOf(const std::string& file, const std::string& options = "all") {
  const Outcome run =
      Sonarex("/", "--list --no-archives --scan-options " + options + " '" + file + "'");
  std::vector<Listed> listed;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Listed l;
    if (!(words >> l.number >> l.type >> l.start >> l.length >> l.status)) continue;
    const size_t open = line.find('"');
    const size_t close = line.find('"', open + 1);
    l.title = line.substr(open + 1, close - open - 1);
    listed.push_back(l);
  }
  return listed;
}

// The regular files of a folder but `except`, by name.
inline std::map<std::string, std::vector<uint8_t>> FilesIn(const std::filesystem::path& dir,
                                                           const std::string& except = "") {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name != except && e.is_regular_file()) files[name] = ReadBytes(e.path());
  }
  return files;
}

// What `sonarex --extract --no-archives --keep-duplicates` writes of `file`.
inline std::map<std::string, std::vector<uint8_t>> ExtractOf(const std::string& file) {
  TempDir out;
  Sonarex("/", "--extract --no-archives --keep-duplicates -o '" + out.path().string() + "' '" +
                   file + "'");
  return FilesIn(out.path());
}

}  // namespace sonarex::testing
