// The SKYT packer's modules ("SKYT" at 256): 31 sample headers of 8 bytes
// (a MOD's without the name, a loop of 0 words for none), 8 zero bytes, the
// ID, the song's last position, for each position the numbers of its four
// tracks (from 1, 2 bytes each), a byte, the tracks (64 rows of 4-byte cells:
// note 0-36, sample, effect, parameter) and the sample data. The length is
// the end of the highest track + the sample data.

#include <algorithm>
#include <cstring>

#include "formats/module_view.h"
#include "formats/protracker.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

namespace pt = protracker;

struct Header {
  pt::ShortSample samples[31];
  uint8_t zero[8];
  char id[4];
  uint8_t last_position;
};
static_assert(sizeof(Header) == 261);

constexpr size_t kTrackBytes = 256;

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  if (std::string r = pt::SamplesFault(h.samples, true); !r.empty()) return r;
  if (h.last_position > 127) return Say("last position %d (0-127)", h.last_position);
  return {};
}

size_t Positions(const Header& h) { return size_t{h.last_position} + 1; }
size_t TracksAt(const Header& h) { return sizeof h + 8 * Positions(h) + 1; }

int64_t SampleBytes(const Header& h) {
  int64_t n = 0;
  for (const pt::ShortSample& sh : h.samples) n += 2 * int64_t{sh.words.get()};
  return n;
}

// The positions' track numbers (from 1) and the highest of them; false with
// the header cut or a track 0.
bool ReadSong(const Header& h, std::span<const uint8_t> head, std::vector<std::array<uint32_t, 4>>* song,
              uint32_t* highest, std::string* reason) {
  const pt::Bytes b(head);
  if (!b.Has(0, TracksAt(h))) {
    *reason = why::kHeaderCut;
    return false;
  }
  *highest = 0;
  for (size_t p = 0; p < Positions(h); ++p) {
    std::array<uint32_t, 4> tracks{};
    for (size_t c = 0; c < 4; ++c) {
      tracks[c] = b.U16(sizeof h + 8 * p + 2 * c);
      if (tracks[c] == 0) {
        *reason = Say("position %zu track 0 (from 1)", p);
        return false;
      }
      *highest = std::max(*highest, tracks[c]);
    }
    song->push_back(tracks);
  }
  return true;
}

// A cell: a note of 0-36, a sample of 0-31, an effect of 4 bits.
std::string CellFault(const uint8_t* c) {
  if (c[0] > 36 || c[1] > 31 || c[2] > 15) {
    return Say("cell %02x%02x%02x%02x (note 0-36, sample 0-31, effect 0-15)", c[0], c[1], c[2], c[3]);
  }
  return {};
}

void MeasureParts(const ModuleView& m, const Id&, const Header& h, Check& out) {
  const std::vector<uint8_t> head = ReadUpTo(m, 0, static_cast<int64_t>(TracksAt(h)));
  std::vector<std::array<uint32_t, 4>> song;
  uint32_t highest = 0;
  if (!ReadSong(h, head, &song, &highest, &out.reason)) return;
  const std::vector<uint8_t> cells = ReadUpTo(m, static_cast<int64_t>(TracksAt(h)), highest * int64_t{kTrackBytes});
  for (size_t at = 0; at + 4 <= cells.size(); at += 4) {
    out.reason = CellFault(&cells[at]);
    if (!out.reason.empty()) {
      out.reason = Say("track %zu row %zu: ", at / kTrackBytes + 1, at % kTrackBytes / 4) + out.reason;
      return;
    }
  }
  out.length = static_cast<int64_t>(TracksAt(h)) + highest * int64_t{kTrackBytes} + SampleBytes(h);
}

bool Depack(std::span<const uint8_t> module, std::vector<uint8_t>* mod, std::string* reason) {
  Header h;
  if (module.size() < sizeof h) {
    *reason = why::kHeaderCut;
    return false;
  }
  std::memcpy(&h, module.data(), sizeof h);
  std::vector<std::array<uint32_t, 4>> positions;
  uint32_t highest = 0;
  if (!ReadSong(h, module, &positions, &highest, reason)) return false;
  const size_t tracks = TracksAt(h);
  if (static_cast<int64_t>(module.size()) < static_cast<int64_t>(tracks) + highest * int64_t{kTrackBytes} + SampleBytes(h)) {
    *reason = "cut off by the end of the file";
    return false;
  }
  pt::Song song;
  std::vector<std::array<uint32_t, 4>> made;
  for (const auto& position : positions) {
    pt::AddPosition(&song, &made, position, [&](uint32_t track, int row) {
      const uint8_t* c = &module[tracks + (track - 1) * kTrackBytes + static_cast<size_t>(4 * row)];
      return pt::Cell{c[0], c[1], c[2], c[3]};
    });
  }
  size_t at = tracks + highest * kTrackBytes;
  for (size_t s = 0; s < 31; ++s) pt::TakeSample(module, &at, h.samples[s], &song.samples[s]);
  return pt::Write(song, mod, reason);
}

constexpr Id kIds[] = {{"SKYT", offsetof(Header, id), "packed"}};

constexpr Format kFormat = {.type = "SKYT",
                            .extension = ".skyt",
                            .description = "SKYT packed module",
                            .ids = kIds,
                            .check = CheckInSteps<Header, HeaderFault, MeasureParts>,
                            .depack = Depack};

}  // namespace

const Format& Skyt() { return kFormat; }

}  // namespace sonarex::formats
