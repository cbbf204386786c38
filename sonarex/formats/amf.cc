#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

enum Variant { kDsmi, kAsylum };

// The header of a DSMI module: "AMF", the format version, the title and the
// counts. From version 9 on the channel count follows it.
struct DsmiHeader {
  uint8_t magic[3];  // "AMF"
  uint8_t version;   // 1 or 8 to 14
  uint8_t title[32];
  uint8_t samples;
  uint8_t orders;
  Le16 tracks;
};
static_assert(sizeof(DsmiHeader) == 40);
constexpr unsigned kChannelCountFrom = 9;  // version
constexpr unsigned kOldChannels = 4;

// Sample headers before version 10, and (truncated to the old size by one
// converter) in version 10.
constexpr int64_t kOldSampleSize = 59;
struct DsmiSample {
  uint8_t type;
  uint8_t name[32];
  uint8_t file_name[13];
  Le32 index;  // place of its data among the stored samples, 1-based
  Le32 length;
  Le16 rate;
  uint8_t volume;
  Le32 loop_start;
  Le32 loop_end;
  // Version 10 files whose headers have the old size show it as values no
  // new-size header can hold.
  bool Plausible(unsigned samples) const {
    return type <= 1 && index.get() <= samples && length.get() <= 0x100000 && volume <= 64 &&
           loop_start.get() <= length.get() && loop_end.get() <= length.get();
  }
};
static_assert(sizeof(DsmiSample) == 65);
struct DsmiOldSample {
  uint8_t type;
  uint8_t name[32];
  uint8_t file_name[13];
  Le32 index;
  Le16 length;
  Le16 rate;
  uint8_t volume;
  Le16 loop_start;
  Le16 loop_end;
};
static_assert(sizeof(DsmiOldSample) == kOldSampleSize);

struct AsylumHeader {
  uint8_t signature[32];  // "ASYLUM Music Format V1.0" and a zero
  uint8_t speed;
  uint8_t tempo;
  uint8_t samples;
  uint8_t patterns;
  uint8_t orders;
  uint8_t restart;
};
static_assert(sizeof(AsylumHeader) == 38);

struct AsylumSample {
  uint8_t name[22];
  uint8_t finetune;
  uint8_t volume;
  uint8_t transpose;
  Le32 length;
  Le32 loop_start;
  Le32 loop_length;
};
static_assert(sizeof(AsylumSample) == 37);

constexpr char kAsylumSignature[] = "ASYLUM Music Format V1.0";  // and its zero
constexpr int64_t kAsylumOrders = 256;
constexpr int64_t kAsylumSampleHeaders = 64;
constexpr int64_t kAsylumPatternSize = 64 * 8 * 4;  // rows x channels x 4 bytes
constexpr unsigned kAsylumMaxSamples = 64;

bool KnownVersion(unsigned v) { return v == 1 || (v >= 8 && v <= 14); }
unsigned MaxChannels(unsigned version) { return version < 12 ? 16 : 32; }

bool Plausible(const Id& id, std::span<const uint8_t> head) {
  if (id.variant == kAsylum) {
    // The rest of the signature, and the sample count.
    const size_t n = std::min(head.size(), sizeof kAsylumSignature);
    if (n > id.bytes.size() && std::memcmp(head.data(), kAsylumSignature, n) != 0) return false;
    return head.size() <= offsetof(AsylumHeader, samples) ||
           head[offsetof(AsylumHeader, samples)] <= kAsylumMaxSamples;
  }
  // The header's fields, as far as the head holds them.
  auto at = [&head](size_t offset) { return head.size() > offset ? int{head[offset]} : -1; };
  const int version = at(offsetof(DsmiHeader, version));
  if (version >= 0 && !KnownVersion(static_cast<unsigned>(version))) return false;
  if (at(offsetof(DsmiHeader, samples)) == 0 || at(offsetof(DsmiHeader, orders)) == 0) return false;
  if (at(offsetof(DsmiHeader, tracks)) == 0 && at(offsetof(DsmiHeader, tracks) + 1) == 0)
    return false;
  const int channels = at(sizeof(DsmiHeader));
  return version < static_cast<int>(kChannelCountFrom) || channels < 0 ||
         (channels >= 1 &&
          static_cast<unsigned>(channels) <= MaxChannels(static_cast<unsigned>(version)));
}

