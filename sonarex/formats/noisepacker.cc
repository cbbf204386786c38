// The packed modules of NoisePacker 2 and 3, which carry no ID: a word of
// the sample count (its 16 times + 0x0C), the order list's size in bytes, a
// word not read, the track data's size; 1-31 sample headers of 16 bytes (2:
// the sample's address, its length in words, finetune, volume, the loop's
// address, loop length and loop start in words; 3: finetune and volume
// first), 4 bytes not read, the order list (8 times each pattern number),
// four track offsets for each pattern up to the highest the list names
// (from the first byte of the track data, the fourth channel's first),
// the tracks and the sample data. A track is its 64 rows of 3-byte cells
// (2), or of cells and bytes of 0x80 and up that stand for 0x100 minus them
// empty rows, up to its 64th row or a pattern break (3):
//   nnnnnnns ssssffff pp   note n, sample s (bit 4 first), effect f,
//                          parameter p (f 8: arpeggio; 7: volume slide, and
//                          with 5 and 6 the parameter a step, from 0x81
//                          down; E: 2 the parameter + 1, 3 always 1; B: the
//                          position twice, - 4).
// The tracks end where the track data does (at an even byte); the length
// is its end + the sample data.
//
// Such a module is found by the fixed fields of its first bytes (the high
// byte of the sample count's word, the order list's size up to 256 bytes,
// the first sample's finetune and volume) wherever they lie in range, then
// told from other data by its sample headers, its order list, its track
// offsets and every cell of every track.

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
  uint8_t samples_high;  // the sample count's 4 high bits
  uint8_t samples_low;   // its 4 low bits, then 0xC
  Be16 order_bytes;
  Be16 unused;
  Be16 track_bytes;
};
static_assert(sizeof(Header) == 8);

// The sample header's MOD fields, in each version's order.
struct Sample2 {
  Be32 address;
  Be16 words;
  uint8_t finetune;
  uint8_t volume;
  Be32 loop_address;
  Be16 loop_words;
  Be16 loop_start;
};
struct Sample3 {
  uint8_t finetune;
  uint8_t volume;
  Be32 address;
  Be16 words;
  Be32 loop_address;
  Be16 loop_words;
  Be16 loop_start;
};
static_assert(sizeof(Sample2) == 16 && sizeof(Sample3) == 16);

enum Version { k2 = 2, k3 = 3 };

constexpr size_t kTrackRows = 64;

template <int version>
using SampleOf = std::conditional_t<version == k2, Sample2, Sample3>;

// The fields the finder looks for at every place: the low byte of the
// sample count's word first (its low half 0xC), the high bytes of it and of
// the order list's size, the first sample's finetune and volume.
template <int version>
constexpr std::array<FieldRange, 5> kFields = {{
    {1, 0x0C, 0x0C, 0x0F},
    {0, 0, 1},
    {2, 0, 1},
    {static_cast<uint16_t>(8 + offsetof(SampleOf<version>, finetune)), 0, 15},
    {static_cast<uint16_t>(8 + offsetof(SampleOf<version>, volume)), 0, 64},
}};

int SampleCount(const Header& h) { return (h.samples_high & 0x0F) << 4 | h.samples_low >> 4; }
size_t SamplesAt() { return sizeof(Header); }
size_t OrdersAt(const Header& h) { return SamplesAt() + 16 * static_cast<size_t>(SampleCount(h)) + 4; }

// Whether the header's fields are in range, with the reason for the first
// that is not in `why` when given: the cheap test of every place the
// finder passes on asks for none, and `why && fault(...)` formats one only
// when asked.
bool HeaderFits(const Header& h, std::string* why) {
  const auto fault = [why](auto&& text) {
    if (why != nullptr) *why = std::forward<decltype(text)>(text);
    return false;
  };
  const int samples = SampleCount(h);
  if (h.samples_high > 1 || (h.samples_low & 0x0F) != 0x0C || samples < 1 || samples > 31) {
    return why && fault(Say("sample count word 0x%02x%02x (16 times 1-31 + 0x0c)", h.samples_high, h.samples_low));
  }
  const unsigned orders = h.order_bytes.get();
  if (orders < 2 || orders > 256 || orders % 2 != 0) {
    return why && fault(Say("order list of %u bytes (2-256, even)", orders));
  }
  if (h.track_bytes.get() == 0) return fault("no track data");
  return true;
}

