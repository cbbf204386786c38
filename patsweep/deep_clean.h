// The deeper clean of -O: what a tracker's clean-up removes without changing what is
// heard, done only where nothing a player does could tell the difference.
#pragma once

#include <cstdint>
#include <string>

#include "mod_format.h"

namespace patsweep {

struct DeepCleanResult {
  // False when the module holds something that a step could make sound different
  // (a loop past its sample's end, a sample offset past a loop's end, a funk repeat
  // that rewrites sample data): then nothing was changed.
  bool applied = false;
  // Bytes each step saved in the file, and how many things it merged, cut or cleared.
  std::int32_t patternBytes = 0, loopBytes = 0, sampleBytes = 0;
  int patternsMerged = 0, loopsCut = 0, samplesMerged = 0, slotsCleared = 0;

  std::int32_t Bytes() const { return patternBytes + loopBytes + sampleBytes; }
};

// On a module that CleanUpMod has cleaned, with its sample data in memory: merges
// identical patterns (the order table remapped), cuts the sample data after the end
// of each looped sample's loop, merges identical samples (same data, length, loop,
// volume and finetune; the pattern cells remapped), and clears the sample slots after
// the last one in use that no cell names (a MOD always has 31 slots).
DeepCleanResult DeepCleanMod(ModRecord& mod);

// The savings line's account of each step, and the -I line of the counts.
std::string DeepSavings(std::int32_t plain, const DeepCleanResult& deep);
std::string DeepInfo(const DeepCleanResult& deep);

}  // namespace patsweep
