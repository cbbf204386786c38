#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

// The file header. The order list and the instrument, sample and pattern
// parapointers (32-bit offsets from the module's first byte, 0 for none)
// follow it.
struct ItHeader {
  uint8_t id[4];  // "IMPM"
  uint8_t title[26];
  uint8_t highlight[2];
  Le16 orders;
  Le16 instruments;
  Le16 samples;
  Le16 patterns;
  Le16 created_with;  // tracker version: stereo samples from 0x0214 on
  Le16 compatible_with;
  Le16 flags;    // 0x04 instrument mode, 0x80 embedded MIDI configuration
  Le16 special;  // 0x01 song message, 0x02 edit history, 0x08 MIDI configuration
  uint8_t global_volume;
  uint8_t mix_volume;
  uint8_t speed;
  uint8_t tempo;
  uint8_t separation;
  uint8_t pitch_wheel_depth;
  Le16 message_length;
  Le32 message_offset;
  uint8_t reserved[4];
  uint8_t channel_pan[64];
  uint8_t channel_volume[64];
};
static_assert(sizeof(ItHeader) == 192);

struct ItSampleHeader {
  uint8_t id[4];  // "IMPS"; the players read no data for a header without it
  uint8_t file_name[12];
  uint8_t zero;
  uint8_t global_volume;
  uint8_t flags;  // 0x01 data present, 0x02 16-bit, 0x04 stereo, 0x08 compressed
  uint8_t volume;
  uint8_t name[26];
  uint8_t convert;  // 0x04 with compression: the delta variant; 0xFF: 4-bit ADPCM
  uint8_t default_pan;
  Le32 length;  // frames
  Le32 loop_start;
  Le32 loop_end;
  Le32 c5_speed;
  Le32 sustain_start;
  Le32 sustain_end;
  Le32 data_offset;
  uint8_t vibrato[4];
};
static_assert(sizeof(ItSampleHeader) == 80);

// Each pattern starts with the length of its packed data and its row count.
struct ItPatternHeader {
  Le16 packed_length;
  Le16 rows;
  uint8_t reserved[4];
};
static_assert(sizeof(ItPatternHeader) == 8);

constexpr int64_t kInstrumentSize = 554;  // both the old and the new instrument layout
constexpr int64_t kMidiConfigSize = 4896;
constexpr int64_t kEditEntrySize = 8;
constexpr unsigned kMaxOrders = 1024;
constexpr unsigned kMaxInstruments = 255;
constexpr unsigned kMaxSamples = 3999;
constexpr unsigned kMaxPatterns = 4000;
constexpr int64_t kMaxFrames = 0x10000000;  // the players cut longer samples

// A channel's pan is 0-64, 100 (surround) or 0xFF (unused), plus 0x80 when
// muted; its volume is 0-64.
bool ChannelOk(uint8_t pan, uint8_t volume) {
  const unsigned p = pan & 0x7F;
  return volume <= 64 && (p <= 64 || p == 100 || pan == 0xFF);
}

// The walk of an IT module's parts, with the compressed data already walked,
// by its offset and layout: samples that share their data (as thousands may
// in a made-up file) cost one walk. The blocks of real samples occupy
// distinct bytes, at least 2 each, so a walk of more blocks than that has
// overlapping parts and is given up.
struct ItWalk : PartWalk {
  std::map<std::tuple<int64_t, int64_t, bool, int>, int64_t> compressed = {};
  int64_t blocks_left = m.available() / 2 + 1;
  bool overlapping = false;
};

// The end of a compressed sample: per channel, a block per 0x8000 (8-bit) or
// 0x4000 (16-bit) frames, each a 16-bit byte count and that many bytes.
int64_t CompressedEnd(ItWalk& w, int64_t at, int64_t frames, bool wide, int channels) {
  const auto key = std::make_tuple(at, frames, wide, channels);
  if (const auto known = w.compressed.find(key); known != w.compressed.end()) return known->second;
  const int64_t per_block = wide ? 0x4000 : 0x8000;
  ByteStream bytes(w.m, at);
  for (int c = 0; c < channels; ++c) {
    for (int64_t left = frames; left > 0 && !w.stopped(); left -= per_block) {
      if (--w.blocks_left < 0) {
        w.overlapping = true;
        w.failed = true;
        return at;
      }
      w.Extent(at + 2);
      if (!w.m.Inside(at, 2)) {
        w.cut = true;
        break;
      }
      uint8_t count[2];
      if (!bytes.Next(&count[0]) || !bytes.Next(&count[1])) {
        w.failed = true;
        break;
      }
      at += 2 + U16le(count);
      bytes.Skip(U16le(count));
      w.Extent(at);
    }
  }
  w.compressed.emplace(key, at);
  return at;
}

// The end of a sample's data, or 0 when the header has none.
int64_t SampleEnd(ItWalk& w, const ItSampleHeader& s, unsigned created_with) {
  if (std::memcmp(s.id, "IMPS", 4) != 0 || (s.flags & 0x01) == 0) return 0;
  const int64_t frames = std::min<int64_t>(s.length.get(), kMaxFrames);
  if (frames == 0) return 0;
  const bool wide = s.flags & 0x02;
  // Old versions of the tracker left the stereo flag of imported samples set.
  const int channels = (s.flags & 0x04) && created_with >= 0x0214 ? 2 : 1;
  const int64_t at = s.data_offset.get();
  if (s.flags & 0x08) return CompressedEnd(w, at, frames, wide, channels);
  if (!wide && s.convert == 0xFF) return at + 16 + (frames + 1) / 2;
  return at + frames * (wide ? 2 : 1) * channels;
}

