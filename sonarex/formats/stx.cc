// STMIK modules: the STX that the Scream Tracker Music Interface Kit's
// converter makes of an STM. A 64-byte header with "SCRM" at 60 holds the
// paragraphs (16 bytes each) of three tables: the patterns' paragraphs, the
// instruments' paragraphs, and 32 channel bytes followed by the orders of 5
// bytes each. The instruments are S3M sample headers ("SCRS") with the
// paragraph of their data; the patterns are packed as an S3M's, 64 rows of
// events that each end with a zero byte. The converter's first version
// stores the first pattern's size in the header and a size word before each
// pattern; its fixed version holds 0x1A there and writes no size words. The
// length is the furthest end of any part.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "formats/module_view.h"
#include "formats/registry.h"
#include "formats/s3m.h"

namespace sonarex::formats {

namespace {

struct Header {
  char title[20];
  char tracker[8];      // "!Scream!", or another converter's name
  Le16 pattern_size;    // the first pattern's, or 0x1A from the fixed converter
  Le16 reserved;        // 0
  Le16 pattern_table;   // paragraphs
  Le16 instrument_table;
  Le16 channel_table;   // the channel bytes, then the orders
  Le32 reserved2;       // 0
  uint8_t global_volume;
  uint8_t tempo;
  Le32 reserved3;  // 1
  Le16 patterns;
  Le16 instruments;
  Le16 orders;
  uint8_t reserved4[6];
  char id[4];  // "SCRM"
};
static_assert(sizeof(Header) == 64);

using s3m::InstrumentHeader;

constexpr int kParagraph = 16;
constexpr int kChannelBytes = 32;
constexpr int kOrderBytes = 5;  // the pattern, then 4 bytes players ignore
constexpr int kRows = 64;
constexpr int kMaxEvents = 32;  // a row holds at most an event per channel
constexpr uint32_t kFixedConverter = 0x1A;
constexpr uint32_t kMinPatternSize = 64;
constexpr uint32_t kMaxPatternSize = 0x840;
// The converter wrote 88 as the global volume of some modules.
constexpr uint8_t kConverterVolume = 0x58;
// The end markers of an order list; no STX has a pattern 64 to 98.
constexpr int kEndMarker = 99;

constexpr char kTracker[] = "tracker name byte %d is 0x%02x (printable)";
constexpr char kPatternSize[] = "pattern size %u (64-2112, or 26)";
constexpr char kReserved[] = "field at %d is %u (%u)";
constexpr char kGlobalVolume[] = "global volume %u (0-64, or 88)";
constexpr char kCount[] = "%u %s (%s)";
constexpr char kTableInHeader[] = "%s table at %lld inside the header";
constexpr char kPartInHeader[] = "%s %d at %lld inside the header";
constexpr char kInstrumentType[] = "instrument %d type %d (0 or 1)";
constexpr char kInstrumentMarker[] = "instrument %d has no SCRS marker";
constexpr char kInstrumentVolume[] = "instrument %d volume %d (0-64)";
constexpr char kOrderPattern[] = "order %d pattern %d (0-63 or the end marker)";
constexpr char kRowEvents[] = "pattern %d row %d has more than 32 events";

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  for (int i = 0; i < 8; ++i) {
    const auto c = static_cast<uint8_t>(h.tracker[i]);
    if (c < 0x20 || c > 0x7E) return Say(kTracker, i, c);
  }
  const uint32_t pattern_size = h.pattern_size.get();
  if (pattern_size != kFixedConverter &&
      (pattern_size < kMinPatternSize || pattern_size > kMaxPatternSize)) {
    return Say(kPatternSize, pattern_size);
  }
  if (h.reserved.get() != 0) return Say(kReserved, 30, h.reserved.get(), 0u);
  if (h.reserved2.get() != 0) return Say(kReserved, 38, h.reserved2.get(), 0u);
  if (h.reserved3.get() != 1) return Say(kReserved, 44, h.reserved3.get(), 1u);
  if (h.global_volume > 64 && h.global_volume != kConverterVolume)
    return Say(kGlobalVolume, h.global_volume);
  if (h.patterns.get() < 1 || h.patterns.get() > 64)
    return Say(kCount, h.patterns.get(), "patterns", "1-64");
  if (h.instruments.get() < 1 || h.instruments.get() > 96)
    return Say(kCount, h.instruments.get(), "instruments", "1-96");
  // 257 orders: a converter's slip that players read.
  if (h.orders.get() < 1 || (h.orders.get() > 129 && h.orders.get() != 257))
    return Say(kCount, h.orders.get(), "orders", "1-129, or 257");
  const std::pair<const char*, const Le16&> tables[] = {{"pattern", h.pattern_table},
                                                        {"instrument", h.instrument_table},
                                                        {"channel", h.channel_table}};
  for (const auto& [name, paragraph] : tables) {
    const int64_t at = int64_t{paragraph.get()} * kParagraph;
    if (at < int64_t{sizeof h}) return Say(kTableInHeader, name, static_cast<long long>(at));
  }
  return {};
}

// A table the header places: `n` bytes at paragraph `paragraph`, part of the
// header. False, with the reason set, when it is cut off or the read fails.
bool ReadTable(const ModuleView& m, const Le16& paragraph, size_t n, uint8_t* out, Check& out_check,
               int64_t* end) {
  const int64_t at = int64_t{paragraph.get()} * kParagraph;
  *end = std::max(*end, at + static_cast<int64_t>(n));
  if (!m.Inside(at, static_cast<int64_t>(n))) {
    out_check.reason = why::kHeaderCut;
    return false;
  }
  if (!m.Read(at, std::span(out, n))) {
    out_check.reason = why::kReadFailed;
    return false;
  }
  return true;
}

// The end of a packed pattern of 64 rows from `at`, or of as much of it as
// the file holds (then past the file's end). Empty with the reason set for
// a row that holds no pattern.
std::optional<int64_t> PatternEnd(const ModuleView& m, int p, int64_t at, std::string* reason) {
  ByteStream s(m, at);
  for (int row = 0; row < kRows; ++row) {
    for (int events = 0;; ++events) {
      uint8_t what;
      if (!s.Next(&what)) return m.available() + 1;
      if (what == 0) break;
      if (events == kMaxEvents) {
        *reason = Say(kRowEvents, p, row);
        return std::nullopt;
      }
      // A note and an instrument, a volume, an effect and its value.
      s.Skip((what & 0x20 ? 2 : 0) + (what & 0x40 ? 1 : 0) + (what & 0x80 ? 2 : 0));
    }
  }
  return s.position();
}

// The tables complete the header; the module ends with the furthest
// instrument, sample data or pattern they place.
void MeasureParts(const ModuleView& m, const Id&, const Header& h, Check& out) {
  const int patterns = static_cast<int>(h.patterns.get());
  const int instruments = static_cast<int>(h.instruments.get());
  const int orders = static_cast<int>(h.orders.get());
  std::array<uint8_t, 2 * 64> pattern_table;
  std::array<uint8_t, 2 * 96> instrument_table;
  std::array<uint8_t, kChannelBytes + kOrderBytes * 257> channel_table;
  int64_t end = sizeof h;
  if (!ReadTable(m, h.pattern_table, 2 * static_cast<size_t>(patterns), pattern_table.data(), out,
                 &end) ||
      !ReadTable(m, h.instrument_table, 2 * static_cast<size_t>(instruments),
                 instrument_table.data(), out, &end) ||
      !ReadTable(m, h.channel_table, kChannelBytes + kOrderBytes * static_cast<size_t>(orders),
                 channel_table.data(), out, &end)) {
    return;
  }
  for (int i = 0; i < orders; ++i) {
    const int pattern = channel_table[kChannelBytes + kOrderBytes * static_cast<size_t>(i)];
    if (pattern >= 64 && pattern < kEndMarker) {
      out.reason = Say(kOrderPattern, i, pattern);
      return;
    }
  }
  const int64_t header_end = sizeof h;
  for (int i = 0; i < instruments; ++i) {
    const int64_t at = int64_t{U16le(&instrument_table[2 * static_cast<size_t>(i)])} * kParagraph;
    if (at == 0) continue;
    if (at < header_end) {
      out.reason = Say(kPartInHeader, "instrument", i + 1, static_cast<long long>(at));
      return;
    }
    end = std::max(end, at + int64_t{sizeof(InstrumentHeader)});
    if (!m.Inside(at, sizeof(InstrumentHeader))) continue;  // cut off, and with it its sample
    InstrumentHeader ih;
    if (!m.ReadRecord(at, &ih)) {
      out.reason = why::kReadFailed;
      return;
    }
    if (ih.type > 1) {
      out.reason = Say(kInstrumentType, i + 1, ih.type);
      return;
    }
    if (ih.type == 0) continue;
    if (std::memcmp(ih.marker, "SCRS", 4) != 0) {
      out.reason = Say(kInstrumentMarker, i + 1);
      return;
    }
    if (ih.volume > 64) {
      out.reason = Say(kInstrumentVolume, i + 1, ih.volume);
      return;
    }
    const int64_t length = ih.length.get();
    if (length == 0) continue;
    const int64_t data_at = (int64_t{ih.data_high} << 16 | ih.data_low.get()) * kParagraph;
    if (data_at < header_end) {
      out.reason = Say(kPartInHeader, "sample", i + 1, static_cast<long long>(data_at));
      return;
    }
    end = std::max(end, data_at + length);
  }
  // The first version's size words: the first pattern's is the header's
  // pattern size, as players tell the versions apart.
  bool size_words = false;
  const auto pattern_at = [&](int p) {
    return int64_t{U16le(&pattern_table[2 * static_cast<size_t>(p)])} * kParagraph;
  };
  if (h.pattern_size.get() != kFixedConverter && pattern_at(0) != 0) {
    Le16 word;
    if (m.ReadRecord(pattern_at(0), &word)) size_words = word.get() == h.pattern_size.get();
  }
  for (int p = 0; p < patterns; ++p) {
    const int64_t at = pattern_at(p);
    if (at == 0) continue;  // an empty pattern
    if (at < header_end) {
      out.reason = Say(kPartInHeader, "pattern", p, static_cast<long long>(at));
      return;
    }
    const std::optional<int64_t> pattern_end = PatternEnd(m, p, at + (size_words ? 2 : 0), &out.reason);
    if (!pattern_end) return;
    end = std::max(end, *pattern_end);
  }
  out.length = end;
}

// "SCRM" is also the ID of an S3M, 16 bytes further on: where the bytes
// before it are an S3M's header (its 0x1A and file type 16 at 28 and 29),
// there is no STX here.
bool InS3mHeader(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  constexpr int64_t kS3mStart = 60 - 44;
  std::array<uint8_t, 2> marks{};
  const int64_t at = start + kS3mStart + 28;
  return at >= 0 && at + 2 <= file_size && read(at, marks) && marks[0] == 0x1A &&
         marks[1] == 16 && id.offset == offsetof(Header, id);
}

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  if (InS3mHeader(id, start, file_size, read)) {
    Check out;
    out.reason = "the ID of an S3M 16 bytes on";
    out.not_a_find = true;
    return out;
  }
  return CheckInSteps<Header, HeaderFault, MeasureParts, &Header::title>(id, start, file_size,
                                                                         read);
}

constexpr Id kIds[] = {{"SCRM", offsetof(Header, id), "stx"}};

constexpr Format kFormat = {.type = "STX",
                            .extension = ".stx",
                            .description = "Scream Tracker Music Interface Kit module (STMIK)",
                            .ids = kIds,
                            .check = CheckModule};

}  // namespace

const Format& Stx() { return kFormat; }

}  // namespace sonarex::formats
