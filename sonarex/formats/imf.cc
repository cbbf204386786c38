#include <algorithm>
#include <cstring>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

struct ImfChannel {
  uint8_t name[12];
  uint8_t chorus;
  uint8_t reverb;
  uint8_t panning;
  uint8_t status;  // 0 enabled, 1 muted, 2 disabled
};
static_assert(sizeof(ImfChannel) == 16);

// The header of an Imago Orpheus module, order list included.
struct ImfHeader {
  uint8_t title[32];
  Le16 orders;
  Le16 patterns;
  Le16 instruments;
  Le16 flags;
  uint8_t unused1[8];
  uint8_t tempo;
  uint8_t bpm;
  uint8_t master_volume;
  uint8_t amplification;
  uint8_t unused2[8];
  uint8_t magic[4];  // "IM10"
  ImfChannel channels[32];
  uint8_t order_list[256];
};
static_assert(sizeof(ImfHeader) == 832);

// Each pattern starts with its length (these 4 bytes included) and rows.
struct ImfPatternHeader {
  Le16 length;
  Le16 rows;
};
static_assert(sizeof(ImfPatternHeader) == 4);

struct ImfInstrument {
  uint8_t name[32];
  uint8_t map[120];
  uint8_t unused[8];
  uint8_t envelope_nodes[3][16][4];
  uint8_t envelopes[3][8];
  Le16 fadeout;
  Le16 samples;
  uint8_t magic[4];  // "II10", not checked by the players
};
static_assert(sizeof(ImfInstrument) == 384);

struct ImfSample {
  uint8_t file_name[13];
  uint8_t unused1[3];
  Le32 length;  // bytes
  Le32 loop_start;
  Le32 loop_end;
  Le32 c5_speed;
  uint8_t volume;
  uint8_t panning;
  uint8_t unused2[14];
  uint8_t flags;
  uint8_t unused3[5];
  Le16 ems;
  Le32 dram;
  uint8_t magic[4];  // "IS10"
};
static_assert(sizeof(ImfSample) == 64);

constexpr int kIdAt = 60;
constexpr unsigned kMaxOrders = 256;
constexpr unsigned kMaxInstruments = 255;

std::string HeaderFault(const Id& id, const ImfHeader& h) {
  bool playing = false;
  int bad_channel = -1;
  for (int c = 0; c < 32; ++c) {
    if (h.channels[c].status > 2 && bad_channel < 0) bad_channel = c;
    playing = playing || h.channels[c].status < 2;
  }
  if (std::memcmp(h.magic, id.bytes.data(), 4) != 0) return "no IM10 ID at 60";
  if (h.orders.get() > kMaxOrders) {
    return Say("order count %u (0-%u)", h.orders.get(), kMaxOrders);
  }
  if (h.instruments.get() > kMaxInstruments) {
    return Say("instrument count %u (0-%u)", h.instruments.get(), kMaxInstruments);
  }
  if (bad_channel >= 0) {
    return Say("channel %d status %u (0-2)", bad_channel + 1, h.channels[bad_channel].status);
  }
  if (!playing) return "no channel enabled";
  return {};
}

void MeasureParts(const ModuleView& m, const Id&, const ImfHeader& h, Check& out) {
  // Patterns, then each instrument followed by its samples, each sample
  // header followed by its data.
  int64_t at = sizeof h;
  ByteStream records(m, at);
  for (unsigned p = 0; p < h.patterns.get(); ++p) {
    ImfPatternHeader ph;
    if (!records.Record(at, &ph)) {
      at += sizeof ph;
      break;
    }
    if (ph.length.get() < sizeof ph) {
      out.reason = Say("pattern %u length %u (4-65535)", p, ph.length.get());
      return;
    }
    at += ph.length.get();
  }
  for (unsigned i = 0; i < h.instruments.get() && at <= m.available(); ++i) {
    ImfInstrument instrument;
    if (!records.Record(at, &instrument)) {
      at += sizeof instrument;
      break;
    }
    at += sizeof instrument;
    for (unsigned s = 0; s < instrument.samples.get(); ++s) {
      ImfSample sample;
      if (!records.Record(at, &sample)) {
        at += sizeof sample;
        break;
      }
      at += sizeof sample;
      // The players skip a header without its ID and read no data for it.
      if (std::memcmp(sample.magic, "IS10", 4) == 0) at += sample.length.get();
    }
  }
  out.length = at;
}

constexpr Id kIds[] = {{"IM10", kIdAt, "imf"}};

constexpr Format kFormat = {
    .type = "IMF",
    .extension = ".imf",
    .description = "Imago Orpheus module",
    .ids = kIds,
    .check = CheckInSteps<ImfHeader, HeaderFault, MeasureParts, &ImfHeader::title>};

}  // namespace

const Format& Imf() { return kFormat; }

}  // namespace sonarex::formats
