#include "formats/mod.h"

#include <algorithm>

#include "formats/registry.h"

namespace sonarex::formats {

namespace mod {

namespace {

constexpr char kSongLength[] = "song length %d (1-128)";
constexpr char kOrderRange[] = "order %d pattern %d (0-%d)";
constexpr char kVolume[] = "sample %d volume %d (0-64)";
constexpr char kLoop[] = "sample %d loop end %lld past its length %lld words";

}  // namespace

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  Check out;
  // "OKTA" is also the first half of the ID "OKTASONG" of another format.
  if (id.bytes == "OKTA") {
    std::array<uint8_t, 4> next{};
    const int64_t at = start + kIdOffset + 4;
    if (at >= 0 && at + 4 <= file_size && read(at, next) &&
        std::equal(next.begin(), next.end(), "SONG")) {
      out.reason = "part of the ID OKTASONG";
      out.not_a_find = true;
      return out;
    }
  }
  const ModuleView m(start, file_size, read);
  Header h;
  if (!ReadFixedHeader(m, start, id, &h, offsetof(Header, title), sizeof h.title, out)) return out;
  const int song_length = h.song_length;
  if (song_length < 1 || song_length > 128) {
    out.reason = Say(kSongLength, song_length);
    return out;
  }
  int highest = 0;
  for (int i = 0; i < 128; ++i) {
    const int pattern = h.orders[i];
    if (pattern > 127) {
      out.reason = Say(kOrderRange, i, pattern, 127);
      return out;
    }
    highest = std::max(highest, pattern);
  }
  int64_t sample_bytes = 0;
  for (int s = 0; s < 31; ++s) {
    const SampleHeader& sh = h.samples[s];
    const int64_t words = sh.words.get();
    const int64_t loop_end = int64_t{sh.loop_start.get()} + sh.loop_words.get();
    // The finetune is the byte's low nibble: trackers left the high one set,
    // and players ignore it.
    if (sh.volume > 64) {
      out.reason = Say(kVolume, s + 1, sh.volume);
      return out;
    }
    // Old trackers count the loop start in bytes, and an empty slot loops
    // one word; players never play the loop of an empty sample, whose loop
    // fields some trackers leave set.
    if (words > 0 && loop_end > 2 * words + 1) {
      out.reason =
          Say(kLoop, s + 1, static_cast<long long>(loop_end), static_cast<long long>(words));
      return out;
    }
    sample_bytes += 2 * words;
  }
  const int64_t pattern_bytes = StoresPatternPairs(id) ? int64_t{highest / 2 + 1} * 2 * 4 * 256
                                                       : int64_t{highest + 1} * id.variant * 256;
  out.length = int64_t{sizeof(Header)} + pattern_bytes + sample_bytes;
  Finish(m, out);
  return out;
}

}  // namespace mod

const Format& Mod() { return mod::kFormat; }

}  // namespace sonarex::formats
