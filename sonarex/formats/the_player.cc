// The packed modules of The Player 5.0A, 6.0A and 6.1A, saved with their
// sign ("P50A", "P60A", "P61A"). After the sign: the offset of the sample
// data (counted from the byte after the sign), the pattern count, the sample
// count (6.0A and 6.1A: with two flags, some samples packed, which adds the
// 4-byte size of their unpacked data, and all samples delta), a 6-byte
// header per sample, four track offsets per pattern (counted from the first
// byte of the track data), the order list ended by 0xFF (5.0A: each pattern
// number doubled), the tracks, and the sample data. The length is 4 + the
// sample data's offset + the sample data: 2 bytes per word of each sample, 1
// of a packed one, none of a sample that shares another's data.
//
// A track is a run of entries, each one row. 5.0A and 6.0A: 3 bytes,
//   n << 1 | s >> 4, (s & 15) << 4 | c, p
//                        note n (0-36), sample s, effect c, parameter p;
// with the first byte's bits turned over (bit 7 then set) and a fourth byte
// v, the entry makes more rows: v (below 0x80) empty rows follow, or it is
// repeated 0x100 - v more times; 0x80, n and a 2-byte offset is no row but a
// jump: the n + 1 entries that many bytes before the byte after the jump are
// played, with the rows each makes, and the track goes on after the jump.
// 6.1A packs its entries tighter:
//   0x7F                 an empty row
//   0x60 + c, p          effect c with parameter p, no note
//   0x70 + n >> 3, (n & 7) << 5 | s
//                        note n (1-36) of sample s, no effect
//   n << 1 | s >> 4, (s & 15) << 4 | c, p
//                        note n (0-36), sample s, effect c, parameter p
// and an entry with bit 7 of its first byte set is followed by a byte that
// makes it more rows:
//   00nnnnnn             n empty rows follow
//   10nnnnnn             the entry is repeated n more times
// and an empty row's bit 7 with 01nnnnnn and a byte (11nnnnnn and two
// bytes) is a jump to the n + 1 entries that many bytes back. In all of
// them effect 8 stands for ProTracker's 0 (arpeggio). A row with a position
// jump (B) or a pattern break (D) in one of its four cells ends the pattern:
// its tracks hold no more rows.

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "formats/module_view.h"
#include "formats/protracker.h"
#include "formats/registry.h"
#include "formats/the_player.h"

