#include "formats/mod_cells.h"

#include <algorithm>
#include <cstring>

namespace sonarex::formats::mod_cells {

namespace {

namespace pt = protracker;

constexpr size_t kPatternBytes = 1024;

int Patterns(const mod::Header& h) { return *std::max_element(h.orders, h.orders + 128) + 1; }

}  // namespace

std::string HeaderFault(const Id& id, const mod::Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  if (std::string r = pt::SamplesFault(h.samples); !r.empty()) return r;
  return pt::OrdersFault(h.song_length, h.orders, 128, 64);
}

void MeasureParts(const ModuleView& m, const mod::Header& h, const Coding& coding, Check& out) {
  const int64_t patterns = int64_t{Patterns(h)} * kPatternBytes;
  const std::vector<uint8_t> cells = ReadUpTo(m, sizeof h, patterns);
  for (size_t at = 0; at + 4 <= cells.size(); at += 4) {
    out.reason = coding.fault(&cells[at]);
    if (!out.reason.empty()) {
      out.reason = Say("pattern %zu row %zu: ", at / kPatternBytes, at % kPatternBytes / 16) + out.reason;
      return;
    }
  }
  int64_t sample_bytes = 0;
  for (const mod::SampleHeader& sh : h.samples) sample_bytes += 2 * int64_t{sh.words.get()};
  out.length = int64_t{sizeof h} + patterns + sample_bytes;
}

bool Depack(std::span<const uint8_t> module, const Coding& coding, std::vector<uint8_t>* out,
            std::string* reason) {
  mod::Header h;
  if (module.size() < sizeof h) {
    *reason = why::kHeaderCut;
    return false;
  }
  std::memcpy(&h, module.data(), sizeof h);
  pt::Song song;
  song.title.assign(h.title, strnlen(h.title, sizeof h.title));
  song.orders.assign(h.orders, h.orders + h.song_length);
  song.restart = h.restart;
  const int patterns = Patterns(h);
  size_t at = sizeof h;
  if (module.size() < at + static_cast<size_t>(patterns) * kPatternBytes) {
    *reason = "patterns cut off by the end of the file";
    return false;
  }
  for (int p = 0; p < patterns; ++p) {
    pt::Pattern pattern;
    for (auto& row : pattern) {
      for (pt::Cell& cell : row) {
        cell = coding.cell(&module[at]);
        at += 4;
      }
    }
    song.patterns.push_back(pattern);
  }
  for (size_t s = 0; s < 31; ++s) {
    const mod::SampleHeader& sh = h.samples[s];
    song.samples[s].name.assign(sh.name, strnlen(sh.name, coding.name_bytes));
    if (!pt::TakeSample(module, &at, sh, &song.samples[s])) {
      *reason = "sample data cut off by the end of the file";
      return false;
    }
  }
  return pt::Write(song, out, reason);
}

}  // namespace sonarex::formats::mod_cells
