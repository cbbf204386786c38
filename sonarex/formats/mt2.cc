#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

struct Mt2Header {
  uint8_t magic[4];  // "MT20"
  Le32 user_id;
  Le16 version;  // 0x200 to 0x2FF
  uint8_t tracker_name[32];
  uint8_t title[64];
  Le16 orders;
  Le16 restart;
  Le16 patterns;
  Le16 channels;
  Le16 samples_per_tick;
  uint8_t ticks_per_line;
  uint8_t lines_per_beat;
  Le32 flags;
  Le16 instruments;
  Le16 samples;
};
static_assert(sizeof(Mt2Header) == 126);

enum Mt2Flags : uint32_t { kAutomation = 0x02, kDrumsAutomation = 0x08, kMasterAutomation = 0x10 };

struct Mt2Drums {
  Le16 patterns;
  Le16 samples[8];
  uint8_t order[256];
};
static_assert(sizeof(Mt2Drums) == 274);

// What stands before each part that the file counts: a pattern's rows and
// data size, an instrument's or sample's name and data size.
struct Mt2PatternHeader {
  Le16 rows;
  Le32 size;  // stored padded to an even size
};
static_assert(sizeof(Mt2PatternHeader) == 6);
struct Mt2Named {
  uint8_t name[32];
  Le32 size;
};
static_assert(sizeof(Mt2Named) == 36);

struct Mt2Sample {
  Le32 length;  // bytes
  Le32 frequency;
  uint8_t depth;
  uint8_t channels;
  uint8_t flags;  // 1 or 4: stored in a file of its own
  uint8_t loop_type;
  Le32 loop_start;
  Le32 loop_end;
  Le16 volume;
  uint8_t panning;
  uint8_t note;
  Le16 samples_per_beat;
};
static_assert(sizeof(Mt2Sample) == 26);

constexpr int64_t kOrderList = 256;
constexpr unsigned kInstrumentSlots = 255;  // stored whether used or not
constexpr unsigned kSampleSlots = 256;
constexpr int64_t kGroupSize = 8;
constexpr int64_t kDrumRowSize = 32;
constexpr int64_t kEnvelopeSize = 4 + 4 * 64;
// An instrument stored with the short size of 32 has the full size.
constexpr uint32_t kShortInstrument = 32;
constexpr uint32_t kFullInstrument = 32 + 108 + 4 * 72;
constexpr unsigned kMaxChannels = 64;
constexpr unsigned kMaxOrders = 256;
constexpr unsigned kMaxInstruments = 255;
constexpr unsigned kMaxSamples = 3999;

std::string HeaderFault(const Id& id, const Mt2Header& h) {
  const unsigned version = h.version.get();
  if (std::memcmp(h.magic, id.bytes.data(), 4) != 0) return "no MT20 ID at 0";
  if (version < 0x200 || version > 0x2FF) return Say("version 0x%X (0x200-0x2FF)", version);
  if (h.channels.get() < 1 || h.channels.get() > kMaxChannels) {
    return Say("channel count %u (1-%u)", h.channels.get(), kMaxChannels);
  }
  if (h.orders.get() > kMaxOrders) return Say("order count %u (0-%u)", h.orders.get(), kMaxOrders);
  if (h.instruments.get() > kMaxInstruments) {
    return Say("instrument count %u (0-%u)", h.instruments.get(), kMaxInstruments);
  }
  if (h.samples.get() > kMaxSamples) {
    return Say("sample count %u (0-%u)", h.samples.get(), kMaxSamples);
  }
  return {};
}