std::string DsmiFault(const Id& id, const DsmiHeader& h, unsigned channels) {
  const unsigned v = h.version;
  if (std::memcmp(h.magic, id.bytes.data(), 3) != 0) return "no AMF ID at 0";
  if (!KnownVersion(v)) return Say("version %u (1, 8-14)", v);
  if (h.samples == 0) return "sample count 0 (1-255)";
  if (h.orders == 0) return "order count 0 (1-255)";
  if (h.tracks.get() == 0) return "track count 0 (1-65535)";
  if (channels < 1 || channels > MaxChannels(v)) {
    return Say("channel count %u (1-%u)", channels, MaxChannels(v));
  }
  return {};
}

// Pannings, orders, sample headers, the track map, the tracks and the
// sample data, as the version lays them out.
void MeasureDsmi(const ModuleView& m, const DsmiHeader& h, unsigned channels, Check& out) {
  const unsigned v = h.version;
  const int64_t header_size = sizeof h + (v >= kChannelCountFrom ? 1 : 0);
  int64_t at = header_size;
  if (v >= 11) {
    // Pannings from -64 to 64, or 100 for surround: the players clamp other
    // values, but the converters write no others, and chance finds of the
    // short ID fail here.
    std::array<uint8_t, 32> pan{};
    const size_t n = v >= 12 ? 32 : 16;
    if (m.Read(at, std::span(pan).first(n))) {
      for (size_t c = 0; c < n; ++c) {
        const int p = static_cast<int8_t>(pan[c]);
        if ((p < -64 || p > 64) && p != 100) {
          out.reason = Say("channel %zu panning %d (-64-64, 100)", c + 1, p);
          return;
        }
      }
    }
  }
  if (v >= 9) at += v >= 12 ? 32 : 16;  // channel pannings (a channel map before version 11)
  if (v >= 13) at += 2;                 // tempo and speed
  // Each order: its row count (from version 14 on) and a track number per
  // channel. The players play no track past the track count, and the
  // converters write none.
  const int64_t order_size = (v >= 14 ? 2 : 0) + 2 * channels;
  for (unsigned o = 0; o < h.orders; ++o) {
    std::array<uint8_t, 2 + 2 * 32> order{};
    if (!m.Read(at + o * order_size, std::span(order).first(static_cast<size_t>(order_size))))
      break;
    for (unsigned c = 0; c < channels; ++c) {
      const unsigned track = U16le(order.data() + order_size - 2 * channels + 2 * c);
      if (track > h.tracks.get()) {
        out.reason = Say("order %u track %u (0-%u)", o, track, h.tracks.get());
        return;
      }
    }
  }
  at += h.orders * order_size;

  // Sample headers: which stored data each sample plays, and its length.
  const int64_t samples_at = at;
  int64_t sample_size = v < 10 ? kOldSampleSize : int64_t{sizeof(DsmiSample)};
  if (v == 10) {
    for (unsigned s = 0; s < h.samples; ++s) {
      DsmiSample sample;
      if (m.ReadRecord(samples_at + s * int64_t{sizeof sample}, &sample) &&
          !sample.Plausible(h.samples)) {
        sample_size = kOldSampleSize;
        break;
      }
    }
  }
  std::vector<int64_t> data_length(h.samples + 1, 0);
  bool samples_whole = true;
  for (unsigned s = 0; s < h.samples; ++s) {
    DsmiSample sample{};
    const int64_t sample_at = samples_at + s * sample_size;
    if (!m.Read(sample_at,
                std::span(reinterpret_cast<uint8_t*>(&sample), static_cast<size_t>(sample_size)))) {
      samples_whole = false;
      break;
    }
    uint32_t index = sample.index.get();
    uint32_t length = sample.length.get();
    unsigned volume = sample_size == kOldSampleSize ? 0 : sample.volume;
    if (v < 10) {
      DsmiOldSample old;
      std::memcpy(&old, &sample, sizeof old);
      index = old.index.get();
      length = old.length.get();
      volume = old.volume;
    }
    if (volume > 64) {
      out.reason = Say("sample %u volume %u (0-64)", s + 1, volume);
      return;
    }
    // Data stored once for several samples is read once, at the size of
    // the last sample that plays it.
    if (index > h.samples) {
      // The players never read its data; the converters write no such index.
      out.reason = Say("sample %u data index %u (0-%u)", s + 1, index, unsigned{h.samples});
      return;
    }
    if (index >= 1) data_length[index] = length;
  }
  at = samples_at + h.samples * sample_size;

  // The track map names the stored tracks; the largest number counts them.
  unsigned stored_tracks = 0;
  std::array<uint8_t, 4096> map{};  // read in blocks: a map holds up to 65535 entries
  for (unsigned t = 0; t < h.tracks.get() && samples_whole; t += map.size() / 2) {
    const size_t n = std::min<size_t>(map.size() / 2, h.tracks.get() - t);
    if (!m.Read(at + 2 * int64_t{t}, std::span(map).first(2 * n))) {
      samples_whole = false;
      break;
    }
    for (size_t i = 0; i < n; ++i)
      stored_tracks = std::max(stored_tracks, U16le(map.data() + 2 * i));
  }
  at += 2 * int64_t{h.tracks.get()};
  for (unsigned t = 0; t < stored_tracks && samples_whole; ++t) {
    Le16 events;
    if (!m.ReadRecord(at, &events)) {
      at += 3;
      samples_whole = false;
      break;
    }
    at += 3;  // event count and track type
    if (events.get() != 0) at += 3 * int64_t{events.get()} + (v == 1 ? 3 : 0);
  }
  if (samples_whole) {
    for (const int64_t length : data_length) at += length;
  }
  out.length = at;
}

