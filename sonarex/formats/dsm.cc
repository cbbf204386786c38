// DSIK modules (DSM): a RIFF form ("RIFF", its length, "DSMF"), or the older
// form ("DSMF", four bytes, a length, four bytes), then a SONG chunk and one
// INST chunk per sample and one PATT chunk per pattern the song counts.

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

struct DsmChunkHeader {
  char id[4];
  Le32 size;  // bytes after this header
};
static_assert(sizeof(DsmChunkHeader) == 8);

struct DsmSongHeader {
  char song_name[28];
  Le16 file_version;
  Le16 flags;
  Le16 order_pos;
  Le16 restart_pos;
  Le16 num_orders;
  Le16 num_samples;
  Le16 num_patterns;
  Le16 num_channels;
  uint8_t global_volume;
  uint8_t master_volume;
  uint8_t speed;
  uint8_t bpm;
  uint8_t pan[16];
  uint8_t orders[128];
};
static_assert(sizeof(DsmSongHeader) == 192);

enum Form { kOldForm = 0, kRiffForm = 1 };
constexpr int kRiffHeader = 12;  // "RIFF", length, "DSMF"
constexpr int kOldHeader = 16;   // "DSMF", 4 bytes, length, 4 bytes

bool IsChunk(const DsmChunkHeader& c, const char* id) { return std::memcmp(c.id, id, 4) == 0; }

// Each "DSMF" is the ID of one form: the RIFF form's when "RIFF" lies 8
// bytes before it, else the older form's. The other form's check finds
// nothing there: the reason why, or nothing.
const char* OtherFormsId(bool riff, int64_t start, int64_t file_size, const ReadAtFn& read) {
  std::array<uint8_t, 4> riff_at{};
  const int64_t riff_start = riff ? start : start - 8;
  const bool riff_there = riff_start >= 0 && riff_start + 4 <= file_size &&
                          read(riff_start, riff_at) && std::memcmp(riff_at.data(), "RIFF", 4) == 0;
  if (riff == riff_there) return nullptr;
  return riff ? "no RIFF before DSMF" : "part of a RIFF form's header";
}

// The older form often carries a RIFF header 4 bytes in: that one is part
// of the module found 4 bytes before.
bool InsideOlderForm(int64_t start, const ReadAtFn& read) {
  std::array<uint8_t, 4> before{};
  return start >= 4 && read(start - 4, before) && std::memcmp(before.data(), "DSMF", 4) == 0;
}

std::string HeaderFault(const DsmSongHeader& song) {
  const uint32_t orders = song.num_orders.get();
  const uint32_t channels = song.num_channels.get();
  const uint32_t patterns = song.num_patterns.get();
  const uint32_t restart = song.restart_pos.get();
  if (orders > 128) return Say("song length %u (0-128)", orders);
  if (channels > 16) return Say("%u channels (0-16)", channels);
  if (patterns > 256) return Say("%u patterns (0-256)", patterns);
  if (restart > 128) return Say("restart position %u (0-128)", restart);
  return {};
}

// The sample and pattern chunks the song counts, in any order, after the
// SONG chunk at `at`; and never less than the form's own length.
void MeasureParts(const ModuleView& m, bool riff, std::span<const uint8_t> form, int64_t at,
                  const DsmSongHeader& song, Check& out) {
  const uint32_t samples = song.num_samples.get();
  const uint32_t patterns = song.num_patterns.get();
  uint32_t insts = 0;
  uint32_t patts = 0;
  int64_t pos = at;
  DsmChunkHeader c;
  while (insts < samples || patts < patterns) {
    if (!m.ReadRecord(pos, &c)) {
      // Cut off: at least another chunk header is to come.
      pos = std::max(pos, m.available()) + sizeof c;
      break;
    }
    if (IsChunk(c, "INST")) {
      ++insts;
    } else if (IsChunk(c, "PATT")) {
      ++patts;
    } else {
      break;
    }
    pos += sizeof c + c.size.get();
  }
  int64_t length = pos;
  // The RIFF length counts every byte the tracker wrote after it; the older
  // form mostly holds a RIFF header 4 bytes in.
  if (riff) {
    length = std::max<int64_t>(length, 8 + int64_t{U32le(form.data() + 4)});
  } else if (std::memcmp(form.data() + 4, "RIFF", 4) == 0) {
    length = std::max<int64_t>(length, 4 + 8 + int64_t{U32le(form.data() + 8)});
  }
  out.length = length;
}

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  Check out;
  const bool riff = id.variant == kRiffForm;
  if (const char* reason = OtherFormsId(riff, start, file_size, read)) {
    out.reason = reason;
    out.not_a_find = true;
    return out;
  }
  if (!StartsInFile(start, out)) return out;
  const ModuleView m(start, file_size, read);
  // The form's header, then the SONG chunk's header and data.
  std::array<uint8_t, kOldHeader> form_bytes;
  const std::span<uint8_t> form = std::span(form_bytes).first(riff ? kRiffHeader : kOldHeader);
  if (!m.Read(0, form)) {
    out.reason =
        m.Inside(0, static_cast<int64_t>(form.size())) ? why::kReadFailed : why::kHeaderCut;
    return out;
  }
  if (riff && InsideOlderForm(start, read)) {
    out.reason = "inside the DSMF module 4 bytes before";
    out.not_a_find = true;
    return out;
  }
  const auto header = static_cast<int64_t>(form.size());
  DsmChunkHeader c;
  if (!ReadHeader(m, header, &c, out)) return out;
  if (!IsChunk(c, "SONG")) {
    out.reason = "first chunk is not SONG";
    return out;
  }
  // A shorter SONG chunk leaves the fields after it zero.
  DsmSongHeader song{};
  const size_t song_bytes = std::min<uint32_t>(c.size.get(), sizeof song);
  if (!m.Read(header + sizeof c, std::span(reinterpret_cast<uint8_t*>(&song), song_bytes))) {
    out.reason = why::kHeaderCut;
    return out;
  }
  out.reason = HeaderFault(song);
  if (out.reason.empty()) {
    out.title.assign(song.song_name, std::find(song.song_name, std::end(song.song_name), '\0'));
    MeasureParts(m, riff, form, header + sizeof c + c.size.get(), song, out);
  }
  Finish(m, out);
  return out;
}

constexpr Id kIds[] = {
    {"DSMF", 8, "dsm", kRiffForm},
    {"DSMF", 0, "dsm", kOldForm},
};

constexpr Format kFormat = {.type = "DSM",
                            .extension = ".dsm",
                            .description = "DSIK module",
                            .ids = kIds,
                            .check = CheckModule};

}  // namespace

const Format& Dsm() { return kFormat; }

}  // namespace sonarex::formats
