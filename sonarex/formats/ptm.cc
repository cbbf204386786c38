// PolyTracker modules: "PTMF" at 44 of a 608-byte header, then the sample
// headers; patterns lie at paragraph offsets the header lists, sample data
// where each sample header points.

#include <algorithm>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

struct PtmFileHeader {
  char song_name[28];
  uint8_t dos_eof;  // 0x1A
  uint8_t version_lo;
  uint8_t version_hi;
  uint8_t reserved1;
  Le16 num_orders;
  Le16 num_samples;
  Le16 num_patterns;
  Le16 num_channels;
  Le16 flags;  // 0
  uint8_t reserved2[2];
  char magic[4];  // "PTMF"
  uint8_t reserved3[16];
  uint8_t channel_pan[32];
  uint8_t orders[256];
  Le16 pattern_offsets[128];  // in 16-byte paragraphs
};
static_assert(sizeof(PtmFileHeader) == 608);

struct PtmSampleHeader {
  uint8_t flags;  // bits 0-1: 1 for PCM data
  char file_name[12];
  uint8_t volume;
  Le16 c4_speed;
  uint8_t segment[2];
  Le32 data_offset;
  Le32 length;  // bytes
  Le32 loop_start;
  Le32 loop_end;
  uint8_t gus_data[14];
  char sample_name[28];
  char magic[4];  // "PTMS"
};
static_assert(sizeof(PtmSampleHeader) == 80);

constexpr uint8_t kPcm = 1;
constexpr int kRows = 64;
constexpr int kMaxCell = 6;  // channel byte, note, instrument, effect, parameter, volume

// End of the packed pattern at `at`: 64 rows, each closed by a zero byte.
int64_t PatternEnd(const ModuleView& m, int64_t at) {
  // A row holds at most one cell for each of the 32 channel numbers.
  const std::vector<uint8_t> b = ReadUpTo(m, at, kRows * (32 * kMaxCell + 1));
  size_t i = 0;
  for (int row = 0; row < kRows; ++i) {
    if (i >= b.size()) return at + static_cast<int64_t>(i) + (kRows - row);  // cut off
    const uint8_t what = b[i];
    if (what == 0) {
      ++row;
      continue;
    }
    i += (what & 0x20 ? 2 : 0) + (what & 0x40 ? 2 : 0) + (what & 0x80 ? 1 : 0);
  }
  return at + static_cast<int64_t>(i);
}

std::string HeaderFault(const Id&, const PtmFileHeader& h) {
  const uint32_t orders = h.num_orders.get();
  const uint32_t samples = h.num_samples.get();
  const uint32_t patterns = h.num_patterns.get();
  const uint32_t channels = h.num_channels.get();
  if (h.dos_eof != 0x1A) return Say("byte %u at 28 (26)", h.dos_eof);
  if (h.version_hi > 2) return Say("version %u.%02x (up to 2.xx)", h.version_hi, h.version_lo);
  if (h.flags.get() != 0) return Say("flags %u (0)", h.flags.get());
  if (channels < 1 || channels > 32) return Say("%u channels (1-32)", channels);
  if (orders < 1 || orders > 256) return Say("song length %u (1-256)", orders);
  if (samples < 1 || samples > 255) return Say("%u samples (1-255)", samples);
  if (patterns < 1 || patterns > 128) return Say("%u patterns (1-128)", patterns);
  return {};
}

// The sample headers complete the header; the module ends with the
// furthest sample data or packed pattern.
void MeasureParts(const ModuleView& m, const Id&, const PtmFileHeader& h, Check& out) {
  const uint32_t samples = h.num_samples.get();
  if (!m.Inside(sizeof h, int64_t{samples} * sizeof(PtmSampleHeader))) {
    out.reason = why::kHeaderCut;
    return;
  }
  out.title.assign(h.song_name, std::find(h.song_name, std::end(h.song_name), '\0'));

  int64_t end = sizeof h + int64_t{samples} * sizeof(PtmSampleHeader);
  for (uint32_t i = 0; i < samples; ++i) {
    PtmSampleHeader s;
    if (!m.ReadRecord(sizeof h + int64_t{i} * sizeof s, &s)) {
      out.reason = why::kReadFailed;
      return;
    }
    if ((s.flags & 3) == kPcm && s.length.get() != 0)
      end = std::max(end, int64_t{s.data_offset.get()} + s.length.get());
  }
  for (uint32_t p = 0; p < h.num_patterns.get(); ++p) {
    const uint32_t at = h.pattern_offsets[p].get();
    if (at != 0) end = std::max(end, PatternEnd(m, int64_t{at} * 16));
  }
  out.length = end;
}

constexpr Id kIds[] = {{"PTMF", 44, "ptm", 0}};

constexpr Format kFormat = {.type = "PTM",
                            .extension = ".ptm",
                            .description = "PolyTracker module",
                            .ids = kIds,
                            .check = CheckInSteps<PtmFileHeader, HeaderFault, MeasureParts>};

}  // namespace

const Format& Ptm() { return kFormat; }

}  // namespace sonarex::formats