std::string HeaderFault(const Id&, const Header& h) {
  std::string why;
  HeaderFits(h, &why);
  return why;
}

// The parts of a module: its samples' MOD fields, the order list, the track
// offsets of each pattern (in channel order) and where the tracks lie.
struct Parts {
  pt::ShortSample samples[31] = {};
  int count = 0;
  std::vector<uint8_t> orders;
  std::vector<std::array<uint32_t, 4>> tracks;
  size_t tracks_at = 0;
  size_t samples_at = 0;
  int64_t sample_bytes = 0;
};

// The sample headers, order list and track offsets from `head` (the
// module's bytes from its first, at least up to the tracks); false with the
// reason.
template <int version>
bool ReadParts(const Header& h, std::span<const uint8_t> head, Parts* p, std::string* reason) {
  const pt::Bytes b(head);
  p->count = SampleCount(h);
  for (int s = 0; s < p->count; ++s) {
    SampleOf<version> sh;
    std::memcpy(&sh, &head[SamplesAt() + 16 * static_cast<size_t>(s)], sizeof sh);
    pt::ShortSample& out = p->samples[s];
    out.words = sh.words;
    out.finetune = sh.finetune;
    out.volume = sh.volume;
    out.loop_start = sh.loop_start;
    out.loop_words = sh.loop_words;
    // A loop of no length starts nowhere but at 0.
    if (sh.loop_words.get() == 0 && sh.loop_start.get() != 0) {
      *reason = Say("sample %d loop of 0 words from %u", s + 1, sh.loop_start.get());
      return false;
    }
    p->sample_bytes += 2 * int64_t{sh.words.get()};
  }
  if (std::string r = pt::SamplesFault(p->samples, true); !r.empty()) {
    *reason = r;
    return false;
  }
  if (p->sample_bytes <= 4) {
    *reason = Say("%lld bytes of sample data (more than 4)", static_cast<long long>(p->sample_bytes));
    return false;
  }
  const size_t orders_at = OrdersAt(h);
  int patterns = 0;
  for (size_t i = 0; i < h.order_bytes.get() / 2; ++i) {
    const uint32_t v = b.U16(orders_at + 2 * i);
    if (v % 8 != 0 || v / 8 > 127) {
      *reason = Say("order %zu is %u (8 times a pattern of 0-127)", i, v);
      return false;
    }
    p->orders.push_back(static_cast<uint8_t>(v / 8));
    patterns = std::max(patterns, static_cast<int>(v / 8) + 1);
  }
  const size_t table_at = orders_at + h.order_bytes.get();
  p->tracks_at = table_at + 8 * static_cast<size_t>(patterns);
  if (!b.Has(table_at, p->tracks_at - table_at)) {
    *reason = why::kHeaderCut;
    return false;
  }
  for (int i = 0; i < patterns; ++i) {
    const size_t at = table_at + 8 * static_cast<size_t>(i);
    p->tracks.push_back({b.U16(at + 6), b.U16(at + 4), b.U16(at + 2), b.U16(at)});
  }
  p->samples_at = p->tracks_at + h.track_bytes.get();
  return true;
}

// The bytes of a module up to its tracks, as far as the file holds them.
size_t HeadBytes(const Header& h) { return OrdersAt(h) + h.order_bytes.get() + 8 * 128; }

