#include "deep_clean.h"

#include <cstring>
#include <vector>

#include "messages.h"

namespace patsweep {

namespace {

int Period(const std::uint8_t* cell) { return ((cell[0] & 0x0F) << 8) | cell[1]; }
int Effect(const std::uint8_t* cell) { return cell[2] & 0x0F; }
int Param(const std::uint8_t* cell) { return cell[3]; }

void SetSampleNumber(std::uint8_t* cell, int sample) {
  cell[0] = static_cast<std::uint8_t>((sample & 0xF0) | (cell[0] & 0x0F));
  cell[2] = static_cast<std::uint8_t>(((sample & 0x0F) << 4) | (cell[2] & 0x0F));
}

unsigned Big16(const SampleHeader& h, int at) { return (h.bytes[at] << 8) | h.bytes[at + 1]; }
unsigned LoopStart(const SampleHeader& h) { return Big16(h, 26); }
unsigned LoopLength(const SampleHeader& h) { return Big16(h, 28); }
// A loop of one word (or none) means the sample plays once.
bool Looped(const SampleHeader& h) { return LoopLength(h) > 1; }

void SetLength(SampleHeader& h, unsigned words) {
  h.bytes[22] = static_cast<std::uint8_t>(words >> 8);
  h.bytes[23] = static_cast<std::uint8_t>(words);
}

// Calls `visit` with every used cell of every pattern.
template <typename Visit>
void EachCell(ModRecord& mod, const Visit& visit) {
  for (int p = 0; p < kPatternSlots && mod.patterns[p]; ++p) {
    for (int row = 0; row < kRows; ++row) {
      for (int ch = 0; ch < mod.channels; ++ch) visit(mod.patterns[p]->Cell(row, ch));
    }
  }
}

bool SameCells(const ModRecord& mod, const PatternBuffer& a, const PatternBuffer& b) {
  const std::size_t rowBytes = static_cast<std::size_t>(mod.channels) * kCellBytes;
  for (int row = 0; row < kRows; ++row) {
    if (std::memcmp(a.Cell(row, 0), b.Cell(row, 0), rowBytes) != 0) return false;
  }
  return true;
}

bool SameData(const SampleSlot& a, const SampleSlot& b) {
  const std::size_t half = a.header.LengthWords();
  return std::memcmp(a.firstHalf.get(), b.firstHalf.get(), half) == 0 &&
         std::memcmp(a.secondHalf.get(), b.secondHalf.get(), half) == 0;
}

// Whether every step keeps the sound: see DeepCleanResult::applied.
bool Safe(ModRecord& mod) {
  for (int s = 1; s <= kStoredSamples; ++s) {
    const SampleHeader& h = mod.samples[s].header;
    if (h.LengthWords() != 0 && Looped(h) && LoopStart(h) + LoopLength(h) > h.LengthWords()) {
      return false;  // players disagree on such a loop
    }
  }
  bool funkRepeat = false;
  unsigned furthestOffset = 0;  // bytes, of any sample-offset effect
  EachCell(mod, [&](const std::uint8_t* cell) {
    if (Effect(cell) == 0xE && (Param(cell) >> 4) == 0xF && (Param(cell) & 0x0F) != 0) {
      funkRepeat = true;  // rewrites the looped data as it plays
    }
    if (Effect(cell) == 0x9) furthestOffset = std::max(furthestOffset, 256u * Param(cell));
  });
  if (funkRepeat) return false;
  // An offset at or past a loop's end starts where players disagree, and past the cut
  // end the sample would end sooner.
  for (int s = 1; s <= kStoredSamples; ++s) {
    const SampleHeader& h = mod.samples[s].header;
    const unsigned end = LoopStart(h) + LoopLength(h);
    if (h.LengthWords() != 0 && Looped(h) && end < h.LengthWords() && furthestOffset >= 2 * end) {
      return false;
    }
  }
  return true;
}

void MergePatterns(ModRecord& mod, DeepCleanResult& result) {
  const int count = mod.PatternCount();
  std::vector<int> newNumber(count);
  int kept = 0;
  for (int p = 0; p < count; ++p) {
    newNumber[p] = -1;
    for (int q = 0; q < p; ++q) {
      if (newNumber[q] >= 0 && mod.patterns[q] && SameCells(mod, *mod.patterns[q], *mod.patterns[p])) {
        newNumber[p] = newNumber[q];
        break;
      }
    }
    if (newNumber[p] >= 0) {
      mod.patterns[p].reset();
      ++result.patternsMerged;
    } else {
      newNumber[p] = kept++;
    }
  }
  for (int p = 0, to = 0; p < count; ++p) {
    if (mod.patterns[p]) mod.patterns[to++] = std::move(mod.patterns[p]);
  }
  for (std::size_t o = 0; o < mod.songLength; ++o) {
    mod.orders[o] = static_cast<std::uint8_t>(newNumber[mod.orders[o]]);
  }
  result.patternBytes =
      static_cast<std::int32_t>(result.patternsMerged * PatternFileBytes(mod.channels));
}

void CutLoops(ModRecord& mod, DeepCleanResult& result) {
  for (int s = 1; s <= kStoredSamples; ++s) {
    SampleSlot& slot = mod.samples[s];
    const unsigned length = slot.header.LengthWords();
    const unsigned end = LoopStart(slot.header) + LoopLength(slot.header);
    if (length == 0 || !Looped(slot.header) || end >= length) continue;
    // The data is held in two halves of `length` bytes: split it again at `end`.
    std::vector<std::uint8_t> data(slot.firstHalf.get(), slot.firstHalf.get() + length);
    data.insert(data.end(), slot.secondHalf.get(), slot.secondHalf.get() + length);
    auto first = std::make_unique_for_overwrite<std::uint8_t[]>(end);
    auto second = std::make_unique_for_overwrite<std::uint8_t[]>(end);
    std::memcpy(first.get(), data.data(), end);
    std::memcpy(second.get(), data.data() + end, end);
    slot.firstHalf = std::move(first);
    slot.secondHalf = std::move(second);
    SetLength(slot.header, end);
    result.loopBytes += static_cast<std::int32_t>(2 * (length - end));
    ++result.loopsCut;
  }
}

void MergeSamples(ModRecord& mod, DeepCleanResult& result) {
  // A sample number without a note, or with a tone portamento, changes a playing
  // sample's settings without starting it, and players treat a change to another
  // number differently from the same number: samples named so are never merged.
  bool keepApart[kSampleSlots] = {};
  EachCell(mod, [&](const std::uint8_t* cell) {
    const int s = SampleNumber(cell);
    if (s == 0 || s >= kSampleSlots) return;
    if (Period(cell) == 0 || Effect(cell) == 0x3 || Effect(cell) == 0x5) keepApart[s] = true;
  });
  int into[kSampleSlots];
  for (int s = 0; s < kSampleSlots; ++s) into[s] = s;
  for (int s = 2; s <= kStoredSamples; ++s) {
    SampleSlot& slot = mod.samples[s];
    if (slot.header.LengthWords() == 0 || keepApart[s]) continue;
    for (int t = 1; t < s; ++t) {
      const SampleSlot& other = mod.samples[t];
      // Length, finetune, volume and loop: everything but the name.
      if (into[t] != t || keepApart[t] || other.header.LengthWords() == 0 ||
          std::memcmp(other.header.bytes.data() + 22, slot.header.bytes.data() + 22, 8) != 0 ||
          !SameData(other, slot)) {
        continue;
      }
      into[s] = t;
      result.sampleBytes += static_cast<std::int32_t>(2 * slot.header.LengthWords());
      ++result.samplesMerged;
      slot.header.ClearAllButName();
      slot.firstHalf.reset();
      slot.secondHalf.reset();
      break;
    }
  }
  if (result.samplesMerged == 0) return;
  EachCell(mod, [&](std::uint8_t* cell) {
    const int s = SampleNumber(cell);
    if (s < kSampleSlots && into[s] != s) SetSampleNumber(cell, into[s]);
  });
}

void ClearTrailingSlots(ModRecord& mod, DeepCleanResult& result) {
  int last = 0;
  for (int s = 1; s <= kStoredSamples; ++s) {
    if (mod.samples[s].header.LengthWords() != 0) last = s;
  }
  EachCell(mod, [&](const std::uint8_t* cell) {
    const int s = SampleNumber(cell);
    if (s < kSampleSlots) last = std::max(last, s);
  });
  // The format keeps 31 headers: a slot past the last one in use is emptied, name too.
  for (int s = last + 1; s <= kStoredSamples; ++s) {
    SampleHeader& h = mod.samples[s].header;
    const bool empty = std::all_of(h.bytes.begin(), h.bytes.end(), [](auto b) { return b == 0; });
    if (empty) continue;
    h.bytes.fill(0);
    ++result.slotsCleared;
  }
}

}  // namespace

DeepCleanResult DeepCleanMod(ModRecord& mod) {
  DeepCleanResult result;
  for (int s = 1; s <= kStoredSamples; ++s) {
    if (mod.samples[s].header.LengthWords() != 0 && !mod.samples[s].InMemory()) return result;
  }
  if (mod.PatternCount() == 0 || !Safe(mod)) return result;
  result.applied = true;
  MergePatterns(mod, result);
  CutLoops(mod, result);
  MergeSamples(mod, result);
  ClearTrailingSlots(mod, result);
  return result;
}

std::string DeepSavings(std::int32_t plain, const DeepCleanResult& deep) {
  if (!deep.applied) return msg::Format(msg::kDeepNotApplied, static_cast<long>(plain));
  return msg::Format(msg::kDeepSavings, static_cast<long>(plain),
                     static_cast<long>(deep.patternBytes), static_cast<long>(deep.loopBytes),
                     static_cast<long>(deep.sampleBytes));
}

std::string DeepInfo(const DeepCleanResult& deep) {
  return msg::Format(msg::kDeepInfo, deep.patternsMerged, deep.loopsCut, deep.samplesMerged,
                     deep.slotsCleared);
}

}  // namespace patsweep
