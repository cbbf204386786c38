// The packed modules of Tracker Packer 3 ("CPLX_TP3" at 0): the title, the
// size of the sample headers (8 bytes a sample: finetune, volume, then the
// length, loop start and loop length in words), the headers, a zero byte,
// the song length, the song (each pattern's number times 8), the offsets of
// each pattern's four tracks (from the first byte of the track data), a word
// the players do not read, the tracks and the sample data. A track is its
// 64 rows, each
//   0xC0-0xFF                  0x100 - b empty rows,
//   0x80-0xBF, p               no note: effect (b >> 1) & 15, parameter p,
//   b, sf (, p)                note b (sample 0-15) or 0x7F - b (sample
//                              16-31), sample s (its low 4 bits), effect f
//                              and its parameter p, which a cell of effect
//                              0 has not.
// The parameter of a volume slide (effects 5, 6 and A) is its signed step:
// up p (ProTracker's p0) or down -p (0p).
// The sample data starts at the furthest end of any track, to an even byte:
// the length is that + the sample data.

#include <algorithm>
#include <cstring>

#include "formats/module_view.h"
#include "formats/protracker.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

namespace pt = protracker;

struct Header {
  char id[8];
  char title[20];
  Be16 sample_bytes;  // 8 per sample
};
static_assert(sizeof(Header) == 30);

struct SampleHeader {
  uint8_t finetune;
  uint8_t volume;
  Be16 words;
  Be16 loop_start;
  Be16 loop_words;
};
static_assert(sizeof(SampleHeader) == 8);

constexpr int kRowsOfASkip = 0x100;  // 0x100 - b empty rows

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  const unsigned n = h.sample_bytes.get();
  if (n % 8 != 0 || n < 8 || n > 8 * 31) return Say("sample headers of %u bytes (8-248, 8 a sample)", n);
  return {};
}

// The tables after the header: the samples (31, those the module has none
// of empty), the song's pattern numbers and each pattern's track offsets.
struct Tables {
  SampleHeader samples[31] = {};
  std::vector<uint8_t> orders;
  std::vector<std::array<uint32_t, 4>> tracks;  // of each pattern
  size_t tracks_at = 0;                         // the track data, from the module's first byte
};

// The tables from the module's bytes `head` (as many as the file holds of
// them); false with the reason.
bool ReadTables(const Header& h, std::span<const uint8_t> head, Tables* t, std::string* reason) {
  const pt::Bytes b(head);
  const size_t samples = h.sample_bytes.get() / 8;
  const size_t song_at = sizeof h + 8 * samples;
  if (!b.Has(song_at, 2)) {
    *reason = why::kHeaderCut;
    return false;
  }
  std::memcpy(t->samples, head.data() + sizeof h, 8 * samples);
  if (std::string r = pt::SamplesFault(t->samples, true); !r.empty()) {
    *reason = r;
    return false;
  }
  const unsigned zero = b.U8(song_at), song_length = b.U8(song_at + 1);
  if (zero != 0) {
    *reason = Say("byte %zu is %u (0)", song_at, zero);
    return false;
  }
  if (song_length < 1 || song_length > 128) {
    *reason = Say("song length %u (1-128)", song_length);
    return false;
  }
  if (!b.Has(song_at + 2, 2 * size_t{song_length})) {
    *reason = why::kHeaderCut;
    return false;
  }
  unsigned patterns = 0;
  for (size_t i = 0; i < song_length; ++i) {
    const unsigned v = b.U16(song_at + 2 + 2 * i);
    if (v % 8 != 0 || v / 8 >= 128) {
      *reason = Say("order %zu is %u (a pattern 0-127 times 8)", i, v);
      return false;
    }
    t->orders.push_back(static_cast<uint8_t>(v / 8));
    patterns = std::max(patterns, v / 8 + 1);
  }
  const size_t table_at = song_at + 2 + 2 * size_t{song_length};
  if (!b.Has(table_at, 8 * size_t{patterns} + 2)) {
    *reason = why::kHeaderCut;
    return false;
  }
  for (size_t p = 0; p < patterns; ++p) {
    std::array<uint32_t, 4> tracks{};
    for (size_t c = 0; c < 4; ++c) tracks[c] = b.U16(table_at + 8 * p + 2 * c);
    t->tracks.push_back(tracks);
  }
  t->tracks_at = table_at + 8 * size_t{patterns} + 2;
  return true;
}

// ProTracker's parameter of a volume slide's signed step.
uint8_t SlideParam(uint8_t step) {
  const int v = static_cast<int8_t>(step);
  return static_cast<uint8_t>(v >= 0 ? v << 4 : -v);
}

