// Digitrakker modules (MDL): "DMDL" and a version byte, then chunks of a
// 2-letter ID and a little-endian length, unpadded, each kind once (IN song
// info, ME message, PA patterns, PN pattern names, TR tracks, II instruments,
// VE, PE and FE envelopes, IS sample headers, SA sample data). The module
// ends after the last of them, where a chunk of another kind follows.

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

struct MdlFileHeader {
  char id[4];  // "DMDL"
  uint8_t version;
};
static_assert(sizeof(MdlFileHeader) == 5);

struct MdlChunkHeader {
  char id[2];
  Le32 length;  // bytes after this header
};
static_assert(sizeof(MdlChunkHeader) == 6);

struct MdlInfo {
  char title[32];  // space-padded
  char composer[20];
  Le16 num_orders;
  Le16 restart_pos;
  uint8_t global_volume;
  uint8_t speed;
  uint8_t tempo;
  uint8_t channel_setup[32];
};
static_assert(sizeof(MdlInfo) == 91);

struct MdlPatternHeader {
  uint8_t channels;
  uint8_t last_row;
  char name[16];
};
static_assert(sizeof(MdlPatternHeader) == 18);

enum ChunkKind { kIn, kMe, kPa, kPn, kTr, kIi, kVe, kPe, kFe, kIs, kSa };
constexpr std::array<const char*, 11> kChunkIds = {"IN", "ME", "PA", "PN", "TR", "II",
                                                   "VE", "PE", "FE", "IS", "SA"};
constexpr uint8_t kMaxVersion = 0x1F;
constexpr uint8_t kPatternHeaders = 0x10;  // versions from here on give each pattern a header
constexpr int kOldChannels = 32;

int KindOf(const MdlChunkHeader& c) {
  for (size_t i = 0; i < kChunkIds.size(); ++i)
    if (std::memcmp(c.id, kChunkIds[i], 2) == 0) return static_cast<int>(i);
  return -1;
}

// The patterns in the PA chunk name at least one track.
bool NamesTracks(const ModuleView& m, int64_t body, uint32_t length, uint8_t version) {
  // The count byte and at most 255 patterns of a header and 255 channels
  // each: the rest of a longer chunk is never looked at.
  constexpr int64_t kMaxLooked = 1 + 255 * (int64_t{sizeof(MdlPatternHeader)} + 2 * 255);
  const std::vector<uint8_t> pa = ReadUpTo(m, body, std::min<int64_t>(length, kMaxLooked));
  if (pa.empty()) return false;
  size_t i = 1;
  for (int p = 0; p < pa[0]; ++p) {
    int channels = kOldChannels;
    if (version >= kPatternHeaders) {
      if (i >= pa.size()) return false;
      channels = pa[i];
      i += sizeof(MdlPatternHeader);
    }
    for (int c = 0; c < channels; ++c, i += 2) {
      if (i + 1 >= pa.size()) return false;
      if (U16le(&pa[i]) != 0) return true;
    }
  }
  return false;
}

// The file ends within what starts like the header of a chunk of the
// format's.
bool CutInChunkHeader(const ModuleView& m, int64_t pos) {
  const std::vector<uint8_t> rest = ReadUpTo(m, pos, sizeof(MdlChunkHeader));
  if (rest.empty()) return false;
  return std::any_of(kChunkIds.begin(), kChunkIds.end(), [&rest](const char* id) {
    return std::memcmp(rest.data(), id, std::min<size_t>(rest.size(), 2)) == 0;
  });
}

std::string HeaderFault(const Id&, const MdlFileHeader& h) {
  if (h.version > kMaxVersion) return Say("version 0x%02X (0x00-0x1F)", h.version);
  return {};
}

// The chunks, each kind once, up to the first of another kind; IN and the
// chunks before it are the header.
void MeasureParts(const ModuleView& m, const Id&, const MdlFileHeader& h, Check& out) {
  int64_t pos = sizeof h;
  unsigned seen = 0;
  bool info = false;
  bool needs_patterns = false;
  bool needs_samples = false;
  bool needs_tracks = false;
  auto has = [&seen](int kind) { return (seen & 1u << kind) != 0; };
  while (true) {
    MdlChunkHeader c;
    if (!m.ReadRecord(pos, &c)) {
      if (!info) {
        out.reason = m.Inside(pos, sizeof c) ? why::kReadFailed : why::kHeaderCut;
        return;
      }
      // The file ends here: cut off if the chunks read so far need more, or
      // in the header of a chunk of the format's.
      if ((needs_patterns && !has(kPa)) || (needs_samples && !has(kSa)) ||
          (needs_tracks && !has(kTr)) || CutInChunkHeader(m, pos))
        pos = std::max<int64_t>(pos, m.available()) + sizeof c;
      break;
    }
    const int kind = KindOf(c);
    if (kind < 0 || has(kind)) {
      if (pos == sizeof h) {
        out.reason = "first chunk is none of the format's";
        return;
      }
      break;
    }
    seen |= 1u << kind;
    const int64_t body = pos + sizeof c;
    const uint32_t length = c.length.get();
    if (kind == kIn) {
      MdlInfo i;
      // The whole IN chunk (with the order list and channel names) is the header.
      if (length < sizeof i || !m.ReadRecord(body, &i) || !m.Inside(body, length)) {
        out.reason =
            length < sizeof i ? Say("IN chunk of %u bytes (91 or more)", length) : why::kHeaderCut;
        return;
      }
      info = true;
      needs_patterns = i.num_orders.get() != 0;
      const char* const begin = i.title;
      const char* end = std::find(begin, begin + sizeof i.title, '\0');
      while (end > begin && end[-1] == ' ') --end;
      out.title.assign(begin, end);
    } else if (kind == kIs) {
      std::array<uint8_t, 1> samples;
      needs_samples = m.Read(body, samples) && samples[0] != 0 && length > 1;
    } else if (kind == kPa) {
      needs_tracks = NamesTracks(m, body, length, h.version);
    }
    pos = body + length;
  }
  if (!info) {
    out.reason = "no IN chunk";
    return;
  }
  out.length = pos;
}

constexpr Id kIds[] = {{"DMDL", 0, "mdl", 0}};

constexpr Format kFormat = {.type = "MDL",
                            .extension = ".mdl",
                            .description = "Digitrakker module",
                            .ids = kIds,
                            .check = CheckInSteps<MdlFileHeader, HeaderFault, MeasureParts>};

}  // namespace

const Format& Mdl() { return kFormat; }

}  // namespace sonarex::formats