// The cell of a track's 3 bytes, or the reason they are none.
template <int version>
bool CellOf(const uint8_t* c, int samples, pt::Cell* cell, std::string* reason) {
  const int note = c[0] >> 1, sample = (c[0] & 1) << 4 | c[1] >> 4;
  int effect = c[1] & 0x0F, param = c[2];
  if (note > 36 || sample > samples) {
    *reason = Say("cell %02x%02x%02x: note %d (0-36), sample %d (0-%d)", c[0], c[1], c[2], note, sample, samples);
    return false;
  }
  if ((version == k2 && effect == 0 && param != 0) || (version == k3 && effect == 0x0A) ||
      (version == k3 && effect == 0x0D && param > 0x40) || (version == k3 && c[0] == 0 && c[1] == 0 && c[2] == 0)) {
    *reason = Say("cell %02x%02x%02x (effect %X with that parameter)", c[0], c[1], c[2], effect);
    return false;
  }
  switch (effect) {
    case 0x08:
      effect = 0;
      break;
    case 0x07:
      effect = 0x0A;
      [[fallthrough]];
    case 0x05:
    case 0x06:
      param = param > 0x80 ? 0x100 - param : (param << 4) & 0xF0;
      break;
    case 0x0E:
      param = version == k2 ? (param - 1) & 0xFF : 1;
      break;
    case 0x0B:
      param = ((param + 4) & 0xFF) / 2;
      break;
    default:
      break;
  }
  *cell = {static_cast<uint8_t>(note), static_cast<uint8_t>(sample), static_cast<uint8_t>(effect),
           static_cast<uint8_t>(param)};
  return true;
}

// Reads the track at `at` of the track data `data` into `rows` (when not
// null); the end of its last byte, or 0 with the reason.
template <int version>
size_t ReadTrack(std::span<const uint8_t> data, size_t at, int samples, std::array<pt::Cell, kTrackRows>* rows,
                 std::string* reason) {
  const size_t from = at;
  for (size_t row = 0; row < kTrackRows;) {
    if (at >= data.size()) {
      *reason = Say("the track at %zu runs past the track data", from);
      return 0;
    }
    if (version == k3 && data[at] >= 0x80) {
      row += 0x100u - data[at];
      ++at;
      if (row > kTrackRows) {
        *reason = Say("the track at %zu skips past its 64th row", from);
        return 0;
      }
      continue;
    }
    if (at + 3 > data.size()) {
      *reason = Say("the track at %zu runs past the track data", from);
      return 0;
    }
    pt::Cell cell;
    if (!CellOf<version>(&data[at], samples, &cell, reason)) {
      *reason = Say("track at %zu row %zu: ", from, row) + *reason;
      return 0;
    }
    if (rows != nullptr) (*rows)[row] = cell;
    at += 3;
    ++row;
    if (version == k3 && (data[at - 2] & 0x0F) == 0x0D) break;  // a pattern break ends it
  }
  return at;
}

// Every track the patterns name decodes, and the furthest ends where the
// track data does (at an even byte).
template <int version>
std::string TracksFault(const Parts& p, std::span<const uint8_t> data) {
  size_t end = 0;
  std::string reason;
  for (const auto& tracks : p.tracks) {
    for (uint32_t at : tracks) {
      const size_t track_end = ReadTrack<version>(data, at, p.count, nullptr, &reason);
      if (track_end == 0) return reason;
      end = std::max(end, track_end);
    }
  }
  if (end + end % 2 != data.size()) return Say("the tracks end at %zu of %zu bytes of track data", end, data.size());
  return {};
}

// The header, then the sample headers at hand: some sample data, volumes
// and finetunes.
template <int version>
bool Plausible(const Id&, std::span<const uint8_t> head) {
  if (head.size() < sizeof(Header)) return true;
  Header h;
  std::memcpy(&h, head.data(), sizeof h);
  if (!HeaderFits(h, nullptr)) return false;
  const auto count = static_cast<size_t>(SampleCount(h));
  if (head.size() < SamplesAt() + 16 * count) return true;
  int64_t bytes = 0;
  for (size_t s = 0; s < count; ++s) {
    SampleOf<version> sh;
    std::memcpy(&sh, &head[SamplesAt() + 16 * s], sizeof sh);
    if (sh.finetune > 15 || sh.volume > 64) return false;
    bytes += 2 * int64_t{sh.words.get()};
  }
  return bytes > 4;
}

