// AMS modules of two trackers, each form with its own ID.
//
// Extreme's Tracker 1.x ("Extreme"): an 18-byte header (the version, the
// channel count, the sample, pattern and order counts, and the size of the
// extra bytes after it), the 17-byte sample headers, then the names as
// strings of a length byte (the song's, each sample's, channel's and
// pattern's), the description of a 16-bit length, the orders of 2 bytes,
// the patterns of a 32-bit size each, and the samples' data.
//
// Velvet Studio 2.x ("AMShdr" + 0x1A): the song's name of a length byte,
// the version, the instrument, pattern and order counts and the song's
// settings; each instrument with its name, sample count, note map, three
// envelopes, its fields and sample headers (a name, then 20 bytes); the
// composer's name, 32 channel names, the description (an 11-byte header,
// its packed size first, then the text), the orders, the patterns of a
// 32-bit size each and the samples' data, where a shadow instrument (one
// that plays another's samples) has none.
//
// A sample's data is its length (in samples: twice as many bytes for 16-bit
// ones) or, packed, a 9-byte header (the length, the packed size, the
// packing's escape byte) and the packed bytes. The module ends with the last
// sample's data.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

enum Form { kExtreme, kVelvet };

struct ExtremeHeader {
  char id[7];  // "Extreme"
  Le16 version;
  uint8_t channels;  // bits 0-4: channels - 1; bits 5-7: commands a cell holds
  uint8_t samples;
  Le16 patterns;
  Le16 orders;
  uint8_t midi_channels;
  Le16 extra;  // bytes after the header
};
static_assert(sizeof(ExtremeHeader) == 18);

struct ExtremeSample {
  Le32 length;  // samples
  Le32 loop_start;
  Le32 loop_end;
  uint8_t pan_finetune;
  Le16 rate;
  uint8_t volume;  // 0-127
  uint8_t flags;   // bits 0-1: packed; bit 7 (bit 2 in 1.0): 16-bit
};
static_assert(sizeof(ExtremeSample) == 17);
constexpr uint8_t kExtremeWide = 0x80 | 0x04;

// The fixed start of a Velvet Studio module: the song's name follows.
struct VelvetStart {
  char id[7];  // "AMShdr" + 0x1A
  uint8_t title_length;
};
static_assert(sizeof(VelvetStart) == 8);

struct VelvetCounts {
  Le16 version;  // 0x0200 to 0x0202: 2.0 to 2.02
  uint8_t instruments;
  Le16 patterns;
  Le16 orders;
};
static_assert(sizeof(VelvetCounts) == 7);

// The song's settings after the counts: version 2.02's, the earlier ones'.
constexpr int kSettings202 = 8;  // tempo, speed, the editor's channels, commands and rows, flags
constexpr int kSettings200 = 3;  // tempo, speed, flags

struct VelvetInstrument {  // after the envelopes
  uint8_t shadow;  // another instrument whose samples' data this one plays, or 0
  Le16 vibrato_fadeout;
  Le16 envelope_flags;
};
static_assert(sizeof(VelvetInstrument) == 5);

struct VelvetSample {
  Le32 length;  // samples
  Le32 loop_start;
  Le32 loop_end;
  Le16 sampled_rate;
  uint8_t pan_finetune;
  Le16 rate;
  uint8_t relative_tone;
  uint8_t volume;  // 0-127
  uint8_t flags;   // bits 0-1: packed; bit 2: 16-bit
};
static_assert(sizeof(VelvetSample) == 20);

struct PackedSampleHeader {
  Le32 length;
  Le32 packed_size;  // bytes after this header
  uint8_t escape;
};
static_assert(sizeof(PackedSampleHeader) == 9);

// The sample of each note: 96 notes in version 2.0, 120 from 2.01.
constexpr int kNoteMap200 = 96;
constexpr int kNoteMap = 120;
constexpr int kEnvelopes = 3;
constexpr int kEnvelopeFields = 5;  // speed, sustain, loop start, loop end, points
constexpr int kMaxEnvelopePoints = 64;
constexpr int kMaxInstrumentSamples = 16;
constexpr int kVelvetChannels = 32;
constexpr int kDescriptionHeader = 11;
constexpr int kMaxPatterns = 1024;
// A row holds a flag, a note and an instrument and up to 7 commands of 2
// bytes for each of 32 channels.
constexpr int64_t kMaxRowBytes = 32 * (3 + 7 * 2);
constexpr int kExtremeRows = 64;
constexpr int kMaxVelvetRows = 256;

// The longest names the trackers store.
constexpr int kMaxTitle = 30;
constexpr int kMaxSampleName = 30;
constexpr int kMaxChannelName = 11;
constexpr int kMaxPatternName = 10;

