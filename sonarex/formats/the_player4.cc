// The packed modules of The Player 4.0A, 4.0B and 4.1A ("P40A", "P40B",
// "P41A" at 0): the count of patterns, the song length, the sample count, a
// zero byte, the offsets of the track data, the song and the sample data
// (counted from the byte after the ID), a 16-byte header per sample (its
// data's offset in the sample data, its length, its loop's offset and
// length, the finetune times 74 and the volume: 4.1A has the volume first),
// then the song: the four track offsets (from the first byte of the track
// data) of each position, ended by 0xFFFF; the tracks and the sample data,
// each sample's once however many samples play it. The length is 4 + the
// sample data's offset + the end of the furthest sample.
//
// A track is a run of 4-byte entries, each one row:
//   n << 1 | s >> 4, (s & 15) << 4 | c, p, v
//                        note n (0-36), sample s, effect c, parameter p, and
//                        v (below 0x80) empty rows follow, or the entry is
//                        repeated 0x100 - v more times;
//   0x80, k, and a 2-byte offset: no row but a jump to the k entries at that
//                        offset of the track data, played with the rows each
//                        makes; the track goes on after the jump.
// Effect 8 stands for ProTracker's 0 (arpeggio). A row with a position jump
// (B) or a pattern break (D) in one of its four cells ends the pattern.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>

#include "formats/module_view.h"
#include "formats/protracker.h"
#include "formats/registry.h"
#include "formats/the_player.h"

