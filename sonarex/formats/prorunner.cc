// The packed modules of ProRunner 1 and 2.
//
// ProRunner 1 ("SNT." at 1080) keeps a MOD's header and sizes, but each cell
// of its 1024-byte patterns is the sample (0-31), the note (0-36), the
// effect and its parameter, one byte each. The length is a MOD's: 1084 +
// 1024 per pattern the whole order table names + the sample data.
//
// ProRunner 2 ("SNT!" at 0): the offset of the sample data, 31 sample headers
// of 8 bytes (a MOD's without the name), the song length, the restart byte,
// the 128 orders, 256 bytes the players keep for themselves, the offsets of
// 64 patterns (from the first byte of the pattern data at 0x302), the
// patterns and the sample data. A pattern is its 64 rows of 4 cells, each
//   0x80                 empty,
//   0xC0                 the channel's last cell that is not empty, again,
//   0nnnnnns ssssffff pp note n, sample s (its bits 4-1, then bit 0 in the
//                        first byte), effect f, parameter p.
// The length is the sample data's offset + the sample data.

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "formats/mod.h"
#include "formats/mod_cells.h"
#include "formats/module_view.h"
#include "formats/protracker.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

namespace pt = protracker;

// ProRunner 1.

// A cell of a pattern: a sample and a note there are, an effect of 4 bits.
std::string Prun1CellFault(const uint8_t* c) {
  if (c[0] > 31 || c[1] > 36 || c[2] > 15) {
    return Say("cell %02x%02x%02x%02x (sample 0-31, note 0-36, effect 0-15)", c[0], c[1], c[2], c[3]);
  }
  return {};
}

pt::Cell Prun1CellOf(const uint8_t* c) { return {c[1], c[0], c[2], c[3]}; }

constexpr mod_cells::Coding kPrun1Coding = {Prun1CellFault, Prun1CellOf, 22};

void Prun1Parts(const ModuleView& m, const Id&, const mod::Header& h, Check& out) {
  mod_cells::MeasureParts(m, h, kPrun1Coding, out);
}

bool Prun1Depack(std::span<const uint8_t> module, std::vector<uint8_t>* out, std::string* reason) {
  return mod_cells::Depack(module, kPrun1Coding, out, reason);
}

// ProRunner 2.

struct Prun2Header {
  char id[4];
  Be32 sample_data;
  pt::ShortSample samples[31];
  uint8_t song_length;
  uint8_t restart;
  uint8_t orders[128];
  uint8_t player[256];
  Be16 patterns[64];  // from kPatternData
};
static_assert(sizeof(Prun2Header) == 0x302);

constexpr size_t kPatternData = sizeof(Prun2Header);

int Prun2Patterns(const Prun2Header& h) { return *std::max_element(h.orders, h.orders + 128) + 1; }

std::string Prun2Fault(const Id& id, const Prun2Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  if (std::string r = pt::SamplesFault(h.samples); !r.empty()) return r;
  if (std::string r = pt::OrdersFault(h.song_length, h.orders, 128, 64); !r.empty()) return r;
  // Each pattern takes 256 bytes at least, a byte a cell.
  const int patterns = Prun2Patterns(h);
  if (h.sample_data.get() < kPatternData + 256u * patterns) {
    return Say("sample data at %u, before the end of %d patterns", h.sample_data.get(), patterns);
  }
  return {};
}

// The cells of the pattern at `at` of the pattern data `data` (`whole`: all
// of it), into `pattern` when not null.
bool Prun2Pattern(std::span<const uint8_t> data, bool whole, size_t at, pt::Pattern* pattern,
                  std::string* reason) {
  std::array<pt::Cell, 4> last{};  // each channel's last cell that is not empty
  for (int row = 0; row < pt::kRows; ++row) {
    for (int c = 0; c < 4; ++c) {
      pt::Cell cell;
      if (at >= data.size()) {
        if (whole) {
          *reason = "a pattern runs past the pattern data";
          return false;
        }
        return true;  // cut by the end of the file
      }
      const uint8_t b0 = data[at];
      if (b0 == 0x80) {
        ++at;
      } else if (b0 == 0xC0) {
        ++at;
        cell = last[static_cast<size_t>(c)];
      } else if ((b0 & 0x80) != 0) {
        *reason = Say("row %d cell byte 0x%02x", row, b0);
        return false;
      } else {
        if (at + 3 > data.size()) {
          if (whole) {
            *reason = "a pattern runs past the pattern data";
            return false;
          }
          return true;
        }
        const uint8_t b1 = data[at + 1];
        cell = {static_cast<uint8_t>(b0 >> 1), static_cast<uint8_t>((b1 >> 4) << 1 | (b0 & 1)),
                static_cast<uint8_t>(b1 & 0x0F), data[at + 2]};
        at += 3;
        if (cell.note > 36) {
          *reason = Say("row %d note %d (0-36)", row, cell.note);
          return false;
        }
        if (!cell.empty()) last[static_cast<size_t>(c)] = cell;
      }
      if (pattern != nullptr) (*pattern)[static_cast<size_t>(row)][static_cast<size_t>(c)] = cell;
    }
  }
  return true;
}

