// Arbitrary bytes through load, cleanup and the whole replace step, in a file system
// held in memory, with one of the replace's calls failing when the input says so.
// Nothing may crash, leak or misbehave; the module's name must end up holding either
// the original bytes or a cleaned module that loads back with the same patterns and
// samples, and nothing may be left beside it but a backup of the original.
//
// Input: byte 0 numbers the call that fails (0: none), byte 1 picks its error and, in
// its top bit, keeping the backup; the module file follows.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "cleanup.h"
#include "deep_clean.h"
#include "fake_file_systems.h"
#include "loader.h"
#include "replace.h"
#include "writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kPath = "mods/SONG.MOD";
const std::string kBackup = "mods/SONG.OLD";
constexpr int kErrors[] = {EIO, ENOSPC, EPERM, EACCES, EEXIST, EMLINK, EDQUOT, EINTR, EXDEV};

void Check(bool condition) {
  if (!condition) abort();
}

std::FILE* Discard() {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  Check(sink != nullptr);
  return sink;
}

// `saved` loads back as the cleaned `mod` and has nothing left to drop.
void CheckSaved(const patsweep::ModRecord& mod, const Bytes& saved) {
  using namespace patsweep;
  auto back = LoadModFromMemory(saved, "back");
  Check(back != nullptr);
  Check(back->PatternCount() == mod.PatternCount());
  Check(back->orders == mod.orders);
  Check(back->restart == mod.restart);
  for (int p = 0; p < mod.PatternCount(); ++p) {
    Check(back->patterns[p]->cells == mod.patterns[p]->cells);
  }
  for (int s = 1; s <= kStoredSamples; ++s) {
    const SampleSlot& a = mod.samples[s];
    const SampleSlot& b = back->samples[s];
    Check(a.header.bytes == b.header.bytes);
    const std::size_t half = a.header.LengthWords();
    if (half == 0) continue;
    Check(std::memcmp(a.firstHalf.get(), b.firstHalf.get(), half) == 0);
    Check(std::memcmp(a.secondHalf.get(), b.secondHalf.get(), half) == 0);
  }
  Check(CleanUpMod(*back) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace patsweep;
  if (size < 2) return 0;
  const int failAt = data[0];
  const int error = kErrors[(data[1] & 0x7F) % std::size(kErrors)];
  const bool keep = (data[1] & 0x80) != 0;
  const std::span<const std::uint8_t> file(data + 2, size - 2);
  const Bytes original(file.begin(), file.end());

  testing::MemoryFileSystem memory;
  memory.Put(kPath, original);
  // As the program loads it: the sample data left in the file, copied from there.
  auto mod = LoadMod(kPath, memory, SampleData::kLeftInFile);
  auto inMemory = LoadModFromMemory(file, kPath);
  Check((mod != nullptr) == (inMemory != nullptr));
  if (!mod) return 0;
  const std::int32_t saved = CleanUpMod(*mod);
  Check(CleanUpMod(*inMemory) == saved);
  {
    // -O on top: what it writes loads back, smaller by what it says it saved.
    auto deep = LoadModFromMemory(file, kPath);
    const std::int32_t plain = CleanUpMod(*deep);
    const DeepCleanResult result = DeepCleanMod(*deep);
    testing::MemoryFileSystem out;
    const int fd = out.Open("deep", O_WRONLY | O_CREAT, 0644);
    Check(WriteMod(out, fd, *deep));
    out.Close(fd);
    const Bytes written = out.Files().at("deep");
    Check(LoadModFromMemory(written, "deep") != nullptr);
    Check(written.size() == WrittenBytes(*deep));
    Check(result.Bytes() >= 0 && plain >= 0);
  }
  if (saved == 0) return 0;

  if (failAt != 0) memory.FailCall(failAt, error);
  bool goesOn;
  {
    ReplaceQueue queue(memory, keep, kOneByOne, Discard(), Discard());
    goesOn = queue.Replace(*mod, kPath, {});
  }

  const auto files = memory.Files();
  const auto at = files.find(kPath);
  Check(at != files.end());
  const bool changed = at->second != original;
  if (changed) CheckSaved(*inMemory, at->second);
  const auto backup = files.find(kBackup);
  if (backup != files.end()) Check(backup->second == original);
  // Nothing else: no hidden file, no stray copy.
  Check(files.size() == 1 + (backup != files.end()));
  if (failAt == 0) Check(goesOn && changed && (backup != files.end()) == keep);
  if (!goesOn) Check(!changed && backup == files.end());
  return 0;
}