namespace sonarex::formats {

namespace {

namespace pt = protracker;

struct Header {
  char id[4];
  uint8_t patterns;  // the distinct patterns the song plays
  uint8_t song_length;
  uint8_t samples;
  uint8_t zero;
  Be32 tracks;       // offsets from the byte after the ID
  Be32 song;
  Be32 sample_data;
};
static_assert(sizeof(Header) == 20);

struct SampleHeader {
  Be32 data;  // in the sample data
  Be16 words;
  Be32 loop;  // in the sample data
  Be16 loop_words;
  uint8_t tune[4];  // 4.0A, 4.0B: finetune x 74, 0, volume; 4.1A: 0, volume, finetune x 74
};
static_assert(sizeof(SampleHeader) == 16);

constexpr int64_t kId = 4;
constexpr int kFinetuneStep = 74;  // bytes of a finetune's period table in the player

enum Version { k40 = 40, k41 = 41 };

int Volume(const Id& id, const SampleHeader& sh) { return id.variant == k41 ? sh.tune[1] : sh.tune[3]; }
unsigned FinetuneBytes(const Id& id, const SampleHeader& sh) {
  return id.variant == k41 ? U16be(sh.tune + 2) : U16be(sh.tune);
}
int Unused(const Id& id, const SampleHeader& sh) { return id.variant == k41 ? sh.tune[0] : sh.tune[2]; }

int64_t SongAt(const Header& h) { return kId + h.song.get(); }

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  if (h.samples < 1 || h.samples > 31) return Say("%d samples (1-31)", h.samples);
  if (h.song_length < 1 || h.song_length > 128) return Say("song length %d (1-128)", h.song_length);
  if (h.patterns < 1 || h.patterns > h.song_length) {
    return Say("%d patterns (1-%d)", h.patterns, h.song_length);
  }
  if (h.zero != 0) return Say("byte 7 is %d (0)", h.zero);
  const int64_t headers_end = int64_t{sizeof h} + int64_t{sizeof(SampleHeader)} * h.samples;
  if (SongAt(h) < headers_end) return Say("the song at %u, inside the sample headers", h.song.get());
  if (kId + int64_t{h.tracks.get()} < SongAt(h) + 8 * h.song_length + 2) {
    return Say("the tracks at %u, inside the song", h.tracks.get());
  }
  if (h.sample_data.get() < h.tracks.get()) {
    return Say("the sample data at %u, before the tracks at %u", h.sample_data.get(), h.tracks.get());
  }
  return {};
}

// What the tables of a module say: the sample headers and the song's
// positions, each four track offsets.
struct Tables {
  std::vector<SampleHeader> samples;
  std::vector<std::array<uint32_t, 4>> positions;
  int64_t sample_end = 0;  // the end of the furthest sample in the sample data
};

// The bytes of the song: four track offsets a position, then 0xFFFF.
size_t SongBytes(const Header& h) { return 8u * h.song_length + 2; }

// The tables: `headers`, the module's bytes from the first sample header
// on, and `song`, those from the song on (either cut by the end of the
// file). The song may lie far past the headers, the tracks far past the
// song: each is read by itself.
bool ReadTables(const Id& id, const Header& h, std::span<const uint8_t> headers,
                std::span<const uint8_t> song, Tables* t, std::string* reason) {
  const pt::Bytes b(song);
  t->samples.resize(h.samples);
  if (headers.size() < sizeof(SampleHeader) * t->samples.size() || song.size() < SongBytes(h)) {
    *reason = why::kHeaderCut;
    return false;
  }
  std::memcpy(t->samples.data(), headers.data(), sizeof(SampleHeader) * t->samples.size());
  for (size_t s = 0; s < t->samples.size(); ++s) {
    const SampleHeader& sh = t->samples[s];
    const int64_t from = sh.data.get(), to = from + 2 * int64_t{sh.words.get()};
    const int64_t loop = sh.loop.get(), loop_end = loop + 2 * int64_t{sh.loop_words.get()};
    if (Volume(id, sh) > 64) {
      *reason = Say("sample %zu volume %d (0-64)", s + 1, Volume(id, sh));
      return false;
    }
    const unsigned tune = FinetuneBytes(id, sh);
    if (tune % kFinetuneStep != 0 || tune / kFinetuneStep > 15 || Unused(id, sh) != 0) {
      *reason = Say("sample %zu finetune field %u (0-15 x 74)", s + 1, tune);
      return false;
    }
    // The loop lies in the sample; one of a word (or none) is no loop.
    if (sh.words.get() > 0 && sh.loop_words.get() > 1 && (loop < from || loop_end > to)) {
      *reason = Say("sample %zu loop outside its data", s + 1);
      return false;
    }
    t->sample_end = std::max(t->sample_end, to);
  }
  const int64_t track_bytes = int64_t{h.sample_data.get()} - h.tracks.get();
  for (size_t p = 0; p < h.song_length; ++p) {
    std::array<uint32_t, 4> tracks{};
    for (size_t c = 0; c < 4; ++c) {
      tracks[c] = b.U16(8 * p + 2 * c);
      if (tracks[c] >= track_bytes) {
        *reason = Say("position %zu track %zu at %u, past the track data", p, c + 1, tracks[c]);
        return false;
      }
    }
    t->positions.push_back(tracks);
  }
  if (b.U16(8u * h.song_length) != 0xFFFF) {
    *reason = "no 0xFFFF after the song";
    return false;
  }
  return true;
}

// The song's patterns, one per distinct set of four tracks, and its orders,
// into `song` when not null; false with the reason for a track that does not
// decode.
bool ReadSong(const Tables& t, std::span<const uint8_t> data, bool whole, int samples,
              pt::Song* song, std::string* reason) {
  std::map<std::array<uint32_t, 4>, uint8_t> numbers;
  for (size_t p = 0; p < t.positions.size(); ++p) {
    const auto known = numbers.find(t.positions[p]);
    if (known != numbers.end()) {
      if (song != nullptr) song->orders.push_back(known->second);
      continue;
    }
    pt::Pattern pattern{};
    if (!the_player::ReadPattern(the_player::k40, data, whole, t.positions[p], samples, &pattern,
                                 reason)) {
      *reason = Say("position %zu ", p) + *reason;
      return false;
    }
    const auto number = static_cast<uint8_t>(numbers.size());
    numbers.emplace(t.positions[p], number);
    if (song != nullptr) {
      song->orders.push_back(number);
      song->patterns.push_back(pattern);
    }
  }
  return true;
}

// The most bytes of the track data a track reaches: it starts within the
// first 64 KiB (its offset is 16 bits), and each of its rows takes a jump
// and an entry of 4 bytes at most.
constexpr int64_t kTrackReach = 0x10000 + pt::kRows * 8;

// The tables, then the tracks as far as the file holds them (and a track
// can reach: the offsets are 32 bits, and the track data before a sample
// data gigabytes on is not read whole), then the samples.
void MeasureParts(const ModuleView& m, const Id& id, const Header& h, Check& out) {
  const int64_t sample_data = kId + h.sample_data.get();
  Tables t;
  if (!ReadTables(id, h, ReadUpTo(m, sizeof h, int64_t{sizeof(SampleHeader)} * h.samples),
                  ReadUpTo(m, SongAt(h), static_cast<int64_t>(SongBytes(h))), &t, &out.reason)) {
    return;
  }
  const int64_t from = kId + h.tracks.get();
  const int64_t reach = std::min(sample_data - from, kTrackReach);
  const std::vector<uint8_t> tracks = ReadUpTo(m, from, reach);
  // All of it: a track that runs past it runs past the track data.
  const bool whole = static_cast<int64_t>(tracks.size()) == reach;
  if (!tracks.empty() && !ReadSong(t, tracks, whole, h.samples, nullptr, &out.reason)) return;
  out.length = sample_data + t.sample_end;
}

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  return CheckInSteps<Header, HeaderFault, MeasureParts>(id, start, file_size, read);
}