// The track at `at` of the track data `data`: its cells into `cells` when
// not null; the end of its bytes, or -1 with the reason when a cell does
// not decode, or the end of `data` + 1 when the track runs past it.
int64_t WalkTrack(std::span<const uint8_t> data, size_t at, std::array<pt::Cell, pt::kRows>* cells,
                  std::string* reason) {
  const auto cut = static_cast<int64_t>(data.size()) + 1;
  for (int row = 0; row < pt::kRows;) {
    if (at >= data.size()) return cut;
    const uint8_t b0 = data[at];
    if (b0 >= 0xC0) {
      row += kRowsOfASkip - b0;
      ++at;
      continue;
    }
    pt::Cell cell;
    if (b0 >= 0x80) {
      if (at + 2 > data.size()) return cut;
      cell.effect = static_cast<uint8_t>(b0 >> 1 & 0x0F);
      cell.param = data[at + 1];
      at += 2;
    } else {
      if (at + 2 > data.size()) return cut;
      const bool high = (b0 & 0x40) != 0;  // samples 16-31 keep the note turned over
      const int note = high ? 0x7F - b0 : b0;
      if (note > 36) {
        *reason = Say("row %d note byte 0x%02x (a note 0-36)", row, b0);
        return -1;
      }
      const uint8_t b1 = data[at + 1];
      cell.note = static_cast<uint8_t>(note);
      cell.sample = static_cast<uint8_t>((high ? 16 : 0) | b1 >> 4);
      cell.effect = b1 & 0x0F;
      at += 2;
      if (cell.effect != 0) {
        if (at >= data.size()) return cut;
        cell.param = data[at++];
      }
    }
    if (cell.effect == 0x5 || cell.effect == 0x6 || cell.effect == 0xA) cell.param = SlideParam(cell.param);
    if (cells != nullptr) (*cells)[static_cast<size_t>(row)] = cell;
    ++row;
  }
  return static_cast<int64_t>(at);
}

// The end of the track data: the furthest end of the tracks, to an even
// byte; or -1 with the reason.
int64_t TracksEnd(const Tables& t, std::span<const uint8_t> data, std::string* reason) {
  int64_t end = 0;
  std::vector<uint32_t> walked;
  for (const auto& tracks : t.tracks) {
    for (size_t c = 0; c < 4; ++c) {
      if (std::find(walked.begin(), walked.end(), tracks[c]) != walked.end()) continue;
      walked.push_back(tracks[c]);
      const int64_t e = WalkTrack(data, tracks[c], nullptr, reason);
      if (e < 0) {
        *reason = Say("track at %u: ", tracks[c]) + *reason;
        return -1;
      }
      end = std::max(end, e);
    }
  }
  return end + end % 2;
}

int64_t SampleBytes(const Tables& t) {
  int64_t n = 0;
  for (const SampleHeader& sh : t.samples) n += 2 * int64_t{sh.words.get()};
  return n;
}

// The tables, the tracks as far as the file holds them, then the sample
// data. The tracks are read in one piece: a module's are a few KiB.
void MeasureParts(const ModuleView& m, const Id&, const Header& h, Check& out) {
  constexpr int64_t kTablesMost = 30 + 8 * 31 + 2 + 2 * 128 + 8 * 128 + 2;
  Tables t;
  if (!ReadTables(h, ReadUpTo(m, 0, kTablesMost), &t, &out.reason)) return;
  constexpr int64_t kTracksMost = 0x10000 + 64 * 3;  // past the furthest offset a word holds
  const auto tracks_at = static_cast<int64_t>(t.tracks_at);
  const std::vector<uint8_t> data = ReadUpTo(m, tracks_at, kTracksMost);
  const int64_t end = TracksEnd(t, data, &out.reason);
  if (end < 0) return;
  out.length = tracks_at + end + SampleBytes(t);
}

bool Depack(std::span<const uint8_t> module, std::vector<uint8_t>* mod, std::string* reason) {
  Header h;
  if (module.size() < sizeof h) {
    *reason = why::kHeaderCut;
    return false;
  }
  std::memcpy(&h, module.data(), sizeof h);
  Tables t;
  if (!ReadTables(h, module, &t, reason)) return false;
  const auto data = module.subspan(t.tracks_at);
  const int64_t end = TracksEnd(t, data, reason);
  if (end < 0) return false;
  if (end > static_cast<int64_t>(data.size())) {
    *reason = "tracks cut off by the end of the file";
    return false;
  }
  pt::Song song;
  song.title.assign(h.title, strnlen(h.title, sizeof h.title));
  song.orders = t.orders;
  for (const auto& tracks : t.tracks) {
    pt::Pattern pattern{};
    for (size_t c = 0; c < 4; ++c) {
      std::array<pt::Cell, pt::kRows> cells{};
      WalkTrack(data, tracks[c], &cells, reason);
      for (size_t row = 0; row < cells.size(); ++row) pattern[row][c] = cells[row];
    }
    song.patterns.push_back(pattern);
  }
  size_t at = t.tracks_at + static_cast<size_t>(end);
  for (size_t s = 0; s < 31; ++s) {
    if (!pt::TakeSample(module, &at, t.samples[s], &song.samples[s])) {
      *reason = "sample data cut off by the end of the file";
      return false;
    }
  }
  return pt::Write(song, mod, reason);
}

constexpr Id kIds[] = {{"CPLX_TP3", 0, "packed"}};

constexpr Format kFormat = {.type = "TP3",
                            .extension = ".tp3",
                            .description = "Tracker Packer 3 packed module",
                            .ids = kIds,
                            .check = CheckInSteps<Header, HeaderFault, MeasureParts, &Header::title>,
                            .depack = Depack};

}  // namespace

const Format& Tp3() { return kFormat; }

}  // namespace sonarex::formats