// The most bytes of the pattern data a pattern reaches: it starts within
// the first 64 KiB (its offset is 16 bits) and takes 3 bytes a cell at most.
constexpr int64_t kPatternReach = 0x10000 + pt::kRows * pt::kChannels * 3;

// The patterns as far as the file holds them (and a pattern can reach: the
// sample data's offset is 32 bits, and pattern data gigabytes long is not
// read whole), then the sample data.
void Prun2Parts(const ModuleView& m, const Id&, const Prun2Header& h, Check& out) {
  const int64_t reach =
      std::min(int64_t{h.sample_data.get()} - int64_t{kPatternData}, kPatternReach);
  const std::vector<uint8_t> data = ReadUpTo(m, kPatternData, reach);
  // All of it: a pattern that runs past it runs past the pattern data.
  const bool whole = static_cast<int64_t>(data.size()) == reach;
  for (int p = 0; p < Prun2Patterns(h); ++p) {
    if (h.patterns[p].get() >= h.sample_data.get() - kPatternData) {
      out.reason = Say("pattern %d at %u, past the pattern data", p, h.patterns[p].get());
      return;
    }
    if (!Prun2Pattern(data, whole, h.patterns[p].get(), nullptr, &out.reason)) {
      out.reason = Say("pattern %d ", p) + out.reason;
      return;
    }
  }
  int64_t sample_bytes = 0;
  for (const pt::ShortSample& sh : h.samples) sample_bytes += 2 * int64_t{sh.words.get()};
  out.length = int64_t{h.sample_data.get()} + sample_bytes;
}

bool Prun2Depack(std::span<const uint8_t> module, std::vector<uint8_t>* out, std::string* reason) {
  Prun2Header h;
  if (module.size() < sizeof h) {
    *reason = why::kHeaderCut;
    return false;
  }
  std::memcpy(&h, module.data(), sizeof h);
  const size_t sample_data = h.sample_data.get();
  if (sample_data > module.size() || sample_data < kPatternData) {
    *reason = "patterns cut off by the end of the file";
    return false;
  }
  pt::Song song;
  song.orders.assign(h.orders, h.orders + h.song_length);
  song.restart = h.restart;
  const auto data = module.subspan(kPatternData, sample_data - kPatternData);
  for (int p = 0; p < Prun2Patterns(h); ++p) {
    pt::Pattern pattern{};
    if (!Prun2Pattern(data, true, h.patterns[p].get(), &pattern, reason)) return false;
    song.patterns.push_back(pattern);
  }
  size_t at = sample_data;
  for (size_t s = 0; s < 31; ++s) {
    if (!pt::TakeSample(module, &at, h.samples[s], &song.samples[s])) {
      *reason = "sample data cut off by the end of the file";
      return false;
    }
  }
  return pt::Write(song, out, reason);
}

constexpr Id kPrun1Ids[] = {{"SNT.", mod::kIdOffset, "packed"}};
constexpr Id kPrun2Ids[] = {{"SNT!", 0, "packed"}};

constexpr Format kPrun1 = {
    .type = "PRU1",
    .extension = ".pru1",
    .description = "ProRunner 1 packed module",
    .ids = kPrun1Ids,
    .check = CheckInSteps<mod::Header, mod_cells::HeaderFault, Prun1Parts, &mod::Header::title>,
    .depack = Prun1Depack};
constexpr Format kPrun2 = {.type = "PRU2",
                           .extension = ".pru2",
                           .description = "ProRunner 2 packed module",
                           .ids = kPrun2Ids,
                           .check = CheckInSteps<Prun2Header, Prun2Fault, Prun2Parts>,
                           .depack = Prun2Depack};

}  // namespace

const Format& Prun1() { return kPrun1; }
const Format& Prun2() { return kPrun2; }

}  // namespace sonarex::formats
