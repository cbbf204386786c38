#include "formats/mod.h"

#include <algorithm>

#include "formats/protracker.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace mod {

namespace {

constexpr char kSongLength[] = "song length %d (1-128)";
constexpr char kOrderRange[] = "order %d pattern %d (0-%d)";
constexpr char kVolume[] = "sample %d volume %d (0-64)";
constexpr char kLoop[] = "sample %d loop end %lld past its length %lld words";

// "OKTA" is also the first half of the ID "OKTASONG" of another format.
bool PartOfOktasong(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  if (id.bytes != "OKTA") return false;
  std::array<uint8_t, 4> next{};
  const int64_t at = start + kIdOffset + 4;
  return at >= 0 && at + 4 <= file_size && read(at, next) &&
         std::equal(next.begin(), next.end(), "SONG");
}

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string fault = IdFault(id, h); !fault.empty()) return fault;
  if (h.song_length < 1 || h.song_length > 128) return Say(kSongLength, h.song_length);
  for (int i = 0; i < 128; ++i) {
    if (h.orders[i] > 127) return Say(kOrderRange, i, h.orders[i], 127);
  }
  for (int s = 0; s < 31; ++s) {
    const SampleHeader& sh = h.samples[s];
    const int64_t words = sh.words.get();
    const int64_t loop_end = int64_t{sh.loop_start.get()} + sh.loop_words.get();
    // The finetune is the byte's low nibble: trackers left the high one set,
    // and players ignore it.
    if (sh.volume > 64) return Say(kVolume, s + 1, sh.volume);
    // Old trackers count the loop start in bytes, and an empty slot loops
    // one word; players never play the loop of an empty sample, whose loop
    // fields some trackers leave set.
    if (words > 0 && loop_end > 2 * words + 1) {
      return Say(kLoop, s + 1, static_cast<long long>(loop_end), static_cast<long long>(words));
    }
  }
  return {};
}

// The header, the patterns up to the highest the whole order table names,
// and the sample data.
void MeasureParts(const ModuleView&, const Id& id, const Header& h, Check& out) {
  const int highest = *std::max_element(std::begin(h.orders), std::end(h.orders));
  int64_t sample_bytes = 0;
  for (const SampleHeader& sh : h.samples) sample_bytes += 2 * int64_t{sh.words.get()};
  const int64_t pattern_bytes = StoresPatternPairs(id) ? int64_t{highest / 2 + 1} * 2 * 4 * 256
                                                       : int64_t{highest + 1} * id.variant * 256;
  out.length = int64_t{sizeof(Header)} + pattern_bytes + sample_bytes;
}

// The cells of the first pattern, as far as the file holds them, are
// notes of the period table or none.
bool FirstPatternOnTable(int64_t start, int64_t file_size, const ReadAtFn& read) {
  const ModuleView m(start, file_size, read);
  const std::vector<uint8_t> cells = ReadUpTo(m, sizeof(Header), 1024);
  for (size_t at = 0; at + 4 <= cells.size(); at += 4) {
    if (!protracker::CellFault(&cells[at]).empty()) return false;
  }
  return true;
}

}  // namespace

bool ProTrackerReads(int64_t start, int64_t file_size, const ReadAtFn& read) {
  return CheckInSteps<Header, HeaderFault, MeasureParts>(kProTrackerId, start, file_size, read).valid &&
         FirstPatternOnTable(start, file_size, read);
}

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  Check out;
  if (PartOfOktasong(id, start, file_size, read)) {
    out.reason = "part of the ID OKTASONG";
    out.not_a_find = true;
    return out;
  }
  out = CheckInSteps<Header, HeaderFault, MeasureParts, &Header::title>(id, start, file_size, read);
  if (id.bytes != kProTrackerId.bytes || (out.valid && FirstPatternOnTable(start, file_size, read))) return out;
  for (const Format* format : Registry()) {
    for (const Id& other : format->ids) {
      if (format == &kFormat || other.bytes != id.bytes || other.offset != id.offset) continue;
      if (format->check(other, start, file_size, read).valid) {
        Check none;
        none.reason = Say("a %s module", std::string(format->type).c_str());
        none.not_a_find = true;
        return none;
      }
    }
  }
  return out;
}

}  // namespace mod

const Format& Mod() { return mod::kFormat; }

}  // namespace sonarex::formats
