// DIGI Booster 1.x modules: "DIGI Booster module" and a 1572-byte header
// (version, channels, whether the patterns are packed, the order list, the
// 31 samples' lengths, loops, volumes and finetunes, the song and sample
// names), then the patterns, each 64 rows of 4-byte cells for every
// channel or, packed, a 16-bit size, a mask of the cells each row holds and
// those cells, then the sample data. The length is the header, the
// patterns and the sample data.

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

struct Header {
  char id[20];      // "DIGI Booster module" and a 0
  char version[4];  // "V1.7"
  uint8_t version_number;
  uint8_t channels;
  uint8_t packed;  // 0: plain patterns, 1: packed
  uint8_t reserved[19];
  uint8_t last_pattern;  // patterns - 1
  uint8_t last_order;    // song length - 1
  uint8_t orders[128];
  Be32 sample_lengths[31];  // bytes
  Be32 loop_starts[31];
  Be32 loop_lengths[31];
  uint8_t volumes[31];
  uint8_t finetunes[31];
  char title[32];
  char sample_names[31][30];
};
static_assert(sizeof(Header) == 1572);

constexpr int kRows = 64;
constexpr int kCell = 4;

constexpr char kChannels[] = "%d channels (1-8)";
constexpr char kPacked[] = "pattern packing %d (0 or 1)";
constexpr char kSongLength[] = "song length %d (1-128)";
constexpr char kOrder[] = "order %d pattern %d (%d patterns)";
constexpr char kVolume[] = "sample %d volume %d (0-64)";
constexpr char kFinetune[] = "sample %d finetune %d (0-15)";
constexpr char kLoop[] = "sample %d loop end %llu past its length %u";
constexpr char kPatternSize[] = "pattern %d packed size %u (%d-%d)";

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  if (h.channels < 1 || h.channels > 8) return Say(kChannels, h.channels);
  if (h.packed > 1) return Say(kPacked, h.packed);
  const int song_length = h.last_order + 1;
  if (song_length > 128) return Say(kSongLength, song_length);
  const int patterns = h.last_pattern + 1;
  for (int i = 0; i < song_length; ++i) {
    if (h.orders[i] >= patterns) return Say(kOrder, i, h.orders[i], patterns);
  }
  for (int s = 0; s < 31; ++s) {
    if (h.volumes[s] > 64) return Say(kVolume, s + 1, h.volumes[s]);
    if (h.finetunes[s] > 15) return Say(kFinetune, s + 1, h.finetunes[s]);
    const uint32_t length = h.sample_lengths[s].get();
    const uint64_t loop_end = uint64_t{h.loop_starts[s].get()} + h.loop_lengths[s].get();
    if (length > 0 && loop_end > length) {
      return Say(kLoop, s + 1, static_cast<unsigned long long>(loop_end), length);
    }
  }
  return {};
}

// The patterns one after another, then the sample data.
void MeasureParts(const ModuleView& m, const Id&, const Header& h, Check& out) {
  PartWalk walk{m, sizeof h};
  const int64_t plain = int64_t{h.channels} * kRows * kCell;
  for (int p = 0; p <= h.last_pattern && !walk.stopped(); ++p) {
    if (h.packed == 0) {
      walk.Extent(walk.end + plain);
      continue;
    }
    Be16 size;
    if (!walk.Record(walk.end, &size)) break;
    // The row mask, then at most a cell per channel and row.
    const int most = kRows + static_cast<int>(plain);
    if (size.get() < kRows || static_cast<int>(size.get()) > most) {
      out.reason = Say(kPatternSize, p, size.get(), kRows, most);
      return;
    }
    walk.Extent(walk.end + size.get());
  }
  if (walk.failed) {
    out.reason = why::kReadFailed;
    return;
  }
  int64_t samples = 0;
  for (const Be32& length : h.sample_lengths) samples += length.get();
  // Past a cut pattern the length is as far as it is known.
  out.length = walk.end + samples;
}

constexpr Id kIds[] = {{std::string_view("DIGI Booster module\0", 20), 0, "digi"}};

constexpr Format kFormat = {
    .type = "DIGI",
    .extension = ".digi",
    .description = "DIGI Booster module",
    .ids = kIds,
    .check = CheckInSteps<Header, HeaderFault, MeasureParts, &Header::title>};

}  // namespace

const Format& Digi() { return kFormat; }

}  // namespace sonarex::formats