constexpr char kVersion[] = "version %u.%02u (%s)";
constexpr char kCount[] = "%u %s (%s)";
constexpr char kMidiChannels[] = "%u MIDI channels (0-31)";
constexpr char kName[] = "%s of %u bytes (0-%d)";
constexpr char kVolume[] = "sample %d volume %u (0-127)";
constexpr char kInstrumentSamples[] = "instrument %d has %u samples (0-16)";
constexpr char kEnvelopePoints[] = "instrument %d envelope %d of %u points (0-64)";
constexpr char kPatternSize[] = "pattern %d of %u bytes (%lld at most)";

// A sample's data: its bytes, or the packed size still to be read from the
// header in front of it.
struct SampleData {
  int64_t bytes;
  bool packed;
};

SampleData DataOf(uint32_t length, uint8_t flags, bool wide) {
  if (length == 0) return {0, false};
  if ((flags & 3) != 0) return {0, true};
  return {int64_t{length} * (wide ? 2 : 1), false};
}

// The samples' data one after another, to the module's end.
void MeasureSampleData(StreamWalk& walk, const std::vector<SampleData>& samples, Check& out) {
  for (const SampleData& s : samples) {
    if (walk.stopped()) break;
    if (!s.packed) {
      walk.Skip(s.bytes);
      continue;
    }
    PackedSampleHeader p;
    if (walk.Record(&p)) walk.Skip(p.packed_size.get());
  }
  if (walk.failed()) {
    out.reason = why::kReadFailed;
    return;
  }
  out.length = walk.End();
}

// A pattern's 32-bit size and its bytes; false, with the reason set, for a
// size no pattern of the form has.
bool SkipPattern(StreamWalk& walk, int p, int64_t most, Check& out) {
  uint32_t size;
  if (!walk.Long(&size)) return true;
  if (size > most) {
    out.reason = Say(kPatternSize, p, size, static_cast<long long>(most));
    return false;
  }
  walk.Skip(size);
  return true;
}

std::string ExtremeFault(const Id& id, const ExtremeHeader& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  const uint32_t version = h.version.get();
  if (version >> 8 != 1) return Say(kVersion, version >> 8, version & 0xFF, "1.x");
  if (h.patterns.get() < 1) return Say(kCount, h.patterns.get(), "patterns", "1-65535");
  if (h.orders.get() < 1) return Say(kCount, h.orders.get(), "orders", "1-65535");
  if (h.midi_channels > 31) return Say(kMidiChannels, h.midi_channels);
  return {};
}

void MeasureExtreme(const ModuleView& m, const Id&, const ExtremeHeader& h, Check& out) {
  // The sample headers complete the header.
  const int64_t tables = int64_t{sizeof h} + h.extra.get();
  std::vector<ExtremeSample> headers(h.samples);
  const auto table_bytes = static_cast<int64_t>(headers.size() * sizeof(ExtremeSample));
  if (!m.Inside(tables, table_bytes)) {
    out.reason = why::kHeaderCut;
    return;
  }
  if (!headers.empty() &&
      !m.Read(tables, std::span(reinterpret_cast<uint8_t*>(headers.data()),
                                static_cast<size_t>(table_bytes)))) {
    out.reason = why::kReadFailed;
    return;
  }
  std::vector<SampleData> samples;
  for (size_t s = 0; s < headers.size(); ++s) {
    const ExtremeSample& sh = headers[s];
    if (sh.volume > 127) {
      out.reason = Say(kVolume, static_cast<int>(s) + 1, sh.volume);
      return;
    }
    samples.push_back(DataOf(sh.length.get(), sh.flags, (sh.flags & kExtremeWide) != 0));
  }
  StreamWalk walk(m, tables + table_bytes);
  std::string title;
  if (!walk.Name("song name", kMaxTitle, &out.reason, &title)) return;
  out.title = title;
  for (size_t s = 0; s < headers.size(); ++s) {
    if (!walk.Name("a sample name", kMaxSampleName, &out.reason)) return;
  }
  for (int c = 0; c <= (h.channels & 0x1F); ++c) {
    if (!walk.Name("a channel name", kMaxChannelName, &out.reason)) return;
  }
  for (uint32_t p = 0; p < h.patterns.get(); ++p) {
    if (!walk.Name("a pattern name", kMaxPatternName, &out.reason)) return;
  }
  uint32_t description;
  if (walk.Word(&description)) walk.Skip(description);
  walk.Skip(2 * int64_t{h.orders.get()});
  for (uint32_t p = 0; p < h.patterns.get() && !walk.stopped(); ++p) {
    if (!SkipPattern(walk, static_cast<int>(p), kExtremeRows * kMaxRowBytes, out)) return;
  }
  MeasureSampleData(walk, samples, out);
}

std::string VelvetFault(const Id& id, const VelvetStart& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  if (h.title_length > kMaxTitle) return Say(kName, "song name", h.title_length, kMaxTitle);
  return {};
}

