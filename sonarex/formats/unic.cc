// Unic Tracker's modules: a MOD's header whose sample names keep 20 bytes
// (the last 2 hold the finetune, negated, as a signed word) and whose
// finetune byte is 0, then patterns of 64 rows of 4 cells of 3 bytes:
//   0snnnnnn ssssffff pp   note n (0-36), sample s (bit 4 first), effect f,
//                          parameter p (of a pattern break: the row, not
//                          in tens and units as a MOD's).
// At 1080 lies "M.K.", "UNIC", four zero bytes or no ID at all (the
// patterns begin there); only "M.K." is searched for: the others are found
// without an ID. The length is the patterns' start + 768 per
// pattern the whole order table names + the sample data.
//
// "M.K." is ProTracker's ID: a module of both readings is the MOD's
// (mod::ProTrackerReads), and where the check fails there is no find. The
// modules without an ID are found by the fixed fields of their header (the
// zero finetune bytes, the volumes, the song length) wherever they lie in
// range, then told from other data by their sample headers and every cell
// of their patterns; a place with a MOD's ID at 1080 is none of them.

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/mod.h"
#include "formats/module_view.h"
#include "formats/protracker.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

namespace pt = protracker;

struct Sample {
  char name[20];
  Be16 finetune;  // signed, the MOD's negated: -7 to 8
  Be16 words;
  uint8_t zero;
  uint8_t volume;
  Be16 loop_start;
  Be16 loop_words;
};
static_assert(sizeof(Sample) == 30);

struct Header {
  char title[20];
  Sample samples[31];
  uint8_t song_length;
  uint8_t restart;  // not read
  uint8_t orders[128];
  char id[4];
};
static_assert(sizeof(Header) == sizeof(mod::Header));

enum Variant { kWithId = 0, kWithoutId = 1 };

constexpr size_t kPatternBytes = 64 * 4 * 3;

// The fields the finder looks for at every place: the zero bytes where a
// MOD keeps its finetunes, the volumes, the song length.
constexpr std::array<FieldRange, 31 + 31 + 1> kFields = [] {
  std::array<FieldRange, 31 + 31 + 1> f{};
  size_t n = 0;
  for (int s = 0; s < 31; ++s) f[n++] = {static_cast<uint16_t>(20 + 30 * s + offsetof(Sample, zero)), 0, 0};
  for (int s = 0; s < 31; ++s) f[n++] = {static_cast<uint16_t>(20 + 30 * s + offsetof(Sample, volume)), 0, 64};
  f[n++] = {static_cast<uint16_t>(offsetof(Header, song_length)), 1, 127};
  return f;
}();

// The MOD finetune (0-15) of the field, or -1 when it is out of range.
int FinetuneOf(unsigned field) {
  const int value = field >= 0x8000 ? static_cast<int>(field) - 0x10000 : static_cast<int>(field);
  return value < -7 || value > 8 ? -1 : (16 - value) % 16;
}

int Patterns(const Header& h) { return *std::max_element(h.orders, h.orders + 128) + 1; }

// Where the patterns begin: past the ID or the zero bytes at 1080, or
// there.
int64_t PatternsAt(const Header& h) {
  constexpr char kZeros[4] = {};
  return std::memcmp(h.id, "M.K.", 4) == 0 || std::memcmp(h.id, "UNIC", 4) == 0 ||
                 std::memcmp(h.id, kZeros, 4) == 0
             ? 1084
             : 1080;
}

int64_t SampleBytes(const Header& h) {
  int64_t n = 0;
  for (const Sample& sh : h.samples) n += 2 * int64_t{sh.words.get()};
  return n;
}

