#pragma once

// The ProTracker MOD that a packed module encodes: the song the depackers
// rebuild and write as a MOD file ("M.K.", or "M!K!" past 64 patterns), and
// the one the builders of the tests pack.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/format.h"
#include "formats/module_view.h"

namespace sonarex::formats::protracker {

inline constexpr int kRows = 64;
inline constexpr int kChannels = 4;
inline constexpr int kSamples = 31;

// One cell of a pattern: a note of the period table (1-36, C-1 to B-3; 0
// none), a sample (1-31; 0 none), an effect and its parameter.
struct Cell {
  uint8_t note = 0;
  uint8_t sample = 0;
  uint8_t effect = 0;
  uint8_t param = 0;
  bool empty() const { return note == 0 && sample == 0 && effect == 0 && param == 0; }
  bool operator==(const Cell&) const = default;
};

using Pattern = std::array<std::array<Cell, kChannels>, kRows>;  // [row][channel]

struct Sample {
  std::string name;           // up to 22 bytes
  uint8_t finetune = 0;       // 0-15
  uint8_t volume = 0;         // 0-64
  uint32_t loop_start = 0;    // in words
  uint32_t loop_words = 1;    // 1: no loop
  std::vector<uint8_t> data;  // signed 8-bit, an even number of bytes
};

struct Song {
  std::string title;  // up to 20 bytes
  std::array<Sample, kSamples> samples;
  std::vector<uint8_t> orders;  // 1-128 pattern numbers
  uint8_t restart = 127;
  std::vector<Pattern> patterns;
};

// The 8-byte sample header most packers keep: a MOD's without the name.
struct ShortSample {
  Be16 words;
  uint8_t finetune;
  uint8_t volume;
  Be16 loop_start;
  Be16 loop_words;
};
static_assert(sizeof(ShortSample) == 8);

// The Amiga period of note 1-36 (0 for none), and the note of a period (0
// when it is none of the table's).
uint16_t PeriodOf(int note);
int NoteOf(unsigned period);

// The cell of a MOD pattern's 4 bytes, and the 4 bytes of a cell.
Cell ReadCell(const uint8_t* bytes);
void WriteCell(const Cell& cell, uint8_t* bytes);

// Appends the position of four tracks `tracks` to the song: its order, and
// a pattern of `make`'s cells (make(track, row)) when no earlier position
// had the same tracks. `numbers` keeps the patterns made so far.
template <typename MakeCell>
void AddPosition(Song* song, std::vector<std::array<uint32_t, 4>>* numbers,
                 const std::array<uint32_t, 4>& tracks, const MakeCell& make) {
  const auto known = std::find(numbers->begin(), numbers->end(), tracks);
  if (known != numbers->end()) {
    song->orders.push_back(static_cast<uint8_t>(known - numbers->begin()));
    return;
  }
  song->orders.push_back(static_cast<uint8_t>(numbers->size()));
  numbers->push_back(tracks);
  Pattern pattern;
  for (int row = 0; row < kRows; ++row) {
    for (int c = 0; c < kChannels; ++c) {
      pattern[static_cast<size_t>(row)][static_cast<size_t>(c)] = make(tracks[static_cast<size_t>(c)], row);
    }
  }
  song->patterns.push_back(pattern);
}

// The MOD file: the patterns the order list names (up to the highest), each
// sample's data; false with the reason when the song does not fit a MOD (no
// orders, more than 128, a pattern that is not there, a sample too long).
bool Write(const Song& song, std::vector<uint8_t>* mod, std::string* reason);

// The song of a MOD file of 31 samples and 4 channels ("M.K." or "M!K!");
// false when the bytes are not one whole.
bool Read(std::span<const uint8_t> mod, Song* song);

// The checks the packed formats share with a MOD's header: a sample's
// fields (finetune 0-15, volume 0-64, a loop within the sample, not looked
// at in an empty one), a song of 1-128 orders below `patterns`.
std::string SampleFault(int sample, unsigned words, unsigned finetune, unsigned volume,
                        unsigned loop_start, unsigned loop_words);
std::string OrdersFault(unsigned song_length, const uint8_t* orders, int count, int patterns);
// SampleFault of the first of 31 headers that has one; `Header` has a MOD's
// fields (words, finetune, volume, loop_start, loop_words), a loop of 0
// words standing for none when `zero_loop`.
template <typename Header>
std::string SamplesFault(const Header (&samples)[kSamples], bool zero_loop = false) {
  for (int s = 0; s < kSamples; ++s) {
    const Header& sh = samples[s];
    const unsigned loop = sh.loop_words.get();
    if (std::string r = SampleFault(s, sh.words.get(), sh.finetune, sh.volume, sh.loop_start.get(),
                                    zero_loop && loop == 0 ? 1 : loop);
        !r.empty()) {
      return r;
    }
  }
  return {};
}

// The sample of a depacked song from a header of a MOD's fields and its
// data, 2 bytes per word at `*at` of the module (moving *at past them); a
// loop of 0 words is none. False when the module ends before the data.
template <typename Header>
bool TakeSample(std::span<const uint8_t> module, size_t* at, const Header& h, Sample* out) {
  out->finetune = h.finetune & 0x0F;
  out->volume = h.volume;
  out->loop_start = h.loop_start.get();
  out->loop_words = h.loop_words.get() == 0 ? 1 : h.loop_words.get();
  const size_t n = 2 * size_t{h.words.get()};
  if (*at > module.size() || n > module.size() - *at) return false;
  out->data.assign(module.begin() + static_cast<long>(*at), module.begin() + static_cast<long>(*at + n));
  *at += n;
  return true;
}
// A MOD cell's 4 bytes hold a note of the period table or none, and the
// reason when they do not.
std::string CellFault(const uint8_t* bytes);

// Reads a module's bytes at offsets from its first byte for the depackers,
// which are given the whole module: every read says whether the bytes are
// there.
class Bytes {
 public:
  explicit Bytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t size() const { return bytes_.size(); }
  bool Has(size_t at, size_t n) const { return at <= bytes_.size() && n <= bytes_.size() - at; }
  uint8_t U8(size_t at) const { return bytes_[at]; }
  uint32_t U16(size_t at) const { return uint32_t{bytes_[at]} << 8 | bytes_[at + 1]; }
  uint32_t U32(size_t at) const { return U16(at) << 16 | U16(at + 2); }
  std::span<const uint8_t> Span(size_t at, size_t n) const { return bytes_.subspan(at, n); }

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace sonarex::formats::protracker
