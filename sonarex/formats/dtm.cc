// Digital Tracker modules: "D.T." opens a row of chunks of big-endian
// lengths: D.T. (type, speed, tempo and the song's name), S.Q. (the
// orders), PATT (channels, stored patterns and their cell format), INST (the
// sample headers), one DAPT per pattern and one DAIT per sample's data, and
// the editor's TEXT, SV19, PATN and TRKN. The module ends after the last of
// them, where a chunk of another kind (or the file's end) follows.

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

struct ChunkHeader {
  char id[4];
  Be32 length;  // bytes after this header
};
static_assert(sizeof(ChunkHeader) == 8);

// The D.T. chunk; the song's name fills the rest of it.
struct Header {
  ChunkHeader chunk;  // "D.T."
  Be16 type;          // 0: a module
  uint8_t stereo;
  uint8_t depth;
  Be16 reserved;
  Be16 speed;
  Be16 tempo;
  Be32 sample_rate;
};
static_assert(sizeof(Header) == 22);

struct Sequence {
  Be16 orders;
  Be16 restart;
  Be32 reserved;
  uint8_t order[128];
};
static_assert(sizeof(Sequence) == 136);

struct Patterns {
  Be16 channels;
  Be16 stored;
  char cell_format[4];  // 0, "2.04" or "2.06"
};
static_assert(sizeof(Patterns) == 8);

constexpr std::array<const char*, 10> kChunkIds = {"D.T.", "S.Q.", "PATT", "INST", "DAPT",
                                                   "DAIT", "TEXT", "SV19", "PATN", "TRKN"};
constexpr int kMaxTitle = 64;

bool Is(const ChunkHeader& c, const char* id) { return std::memcmp(c.id, id, 4) == 0; }

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  if (h.chunk.length.get() < sizeof h - sizeof h.chunk) {
    return Say("D.T. chunk of %u bytes (14 or more)", h.chunk.length.get());
  }
  if (h.type.get() != 0) return Say("type %u (0, a module)", h.type.get());
  return {};
}

// The chunks up to the first of another kind; the orders and the patterns'
// counts must be there and agree.
void MeasureParts(const ModuleView& m, const Id&, const Header& h, Check& out) {
  const uint32_t name_length = h.chunk.length.get() - (sizeof h - sizeof h.chunk);
  std::vector<uint8_t> name = ReadUpTo(m, sizeof h, std::min<uint32_t>(name_length, kMaxTitle));
  out.title.assign(name.begin(), std::find(name.begin(), name.end(), 0));
  int64_t pos = int64_t{sizeof h.chunk} + h.chunk.length.get();
  Sequence sequence{};
  Patterns patterns{};
  bool have_sequence = false, have_patterns = false;
  uint32_t pattern_chunks = 0, sample_chunks = 0;
  int64_t samples_with_data = -1;  // from INST
  const auto all_there = [&] {
    return have_sequence && have_patterns && pattern_chunks >= patterns.stored.get() &&
           samples_with_data >= 0 && sample_chunks >= samples_with_data;
  };
  while (true) {
    ChunkHeader c;
    if (!m.ReadRecord(pos, &c)) {
      if (m.Inside(pos, sizeof c)) {
        out.reason = why::kReadFailed;
        return;
      }
      // The file ends here: cut off if a chunk the others count is missing.
      if (!all_there()) pos = std::max<int64_t>(pos, m.available()) + sizeof c;
      break;
    }
    if (std::none_of(kChunkIds.begin(), kChunkIds.end(),
                     [&c](const char* id) { return Is(c, id); }))
      break;
    const int64_t body = pos + sizeof c;
    if (Is(c, "S.Q.") && c.length.get() >= sizeof sequence && m.ReadRecord(body, &sequence)) {
      have_sequence = true;
    } else if (Is(c, "PATT") && c.length.get() >= sizeof patterns &&
               m.ReadRecord(body, &patterns)) {
      have_patterns = true;
    } else if (Is(c, "INST") && samples_with_data < 0) {
      // A count, then 50 bytes a sample, its length 4 bytes in.
      std::vector<uint8_t> table =
          ReadUpTo(m, body, std::min<int64_t>(c.length.get(), 2 + 50 * 255));
      samples_with_data = 0;
      for (size_t at = 2; at + 50 <= table.size(); at += 50) {
        if (U32be(&table[at + 4]) != 0) ++samples_with_data;
      }
    } else if (Is(c, "DAPT")) {
      ++pattern_chunks;
    } else if (Is(c, "DAIT")) {
      ++sample_chunks;
    }
    pos = body + c.length.get();
  }
  if (!m.Inside(0, pos)) {  // cut off: what is known
    out.length = pos;
    return;
  }
  if (!have_sequence || !have_patterns) {
    out.reason = have_sequence ? "no PATT chunk" : "no S.Q. chunk";
    return;
  }
  const int channels = static_cast<int>(patterns.channels.get());
  if (channels < 1 || channels > 32) {
    out.reason = Say("%d channels (1-32)", channels);
    return;
  }
  const int orders = static_cast<int>(sequence.orders.get());
  if (orders < 1 || orders > 128) {
    out.reason = Say("%d orders (1-128)", orders);
    return;
  }
  for (int i = 0; i < orders; ++i) {
    if (sequence.order[i] >= patterns.stored.get()) {
      out.reason =
          Say("order %d pattern %d (%u patterns)", i, sequence.order[i], patterns.stored.get());
      return;
    }
  }
  out.length = pos;
}

constexpr Id kIds[] = {{"D.T.", 0, "dtm"}};

constexpr Format kFormat = {.type = "DTM",
                            .extension = ".dtm",
                            .description = "Digital Tracker module",
                            .ids = kIds,
                            .check = CheckInSteps<Header, HeaderFault, MeasureParts>};

}  // namespace

const Format& Dtm() { return kFormat; }

}  // namespace sonarex::formats