std::string AsylumFault(const Id&, const AsylumHeader& h) {
  if (std::memcmp(h.signature, kAsylumSignature, sizeof kAsylumSignature) != 0) {
    return "no ASYLUM Music Format V1.0 signature at 0";
  }
  if (h.samples > kAsylumMaxSamples) {
    return Say("sample count %u (0-%u)", h.samples, kAsylumMaxSamples);
  }
  return {};
}

// Orders, 64 sample headers (used or not), patterns, then the data of the
// samples in use.
void MeasureAsylum(const ModuleView& m, const Id&, const AsylumHeader& h, Check& out) {
  const int64_t samples_at = int64_t{sizeof h} + kAsylumOrders;
  int64_t at = samples_at + kAsylumSampleHeaders * int64_t{sizeof(AsylumSample)} +
               h.patterns * kAsylumPatternSize;
  for (unsigned s = 0; s < h.samples; ++s) {
    AsylumSample sample;
    if (!m.ReadRecord(samples_at + s * int64_t{sizeof sample}, &sample)) break;
    at += sample.length.get();
  }
  out.length = at;
}

// The DSMI form: the steps of every check, with the channel count that
// ends the header from version 9 on.
Check CheckDsmi(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  Check out;
  if (!StartsInFile(start, out)) return out;
  const ModuleView m(start, file_size, read);
  DsmiHeader h;
  if (!ReadHeader(m, 0, &h, out, &DsmiHeader::title)) return out;
  uint8_t channels = kOldChannels;
  if (h.version >= kChannelCountFrom && !ReadHeader(m, sizeof h, &channels, out)) return out;
  out.reason = DsmiFault(id, h, channels);
  if (out.reason.empty()) MeasureDsmi(m, h, channels, out);
  Finish(m, out);
  return out;
}

// The two forms; the ASYLUM form has no title.
Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  if (id.variant == kAsylum) {
    return CheckInSteps<AsylumHeader, AsylumFault, MeasureAsylum>(id, start, file_size, read);
  }
  return CheckDsmi(id, start, file_size, read);
}

constexpr Id kIds[] = {{"AMF", 0, "amf", kDsmi}, {"ASYLUM Music Format", 0, "amf", kAsylum}};

constexpr Format kFormat = {.type = "AMF",
                            .extension = ".amf",
                            .description = "DSMI Advanced or ASYLUM Music Format module",
                            .ids = kIds,
                            .check = CheckModule,
                            .plausible = Plausible};

}  // namespace

const Format& Amf() { return kFormat; }

}  // namespace sonarex::formats
