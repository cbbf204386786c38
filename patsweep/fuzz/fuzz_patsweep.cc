// Arbitrary bytes through load, cleanup, save and load again: nothing may crash, leak
// or misbehave, and a saved module must load back with the same patterns and samples.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "cleanup.h"
#include "loader.h"
#include "writer.h"

namespace {

// A folder of its own for the saved modules, removed when the fuzzer exits.
class OutputDir {
 public:
  OutputDir() {
    dir_ = (std::filesystem::temp_directory_path() / "fuzz_patsweep-XXXXXX").string();
    if (::mkdtemp(dir_.data()) == nullptr) abort();
    path_ = dir_ + "/out.mod";
  }
  ~OutputDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

const std::string& OutputPath() {
  static OutputDir dir;
  return dir.path();
}

void Check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace patsweep;
  auto mod = LoadModFromMemory(std::span(data, size), "fuzz.mod");
  if (!mod) return 0;
  CleanUpMod(*mod);
  const std::string& path = OutputPath();
  Check(SaveMod(*mod, path) == 1);
  auto back = LoadMod(path);
  std::remove(path.c_str());
  Check(back != nullptr);
  Check(back->PatternCount() == mod->PatternCount());
  Check(back->orders == mod->orders);
  Check(back->restart == mod->restart);
  for (int p = 0; p < mod->PatternCount(); ++p) {
    Check(back->patterns[p]->cells == mod->patterns[p]->cells);
  }
  for (int s = 1; s <= kStoredSamples; ++s) {
    const SampleSlot& a = mod->samples[s];
    const SampleSlot& b = back->samples[s];
    Check(a.header.bytes == b.header.bytes);
    const std::size_t half = a.header.LengthWords();
    if (half == 0) continue;
    Check(std::memcmp(a.firstHalf.get(), b.firstHalf.get(), half) == 0);
    Check(std::memcmp(a.secondHalf.get(), b.secondHalf.get(), half) == 0);
  }
  // A cleaned module has nothing left to drop.
  Check(CleanUpMod(*back) == 0);
  return 0;
}
