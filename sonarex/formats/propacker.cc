// The packed modules of ProPacker 2.1 and 3.0, which carry no ID: 31 sample
// headers of 8 bytes (a MOD's without the name), the song length, 0x7F, the
// track of each of the 128 positions for each channel (4 tables of 128
// bytes), the tracks (64 words each, as many as the highest track number
// there + 1), the size of the cell table and the table (MOD cells, each one
// once), then the sample data. A track's words number its rows' cells in
// the table (3.0: the cell's offset, 4 times its number). The length is the
// end of the sample data.
//
// Such a module is found by the fixed fields of its header (the 0x7F after
// the song length, the song length, finetunes 0-15, volumes 0-64) wherever
// they lie in range, then told from other data by its samples, its tracks'
// words and the cells of the table, which must hold notes of the period
// table played with its samples.

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/module_view.h"
#include "formats/protracker.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

namespace pt = protracker;

struct Header {
  pt::ShortSample samples[31];
  uint8_t song_length;
  uint8_t marker;  // 0x7F
  uint8_t tracks[4][128];
};
static_assert(sizeof(Header) == 762);

constexpr size_t kTrackBytes = 128;  // 64 words
constexpr uint32_t kMaxCells = 65536;

enum Version { k21 = 21, k30 = 30 };

// The fields the finder looks for at every place: the marker byte first
// (one place in 256 of other data has it), then the song length, then the
// finetunes and volumes of the 31 samples.
constexpr std::array<FieldRange, 2 + 31 + 31> kFields = [] {
  std::array<FieldRange, 2 + 31 + 31> f{};
  size_t n = 0;
  f[n++] = {static_cast<uint16_t>(offsetof(Header, marker)), 0x7F, 0x7F};
  f[n++] = {static_cast<uint16_t>(offsetof(Header, song_length)), 1, 128};
  for (int s = 0; s < 31; ++s) f[n++] = {static_cast<uint16_t>(8 * s + 2), 0, 15};
  for (int s = 0; s < 31; ++s) f[n++] = {static_cast<uint16_t>(8 * s + 3), 0, 64};
  return f;
}();

int Tracks(const Header& h) {
  int highest = 0;
  for (const auto& table : h.tracks) highest = std::max<int>(highest, *std::max_element(table, table + 128));
  return highest + 1;
}

size_t CellTableAt(const Header& h) { return sizeof h + kTrackBytes * static_cast<size_t>(Tracks(h)); }

int64_t SampleBytes(const Header& h) {
  int64_t n = 0;
  for (const pt::ShortSample& sh : h.samples) n += 2 * int64_t{sh.words.get()};
  return n;
}

// The fixed fields and the samples: some sample data, loops within their
// samples (an empty sample's not read), the marker, the song length.
std::string HeaderFault(const Header& h) {
  if (h.marker != 0x7F) return Say("byte 249 is 0x%02x (0x7f)", h.marker);
  if (h.song_length < 1 || h.song_length > 128) return Say("song length %d (1-128)", h.song_length);
  if (std::string r = pt::SamplesFault(h.samples); !r.empty()) return r;
  bool data = false;
  for (int s = 0; s < 31; ++s) {
    const pt::ShortSample& sh = h.samples[s];
    // An empty slot loops one word from 0, as ProTracker leaves it.
    if (sh.words.get() == 0 && (sh.loop_start.get() > 1 || sh.loop_words.get() > 1)) {
      return Say("sample %d empty with a loop", s + 1);
    }
    data = data || sh.words.get() > 0;
  }
  if (!data) return "no sample data";
  return {};
}

// The words of the tracks in `words` (as many bytes as the file holds of
// them) number cells of a table of `cells`; 3.0's are 4 times the number.
std::string TrackFault(int version, std::span<const uint8_t> words, uint32_t cells) {
  for (size_t at = 0; at + 2 <= words.size(); at += 2) {
    uint32_t w = U16be(&words[at]);
    if (version == k30) {
      if (w % 4 != 0) return Say("track %zu row %zu: offset %u (a cell's)", at / kTrackBytes, at % kTrackBytes / 2, w);
      w /= 4;
    }
    if (w >= cells) {
      return Say("track %zu row %zu: cell %u of %u", at / kTrackBytes, at % kTrackBytes / 2, w, cells);
    }
  }
  return {};
}

// The cells of the table: notes of the period table; some note played with
// a sample that has data.
std::string CellsFault(const Header& h, std::span<const uint8_t> table) {
  bool note = false;
  for (size_t at = 0; at + 4 <= table.size(); at += 4) {
    if (std::string r = pt::CellFault(&table[at]); !r.empty()) return Say("cell %zu: ", at / 4) + r;
    const int sample = (table[at] & 0xF0) | table[at + 2] >> 4;
    note = note || (sample > 0 && h.samples[sample - 1].words.get() > 0 &&
                    ((table[at] & 0x0F) != 0 || table[at + 1] != 0));
  }
  if (!table.empty() && !note) return "no note of a sample in the cells";
  return {};
}

bool Plausible(const Id&, std::span<const uint8_t> head) {
  if (head.size() < sizeof(Header)) return true;
  Header h;
  std::memcpy(&h, head.data(), sizeof h);
  return HeaderFault(h).empty();
}

