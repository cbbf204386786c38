// The track modules of SoundTracker 2.6 ("MTN\0") and Ice Tracker ("IT10"),
// one layout under two IDs at 1464: a MOD's title and 31 sample headers, the
// song length and the count of tracks, then for each of 128 orders the track
// of each of the 4 channels, the ID, the tracks (64 rows of 4-byte cells
// each) and the sample data. The length is 1468 + 256 per track + the sample
// data.

#include <cstddef>

#include "formats/mod.h"
#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

struct Header {
  char title[20];
  mod::SampleHeader samples[31];
  uint8_t song_length;
  uint8_t tracks;
  uint8_t orders[128][4];  // the track of each channel
  char id[4];
};
static_assert(sizeof(Header) == 1468);

constexpr int kTrackSize = 64 * 4;

constexpr char kSongLength[] = "song length %d (1-128)";
constexpr char kTracks[] = "0 tracks (1-255)";
constexpr char kOrderTrack[] = "order %d channel %d track %d (%d tracks)";
constexpr char kVolume[] = "sample %d volume %d (0-64)";
constexpr char kLoop[] = "sample %d loop end %lld past its length %lld words";

// The field check: the sample headers as a MOD's (the finetune is its
// byte's low nibble, an empty sample's loop is not read), the song's orders
// of tracks there are.
std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  for (int s = 0; s < 31; ++s) {
    const mod::SampleHeader& sh = h.samples[s];
    if (sh.volume > 64) return Say(kVolume, s + 1, sh.volume);
    const int64_t words = sh.words.get();
    const int64_t loop_end = int64_t{sh.loop_start.get()} + sh.loop_words.get();
    if (words > 0 && loop_end > 2 * words + 1) {
      return Say(kLoop, s + 1, static_cast<long long>(loop_end), static_cast<long long>(words));
    }
  }
  if (h.song_length < 1 || h.song_length > 128) return Say(kSongLength, h.song_length);
  if (h.tracks == 0) return kTracks;
  for (int i = 0; i < h.song_length; ++i) {
    for (int c = 0; c < 4; ++c) {
      if (h.orders[i][c] >= h.tracks) return Say(kOrderTrack, i, c + 1, h.orders[i][c], h.tracks);
    }
  }
  return {};
}

void MeasureParts(const ModuleView&, const Id&, const Header& h, Check& out) {
  int64_t sample_bytes = 0;
  for (const mod::SampleHeader& sh : h.samples) sample_bytes += 2 * int64_t{sh.words.get()};
  out.length = int64_t{sizeof h} + int64_t{h.tracks} * kTrackSize + sample_bytes;
}

constexpr auto kCheck = CheckInSteps<Header, HeaderFault, MeasureParts, &Header::title>;
constexpr int kIdOffset = offsetof(Header, id);
constexpr Id kSt26Ids[] = {{std::string_view("MTN\0", 4), kIdOffset, "st26"}};
constexpr Id kIceIds[] = {{"IT10", kIdOffset, "ice"}};

constexpr Format kSt26 = {.type = "ST26",
                          .extension = ".st26",
                          .description = "SoundTracker 2.6 track module",
                          .ids = kSt26Ids,
                          .check = kCheck};
constexpr Format kIce = {.type = "ICE",
                         .extension = ".ice",
                         .description = "Ice Tracker track module",
                         .ids = kIceIds,
                         .check = kCheck};

}  // namespace

const Format& St26() { return kSt26; }
const Format& Ice() { return kIce; }

}  // namespace sonarex::formats
