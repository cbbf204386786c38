#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

// The file header: ID, title and tracker name, then the song header whose
// size field counts from its own first byte (offset 60) to the first
// pattern, or to the first instrument in the old versions.
struct XmHeader {
  uint8_t id[17];  // "Extended Module: "
  uint8_t title[20];
  uint8_t eof;  // 0x1A
  uint8_t tracker[20];
  Le16 version;      // 0x0104; 0x0102 and 0x0103 in old files
  Le32 header_size;  // counted from offset 60
  Le16 song_length;
  Le16 restart;
  Le16 channels;
  Le16 patterns;
  Le16 instruments;
  Le16 flags;
  Le16 speed;
  Le16 tempo;
  uint8_t orders[256];
};
static_assert(sizeof(XmHeader) == 336);

constexpr int64_t kSongHeaderAt = 60;

struct XmPatternHeader {
  Le32 header_size;  // the packed data follows at this distance
  uint8_t packing;
  Le16 rows;
  Le16 packed_size;  // 0 for an empty pattern
};
static_assert(sizeof(XmPatternHeader) == 9);

// Version 0x0102 stores the row count less one in a single byte.
struct XmOldPatternHeader {
  Le32 header_size;
  uint8_t packing;
  uint8_t rows_less_one;
  Le16 packed_size;
};
static_assert(sizeof(XmOldPatternHeader) == 8);

// The fields of an instrument header up to its sample count; the sample
// headers follow at the distance `header_size`. Fields that a short header
// leaves out read as zero.
struct XmInstrumentHead {
  Le32 header_size;  // 0 stands for the full 263 bytes
  uint8_t name[22];
  uint8_t type;
  Le16 samples;
};
static_assert(sizeof(XmInstrumentHead) == 29);

constexpr uint32_t kFullInstrumentHeader = 263;

// The sample headers are 40 bytes whatever the instrument header's sample
// header size field says: the players ignore that field.
struct XmSampleHeader {
  Le32 length;  // bytes
  Le32 loop_start;
  Le32 loop_length;
  uint8_t volume;
  uint8_t finetune;
  uint8_t flags;  // 0x10 16-bit, 0x20 stereo
  uint8_t panning;
  uint8_t relative_note;
  uint8_t reserved;  // 0xAD: 4-bit ADPCM data of one tracker family
  uint8_t name[22];
};
static_assert(sizeof(XmSampleHeader) == 40);

constexpr uint16_t kOldestVersion = 0x0102;
constexpr uint16_t kNewestVersion = 0x0104;
constexpr unsigned kMaxChannels = 127;
constexpr unsigned kMaxSongLength = 256;
constexpr unsigned kMaxPatterns = 256;
constexpr unsigned kMaxInstruments = 255;
constexpr unsigned kMaxSamples = 32;
constexpr uint32_t kMinHeaderSize = 20;  // the song header's fields before the order table

// Bytes of a sample's data. Version 0x0104 stores them right after the
// instrument's sample headers and the players read the header's byte count;
// older versions store all sample data at the end, read as whole frames.
int64_t SampleBytes(const XmSampleHeader& s, bool old) {
  const int64_t length = s.length.get();
  if (s.reserved == 0xAD && (s.flags & 0x30) == 0) return 16 + (length + 1) / 2;
  if (!old) return length;
  const int64_t frame = (s.flags & 0x10 ? 2 : 1) * (s.flags & 0x20 ? 2 : 1);
  return length / frame * frame;
}

// The patterns from `at` on; returns the offset past the last one.
int64_t WalkPatterns(PartWalk& w, int64_t at, const XmHeader& h) {
  const bool oldest = h.version.get() == kOldestVersion;
  for (unsigned p = 0; p < h.patterns.get() && !w.stopped(); ++p) {
    uint32_t header_size = 0, packed = 0;
    if (oldest) {
      XmOldPatternHeader ph;
      if (!w.Record(at, &ph)) break;
      header_size = ph.header_size.get();
      packed = ph.packed_size.get();
    } else {
      XmPatternHeader ph;
      if (!w.Record(at, &ph)) break;
      header_size = ph.header_size.get();
      packed = ph.packed_size.get();
    }
    at += int64_t{header_size} + packed;
    w.Extent(at);
  }
  return at;
}