// The tracks and the cell table as far as the file holds them, then the
// sample data.
void MeasureParts(const ModuleView& m, const Id& id, const Header& h, Check& out) {
  const size_t table_at = CellTableAt(h);
  uint8_t size_bytes[4] = {};
  const bool sized = m.Inside(static_cast<int64_t>(table_at), 4);
  if (sized && !m.Read(static_cast<int64_t>(table_at), std::span<uint8_t>(size_bytes, 4))) {
    out.reason = why::kReadFailed;
    return;
  }
  const uint32_t table_bytes = sized ? U32be(size_bytes) : 0;
  if (sized && (table_bytes % 4 != 0 || table_bytes == 0 || table_bytes / 4 > kMaxCells)) {
    out.reason = Say("cell table of %u bytes", table_bytes);
    return;
  }
  // Without an ID the module is told by its tracks and its cells: one cut
  // before the end of its cell table is none.
  if (!m.Inside(static_cast<int64_t>(table_at) + 4, table_bytes) || !sized) {
    out.reason = "cut off before the end of its cells";
    return;
  }
  const std::vector<uint8_t> words = ReadUpTo(m, sizeof h, static_cast<int64_t>(table_at - sizeof h));
  out.reason = TrackFault(id.variant, words, table_bytes / 4);
  if (!out.reason.empty()) return;
  out.reason = CellsFault(h, ReadUpTo(m, static_cast<int64_t>(table_at) + 4, table_bytes));
  if (!out.reason.empty()) return;
  out.length = static_cast<int64_t>(table_at) + 4 + table_bytes + SampleBytes(h);
}

template <int version>
Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  Check out;
  if (!StartsInFile(start, out)) {
    out.not_a_find = true;
    return out;
  }
  const ModuleView m(start, file_size, read);
  Header h;
  if (ReadHeader(m, 0, &h, out)) {
    out.reason = HeaderFault(h);
    if (out.reason.empty()) MeasureParts(m, id, h, out);
  }
  Finish(m, out);
  // Without an ID, a place that fails is no find at all; a module whose
  // tracks all name the first cell reads as both versions, and is 2.1's.
  out.not_a_find = !out.valid;
  if (out.valid && version == k30) {
    const std::vector<uint8_t> words = ReadUpTo(m, sizeof h, static_cast<int64_t>(CellTableAt(h) - sizeof h));
    if (std::all_of(words.begin(), words.end(), [](uint8_t b) { return b == 0; })) {
      out = Check{};
      out.not_a_find = true;
      out.reason = "ProPacker 2.1's";
    }
  }
  return out;
}

template <int version>
bool Depack(std::span<const uint8_t> module, std::vector<uint8_t>* mod, std::string* reason) {
  Header h;
  if (module.size() < sizeof h) {
    *reason = why::kHeaderCut;
    return false;
  }
  std::memcpy(&h, module.data(), sizeof h);
  const size_t table_at = CellTableAt(h);
  if (module.size() < table_at + 4) {
    *reason = "cut off by the end of the file";
    return false;
  }
  const uint32_t table_bytes = U32be(&module[table_at]);
  const size_t samples_at = table_at + 4 + table_bytes;
  if (module.size() < samples_at + static_cast<size_t>(SampleBytes(h))) {
    *reason = "cut off by the end of the file";
    return false;
  }
  pt::Song song;
  std::vector<std::array<uint32_t, 4>> made;
  for (size_t p = 0; p < h.song_length; ++p) {
    const std::array<uint32_t, 4> tracks = {h.tracks[0][p], h.tracks[1][p], h.tracks[2][p], h.tracks[3][p]};
    pt::AddPosition(&song, &made, tracks, [&](uint32_t track, int row) {
      uint32_t w = U16be(&module[sizeof h + kTrackBytes * track + 2 * static_cast<size_t>(row)]);
      if (version == k30) w /= 4;
      return pt::ReadCell(&module[table_at + 4 + 4 * size_t{w}]);
    });
  }
  size_t at = samples_at;
  for (size_t s = 0; s < 31; ++s) pt::TakeSample(module, &at, h.samples[s], &song.samples[s]);
  return pt::Write(song, mod, reason);
}

constexpr Id kPp21Ids[] = {{.bytes = "",
                            .offset = 0,
                            .option = "noid",
                            .variant = k21,
                            .fields = kFields,
                            .asked_for = true}};
constexpr Id kPp30Ids[] = {{.bytes = "",
                            .offset = 0,
                            .option = "noid",
                            .variant = k30,
                            .fields = kFields,
                            .asked_for = true}};

constexpr Format kPp21 = {.type = "PP21",
                          .extension = ".pp21",
                          .description = "ProPacker 2.1 packed module (no ID)",
                          .ids = kPp21Ids,
                          .check = CheckModule<k21>,
                          .plausible = Plausible,
                          .depack = Depack<k21>};
constexpr Format kPp30 = {.type = "PP30",
                          .extension = ".pp30",
                          .description = "ProPacker 3.0 packed module (no ID)",
                          .ids = kPp30Ids,
                          .check = CheckModule<k30>,
                          .plausible = Plausible,
                          .depack = Depack<k30>};

}  // namespace

const Format& Pp21() { return kPp21; }
const Format& Pp30() { return kPp30; }

}  // namespace sonarex::formats