// Whether the fields of sample header s are in range, with the reason in
// `why` when given: the cheap test of every place the finder passes on
// asks for none, and `why && fault(...)` formats one only when asked.
bool SampleFits(const Id& id, const Sample& sh, int s, std::string* why) {
  const auto fault = [why](auto&& text) {
    if (why != nullptr) *why = std::forward<decltype(text)>(text);
    return false;
  };
  if (sh.zero != 0) return why && fault(Say("sample %d finetune byte 0x%02x (0)", s + 1, sh.zero));
  const int finetune = FinetuneOf(sh.finetune.get());
  if (finetune < 0) return why && fault(Say("sample %d finetune word 0x%04x (-7 to 8)", s + 1, sh.finetune.get()));
  if (sh.volume > 64 || (sh.words.get() > 0 && sh.loop_start.get() + sh.loop_words.get() > sh.words.get() + 1)) {
    return why && fault(pt::SampleFault(s, sh.words.get(), static_cast<unsigned>(finetune), sh.volume,
                                        sh.loop_start.get(), sh.loop_words.get()));
  }
  // The modules without an ID are told from other data by empty samples
  // without a volume or finetune, and loops of more than a word.
  if (id.variant == kWithoutId && sh.words.get() == 0 && (sh.volume != 0 || finetune != 0)) {
    return why && fault(Say("sample %d empty with a volume or finetune", s + 1));
  }
  if (id.variant == kWithoutId && sh.loop_start.get() != 0 && sh.loop_words.get() <= 1) {
    return why && fault(Say("sample %d loop from %u of %u words", s + 1, sh.loop_start.get(), sh.loop_words.get()));
  }
  return true;
}

bool OrdersFit(const Header& h, std::string* why) {
  const auto fault = [why](auto&& text) {
    if (why != nullptr) *why = std::forward<decltype(text)>(text);
    return false;
  };
  if (h.song_length < 1 || h.song_length > 127) return why && fault(Say("song length %u (1-127)", h.song_length));
  for (int i = 0; i < 128; ++i) {
    if (h.orders[i] > 127) return why && fault(Say("order %d pattern %d (0-127)", i, h.orders[i]));
    if (i >= h.song_length && h.orders[i] != 0) {
      return why && fault(Say("order %d past the song is %d (0)", i, h.orders[i]));
    }
  }
  return true;
}

std::string HeaderFault(const Id& id, const Header& h) {
  if (!id.bytes.empty()) {
    if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  }
  std::string why;
  for (int s = 0; s < 31; ++s) {
    if (!SampleFits(id, h.samples[s], s, &why)) return why;
  }
  if (SampleBytes(h) <= 2) return "no sample data";
  OrdersFit(h, &why);
  return why;
}

// A cell: bit 7 clear, a note of 0-36; a volume, a pattern break's row
// and a position jump's position in range.
std::string CellFault(const uint8_t* c) {
  const int effect = c[1] & 0x0F;
  if ((c[0] & 0x80) != 0 || (c[0] & 0x3F) > 36 || ((effect == 0x0C || effect == 0x0D) && c[2] > 0x40) ||
      (effect == 0x0B && c[2] > 0x7F)) {
    return Say("cell %02x%02x%02x (a note of 0-36, a volume, row or position in range)", c[0], c[1], c[2]);
  }
  return {};
}

pt::Cell CellOf(const uint8_t* c) {
  const uint8_t effect = c[1] & 0x0F;
  uint8_t param = c[2];
  if (effect == 0x0D) param = static_cast<uint8_t>(param / 10 * 16 + param % 10);
  return {static_cast<uint8_t>(c[0] & 0x3F), static_cast<uint8_t>((c[0] >> 2 & 0x10) | c[1] >> 4), effect, param};
}

// The cells as far as the file holds them (the modules without an ID: all
// of them, naming samples that have data, one a note of one), then the
// sample data.
void MeasureParts(const ModuleView& m, const Id& id, const Header& h, Check& out) {
  const int64_t at = PatternsAt(h);
  const int64_t patterns = int64_t{Patterns(h)} * kPatternBytes;
  const std::vector<uint8_t> cells = ReadUpTo(m, at, patterns);
  if (id.variant == kWithoutId && static_cast<int64_t>(cells.size()) < patterns) {
    out.reason = "cut off before the end of its patterns";
    return;
  }
  bool played = false;  // a note of a sample that has data
  for (size_t i = 0; i + 3 <= cells.size(); i += 3) {
    out.reason = CellFault(&cells[i]);
    // Without an ID, the cells name samples that have data.
    const pt::Cell cell = CellOf(&cells[i]);
    if (out.reason.empty() && id.variant == kWithoutId && cell.sample > 0 &&
        h.samples[cell.sample - 1].words.get() == 0) {
      out.reason = Say("cell %02x%02x%02x: sample %d, which is empty", cells[i], cells[i + 1], cells[i + 2],
                       cell.sample);
    }
    if (!out.reason.empty()) {
      out.reason = Say("pattern %zu row %zu: ", i / kPatternBytes, i % kPatternBytes / 12) + out.reason;
      return;
    }
    played = played || (cell.note > 0 && cell.sample > 0);
  }
  if (id.variant == kWithoutId && !played) {
    out.reason = "no note of a sample in the patterns";
    return;
  }
  out.length = at + patterns + SampleBytes(h);
}

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  Check out;
  if (id.variant == kWithoutId) {
    // A MOD's ID at 1080 (ProTracker's is the ID of both) makes this a
    // module with an ID or none.
    std::array<uint8_t, 4> at{};
    const int64_t where = start + mod::kIdOffset;
    if (where >= 0 && where + 4 <= file_size && read(where, at) &&
        mod::FindId(std::string_view(reinterpret_cast<const char*>(at.data()), 4)) != nullptr) {
      out.reason = "an ID at 1080";
      out.not_a_find = true;
      return out;
    }
    if (!StartsInFile(start, out)) {
      out.not_a_find = true;
      return out;
    }
  }
  out = CheckInSteps<Header, HeaderFault, MeasureParts, &Header::title>(id, start, file_size, read);
  if (out.valid && id.bytes == mod::kProTrackerId.bytes && mod::ProTrackerReads(start, file_size, read)) {
    out = Check{};
    out.reason = "a ProTracker MOD";
  }
  out.not_a_find = !out.valid;
  return out;
}