// What rules out the header as a module's, or nothing.
std::string HeaderFault(const Id&, const ItHeader& h) {
  if (std::memcmp(h.id, "IMPM", 4) != 0) return "no IMPM ID at 0";
  if (h.orders.get() > kMaxOrders) return Say("song length %u (0-%u)", h.orders.get(), kMaxOrders);
  if (h.instruments.get() > kMaxInstruments)
    return Say("instrument count %u (0-%u)", h.instruments.get(), kMaxInstruments);
  if (h.samples.get() > kMaxSamples)
    return Say("sample count %u (0-%u)", h.samples.get(), kMaxSamples);
  if (h.patterns.get() > kMaxPatterns)
    return Say("pattern count %u (0-%u)", h.patterns.get(), kMaxPatterns);
  for (int c = 0; c < 64; ++c) {
    if (!ChannelOk(h.channel_pan[c], h.channel_volume[c]))
      return Say("channel %d pan %u volume %u (pan 0-64, 100 or 255; volume 0-64)", c + 1,
                 h.channel_pan[c], h.channel_volume[c]);
  }
  return {};
}

// The order list and the parapointers complete the header; the module
// ends with the furthest part they place, and the extension blocks after
// the last one.
void MeasureParts(const ModuleView& m, const Id&, const ItHeader& h, Check& out) {
  const size_t pointers = size_t{h.instruments.get()} + h.samples.get() + h.patterns.get();
  const int64_t tables_end =
      int64_t{sizeof h} + h.orders.get() + 4 * static_cast<int64_t>(pointers);
  if (!m.Inside(0, tables_end)) {
    out.reason = why::kHeaderCut;
    return;
  }
  std::vector<uint8_t> table(4 * pointers);
  if (!m.Read(sizeof h + h.orders.get(), table)) {
    out.reason = why::kReadFailed;
    return;
  }
  auto pointer = [&table](size_t i) { return int64_t{U32le(&table[4 * i])}; };
  const size_t first_sample = h.instruments.get();
  const size_t first_pattern = first_sample + h.samples.get();
  int64_t first_part = INT64_MAX;
  for (size_t i = 0; i < pointers; ++i) {
    const int64_t p = pointer(i);
    if (p == 0) continue;
    if (p < tables_end) {
      const char* kind = i < first_sample ? "instrument" : i < first_pattern ? "sample" : "pattern";
      const size_t number = i < first_sample    ? i
                            : i < first_pattern ? i - first_sample
                                                : i - first_pattern;
      out.reason = Say("%s %zu at %lld, inside the header (%lld or more)", kind, number + 1,
                       static_cast<long long>(p), static_cast<long long>(tables_end));
      return;
    }
    first_part = std::min(first_part, p);
  }

  ItWalk w{{m}};
  w.Extent(tables_end);
  // The edit history and the MIDI configuration follow the tables. Some
  // trackers set the history flag without writing one: a history that would
  // reach into the first part is none.
  int64_t at = tables_end;
  const bool message = h.special.get() & 0x01;
  if (message) first_part = std::min<int64_t>(first_part, h.message_offset.get());
  if (h.special.get() & 0x02) {
    Le16 entries;
    if (m.ReadRecord(at, &entries)) {
      const int64_t history_end = at + 2 + kEditEntrySize * entries.get();
      if (history_end <= first_part && m.Inside(0, history_end)) at = history_end;
    }
    w.Extent(at);
  }
  if ((h.flags.get() & 0x80) || (h.special.get() & 0x08)) {
    at += kMidiConfigSize;
    w.Extent(at);
  }
  if (message && h.message_length.get() > 0) {
    w.Extent(int64_t{h.message_offset.get()} + h.message_length.get());
  }
  for (size_t i = 0; i < first_sample; ++i) {
    if (pointer(i) != 0) w.Extent(pointer(i) + kInstrumentSize);
  }
  // The extension blocks follow the last sample header, sample data or
  // pattern, whichever ends last.
  int64_t last =
      h.samples.get() > 0 ? pointer(first_pattern - 1) + int64_t{sizeof(ItSampleHeader)} : 0;
  for (size_t i = first_sample; i < first_pattern && !w.stopped(); ++i) {
    if (pointer(i) == 0) continue;
    ItSampleHeader s;
    if (!w.Record(pointer(i), &s)) break;
    const int64_t data_end = SampleEnd(w, s, h.created_with.get());
    w.Extent(data_end);
    last = std::max(last, data_end);
  }
  for (size_t i = first_pattern; i < pointers && !w.stopped(); ++i) {
    if (pointer(i) == 0) continue;
    ItPatternHeader ph;
    if (!w.Record(pointer(i), &ph)) break;
    const int64_t pattern_end = pointer(i) + int64_t{sizeof ph} + ph.packed_length.get();
    w.Extent(pattern_end);
    last = std::max(last, pattern_end);
  }
  if (w.failed) {
    out.reason = w.overlapping ? "compressed sample blocks overlap" : why::kReadFailed;
    return;
  }
  if (!w.cut && last > 0) w.end = std::max(w.end, ExtensionBlocksEnd(m, last, h.instruments.get()));
  w.Extent(w.end);
  out.length = w.end;
}

constexpr Id kIds[] = {{"IMPM", 0, "it"}};

constexpr Format kFormat = {
    .type = "IT",
    .extension = ".it",
    .description = "Impulse Tracker module",
    .ids = kIds,
    .check = CheckInSteps<ItHeader, HeaderFault, MeasureParts, &ItHeader::title>};

}  // namespace

const Format& It() { return kFormat; }

}  // namespace sonarex::formats
