// The first Amiga trackers' modules: 15 sample headers, the order list, then
// 4-channel patterns and the sample data, as the MOD format of 31 samples
// later kept, but with no ID at all. Such a module is found by the fixed
// fields of its header wherever they lie in range, then told from other
// data by its names and by patterns of nothing but the notes of the period
// table, some of them played with its samples. Its length is 600 + 1024 per pattern the order list
// names + the sample data.

#include <algorithm>
#include <array>

#include "formats/mod.h"
#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

using mod::SampleHeader;

struct Header {
  char title[20];
  SampleHeader samples[15];
  uint8_t song_length;
  uint8_t tempo;  // any value: the first trackers kept their tempo here
  uint8_t orders[128];
};
static_assert(sizeof(Header) == 600);

constexpr int kPatternSize = 64 * 4 * 4;
constexpr int kMaxPatterns = 64;
constexpr int64_t kMaxWords = 32768;  // 64 KiB, the most any of them played

constexpr char kName[] = "%s byte %d is 0x%02x (printable or 0)";
constexpr char kFinetune[] = "sample %d finetune %d (0)";
constexpr char kVolume[] = "sample %d volume %d (0-64)";
constexpr char kLength[] = "sample %d length %lld words (0-32768)";
constexpr char kLoop[] = "sample %d loop end %lld past its length %lld bytes";
constexpr char kSongLength[] = "song length %d (1-128)";
constexpr char kOrder[] = "order %d pattern %d (0-63)";
constexpr char kCell[] = "pattern %d row %d channel %d is %02x%02x%02x%02x (no note)";

// The fields the finder looks for at every place. It tests the order list
// first, 128 bytes below 64, which hardly any data but runs of zeros and
// small numbers has; then the others in this order: the song length 1-128
// (no run of zeros has it), the finetune bytes 0 (no text has them), the
// volumes.
constexpr std::array<FieldRange, 15 + 1 + 15 + 128> kFields = [] {
  std::array<FieldRange, 15 + 1 + 15 + 128> f{};
  size_t n = 0;
  const auto sample = [](int s) { return static_cast<uint16_t>(20 + 30 * s); };
  f[n++] = {static_cast<uint16_t>(offsetof(Header, song_length)), 1, 128};
  f[n++] = {static_cast<uint16_t>(sample(0) + 24), 0, 0};
  for (int s = 1; s < 15; ++s) f[n++] = {static_cast<uint16_t>(sample(s) + 24), 0, 0};
  for (int s = 0; s < 15; ++s) f[n++] = {static_cast<uint16_t>(sample(s) + 25), 0, 64};
  for (int i = 0; i < 128; ++i)
    f[n++] = {static_cast<uint16_t>(offsetof(Header, orders) + i), 0, 63};
  return f;
}();

bool Printable(uint8_t c) { return c == 0 || (c >= 0x20 && c < 0x7F); }

// The patterns the order list names: every entry counts, as for a MOD.
int Patterns(const Header& h) { return *std::max_element(h.orders, h.orders + 128) + 1; }

// Some text: a digit or a letter.
bool HasText(const char* field, size_t n) {
  bool text = false;  // every byte looked at: no branch a byte
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint8_t>(field[i]);
    text |= (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  }
  return text;
}

// Every byte of the title and the sample names printable, or 0.
bool NamesPrintable(const Header& h) {
  const auto printable = [](const char* field, size_t n) {
    return std::all_of(field, field + n, [](char c) { return Printable(static_cast<uint8_t>(c)); });
  };
  return printable(h.title, sizeof h.title) &&
         std::all_of(std::begin(h.samples), std::end(h.samples),
                     [&](const SampleHeader& sh) { return printable(sh.name, sizeof sh.name); });
}

// The field check: whether the header's fields are in range, with the
// reason for the first that is not in `why` when given; the cheap test of
// every place the finder passes on asks for none, and `why && fault(...)`
// formats one only when asked. The tests that turn down most of those
// places (runs of zeros and small numbers) come first.
bool HeaderFits(const Header& h, std::string* why) {
  const auto fault = [why](auto&& text) {
    if (why != nullptr) *why = std::forward<decltype(text)>(text);
    return false;
  };
  if (std::all_of(std::begin(h.samples), std::end(h.samples),
                  [](const SampleHeader& sh) { return sh.words.get() == 0; })) {
    return fault("no sample data");
  }
  // Without a reason to give, the names' bytes first: of the places the
  // finder passes on, a byte that is no text turns most down soonest.
  if (why == nullptr && !NamesPrintable(h)) return false;
  // The trackers saved the names of the song and its samples: some text.
  bool named = HasText(h.title, sizeof h.title);
  for (const SampleHeader& sh : h.samples) named = named || HasText(sh.name, sizeof sh.name);
  if (!named) return fault("no title and no sample name");
  for (size_t i = 0; i < sizeof h.title; ++i) {
    const auto c = static_cast<uint8_t>(h.title[i]);
    if (!Printable(c)) return why && fault(Say(kName, "title", static_cast<int>(i), c));
  }
  for (int s = 0; s < 15; ++s) {
    const SampleHeader& sh = h.samples[s];
    for (size_t i = 0; i < sizeof sh.name; ++i) {
      const auto c = static_cast<uint8_t>(sh.name[i]);
      if (!Printable(c)) {
        return why &&
               fault(Say(kName, Say("sample %d name", s + 1).c_str(), static_cast<int>(i), c));
      }
    }
    if (sh.finetune != 0) return why && fault(Say(kFinetune, s + 1, sh.finetune));
    if (sh.volume > 64) return why && fault(Say(kVolume, s + 1, sh.volume));
    const int64_t words = sh.words.get();
    if (words > kMaxWords) return why && fault(Say(kLength, s + 1, static_cast<long long>(words)));
    // The loop start counts bytes; the loop of an empty slot is not read.
    const int64_t loop_end = int64_t{sh.loop_start.get()} + 2 * int64_t{sh.loop_words.get()};
    if (words > 0 && loop_end > 2 * words + 2) {
      return why && fault(Say(kLoop, s + 1, static_cast<long long>(loop_end),
                              static_cast<long long>(2 * words)));
    }
  }
  if (h.song_length < 1 || h.song_length > 128)
    return why && fault(Say(kSongLength, h.song_length));
  for (int i = 0; i < 128; ++i) {
    if (h.orders[i] >= kMaxPatterns) return why && fault(Say(kOrder, i, h.orders[i]));
  }
  return true;
}

