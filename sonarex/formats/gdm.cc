#include <algorithm>
#include <cstring>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

// The header of a module converted by 2GDM.
struct GdmHeader {
  uint8_t magic[4];  // "GDM" 0xFE
  uint8_t title[32];
  uint8_t musician[32];
  uint8_t dos_eof[3];  // 13, 10, 26
  uint8_t magic2[4];   // "GMFS"
  uint8_t format_major;
  uint8_t format_minor;
  Le16 tracker_id;
  uint8_t tracker_major;
  uint8_t tracker_minor;
  uint8_t pan_map[32];  // 255: no such channel
  uint8_t master_volume;
  uint8_t tempo;
  uint8_t bpm;
  Le16 original_format;  // 1 MOD to 9 PSM
  Le32 order_offset;
  uint8_t last_order;
  Le32 pattern_offset;
  uint8_t last_pattern;
  Le32 sample_header_offset;
  Le32 sample_data_offset;
  uint8_t last_sample;
  Le32 message_offset;
  Le32 message_length;
  Le32 scrolly_offset;
  Le16 scrolly_length;
  Le32 graphic_offset;
  Le16 graphic_length;
};
static_assert(sizeof(GdmHeader) == 157);

struct GdmSample {
  uint8_t name[32];
  uint8_t file_name[12];
  uint8_t ems_handle;
  Le32 length;  // bytes
  Le32 loop_begin;
  Le32 loop_end;
  uint8_t flags;
  Le16 c4_hertz;
  uint8_t volume;
  uint8_t pan;
};
static_assert(sizeof(GdmSample) == 62);

constexpr int kSecondIdAt = 71;

bool Plausible(const Id&, std::span<const uint8_t> head) {
  return head.size() <= kSecondIdAt + 3 || std::memcmp(head.data() + kSecondIdAt, "GMFS", 4) == 0;
}

std::string HeaderFault(const Id& id, const GdmHeader& h) {
  if (std::memcmp(h.magic, id.bytes.data(), 4) != 0) return "no GDM ID at 0";
  if (std::memcmp(h.magic2, "GMFS", 4) != 0) return "no GMFS ID at 71";
  if (h.dos_eof[0] != 13 || h.dos_eof[1] != 10 || h.dos_eof[2] != 26) {
    return "no end-of-text bytes 13 10 26 at 68";
  }
  if (h.format_major != 1 || h.format_minor != 0) {
    return Say("format version %u.%u (1.0)", h.format_major, h.format_minor);
  }
  if (h.original_format.get() < 1 || h.original_format.get() > 9) {
    return Say("original format %u (1-9)", h.original_format.get());
  }
  if (h.pan_map[0] == 0xFF) return "no channels";
  return {};
}

// Orders, sample headers and data, patterns, message, scroll script and
// text graphic, wherever the header places them.
void MeasureParts(const ModuleView& m, const Id&, const GdmHeader& h, Check& out) {
  int64_t end = sizeof h;
  auto cover = [&end](int64_t offset, int64_t n) { end = std::max(end, offset + n); };
  cover(h.order_offset.get(), h.last_order + 1);
  const int64_t samples = h.last_sample + 1;
  const int64_t sample_headers = h.sample_header_offset.get();
  cover(sample_headers, samples * int64_t{sizeof(GdmSample)});
  // The sample data lies in one block, in the order of the sample headers.
  int64_t data = h.sample_data_offset.get();
  for (int64_t i = 0; i < samples; ++i) {
    GdmSample s;
    if (!m.ReadRecord(sample_headers + i * int64_t{sizeof s}, &s)) {
      data = -1;  // cut off: the end lies at least past the sample headers
      break;
    }
    data += s.length.get();
  }
  if (data >= 0) cover(data, 0);
  // Each pattern starts with its length, these two bytes included.
  int64_t pattern = h.pattern_offset.get();
  for (int i = 0; i <= h.last_pattern; ++i) {
    Le16 length;
    if (!m.ReadRecord(pattern, &length)) {
      pattern += 2;
      break;
    }
    pattern += std::max<int64_t>(2, length.get());
  }
  cover(pattern, 0);
  if (h.message_length.get() > 0) cover(h.message_offset.get(), h.message_length.get());
  if (h.scrolly_length.get() > 0) cover(h.scrolly_offset.get(), h.scrolly_length.get());
  if (h.graphic_length.get() > 0) cover(h.graphic_offset.get(), h.graphic_length.get());
  out.length = end;
}

constexpr Id kIds[] = {{"GDM\xFE", 0, "gdm"}};

constexpr Format kFormat = {
    .type = "GDM",
    .extension = ".gdm",
    .description = "General DigiMusic module (2GDM conversion)",
    .ids = kIds,
    .check = CheckInSteps<GdmHeader, HeaderFault, MeasureParts, &GdmHeader::title>,
    .plausible = Plausible};

}  // namespace

const Format& Gdm() { return kFormat; }

}  // namespace sonarex::formats