// A template on the one-ID array, not on its element: a subobject is no
// template argument.
template <const Id (&ids)[1]>
bool Depack(std::span<const uint8_t> module, std::vector<uint8_t>* mod, std::string* reason) {
  const Id& id = ids[0];
  Header h;
  if (module.size() < sizeof h) {
    *reason = why::kHeaderCut;
    return false;
  }
  std::memcpy(&h, module.data(), sizeof h);
  const auto sample_data = static_cast<size_t>(kId + h.sample_data.get());
  if (!HeaderFault(id, h).empty() || sample_data > module.size()) {
    *reason = why::kHeaderCut;
    return false;
  }
  const std::span<const uint8_t> head = module.first(sample_data);
  Tables t;
  pt::Song song;
  if (!ReadTables(id, h, head.subspan(sizeof h), head.subspan(static_cast<size_t>(SongAt(h))), &t,
                  reason) ||
      !ReadSong(t, head.subspan(static_cast<size_t>(kId + h.tracks.get())), true, h.samples, &song,
                reason)) {
    return false;
  }
  if (sample_data + static_cast<size_t>(t.sample_end) > module.size()) {
    *reason = "sample data cut off by the end of the file";
    return false;
  }
  for (size_t s = 0; s < t.samples.size(); ++s) {
    const SampleHeader& sh = t.samples[s];
    pt::Sample& out = song.samples[s];
    out.finetune = static_cast<uint8_t>(FinetuneBytes(id, sh) / kFinetuneStep);
    out.volume = static_cast<uint8_t>(Volume(id, sh));
    const auto from = module.begin() + static_cast<long>(sample_data + sh.data.get());
    out.data.assign(from, from + 2 * static_cast<long>(sh.words.get()));
    if (sh.words.get() > 0 && sh.loop_words.get() > 1) {
      out.loop_start = (sh.loop.get() - sh.data.get()) / 2;
      out.loop_words = sh.loop_words.get();
    }
  }
  return pt::Write(song, mod, reason);
}

constexpr Id kP40aIds[] = {{"P40A", 0, "packed", k40}};
constexpr Id kP40bIds[] = {{"P40B", 0, "packed", k40}};
constexpr Id kP41aIds[] = {{"P41A", 0, "packed", k41}};

constexpr Format kP40a = {.type = "P40A",
                          .extension = ".p40",
                          .description = "The Player 4.0A packed module",
                          .ids = kP40aIds,
                          .check = CheckModule,
                          .depack = Depack<kP40aIds>};
constexpr Format kP40b = {.type = "P40B",
                          .extension = ".p40",
                          .description = "The Player 4.0B packed module",
                          .ids = kP40bIds,
                          .check = CheckModule,
                          .depack = Depack<kP40bIds>};
constexpr Format kP41a = {.type = "P41A",
                          .extension = ".p41",
                          .description = "The Player 4.1A packed module",
                          .ids = kP41aIds,
                          .check = CheckModule,
                          .depack = Depack<kP41aIds>};

}  // namespace

const Format& P40a() { return kP40a; }
const Format& P40b() { return kP40b; }
const Format& P41a() { return kP41a; }

}  // namespace sonarex::formats