std::string HeaderFault(const Header& h) {
  std::string why;
  HeaderFits(h, &why);
  return why;
}

// A cell of a pattern is empty, or a note of the period table with a
// sample of the 15 (or none) and any effect.
bool CellFits(const uint8_t* c) {
  if ((c[0] & 0xF0) != 0) return false;
  const int period = (c[0] & 0x0F) << 8 | c[1];
  return period == 0 || std::find(std::begin(mod::kPeriods), std::end(mod::kPeriods), period) !=
                            std::end(mod::kPeriods);
}

// The cells of the patterns in `bytes`, counted from the first pattern:
// empty or notes, with the reason in `why` when given. Counts the notes
// played with one of the samples that have data.
bool CellsFit(const Header& h, std::span<const uint8_t> bytes, int* notes, std::string* why) {
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    const uint8_t* c = bytes.data() + at;
    if (!CellFits(c)) {
      const auto cell = static_cast<int>(at / 4);
      if (why != nullptr)
        *why = Say(kCell, cell / 256, cell / 4 % 64, cell % 4, c[0], c[1], c[2], c[3]);
      return false;
    }
    const int sample = c[2] >> 4;
    if (((c[0] & 0x0F) != 0 || c[1] != 0) && sample > 0 && h.samples[sample - 1].words.get() > 0) {
      ++*notes;
    }
  }
  return true;
}

bool Plausible(const Id&, std::span<const uint8_t> head) {
  if (head.size() < sizeof(Header)) return true;
  Header h;
  std::copy_n(head.begin(), sizeof h, reinterpret_cast<uint8_t*>(&h));
  if (!HeaderFits(h, nullptr)) return false;
  // Only the patterns' cells: the sample data after them is any bytes.
  const auto cells = head.subspan(sizeof h);
  const auto pattern_bytes = static_cast<size_t>(Patterns(h)) * kPatternSize;
  int notes = 0;
  return CellsFit(h, cells.first(std::min(cells.size(), pattern_bytes)), &notes, nullptr);
}

// The length walk: the cells of the patterns as far as the file holds them
// (a cut module is still told by the cells it has, which must hold a note
// played with one of its samples), then the sample data.
void MeasureParts(const ModuleView& m, const Header& h, Check& out) {
  const int64_t pattern_bytes = int64_t{Patterns(h)} * kPatternSize;
  const std::vector<uint8_t> cells = ReadUpTo(m, sizeof h, pattern_bytes);
  if (cells.empty() && m.available() > static_cast<int64_t>(sizeof h)) {
    out.reason = why::kReadFailed;
    return;
  }
  int notes = 0;
  if (!CellsFit(h, cells, &notes, &out.reason)) return;
  if (notes == 0) {
    out.reason = "no notes of its samples in the patterns";
    return;
  }
  int64_t sample_bytes = 0;
  for (const SampleHeader& sh : h.samples) sample_bytes += 2 * int64_t{sh.words.get()};
  out.length = int64_t{sizeof h} + pattern_bytes + sample_bytes;
}

Check CheckModule(const Id&, int64_t start, int64_t file_size, const ReadAtFn& read) {
  Check out;
  if (!StartsInFile(start, out)) {
    out.not_a_find = true;
    return out;
  }
  const ModuleView m(start, file_size, read);
  Header h;
  if (ReadHeader(m, 0, &h, out, &Header::title)) {
    out.reason = HeaderFault(h);
    if (out.reason.empty()) MeasureParts(m, h, out);
  }
  Finish(m, out);
  // Without an ID, a place that fails is no find at all.
  out.not_a_find = !out.valid;
  return out;
}

constexpr Id kIds[] = {{.bytes = "", .offset = 0, .option = "stk", .fields = kFields}};

constexpr Format kStk = {.type = "STK",
                         .extension = ".mod",
                         .description = "SoundTracker module of 15 samples (no ID)",
                         .ids = kIds,
                         .check = CheckModule,
                         .plausible = Plausible};

}  // namespace

const Format& Stk() { return kStk; }

}  // namespace sonarex::formats
