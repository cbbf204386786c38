// The FC-M packer's modules ("FC-M" at 0): a MOD in named parts. After the
// ID and a version word: "NAME" and the title, "INST" and 31 sample headers
// of 8 bytes (a MOD's without the name), "LONG" and the song length and
// restart byte, "PATT" and the order list of that length, "SONG" and the
// patterns up to the highest the order list names (1024 bytes each, as a
// MOD's), "SAMP" and the sample data. The length is the end of the sample
// data.

#include <algorithm>
#include <cstring>

#include "formats/module_view.h"
#include "formats/protracker.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

namespace pt = protracker;

struct Header {
  char id[4];
  Be16 version;
  char name[4];  // "NAME"
  char title[20];
  char inst[4];  // "INST"
  pt::ShortSample samples[31];
  char long_id[4];  // "LONG"
  uint8_t song_length;
  uint8_t restart;
  char patt[4];  // "PATT"
};
static_assert(sizeof(Header) == 292);

constexpr size_t kPatternBytes = 1024;

bool Named(const char* at, const char* name) { return std::memcmp(at, name, 4) == 0; }

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  if (!Named(h.name, "NAME") || !Named(h.inst, "INST") || !Named(h.long_id, "LONG") ||
      !Named(h.patt, "PATT")) {
    return "no NAME, INST, LONG and PATT in their places";
  }
  if (std::string r = pt::SamplesFault(h.samples); !r.empty()) return r;
  if (h.song_length < 1 || h.song_length > 128) return Say("song length %d (1-128)", h.song_length);
  return {};
}

// Where the parts lie: the patterns after the order list and "SONG", the
// sample data after them and "SAMP".
struct Parts {
  std::vector<uint8_t> orders;
  int patterns = 0;
  int64_t patterns_at = 0;
  int64_t samples_at = 0;
};

// The order list and the part names around the patterns, from `head` (the
// module's bytes from its start); false with the reason, or the header cut.
bool ReadParts(const Header& h, std::span<const uint8_t> head, Parts* p, std::string* reason) {
  const pt::Bytes b(head);
  const size_t at = sizeof h;
  if (!b.Has(at, size_t{h.song_length} + 4)) {
    *reason = why::kHeaderCut;
    return false;
  }
  p->orders.assign(head.begin() + static_cast<long>(at), head.begin() + static_cast<long>(at + h.song_length));
  if (std::string r = pt::OrdersFault(h.song_length, p->orders.data(), h.song_length, 128); !r.empty()) {
    *reason = r;
    return false;
  }
  if (!Named(reinterpret_cast<const char*>(&head[at + h.song_length]), "SONG")) {
    *reason = "no SONG after the order list";
    return false;
  }
  p->patterns = *std::max_element(p->orders.begin(), p->orders.end()) + 1;
  p->patterns_at = static_cast<int64_t>(at + h.song_length + 4);
  p->samples_at = p->patterns_at + int64_t{p->patterns} * kPatternBytes + 4;
  return true;
}

int64_t SampleBytes(const Header& h) {
  int64_t n = 0;
  for (const pt::ShortSample& sh : h.samples) n += 2 * int64_t{sh.words.get()};
  return n;
}

// The patterns' cells as far as the file holds them and "SAMP" after them,
// then the sample data.
void MeasureParts(const ModuleView& m, const Id&, const Header& h, Check& out) {
  const std::vector<uint8_t> head = ReadUpTo(m, 0, sizeof h + h.song_length + 4);
  Parts p;
  if (!ReadParts(h, head, &p, &out.reason)) return;
  const std::vector<uint8_t> cells = ReadUpTo(m, p.patterns_at, p.samples_at - p.patterns_at);
  for (size_t at = 0; at + 4 <= cells.size() && at < size_t(p.patterns) * kPatternBytes; at += 4) {
    out.reason = pt::CellFault(&cells[at]);
    if (!out.reason.empty()) {
      out.reason = Say("pattern %zu row %zu: ", at / kPatternBytes, at % kPatternBytes / 16) + out.reason;
      return;
    }
  }
  if (static_cast<int64_t>(cells.size()) == p.samples_at - p.patterns_at &&
      !Named(reinterpret_cast<const char*>(&cells[cells.size() - 4]), "SAMP")) {
    out.reason = "no SAMP after the patterns";
    return;
  }
  out.length = p.samples_at + SampleBytes(h);
}

bool Depack(std::span<const uint8_t> module, std::vector<uint8_t>* mod, std::string* reason) {
  Header h;
  if (module.size() < sizeof h) {
    *reason = why::kHeaderCut;
    return false;
  }
  std::memcpy(&h, module.data(), sizeof h);
  Parts p;
  if (!ReadParts(h, module, &p, reason)) return false;
  if (static_cast<int64_t>(module.size()) < p.samples_at + SampleBytes(h)) {
    *reason = "cut off by the end of the file";
    return false;
  }
  pt::Song song;
  song.title.assign(h.title, strnlen(h.title, sizeof h.title));
  song.orders = p.orders;
  song.restart = h.restart;
  for (int i = 0; i < p.patterns; ++i) {
    pt::Pattern pattern;
    const size_t at = static_cast<size_t>(p.patterns_at) + kPatternBytes * static_cast<size_t>(i);
    for (int row = 0; row < pt::kRows; ++row) {
      for (int c = 0; c < 4; ++c) {
        pattern[static_cast<size_t>(row)][static_cast<size_t>(c)] =
            pt::ReadCell(&module[at + static_cast<size_t>(16 * row + 4 * c)]);
      }
    }
    song.patterns.push_back(pattern);
  }
  auto at = static_cast<size_t>(p.samples_at);
  for (size_t s = 0; s < 31; ++s) pt::TakeSample(module, &at, h.samples[s], &song.samples[s]);
  return pt::Write(song, mod, reason);
}

// "FC-M" is also a piece of words in text ("PFC-MODE"): where the check
// fails, there is no find.
Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  Check out = CheckInSteps<Header, HeaderFault, MeasureParts, &Header::title>(id, start, file_size, read);
  out.not_a_find = !out.valid;
  return out;
}

constexpr Id kIds[] = {{.bytes = "FC-M", .offset = 0, .option = "packed", .common = true}};

constexpr Format kFormat = {.type = "FC-M",
                            .extension = ".fcm",
                            .description = "FC-M packed module",
                            .ids = kIds,
                            .check = CheckModule,
                            .depack = Depack};

}  // namespace

const Format& Fcm() { return kFormat; }

}  // namespace sonarex::formats
