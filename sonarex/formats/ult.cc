// UltraTracker modules: "MAS_UTrack_V00" and a version digit, the song
// message, sample headers, order list and channel settings, then the packed
// tracks (every pattern of channel 1, then of channel 2, ...) and the sample
// data in sample order. Only walking the tracks tells where the samples
// start.

#include <algorithm>
#include <array>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

struct UltFileHeader {
  char signature[14];  // "MAS_UTrack_V00"
  uint8_t version;     // '1' to '4'
  char song_name[32];
  uint8_t message_lines;  // of 32 characters each
};
static_assert(sizeof(UltFileHeader) == 48);

struct UltSample {
  char name[32];
  char file_name[12];
  Le32 loop_start;
  Le32 loop_end;
  Le32 size_start;
  Le32 size_end;
  uint8_t volume;
  uint8_t flags;  // 4: 16-bit
  Le16 speed;     // version 4 only; older versions end after the finetune
  Le16 finetune;
};
static_assert(sizeof(UltSample) == 66);

constexpr int kOldSampleSize = 64;  // before version 4
constexpr int kOrders = 256;
constexpr int kMaxChannels = 127;  // channels a player mixes
constexpr int kRows = 64;
constexpr uint8_t k16Bit = 4;
constexpr uint8_t kRepeat = 0xFC;

// The fixed part holds no field to check: the version is the ID's.
std::string HeaderFault(const Id&, const UltFileHeader&) { return {}; }

// The song message, sample headers, orders and channel settings complete
// the header; the packed tracks walked, then the sample data, end the module.
void MeasureParts(const ModuleView& m, const Id& id, const UltFileHeader& h, Check& out) {
  const int version = id.variant;
  int64_t pos = sizeof h + int64_t{h.message_lines} * 32;
  std::array<uint8_t, 1> count;
  if (!m.Read(pos, count)) {
    out.reason = why::kHeaderCut;
    return;
  }
  const int samples = count[0];
  const int sample_size = version >= 4 ? sizeof(UltSample) : kOldSampleSize;
  pos += 1;
  int64_t sample_bytes = 0;
  for (int i = 0; i < samples; ++i, pos += sample_size) {
    UltSample s{};
    if (!m.Read(pos, std::span(reinterpret_cast<uint8_t*>(&s), static_cast<size_t>(sample_size)))) {
      out.reason = why::kHeaderCut;
      return;
    }
    if (s.size_end.get() > s.size_start.get())
      sample_bytes += int64_t{s.size_end.get() - s.size_start.get()} * (s.flags & k16Bit ? 2 : 1);
  }
  pos += kOrders;
  std::array<uint8_t, 2> counts;
  if (!m.Read(pos, counts)) {
    out.reason = why::kHeaderCut;
    return;
  }
  const int channels = counts[0] + 1;
  const int patterns = counts[1] + 1;
  if (channels > kMaxChannels) {
    out.reason = Say("%d channels (1-127)", channels);
    return;
  }
  pos += 2 + (version >= 3 ? channels : 0);  // panning from version 3 on
  if (!m.Inside(0, pos)) {
    out.reason = why::kHeaderCut;
    return;
  }
  out.title.assign(h.song_name, std::find(h.song_name, std::end(h.song_name), '\0'));

  // Events of 5 bytes, or 7 with a repeat count; a zero count ends a track.
  ByteStream in(m, pos);
  bool cut = false;
  for (int track = 0; track < channels * patterns && !cut; ++track) {
    for (int row = 0; row < kRows;) {
      uint8_t b = 0;
      uint8_t repeat = 1;
      if (!in.Next(&b) || (b == kRepeat && (!in.Next(&repeat) || !in.Next(&b)))) {
        cut = true;
        break;
      }
      in.Skip(4);
      if (repeat == 0) break;
      row += repeat;
    }
  }
  // A track cut off needs at least one more event.
  out.length = in.position() + (cut ? 5 : 0) + sample_bytes;
}

constexpr Id kIds[] = {
    {"MAS_UTrack_V001", 0, "ult", 1},
    {"MAS_UTrack_V002", 0, "ult", 2},
    {"MAS_UTrack_V003", 0, "ult", 3},
    {"MAS_UTrack_V004", 0, "ult", 4},
};

constexpr Format kFormat = {.type = "ULT",
                            .extension = ".ult",
                            .description = "UltraTracker module",
                            .ids = kIds,
                            .check = CheckInSteps<UltFileHeader, HeaderFault, MeasureParts>};

}  // namespace

const Format& Ult() { return kFormat; }

}  // namespace sonarex::formats
