// The Hornet packer's modules ("HRT!" at 1080): a MOD's header, whose sample
// names keep 18 bytes (the last 4 hold the sample's address in the Amiga's
// memory), and 1024-byte patterns whose cells are twice the sample, twice
// the note (0-36), the effect and its parameter, a byte each. The length is
// a MOD's: 1084 + 1024 per pattern the whole order table names + the sample
// data.

#include <algorithm>
#include <cstring>

#include "formats/mod.h"
#include "formats/module_view.h"
#include "formats/protracker.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

namespace pt = protracker;

constexpr size_t kPatternBytes = 1024;
constexpr size_t kNameBytes = 18;

std::string HeaderFault(const Id& id, const mod::Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  if (std::string r = pt::SamplesFault(h.samples); !r.empty()) return r;
  return pt::OrdersFault(h.song_length, h.orders, 128, 64);
}

int Patterns(const mod::Header& h) { return *std::max_element(h.orders, h.orders + 128) + 1; }

// A cell: a sample of 0-31 and a note of 0-36, each doubled, an effect of 4
// bits.
std::string CellFault(const uint8_t* c) {
  if (c[0] % 2 != 0 || c[0] > 62 || c[1] % 2 != 0 || c[1] > 72 || c[2] > 15) {
    return Say("cell %02x%02x%02x%02x (twice a sample and a note, an effect of 0-15)", c[0], c[1],
               c[2], c[3]);
  }
  return {};
}

void MeasureParts(const ModuleView& m, const Id&, const mod::Header& h, Check& out) {
  const int64_t patterns = int64_t{Patterns(h)} * kPatternBytes;
  const std::vector<uint8_t> cells = ReadUpTo(m, sizeof h, patterns);
  for (size_t at = 0; at + 4 <= cells.size(); at += 4) {
    out.reason = CellFault(&cells[at]);
    if (!out.reason.empty()) {
      out.reason = Say("pattern %zu row %zu: ", at / kPatternBytes, at % kPatternBytes / 16) + out.reason;
      return;
    }
  }
  int64_t sample_bytes = 0;
  for (const mod::SampleHeader& sh : h.samples) sample_bytes += 2 * int64_t{sh.words.get()};
  out.length = int64_t{sizeof h} + patterns + sample_bytes;
}

bool Depack(std::span<const uint8_t> module, std::vector<uint8_t>* out, std::string* reason) {
  mod::Header h;
  if (module.size() < sizeof h) {
    *reason = why::kHeaderCut;
    return false;
  }
  std::memcpy(&h, module.data(), sizeof h);
  const int patterns = Patterns(h);
  int64_t sample_bytes = 0;
  for (const mod::SampleHeader& sh : h.samples) sample_bytes += 2 * int64_t{sh.words.get()};
  if (static_cast<int64_t>(module.size()) < int64_t{sizeof h} + patterns * int64_t{kPatternBytes} + sample_bytes) {
    *reason = "cut off by the end of the file";
    return false;
  }
  pt::Song song;
  song.title.assign(h.title, strnlen(h.title, sizeof h.title));
  song.orders.assign(h.orders, h.orders + h.song_length);
  song.restart = h.restart;
  size_t at = sizeof h;
  for (int p = 0; p < patterns; ++p) {
    pt::Pattern pattern;
    for (auto& row : pattern) {
      for (pt::Cell& cell : row) {
        const uint8_t* c = &module[at];
        cell = {static_cast<uint8_t>(c[1] / 2), static_cast<uint8_t>(c[0] / 2), c[2], c[3]};
        at += 4;
      }
    }
    song.patterns.push_back(pattern);
  }
  for (size_t s = 0; s < 31; ++s) {
    const mod::SampleHeader& sh = h.samples[s];
    song.samples[s].name.assign(sh.name, strnlen(sh.name, kNameBytes));
    pt::TakeSample(module, &at, sh, &song.samples[s]);
  }
  return pt::Write(song, out, reason);
}

constexpr Id kIds[] = {{"HRT!", mod::kIdOffset, "packed"}};

constexpr Format kFormat = {
    .type = "HRT",
    .extension = ".hrt",
    .description = "Hornet packed module",
    .ids = kIds,
    .check = CheckInSteps<mod::Header, HeaderFault, MeasureParts, &mod::Header::title>,
    .depack = Depack};

}  // namespace

const Format& Hornet() { return kFormat; }

}  // namespace sonarex::formats
