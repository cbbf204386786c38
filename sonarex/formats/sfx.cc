// SoundFX modules, both versions in one layout: the sizes of the samples'
// data, the ID ("SONG" at 60 after 15 sizes, "SO31" at 124 after 31), the
// tempo, the sample headers, the song length and the order list (SoundFX 2
// pads it with 4 bytes), then 4-channel patterns of 1024 bytes and the
// sample data. The patterns are those the played orders name. No title.

#include <algorithm>
#include <array>
#include <cstddef>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

struct SampleHeader {
  char name[22];
  Be16 words;
  Be16 volume;
  Be16 loop_start;  // bytes
  Be16 loop_words;
};
static_assert(sizeof(SampleHeader) == 30);

template <int kSamples, int kPad>
struct Header {
  Be32 sizes[kSamples];  // bytes of each sample's data
  char id[4];
  Be16 tempo;
  uint8_t reserved[14];
  SampleHeader samples[kSamples];
  uint8_t song_length;
  uint8_t restart;
  uint8_t orders[128];
  uint8_t pad[kPad];
};
using Sfx1Header = Header<15, 0>;
using Sfx2Header = Header<31, 4>;
static_assert(sizeof(Sfx1Header) == 660);
static_assert(sizeof(Sfx2Header) == 1208);

constexpr int kPatternSize = 64 * 4 * 4;
constexpr uint32_t kMaxSize = 0x20000;  // 64 K words

constexpr char kSize[] = "sample %d size %u (0-131072)";
constexpr char kVolume[] = "sample %d volume %u (0-64)";
constexpr char kLoop[] = "sample %d loop end %llu past its size %u";
constexpr char kSongLength[] = "song length %d (1-128)";
constexpr char kOrder[] = "order %d pattern %d (0-127)";

template <typename H>
std::string HeaderFault(const Id& id, const H& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  for (size_t s = 0; s < std::size(h.samples); ++s) {
    const uint32_t size = h.sizes[s].get();
    const SampleHeader& sh = h.samples[s];
    const int n = static_cast<int>(s) + 1;
    if (size > kMaxSize) return Say(kSize, n, size);
    if (sh.volume.get() > 64) return Say(kVolume, n, sh.volume.get());
    const uint64_t loop_end = uint64_t{sh.loop_start.get()} + 2 * uint64_t{sh.loop_words.get()};
    // An empty slot's loop is not read; one word of loop past the end is
    // the trackers' "no loop".
    if (size > 0 && loop_end > size + 2) {
      return Say(kLoop, n, static_cast<unsigned long long>(loop_end), size);
    }
  }
  if (h.song_length < 1 || h.song_length > 128) return Say(kSongLength, h.song_length);
  for (int i = 0; i < h.song_length; ++i) {
    if (h.orders[i] > 127) return Say(kOrder, i, h.orders[i]);
  }
  return {};
}

// The patterns the played orders name, then the data of every sample.
template <typename H>
void MeasureParts(const H& h, Check& out) {
  const int patterns = *std::max_element(h.orders, h.orders + h.song_length) + 1;
  int64_t data = 0;
  for (const Be32& size : h.sizes) data += size.get();
  out.length = int64_t{sizeof h} + int64_t{patterns} * kPatternSize + data;
}

// "SONG" is also the second half of the ID "OKTASONG" of another format.
bool InOktalyzerId(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  std::array<uint8_t, 4> before{};
  const int64_t at = start + id.offset - 4;
  return id.bytes == "SONG" && at >= 0 && at + 8 <= file_size && read(at, before) &&
         std::equal(before.begin(), before.end(), "OKTA");
}

template <typename H>
Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  Check out;
  if (InOktalyzerId(id, start, file_size, read)) {
    out.reason = "part of the ID OKTASONG";
    out.not_a_find = true;
    return out;
  }
  if (!StartsInFile(start, out)) {
    out.not_a_find = id.common;
    return out;
  }
  const ModuleView m(start, file_size, read);
  H h;
  if (!ReadHeader(m, 0, &h, out)) {
    out.not_a_find = id.common;
    return out;
  }
  out.reason = HeaderFault(id, h);
  if (out.reason.empty()) MeasureParts(h, out);
  Finish(m, out);
  // "SONG" is also a word of any text and a chunk of other formats: where
  // the header fails, there is no find.
  if (id.common) out.not_a_find = !out.valid;
  return out;
}

constexpr Id kSfx1Ids[] = {
    {.bytes = "SONG", .offset = offsetof(Sfx1Header, id), .option = "sfx", .common = true}};
constexpr Id kSfx2Ids[] = {{"SO31", offsetof(Sfx2Header, id), "sfx2"}};

constexpr Format kSfx1 = {.type = "SFX",
                          .extension = ".sfx",
                          .description = "SoundFX module of 15 samples",
                          .ids = kSfx1Ids,
                          .check = CheckModule<Sfx1Header>};
constexpr Format kSfx2 = {.type = "SFX2",
                          .extension = ".sfx",
                          .description = "SoundFX 2 module of 31 samples",
                          .ids = kSfx2Ids,
                          .check = CheckModule<Sfx2Header>};

}  // namespace

const Format& Sfx() { return kSfx1; }
const Format& Sfx2() { return kSfx2; }

}  // namespace sonarex::formats
