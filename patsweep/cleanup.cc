/*
 * Shrinks a loaded module in place, in two passes that depend on their order. Unplayed patterns go
 * first, so that only the notes of played ones decide which samples stay. The byte count adds up
 * both passes.
 */
#include "cleanup.h"

#include <utility>

namespace patsweep {

std::int32_t CleanUpMod(ModRecord& mod) {
  std::int32_t saved = 0;

  int i = 0;
  while (i < kPatternSlots && mod.patterns[i]) {
    if (mod.patterns[i]->played) {
      ++i;
      continue;
    }
    // Dropping pattern 1 turns order 3 into 2, matching the shift below; i stays, as a new pattern
    // now fills its place.
    for (std::uint8_t& order : mod.orders) {
      if (order > i) --order;
    }
    for (int j = i; j + 1 < kPatternSlots; ++j) mod.patterns[j] = std::move(mod.patterns[j + 1]);
    mod.patterns[kPatternSlots - 1].reset();
    saved += static_cast<std::int32_t>(PatternFileBytes(mod.channels));
  }

  for (std::size_t o = mod.songLength; o < kOrderEntries; ++o) mod.orders[o] = 0;

  for (int s = 1; s <= kStoredSamples; ++s) mod.samples[s].used = false;
  // Here i is the number of patterns left.
  for (int p = 0; p < i; ++p) {
    const PatternBuffer& pattern = *mod.patterns[p];
    for (int row = 0; row < kRows; ++row) {
      for (int ch = 0; ch < mod.channels; ++ch) {
        // A sample number above 31 names no slot and marks nothing.
        const int s = SampleNumber(pattern.Cell(row, ch));
        if (s < kSampleSlots) mod.samples[s].used = true;
      }
    }
  }

  for (int s = 1; s <= kStoredSamples; ++s) {
    SampleSlot& slot = mod.samples[s];
    const unsigned length = slot.header.LengthWords();
    if (length == 0 || slot.used) continue;
    slot.header.ClearAllButName();
    slot.firstHalf.reset();
    slot.secondHalf.reset();
    saved += static_cast<std::int32_t>(2 * length);
  }
  return saved;
}

}  // namespace patsweep