namespace sonarex::formats {

namespace {

namespace pt = protracker;

struct Header {
  char sign[4];
  Be16 sample_data;  // from the byte after the sign
  uint8_t patterns;
  uint8_t samples;  // bits 0-5: the count; kPackedSamples, kDeltaSamples
};
static_assert(sizeof(Header) == 8);

struct SampleHeader {
  Be16 words;        // 0xFF00 and up: the NOT of the sample whose data it shares
  uint8_t finetune;  // bits 0-3; kPackedSamples, kDeltaSamples
  uint8_t volume;
  Be16 loop_start;  // in words; 0xFFFF: no loop
};
static_assert(sizeof(SampleHeader) == 6);

constexpr int64_t kSign = 4;

using the_player::k50;
using the_player::k60;
using the_player::k61;

constexpr uint8_t kPackedSamples = 0x40;
constexpr uint8_t kDeltaSamples = 0x80;
constexpr unsigned kShared = 0xFF00;
constexpr unsigned kNoLoop = 0xFFFF;
constexpr int kMaxPatterns = 128;

constexpr char kSamples[] = "%d samples (1-31)";
constexpr char kPatterns[] = "%d patterns (1-128)";
constexpr char kSampleData[] = "sample data at %u, inside the tables";

// 5.0A keeps no flags with its sample count.
int SampleCount(const Id& id, const Header& h) {
  return id.variant == k50 ? h.samples : h.samples & 0x3F;
}
uint8_t SampleFlags(const Id& id, const Header& h) {
  return id.variant == k50 ? 0 : h.samples & (kPackedSamples | kDeltaSamples);
}

// The offset of the first sample header.
int64_t SampleHeadersAt(const Id& id, const Header& h) {
  return int64_t{sizeof h} + ((SampleFlags(id, h) & kPackedSamples) != 0 ? 4 : 0);
}

// The track table follows the sample headers, and an order and its end
// marker at least follow the table.
int64_t OrdersAt(const Id& id, const Header& h) {
  return SampleHeadersAt(id, h) + int64_t{sizeof(SampleHeader)} * SampleCount(id, h) +
         8 * h.patterns;
}

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  const int samples = SampleCount(id, h);
  if (samples < 1 || samples > 31) return Say(kSamples, samples);
  if (h.patterns < 1 || h.patterns > kMaxPatterns) return Say(kPatterns, h.patterns);
  if (kSign + h.sample_data.get() < OrdersAt(id, h) + 2) {
    return Say(kSampleData, h.sample_data.get());
  }
  return {};
}

// What the tables of a module say, read from the bytes before its sample
// data.
struct Tables {
  std::vector<SampleHeader> samples;
  std::vector<uint8_t> orders;
  int64_t tracks = 0;       // the first byte of the track data
  int64_t sample_data = 0;  // the first byte of the sample data
  std::vector<std::array<uint32_t, 4>> track_at;  // per pattern, from `tracks`
  int64_t sample_bytes = 0;
};

// The tables of `head`, the module's bytes up to its sample data (or up to
// the end of the file before it): false with the reason for tables out of
// range, or with the header cut when `head` ends inside them.
bool ReadTables(const Id& id, const Header& h, std::span<const uint8_t> head, Tables* t,
                std::string* reason) {
  const pt::Bytes b(head);
  const int count = SampleCount(id, h);
  const uint8_t flags = SampleFlags(id, h);
  const auto at = static_cast<size_t>(SampleHeadersAt(id, h));
  t->sample_data = kSign + h.sample_data.get();
  if (!b.Has(at, sizeof(SampleHeader) * static_cast<size_t>(count))) {
    *reason = why::kHeaderCut;
    return false;
  }
  t->samples.resize(static_cast<size_t>(count));
  std::memcpy(t->samples.data(), head.data() + at, sizeof(SampleHeader) * t->samples.size());
  std::vector<unsigned> lengths;  // in words, of the data each sample plays
  for (int s = 0; s < count; ++s) {
    const SampleHeader& sh = t->samples[static_cast<size_t>(s)];
    unsigned words = sh.words.get();
    if (words >= kShared) {
      const unsigned shared = ~words & 0xFFFF;
      if (static_cast<int>(shared) >= s) {
        *reason = Say("sample %d shares the data of sample %u", s + 1, shared + 1);
        return false;
      }
      words = lengths[shared];
    } else {
      t->sample_bytes += (sh.finetune & kPackedSamples) != 0 ? words : 2 * int64_t{words};
    }
    if ((sh.finetune & (id.variant == k50 ? 0xF0 : 0x30)) != 0) {
      *reason = Say("sample %d finetune byte 0x%02x", s + 1, sh.finetune);
      return false;
    }
    if ((sh.finetune & kPackedSamples) != 0 && (flags & kPackedSamples) == 0) {
      *reason = Say("sample %d packed, the header says none is", s + 1);
      return false;
    }
    if (sh.volume > 64) {
      *reason = Say("sample %d volume %d (0-64)", s + 1, sh.volume);
      return false;
    }
    if (sh.loop_start.get() != kNoLoop && sh.loop_start.get() >= words) {
      *reason = Say("sample %d loop start %u past its length %u words", s + 1, sh.loop_start.get(),
                    words);
      return false;
    }
    lengths.push_back(words);
  }
  size_t table = at + sizeof(SampleHeader) * static_cast<size_t>(count);
  const auto orders = static_cast<size_t>(OrdersAt(id, h));
  if (!b.Has(table, orders - table)) {
    *reason = why::kHeaderCut;
    return false;
  }
  for (; table < orders; table += 8) {
    t->track_at.push_back({b.U16(table), b.U16(table + 2), b.U16(table + 4), b.U16(table + 6)});
  }
  for (size_t i = orders;; ++i) {
    if (!b.Has(i, 1)) {
      *reason = why::kHeaderCut;
      return false;
    }
    uint8_t order = b.U8(i);
    if (order == 0xFF) {
      t->tracks = static_cast<int64_t>(i) + 1;
      break;
    }
    if (t->orders.size() == 128) {
      *reason = "more than 128 orders";
      return false;
    }
    if (id.variant == k50) {
      if (order % 2 != 0) {
        *reason = Say("order %zu byte %d (twice a pattern)", t->orders.size(), order);
        return false;
      }
      order /= 2;
    }
    if (order >= h.patterns) {
      *reason = Say("order %zu pattern %d (%d patterns)", t->orders.size(), order, h.patterns);
      return false;
    }
    t->orders.push_back(order);
  }
  if (t->orders.empty()) {
    *reason = "no orders";
    return false;
  }
  if (t->tracks > t->sample_data) {
    *reason = Say(kSampleData, h.sample_data.get());
    return false;
  }
  const int64_t track_bytes = t->sample_data - t->tracks;
  for (size_t p = 0; p < t->track_at.size(); ++p) {
    for (int c = 0; c < 4; ++c) {
      if (t->track_at[p][static_cast<size_t>(c)] >= track_bytes) {
        *reason = Say("pattern %zu track %d at %u, past the track data", p, c + 1,
                      t->track_at[p][static_cast<size_t>(c)]);
        return false;
      }
    }
  }
  return true;
}

// The patterns of the track data `data` (`whole`: all of it), into
// `patterns` when not null; false with the reason for a track that does not
// decode.
bool ReadPatterns(const Id& id, const Tables& t, std::span<const uint8_t> data, bool whole,
                  int samples, std::vector<pt::Pattern>* patterns, std::string* reason) {
  for (size_t p = 0; p < t.track_at.size(); ++p) {
    pt::Pattern pattern{};
    if (!the_player::ReadPattern(id.variant, data, whole, t.track_at[p], samples, &pattern, reason)) {
      *reason = Say("pattern %zu ", p) + *reason;
      return false;
    }
    if (patterns != nullptr) patterns->push_back(pattern);
  }
  return true;
}

// The tables, then the tracks as far as the file holds them, then the
// sample data.
void MeasureParts(const ModuleView& m, const Id& id, const Header& h, Check& out) {
  const int64_t sample_data = kSign + h.sample_data.get();
  const std::vector<uint8_t> head = ReadUpTo(m, 0, sample_data);
  if (head.empty()) {
    out.reason = why::kReadFailed;
    return;
  }
  Tables t;
  if (!ReadTables(id, h, head, &t, &out.reason)) return;
  const auto from = static_cast<size_t>(t.tracks);
  const bool whole = static_cast<int64_t>(head.size()) == sample_data;
  if (from < head.size() && !ReadPatterns(id, t, std::span(head).subspan(from), whole,
                                          SampleCount(id, h), nullptr, &out.reason)) {
    return;
  }
  out.length = sample_data + t.sample_bytes;
}

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  return CheckInSteps<Header, HeaderFault, MeasureParts>(id, start, file_size, read);
}

