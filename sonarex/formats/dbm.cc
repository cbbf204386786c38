// DigiBooster Pro modules: "DBM0", the tracker's version, then IFF-like
// chunks (NAME, INFO, SONG, INST, VENV, PENV, PATT, PNAM, SMPL, DSPE, MPEG)
// of big-endian lengths, unpadded, each kind once. The module ends after the
// last of them, where a chunk of another kind (or the file's end) follows.

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

struct DbmFileHeader {
  char id[4];  // "DBM0"
  uint8_t version_hi;
  uint8_t version_lo;
  uint8_t reserved[2];
};
static_assert(sizeof(DbmFileHeader) == 8);

struct DbmChunkHeader {
  char id[4];
  Be32 length;  // bytes after this header
};
static_assert(sizeof(DbmChunkHeader) == 8);

struct DbmInfo {
  Be16 instruments;
  Be16 samples;
  Be16 songs;
  Be16 patterns;
  Be16 channels;
};
static_assert(sizeof(DbmInfo) == 10);

constexpr std::array<const char*, 11> kChunkIds = {"NAME", "INFO", "SONG", "INST", "VENV", "PENV",
                                                   "PATT", "PNAM", "SMPL", "DSPE", "MPEG"};
constexpr int kMaxVersion = 3;
constexpr int kMaxTitle = 44;

int ChunkKind(const DbmChunkHeader& c) {
  for (size_t i = 0; i < kChunkIds.size(); ++i)
    if (std::memcmp(c.id, kChunkIds[i], 4) == 0) return static_cast<int>(i);
  return -1;
}

std::string HeaderFault(const Id&, const DbmFileHeader& h) {
  if (h.version_hi > kMaxVersion) return Say("tracker version %u (0-3)", h.version_hi);
  return {};
}

// The chunks, each kind once, up to the first of another kind; INFO and the
// chunks before it are the header.
void MeasureParts(const ModuleView& m, const Id&, const DbmFileHeader&, Check& out) {
  int64_t pos = sizeof(DbmFileHeader);
  unsigned seen = 0;
  bool info = false;
  std::string name;
  DbmInfo counts{};
  auto has = [&seen](const char* id) {
    const auto at = std::find_if(kChunkIds.begin(), kChunkIds.end(),
                                 [id](const char* k) { return std::strcmp(k, id) == 0; });
    return (seen & 1u << (at - kChunkIds.begin())) != 0;
  };
  auto required_seen = [&] {
    return (counts.songs.get() == 0 || has("SONG")) &&
           (counts.instruments.get() == 0 || has("INST")) &&
           (counts.patterns.get() == 0 || has("PATT")) &&
           (counts.samples.get() == 0 || has("SMPL"));
  };
  while (true) {
    DbmChunkHeader c;
    if (!m.ReadRecord(pos, &c)) {
      if (!info) {
        out.reason = m.Inside(pos, sizeof c) ? why::kReadFailed : why::kHeaderCut;
        return;
      }
      // The file ends here: cut off if a chunk the INFO counts is missing.
      if (!required_seen()) pos = std::max<int64_t>(pos, m.available()) + sizeof c;
      break;
    }
    const int kind = ChunkKind(c);
    if (kind < 0 || (seen & 1u << kind) != 0) break;
    seen |= 1u << kind;
    const int64_t body = pos + sizeof c;
    if (std::strncmp(c.id, "INFO", 4) == 0) {
      DbmInfo i;
      if (c.length.get() < sizeof i || !m.ReadRecord(body, &i)) {
        out.reason = c.length.get() < sizeof i
                         ? Say("INFO chunk of %u bytes (10 or more)", c.length.get())
                         : why::kHeaderCut;
        return;
      }
      info = true;
      counts = i;
    } else if (std::strncmp(c.id, "NAME", 4) == 0 ||
               (std::strncmp(c.id, "SONG", 4) == 0 && name.empty())) {
      // The song name stands in for an empty module name.
      name.resize(std::min<uint32_t>(c.length.get(), kMaxTitle));
      if (!m.Read(body, std::span(reinterpret_cast<uint8_t*>(name.data()), name.size())))
        name.clear();
      name.resize(std::min(name.find('\0'), name.size()));
    }
    pos = body + c.length.get();
  }
  if (!info) {
    out.reason = "no INFO chunk";
    return;
  }
  out.title = name;
  out.length = pos;
}

constexpr Id kIds[] = {{"DBM0", 0, "dbm", 0}};

constexpr Format kFormat = {.type = "DBM",
                            .extension = ".dbm",
                            .description = "DigiBooster Pro module",
                            .ids = kIds,
                            .check = CheckInSteps<DbmFileHeader, HeaderFault, MeasureParts>};

}  // namespace

const Format& Dbm() { return kFormat; }

}  // namespace sonarex::formats
