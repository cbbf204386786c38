// Oktalyzer modules: "OKTASONG" and a row of IFF-like chunks (CMOD channel
// modes, SAMP sample headers, SPEE, SLEN pattern count, PLEN, PATT order list,
// then one PBOD chunk per pattern and one SBOD chunk per sample). No field
// gives the module's length: it ends after the last pattern and sample chunk
// the header chunks count, or at the first chunk that is none of the above.

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

constexpr int kIdSize = 8;

struct OktChunkHeader {
  char id[4];
  Be32 size;  // bytes after this header
};
static_assert(sizeof(OktChunkHeader) == 8);

struct OktSample {
  char name[20];
  Be32 length;
  Be16 loop_start;
  Be16 loop_length;
  Be16 volume;
  Be16 type;
};
static_assert(sizeof(OktSample) == 32);

constexpr int kCmodSize = 8;       // four channel modes
constexpr int kMaxPatterns = 256;  // patterns a player keeps

bool Is(const OktChunkHeader& c, const char (&id)[5]) { return std::memcmp(c.id, id, 4) == 0; }

bool Known(const OktChunkHeader& c) {
  for (const char* id : {"CMOD", "SAMP", "SPEE", "SLEN", "PLEN", "PATT", "PBOD", "SBOD"})
    if (std::memcmp(c.id, id, 4) == 0) return true;
  return false;
}

// The header is the ID and the CMOD chunk that Oktalyzer writes first.
struct OktStart {
  char id[kIdSize];  // "OKTASONG"
  OktChunkHeader first;
};
static_assert(sizeof(OktStart) == 16);

std::string HeaderFault(const Id&, const OktStart& h) {
  const OktChunkHeader& first = h.first;
  if (!Is(first, "CMOD")) return "first chunk is not CMOD";
  if (first.size.get() < kCmodSize) return Say("CMOD chunk size %u (8 or more)", first.size.get());
  return {};
}

// The chunks up to the last pattern and sample chunk that SLEN and SAMP
// count, and the empty sample bodies after them.
void MeasureParts(const ModuleView& m, const Id&, const OktStart& h, Check& out) {
  const OktChunkHeader& first = h.first;
  if (!m.Inside(kIdSize + sizeof first, first.size.get())) {
    out.reason = why::kHeaderCut;
    return;
  }

  // Walk the chunks until the counted ones are all seen.
  int64_t pos = kIdSize + sizeof first + first.size.get();
  int patterns = -1;                  // from SLEN
  std::vector<int64_t> sample_sizes;  // non-empty samples, from SAMP
  bool samples_known = false;
  int pbods = 0;
  size_t sbods = 0;
  auto complete = [&] {
    return patterns >= 0 && samples_known && pbods >= patterns && sbods >= sample_sizes.size();
  };
  while (!complete()) {
    OktChunkHeader c;
    if (!m.ReadRecord(pos, &c)) {
      if (pos >= m.available()) {
        // Cut off at a chunk boundary: the counted chunks still to come.
        int64_t rest = 0;
        for (size_t i = sbods; i < sample_sizes.size(); ++i) rest += sizeof c + sample_sizes[i];
        if (patterns > pbods) rest += sizeof c * (patterns - pbods);
        out.length = pos + std::max<int64_t>(rest, sizeof c);
        break;
      }
      out.length = pos + sizeof c;
      break;
    }
    if (!Known(c)) break;
    const uint32_t size = c.size.get();
    if (Is(c, "SAMP") && !samples_known) {
      samples_known = true;
      ByteStream records(m, pos + sizeof c);
      for (uint32_t i = 0; i + sizeof(OktSample) <= size; i += sizeof(OktSample)) {
        OktSample s;
        if (!records.Record(pos + sizeof c + i, &s)) break;
        if (s.length.get() != 0) sample_sizes.push_back(s.length.get());
      }
    } else if (Is(c, "SLEN") && patterns < 0 && size >= 2) {
      std::array<uint8_t, 2> b;
      if (m.Read(pos + sizeof c, b)) {
        patterns = static_cast<int>(U16be(b.data()));
        if (patterns > kMaxPatterns) {
          out.reason = Say("%d patterns (0-256)", patterns);
          return;
        }
      }
    } else if (Is(c, "PBOD")) {
      ++pbods;
    } else if (Is(c, "SBOD") && size > 0) {
      ++sbods;
    }
    pos += sizeof c + size;
    out.length = pos;
  }
  if (complete()) {
    // Empty sample bodies a tracker writes for the unused samples after
    // the last one in use.
    OktChunkHeader c;
    while (m.ReadRecord(pos, &c) && Is(c, "SBOD") && c.size.get() == 0) pos += sizeof c;
  }
  if (out.length < pos) out.length = pos;
}

constexpr Id kIds[] = {{"OKTASONG", 0, "okt", 0}};

constexpr Format kFormat = {.type = "OKT",
                            .extension = ".okt",
                            .description = "Oktalyzer module",
                            .ids = kIds,
                            .check = CheckInSteps<OktStart, HeaderFault, MeasureParts>};

}  // namespace

const Format& Okt() { return kFormat; }

}  // namespace sonarex::formats
