// X-Tracker modules: "DDMF", the version, the tracker's, song's and
// composer's names and a date, then chunks of little-endian lengths (CMSG
// message, SEQU orders, PATT patterns, SMPI sample headers, SMPD and SMPJ
// sample data, SETT settings) up to the ENDE chunk that closes the module.
// The module ends after ENDE, or after the last known chunk where another
// kind of bytes (or the file's end) follows.

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

struct Header {
  char id[4];  // "DDMF"
  uint8_t version;
  char tracker[8];
  char title[30];
  char composer[20];
  uint8_t date[3];  // day, month, year
};
static_assert(sizeof(Header) == 66);

struct ChunkHeader {
  char id[4];
  Le32 length;  // bytes after this header
};
static_assert(sizeof(ChunkHeader) == 8);

constexpr std::array<const char*, 8> kChunkIds = {"CMSG", "SEQU", "PATT", "SMPI",
                                                  "SMPD", "SMPJ", "SETT", "ENDE"};
constexpr int kMaxVersion = 10;

bool Known(const ChunkHeader& c) {
  return std::any_of(kChunkIds.begin(), kChunkIds.end(),
                     [&c](const char* id) { return std::memcmp(c.id, id, 4) == 0; });
}

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  if (h.version < 1 || h.version > kMaxVersion) return Say("version %u (1-10)", h.version);
  return {};
}

// The known chunks one after another, up to and with ENDE. A module needs
// its orders and patterns: without a SEQU and a PATT chunk it is none.
void MeasureParts(const ModuleView& m, const Id&, const Header&, Check& out) {
  int64_t pos = sizeof(Header);
  bool orders = false, patterns = false;
  while (true) {
    ChunkHeader c;
    if (!m.ReadRecord(pos, &c)) {
      if (m.Inside(pos, sizeof c)) {
        out.reason = why::kReadFailed;
        return;
      }
      // The file ends before ENDE: there is more to come.
      pos = std::max<int64_t>(pos, m.available()) + sizeof c;
      break;
    }
    if (!Known(c)) break;
    orders = orders || std::memcmp(c.id, "SEQU", 4) == 0;
    patterns = patterns || std::memcmp(c.id, "PATT", 4) == 0;
    pos += sizeof c + c.length.get();
    if (std::memcmp(c.id, "ENDE", 4) == 0) break;
  }
  if (!orders || !patterns) {
    // A cut module may still have its chunks to come.
    if (pos <= m.available()) {
      out.reason = orders ? "no PATT chunk" : "no SEQU chunk";
      return;
    }
  }
  out.length = pos;
}

constexpr Id kIds[] = {{"DDMF", 0, "dmf"}};

constexpr Format kFormat = {
    .type = "DMF",
    .extension = ".dmf",
    .description = "X-Tracker module",
    .ids = kIds,
    .check = CheckInSteps<Header, HeaderFault, MeasureParts, &Header::title>};

}  // namespace

const Format& Dmf() { return kFormat; }

}  // namespace sonarex::formats