void MeasureParts(const ModuleView& m, const Id&, const Mt2Header& h, Check& out) {
  const unsigned version = h.version.get();
  // The parts follow each other; a part cut off by the end of the file ends
  // the walk with `at` past the end.
  int64_t at = sizeof h + kOrderList;
  bool whole = true;
  auto read16 = [&](int64_t offset) {
    Le16 v{};
    whole = whole && m.ReadRecord(offset, &v);
    return v.get();
  };
  auto read32 = [&](int64_t offset) {
    Le32 v{};
    whole = whole && m.ReadRecord(offset, &v);
    return v.get();
  };

  // The drum data: its size field is too small in old files, and the
  // tracker reads the full size whenever the field is not zero.
  const bool drums = read16(at) != 0;
  at += 2;
  Mt2Drums drum_data{};
  if (drums && whole) whole = m.ReadRecord(at, &drum_data);
  if (drums) at += sizeof(Mt2Drums);
  // Extra data: chunks, one of which counts the plugins.
  const uint32_t extra_size = whole ? read32(at) : 0;
  at += 4;
  uint32_t plugins = 0;
  for (int64_t chunk = at; whole && chunk + 8 <= at + extra_size;) {
    std::array<uint8_t, 4> chunk_id{};
    if (!m.Read(chunk, chunk_id)) break;
    const uint32_t size = read32(chunk + 4);
    if (std::memcmp(chunk_id.data(), "VST2", 4) == 0 && size >= 4) plugins = read32(chunk + 8);
    chunk += 8 + int64_t{size};
  }
  at += extra_size;

  for (unsigned p = 0; p < h.patterns.get() && whole; ++p) {
    Mt2PatternHeader pattern;
    if (!m.ReadRecord(at, &pattern)) {
      whole = false;
      at += sizeof pattern;
      break;
    }
    at += sizeof pattern + ((int64_t{pattern.size.get()} + 1) & ~int64_t{1});
  }
  for (unsigned p = 0; p < drum_data.patterns.get() && whole; ++p) {
    at += 2 + kDrumRowSize * read16(at);
  }
  if ((h.flags.get() & kAutomation) != 0) {
    const bool wide = version >= 0x203;
    const unsigned envelopes = ((h.flags.get() & kDrumsAutomation) != 0 && drums ? 8 : 0) +
                               h.channels.get() + (version >= 0x250 ? plugins : 0) +
                               ((h.flags.get() & kMasterAutomation) != 0 ? 1 : 0);
    for (unsigned p = 0; p < h.patterns.get() && whole; ++p) {
      for (unsigned e = 0; e < envelopes && whole; ++e) {
        const uint32_t flags = wide ? read32(at) : read16(at);
        at += wide ? 8 : 4;
        at += kEnvelopeSize * std::popcount(flags);
      }
    }
  }

  // Instruments; the sample groups that follow the samples count as many
  // as the used instruments say.
  int64_t groups = 0;
  for (unsigned i = 0; i < kInstrumentSlots && whole; ++i) {
    Mt2Named instrument;
    if (!m.ReadRecord(at, &instrument)) {
      whole = false;
      at += sizeof instrument;
      break;
    }
    at += sizeof instrument;
    uint32_t size = instrument.size.get();
    if (size == kShortInstrument) size = kFullInstrument;
    if (version > 0x201 && size != 0) size += 4;
    if (size != 0 && i < h.instruments.get()) groups += read16(at);
    at += size;
  }
  // Sample headers, then the groups, then the data of the used samples in
  // the file.
  std::array<int64_t, kSampleSlots> data{};  // bytes, or -1: kept in a file of its own
  for (unsigned s = 0; s < kSampleSlots && whole; ++s) {
    Mt2Named sample;
    if (!m.ReadRecord(at, &sample)) {
      whole = false;
      at += sizeof sample;
      break;
    }
    at += sizeof sample;
    // A header shorter than its struct reads as zeros: no data.
    if (sample.size.get() >= sizeof(Mt2Sample) && s < h.samples.get()) {
      Mt2Sample header;
      whole = m.ReadRecord(at, &header);
      data[s] = (header.flags & 5) != 0 ? -1 : int64_t{header.length.get()};
    }
    at += sample.size.get();
  }
  at += groups * kGroupSize;
  // The sample data in sample order; a sample kept in a file of its own
  // leaves the name of that file in its place.
  for (unsigned s = 0; s < kSampleSlots && whole; ++s) {
    at += data[s] >= 0 ? data[s] : 16 + int64_t{read32(at)};
  }
  out.length = at;
}

constexpr Id kIds[] = {{"MT20", 0, "mt2"}};

constexpr Format kFormat = {
    .type = "MT2",
    .extension = ".mt2",
    .description = "MadTracker 2 module",
    .ids = kIds,
    .check = CheckInSteps<Mt2Header, HeaderFault, MeasureParts, &Mt2Header::title>};

}  // namespace

const Format& Mt2() { return kFormat; }

}  // namespace sonarex::formats
