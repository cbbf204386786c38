#include "formats/stm.h"

#include <algorithm>

#include "formats/registry.h"

namespace sonarex::formats {

namespace stm {

namespace {

constexpr char kByte[] = "byte %d is 0x%02x (0x%02x)";
constexpr char kFileType[] = "file type %d (%d)";
constexpr char kVersion[] = "version %d.%d (%s)";
constexpr char kCount[] = "%d %s (%d-%d)";
constexpr char kVolume[] = "sample %d volume %d (0-64)";
constexpr char kSampleInPatterns[] = "sample %d data at %lld before the end of the patterns";
constexpr char kOrderPattern[] = "order %d pattern %d (0-63 or the end marker)";

// The sample headers and the orders after the fixed part.
struct Tables {
  SampleHeader samples[31];
  uint8_t orders[128];
};
static_assert(sizeof(Header) + sizeof(Tables) == kHeaderSize);

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string fault = IdFault(id, h); !fault.empty()) return fault;
  if (h.eof != 0x1A) return Say(kByte, static_cast<int>(offsetof(Header, eof)), h.eof, 0x1A);
  if (h.file_type != 2) return Say(kFileType, h.file_type, 2);
  if (h.version_major != 2) return Say(kVersion, h.version_major, h.version_minor, "2.x");
  if (h.patterns > 64) return Say(kCount, h.patterns, "patterns", 0, 64);
  return {};
}

// The sample headers and orders complete the header; the module ends with
// the patterns or the furthest sample data.
void MeasureParts(const ModuleView& m, const Id&, const Header& h, Check& out) {
  const int patterns = h.patterns;
  if (!m.Inside(0, kHeaderSize)) {
    out.reason = why::kHeaderCut;
    return;
  }
  Tables t;
  if (!m.ReadRecord(sizeof(Header), &t)) {
    out.reason = why::kReadFailed;
    return;
  }
  const int64_t patterns_end = kHeaderSize + int64_t{patterns} * kPatternSize;
  int64_t end = patterns_end;
  for (int s = 0; s < 31; ++s) {
    const SampleHeader& sh = t.samples[s];
    if (sh.volume > 64) {
      out.reason = Say(kVolume, s + 1, sh.volume);
      return;
    }
    const int64_t length = sh.length.get();
    if (length == 0) continue;  // the data offset of an empty slot is left over
    const int64_t at = int64_t{sh.paragraph.get()} * 16;
    if (at < patterns_end) {
      out.reason = Say(kSampleInPatterns, s + 1, static_cast<long long>(at));
      return;
    }
    end = std::max(end, at + length);
  }
  // 99 ends the song; converters write 255. An order past the pattern
  // count is skipped by players, but no STM has a pattern 64 to 98.
  for (int i = 0; i < 128; ++i) {
    const int pattern = t.orders[i];
    if (pattern >= 64 && pattern < 99) {
      out.reason = Say(kOrderPattern, i, pattern);
      return;
    }
  }
  out.length = end;
}

}  // namespace

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  return CheckInSteps<Header, HeaderFault, MeasureParts, &Header::title>(id, start, file_size,
                                                                         read);
}

}  // namespace stm

const Format& Stm() { return stm::kFormat; }

}  // namespace sonarex::formats