// The counts after the song's name complete the header.
std::string CountsFault(const VelvetCounts& c) {
  const uint32_t version = c.version.get();
  if (version < 0x0200 || version > 0x0202)
    return Say(kVersion, version >> 8, version & 0xFF, "2.00-2.02");
  if (c.patterns.get() < 1 || c.patterns.get() > kMaxPatterns)
    return Say(kCount, c.patterns.get(), "patterns", "1-1024");
  if (c.orders.get() < 1) return Say(kCount, c.orders.get(), "orders", "1-65535");
  return {};
}

void MeasureVelvet(const ModuleView& m, const Id&, const VelvetStart& h, Check& out) {
  const std::vector<uint8_t> title = ReadUpTo(m, sizeof h, h.title_length);
  out.title.assign(title.begin(), title.end());
  const int64_t counts_at = int64_t{sizeof h} + h.title_length;
  VelvetCounts c;
  if (!ReadHeader(m, counts_at, &c, out)) return;
  if (out.reason = CountsFault(c); !out.reason.empty()) return;
  const uint32_t minor = c.version.get() & 0xFF;
  const int settings = minor >= 2 ? kSettings202 : kSettings200;
  const int64_t header_end = counts_at + int64_t{sizeof c} + settings;
  if (!m.Inside(0, header_end)) {
    out.reason = why::kHeaderCut;
    return;
  }
  StreamWalk walk(m, header_end);
  std::vector<SampleData> samples;
  int headers = 0;  // sample headers read
  for (int i = 1; i <= c.instruments && !walk.stopped(); ++i) {
    if (!walk.Name("an instrument name", kMaxSampleName, &out.reason)) return;
    uint32_t count;
    if (!walk.Byte(&count) || count == 0) continue;
    if (count > kMaxInstrumentSamples) {
      out.reason = Say(kInstrumentSamples, i, count);
      return;
    }
    walk.Skip(minor == 0 ? kNoteMap200 : kNoteMap);
    for (int e = 1; e <= kEnvelopes; ++e) {
      walk.Skip(kEnvelopeFields - 1);
      uint32_t points;
      if (!walk.Byte(&points)) break;
      if (points > kMaxEnvelopePoints) {
        out.reason = Say(kEnvelopePoints, i, e, points);
        return;
      }
      walk.Skip(3 * int64_t{points});
    }
    // A shadow instrument's samples have headers but no data of their own.
    VelvetInstrument instrument;
    if (!walk.Record(&instrument)) break;
    for (uint32_t s = 0; s < count; ++s) {
      if (!walk.Name("a sample name", kMaxSampleName, &out.reason)) return;
      VelvetSample sh;
      if (!walk.Record(&sh)) break;
      ++headers;
      if (sh.volume > 127) {
        out.reason = Say(kVolume, headers, sh.volume);
        return;
      }
      if (instrument.shadow == 0) {
        samples.push_back(DataOf(sh.length.get(), sh.flags, (sh.flags & 4) != 0));
      }
    }
  }
  if (!walk.Name("the composer's name", kMaxTitle, &out.reason)) return;
  for (int ch = 0; ch < kVelvetChannels; ++ch) {
    if (!walk.Name("a channel name", kMaxChannelName, &out.reason)) return;
  }
  // The description's header counts itself in its packed size.
  uint32_t description;
  if (walk.Long(&description)) {
    walk.Skip(std::max<int64_t>(description, kDescriptionHeader) - 4);
  }
  walk.Skip(2 * int64_t{c.orders.get()});
  // A pattern's rows count, its channels, its name and up to 256 rows.
  const int64_t most = 2 + 1 + 255 + kMaxVelvetRows * kMaxRowBytes;
  for (uint32_t p = 0; p < c.patterns.get() && !walk.stopped(); ++p) {
    if (!SkipPattern(walk, static_cast<int>(p), most, out)) return;
  }
  MeasureSampleData(walk, samples, out);
}

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  Check out = id.variant == kExtreme
                  ? CheckInSteps<ExtremeHeader, ExtremeFault, MeasureExtreme>(id, start,
                                                                             file_size, read)
                  : CheckInSteps<VelvetStart, VelvetFault, MeasureVelvet>(id, start, file_size,
                                                                         read);
  // "Extreme" is also a word of any text: where the module fails, there is
  // no find.
  if (id.common) out.not_a_find = !out.valid;
  return out;
}

constexpr Id kIds[] = {
    {.bytes = "Extreme", .offset = 0, .option = "ams", .variant = kExtreme, .common = true},
    {.bytes = "AMShdr\x1A", .offset = 0, .option = "ams", .variant = kVelvet},
};

constexpr Format kFormat = {.type = "AMS",
                            .extension = ".ams",
                            .description = "Extreme's Tracker or Velvet Studio module",
                            .ids = kIds,
                            .check = CheckModule};

}  // namespace

const Format& Ams() { return kFormat; }

}  // namespace sonarex::formats