template <int version>
void MeasureParts(const ModuleView& m, const Id&, const Header& h, Check& out) {
  const std::vector<uint8_t> head = ReadUpTo(m, 0, static_cast<int64_t>(HeadBytes(h)));
  if (head.size() < OrdersAt(h) + h.order_bytes.get()) {
    out.reason = why::kHeaderCut;
    return;
  }
  Parts p;
  if (!ReadParts<version>(h, head, &p, &out.reason)) return;
  // Without an ID the module is told by its tracks: one cut before their
  // end is none.
  const std::vector<uint8_t> data = ReadUpTo(m, static_cast<int64_t>(p.tracks_at), h.track_bytes.get());
  if (data.size() < h.track_bytes.get()) {
    out.reason = "cut off before the end of its tracks";
    return;
  }
  out.reason = TracksFault<version>(p, data);
  if (!out.reason.empty()) return;
  out.length = static_cast<int64_t>(p.samples_at) + p.sample_bytes;
}

template <int version>
Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  Check out = CheckInSteps<Header, HeaderFault, MeasureParts<version>>(id, start, file_size, read);
  // Without an ID, a place that fails is no find at all.
  out.not_a_find = !out.valid;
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
  Parts p;
  if (!HeaderFits(h, nullptr) || module.size() < OrdersAt(h) + h.order_bytes.get() ||
      !ReadParts<version>(h, module, &p, reason)) {
    if (reason->empty()) *reason = why::kHeaderCut;
    return false;
  }
  if (module.size() < p.samples_at + static_cast<size_t>(p.sample_bytes)) {
    *reason = "cut off by the end of the file";
    return false;
  }
  const auto data = module.subspan(p.tracks_at, h.track_bytes.get());
  pt::Song song;
  song.orders = p.orders;
  for (const auto& tracks : p.tracks) {
    pt::Pattern pattern{};
    for (size_t c = 0; c < 4; ++c) {
      std::array<pt::Cell, kTrackRows> rows{};
      if (ReadTrack<version>(data, tracks[c], p.count, &rows, reason) == 0) return false;
      for (size_t row = 0; row < kTrackRows; ++row) pattern[row][c] = rows[row];
    }
    song.patterns.push_back(pattern);
  }
  size_t at = p.samples_at;
  for (size_t s = 0; s < 31; ++s) pt::TakeSample(module, &at, p.samples[s], &song.samples[s]);
  return pt::Write(song, mod, reason);
}

constexpr Id kNp2Ids[] = {{.bytes = "",
                           .offset = 0,
                           .option = "noid",
                           .variant = k2,
                           .fields = kFields<k2>,
                           .asked_for = true}};
constexpr Id kNp3Ids[] = {{.bytes = "",
                           .offset = 0,
                           .option = "noid",
                           .variant = k3,
                           .fields = kFields<k3>,
                           .asked_for = true}};

constexpr Format kNp2 = {.type = "NP2",
                         .extension = ".np2",
                         .description = "NoisePacker 2 packed module (no ID)",
                         .ids = kNp2Ids,
                         .check = CheckModule<k2>,
                         .plausible = Plausible<k2>,
                         .depack = Depack<k2>};
constexpr Format kNp3 = {.type = "NP3",
                         .extension = ".np3",
                         .description = "NoisePacker 3 packed module (no ID)",
                         .ids = kNp3Ids,
                         .check = CheckModule<k3>,
                         .plausible = Plausible<k3>,
                         .depack = Depack<k3>};

}  // namespace

const Format& NoisePacker2() { return kNp2; }
const Format& NoisePacker3() { return kNp3; }

}  // namespace sonarex::formats