// The sample headers at hand (first, when all are, some sample data: the
// test that turns down runs of zeros), and the song once the bytes reach
// the ID.
bool Plausible(const Id& id, std::span<const uint8_t> head) {
  Header h{};
  if (!head.empty()) std::memcpy(&h, head.data(), std::min(head.size(), sizeof h));
  if (head.size() >= offsetof(Header, song_length) && SampleBytes(h) <= 2) return false;
  for (int s = 0; s < 31 && offsetof(Header, samples) + sizeof(Sample) * static_cast<size_t>(s + 1) <= head.size();
       ++s) {
    if (!SampleFits(id, h.samples[s], s, nullptr)) return false;
  }
  return head.size() < mod::kIdOffset || OrdersFit(h, nullptr);
}

bool Depack(std::span<const uint8_t> module, std::vector<uint8_t>* mod, std::string* reason) {
  Header h;
  if (module.size() < sizeof h) {
    *reason = why::kHeaderCut;
    return false;
  }
  std::memcpy(&h, module.data(), sizeof h);
  const auto at = static_cast<size_t>(PatternsAt(h));
  const int patterns = Patterns(h);
  if (module.size() < at + kPatternBytes * static_cast<size_t>(patterns)) {
    *reason = "patterns cut off by the end of the file";
    return false;
  }
  pt::Song song;
  song.title.assign(h.title, strnlen(h.title, sizeof h.title));
  song.orders.assign(h.orders, h.orders + h.song_length);
  for (int p = 0; p < patterns; ++p) {
    pt::Pattern pattern;
    for (int row = 0; row < pt::kRows; ++row) {
      for (int c = 0; c < 4; ++c) {
        pattern[static_cast<size_t>(row)][static_cast<size_t>(c)] =
            CellOf(&module[at + kPatternBytes * static_cast<size_t>(p) + static_cast<size_t>(12 * row + 3 * c)]);
      }
    }
    song.patterns.push_back(pattern);
  }
  size_t data = at + kPatternBytes * static_cast<size_t>(patterns);
  for (size_t s = 0; s < 31; ++s) {
    const Sample& sh = h.samples[s];
    pt::ShortSample fields{sh.words, static_cast<uint8_t>(std::max(0, FinetuneOf(sh.finetune.get()))), sh.volume,
                           sh.loop_start, sh.loop_words};
    song.samples[s].name.assign(sh.name, strnlen(sh.name, sizeof sh.name));
    if (!pt::TakeSample(module, &data, fields, &song.samples[s])) {
      *reason = "sample data cut off by the end of the file";
      return false;
    }
  }
  return pt::Write(song, mod, reason);
}

constexpr Id kIds[] = {
    {.bytes = "M.K.", .offset = mod::kIdOffset, .option = "packed", .common = true},
    {.bytes = "",
     .offset = 0,
     .option = "noid",
     .variant = kWithoutId,
     .fields = kFields,
     .asked_for = true},
};

constexpr Format kFormat = {.type = "UNIC",
                            .extension = ".unic",
                            .description = "Unic Tracker module",
                            .ids = kIds,
                            .check = CheckModule,
                            .plausible = Plausible,
                            .depack = Depack};

}  // namespace

const Format& Unic() { return kFormat; }

}  // namespace sonarex::formats