// The chunks one tracker family writes after the sample data: song message,
// MIDI macros, pattern and channel names (each an ID and a 32-bit size),
// plugin settings, then the extension blocks.
int64_t TailEnd(const ModuleView& m, int64_t at, unsigned instruments) {
  uint8_t chunk[8];
  auto sized = [&](int64_t offset, int64_t& n) {
    if (!m.Read(offset, chunk)) return false;
    n = U32le(chunk + 4);
    return m.Inside(offset + 8, n);
  };
  int64_t n = 0;
  for (const char* magic : {"text", "MIDI", "PNAM", "CNAM"}) {
    if (sized(at, n) && std::memcmp(chunk, magic, 4) == 0) at += 8 + n;
  }
  // Plugin chunks: "CHFX" (channel plugins) and "FX00" to "FX99", "F100" to
  // "F255" (plugin data).
  auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  while (sized(at, n) && (std::memcmp(chunk, "CHFX", 4) == 0 ||
                          (chunk[0] == 'F' && (chunk[1] == 'X' || digit(chunk[1])) &&
                           digit(chunk[2]) && digit(chunk[3])))) {
    at += 8 + n;
  }
  return ExtensionBlocksEnd(m, at, instruments);
}

// What rules out the header as a module's, or nothing.
std::string HeaderFault(const Id&, const XmHeader& h) {
  const unsigned version = h.version.get();
  if (std::memcmp(h.id, "Extended Module: ", sizeof h.id) != 0 || h.eof != 0x1A)
    return "no XM ID at 0 and 0x1A at 37";
  if (version < kOldestVersion || version > kNewestVersion)
    return Say("version 0x%04X (0x%04X-0x%04X)", version, kOldestVersion, kNewestVersion);
  if (h.header_size.get() < kMinHeaderSize)
    return Say("header size %u (%u or more)", h.header_size.get(), kMinHeaderSize);
  if (h.song_length.get() > kMaxSongLength)
    return Say("song length %u (0-%u)", h.song_length.get(), kMaxSongLength);
  if (h.channels.get() < 1 || h.channels.get() > kMaxChannels)
    return Say("channel count %u (1-%u)", h.channels.get(), kMaxChannels);
  if (h.patterns.get() > kMaxPatterns)
    return Say("pattern count %u (0-%u)", h.patterns.get(), kMaxPatterns);
  if (h.instruments.get() > kMaxInstruments)
    return Say("instrument count %u (0-%u)", h.instruments.get(), kMaxInstruments);
  return {};
}

// Version 0x0104: patterns, then each instrument with its sample headers
// and sample data. Older versions: the instruments with their sample
// headers, then the patterns, then all sample data. Then the chunks after
// the samples.
void MeasureParts(const ModuleView& m, const Id&, const XmHeader& h, Check& out) {
  const bool old = h.version.get() < kNewestVersion;
  PartWalk w{m};
  int64_t at = kSongHeaderAt + h.header_size.get();
  w.Extent(at);
  if (!old) at = WalkPatterns(w, at, h);
  int64_t old_sample_data = 0;
  for (unsigned i = 0; i < h.instruments.get() && !w.stopped(); ++i) {
    Le32 size_field;
    if (!w.Record(at, &size_field)) break;
    const uint32_t header_size = size_field.get() != 0 ? size_field.get() : kFullInstrumentHeader;
    XmInstrumentHead ih;
    unsigned samples = 0;
    if (header_size >= sizeof ih) {
      if (!w.Record(at, &ih)) break;
      samples = ih.samples.get();
    }
    if (samples > kMaxSamples) {
      out.reason = Say("instrument %u sample count %u (0-%u)", i + 1, samples, kMaxSamples);
      return;
    }
    at += header_size;
    w.Extent(at);
    int64_t data = 0;
    for (unsigned s = 0; s < samples && !w.stopped(); ++s) {
      XmSampleHeader sh;
      if (!w.Record(at, &sh)) break;
      at += sizeof sh;
      data += SampleBytes(sh, old);
    }
    if (old) {
      old_sample_data += data;
    } else {
      at += data;
      w.Extent(at);
    }
  }
  if (old && !w.stopped()) {
    at = WalkPatterns(w, at, h) + old_sample_data;
    w.Extent(at);
  }
  if (w.failed) {
    out.reason = why::kReadFailed;
    return;
  }
  out.length = w.cut ? w.end : TailEnd(m, at, h.instruments.get());
}

constexpr Id kIds[] = {{"Extended Module: ", 0, "xm"}};

constexpr Format kFormat = {
    .type = "XM",
    .extension = ".xm",
    .description = "FastTracker 2 extended module",
    .ids = kIds,
    .check = CheckInSteps<XmHeader, HeaderFault, MeasureParts, &XmHeader::title>};

}  // namespace

const Format& Xm() { return kFormat; }

}  // namespace sonarex::formats