// The IDs, the variant each format's version.
constexpr Id kP50aIds[] = {{"P50A", 0, "packed", k50}};
constexpr Id kP60aIds[] = {{"P60A", 0, "packed", k60}};
constexpr Id kP61aIds[] = {{"P61A", 0, "packed", k61}};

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
  Tables t;
  const auto sample_data = static_cast<size_t>(kSign + h.sample_data.get());
  if (sample_data > module.size()) {
    *reason = why::kHeaderCut;
    return false;
  }
  const std::span<const uint8_t> head = module.first(sample_data);
  pt::Song song;
  if (!ReadTables(id, h, head, &t, reason) ||
      !ReadPatterns(id, t, head.subspan(static_cast<size_t>(t.tracks)), true, SampleCount(id, h),
                    &song.patterns, reason)) {
    return false;
  }
  song.orders = t.orders;
  size_t at = sample_data;
  for (size_t s = 0; s < t.samples.size(); ++s) {
    const SampleHeader& sh = t.samples[s];
    pt::Sample& out = song.samples[s];
    out.finetune = sh.finetune & 0x0F;
    out.volume = sh.volume;
    const unsigned words = sh.words.get();
    if (words >= kShared) {
      out.data = song.samples[~words & 0xFFFF].data;
    } else {
      if ((sh.finetune & kPackedSamples) != 0) {
        *reason = Say("sample %zu is packed", s + 1);
        return false;
      }
      const size_t n = 2 * size_t{words};
      if (at + n > module.size()) {
        *reason = "sample data cut off by the end of the file";
        return false;
      }
      out.data.assign(module.begin() + static_cast<long>(at), module.begin() + static_cast<long>(at + n));
      at += n;
      if (((sh.finetune | SampleFlags(id, h)) & kDeltaSamples) != 0) {
        uint8_t value = 0;
        for (uint8_t& d : out.data) d = value = static_cast<uint8_t>(value + d);
      }
    }
    const unsigned length = static_cast<unsigned>(out.data.size() / 2);
    if (sh.loop_start.get() != kNoLoop && length > 0) {
      out.loop_start = sh.loop_start.get();
      out.loop_words = length - sh.loop_start.get();
    }
  }
  return pt::Write(song, mod, reason);
}

constexpr Format kP50a = {.type = "P50A",
                          .extension = ".p50",
                          .description = "The Player 5.0A packed module",
                          .ids = kP50aIds,
                          .check = CheckModule,
                          .depack = Depack<kP50aIds>};
constexpr Format kP60a = {.type = "P60A",
                          .extension = ".p60",
                          .description = "The Player 6.0A packed module",
                          .ids = kP60aIds,
                          .check = CheckModule,
                          .depack = Depack<kP60aIds>};
constexpr Format kP61a = {.type = "P61A",
                          .extension = ".p61",
                          .description = "The Player 6.1A packed module",
                          .ids = kP61aIds,
                          .check = CheckModule,
                          .depack = Depack<kP61aIds>};

}  // namespace

const Format& P50a() { return kP50a; }
const Format& P60a() { return kP60a; }
const Format& P61a() { return kP61a; }

}  // namespace sonarex::formats
