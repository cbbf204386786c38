// Digital Symphony modules: an 8-byte sign, the version, the channel count,
// the order and track counts and the length of the info text, then for each
// of 63 samples a byte (the name's length; bit 7: no sample data) and, for a
// sample with data, its length in words; the song's name of a length byte and
// 8 bytes of allowed effects. Then come the order list (a track for each
// channel of each order, 2 bytes each), the tracks (64 rows of 4-byte cells)
// in blocks of at most 2000, each sample's name and, with data, its loop,
// volume, finetune and data, and the info text. The order list, the track
// blocks and the info text are each a packing byte and the bytes stored as
// they are or LZW-compressed; a sample's data is stored as it is (8-bit
// logarithmic or linear, 16-bit linear), LZW-compressed or sigma-delta
// packed. The module ends with the info text, or the last sample's data.
//
// The packed parts have no stored size: their length is found by decoding
// their bit streams as far as the player does, each padded to 4 bytes.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

struct Header {
  char id[8];  // 02 01 13 13 14 12 01 0B
  uint8_t version;
  uint8_t channels;
  Le16 orders;
  Le16 tracks;
  uint8_t info_length[3];  // 24-bit little-endian
};
static_assert(sizeof(Header) == 17);

constexpr int kSamples = 63;
constexpr uint8_t kNoData = 0x80;  // in a sample's byte of the table
constexpr uint8_t kNameLength = 0x3F;
constexpr int kAllowedEffects = 8;
constexpr int kTrackBytes = 64 * 4;  // 64 rows of 4-byte cells
constexpr uint32_t kTracksPerBlock = 2000;
constexpr int kMaxChannels = 8;
constexpr uint32_t kMaxCount = 4096;
constexpr uint32_t kMaxVolume = 64;

// How a block is stored.
enum Packing : uint32_t { kStored = 0, kLzw = 1 };
// How a sample's data is stored.
enum SamplePacking : uint32_t {
  kLogarithmic = 0,  // 8-bit
  kLzwDelta = 1,     // 8-bit deltas, LZW-compressed
  kLinear8 = 2,
  kLinear16 = 3,
  kSigmaDelta = 4,
  kSigmaDeltaLogarithmic = 5,
};

// LZW: codes of 9 bits up to 13, least significant bit first; 256 clears the
// dictionary, 257 ends the data. The dictionary holds 8192 entries.
constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kDictionary = 1u << 13;
constexpr int kFirstWidth = 9;
// Sigma-delta: a width of 9 bits is the widest.
constexpr int kWidestDelta = 9;

constexpr char kVersion[] = "version %u (0 or 1)";
constexpr char kChannels[] = "%u channels (1-8)";
constexpr char kCount[] = "%u %s (0-4096)";
constexpr char kPacking[] = "%s packing %u (0 or 1)";
constexpr char kSamplePacking[] = "sample %d packing %u (0-5)";
constexpr char kVolume[] = "sample %d volume %u (0-64)";
constexpr char kShortBlock[] = "%s: LZW data of %lld bytes, %lld expected";

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  if (h.version > 1) return Say(kVersion, h.version);
  if (h.channels < 1 || h.channels > kMaxChannels) return Say(kChannels, h.channels);
  if (h.orders.get() > kMaxCount) return Say(kCount, h.orders.get(), "orders");
  if (h.tracks.get() > kMaxCount) return Say(kCount, h.tracks.get(), "tracks");
  return {};
}

// Reads a bit stream least significant bit first, a byte at a time as the
// bits are needed.
class Bits {
 public:
  explicit Bits(StreamWalk& walk) : walk_(walk), start_(walk.position()) {}

  bool Read(int width, uint32_t* out) {
    while (have_ < width) {
      uint32_t b;
      if (!walk_.Byte(&b)) return false;
      buffer_ |= uint64_t{b} << have_;
      have_ += 8;
    }
    *out = static_cast<uint32_t>(buffer_ & ((uint64_t{1} << width) - 1));
    buffer_ >>= width;
    have_ -= width;
    return true;
  }
  // Moves the walk past the bytes read, padded to 4 from the stream's start.
  void PadTo4() {
    const int64_t read = walk_.position() - start_;
    walk_.Skip((read + 3) / 4 * 4 - read);
  }

 private:
  StreamWalk& walk_;
  int64_t start_;
  uint64_t buffer_ = 0;
  int have_ = 0;
};

// Walks LZW data meant to decode to `size` bytes, as the player decodes it:
// up to the end code, a code past the dictionary, or the code after the
// last byte (where the dictionary takes no entry, so that code has the
// width before it). The bytes it decodes to, or -1 when it is cut off.
int64_t SkipLzw(StreamWalk& walk, int64_t size) {
  Bits bits(walk);
  std::vector<uint32_t> lengths(kDictionary, 1);  // of each code's bytes
  int width = kFirstWidth;
  uint32_t next = kEnd;  // the first code after a clear fills this entry
  uint32_t previous = 0;
  int64_t decoded = 0;
  while (true) {
    uint32_t code;
    if (!bits.Read(width, &code)) return -1;
    if (code == kEnd || code > next || decoded >= size) break;
    if (code == kClear) {
      width = kFirstWidth;
      previous = 0;
      next = kEnd;
      continue;
    }
    // A code one past the dictionary is the last string and its first byte.
    decoded += code < next ? lengths[code] : lengths[previous] + 1;
    if (next < kDictionary) {
      if (decoded >= size) continue;
      lengths[next++] = lengths[previous] + 1;
      if (next != kDictionary && next == 1u << width) ++width;
    }
    previous = code;
  }
  bits.PadTo4();
  return decoded;
}

// Walks a sigma-delta packed sample of `size` bytes: a byte of the longest
// run, then deltas of a width that grows on a 0 code and shrinks after a run
// of deltas whose top bit is clear. False where it is cut off.
bool SkipSigmaDelta(StreamWalk& walk, int64_t size) {
  uint32_t longest;
  if (!walk.Byte(&longest)) return false;
  longest = std::max<uint32_t>(longest, 1);
  Bits bits(walk);
  int width = 8;
  uint32_t run = longest;
  uint32_t value;
  if (!bits.Read(width, &value)) return false;  // the first byte as it is
  for (int64_t done = 1; done < size;) {
    if (!bits.Read(width, &value)) return false;
    if (value == 0) {
      if (width >= kWidestDelta) break;
      ++width;
      run = longest;
      continue;
    }
    ++done;
    if (value >> (width - 1) != 0) {
      run = longest;
    } else if (--run == 0) {
      width = std::max(width - 1, 1);
      run = longest;
    }
  }
  bits.PadTo4();
  return true;
}

// A block of `size` bytes after its packing byte. False, with the reason
// set, for a block that is none.
bool SkipBlock(StreamWalk& walk, int64_t size, const std::string& what, Check& out) {
  uint32_t packing;
  if (!walk.Byte(&packing)) return true;
  if (packing == kStored) {
    walk.Skip(size);
    return true;
  }
  if (packing != kLzw) {
    out.reason = Say(kPacking, what.c_str(), packing);
    return false;
  }
  const int64_t decoded = SkipLzw(walk, size);
  // The player takes no block that decodes to fewer bytes than it holds.
  if (decoded >= 0 && decoded < size) {
    out.reason = Say(kShortBlock, what.c_str(), static_cast<long long>(decoded),
                     static_cast<long long>(size));
    return false;
  }
  return true;
}

void MeasureParts(const ModuleView& m, const Id&, const Header& h, Check& out) {
  StreamWalk walk(m, sizeof h);
  // The sample table and the song's name complete the header.
  std::array<uint8_t, kSamples> names{};
  std::array<uint32_t, kSamples> words{};
  for (int s = 0; s < kSamples; ++s) {
    uint32_t b;
    if (!walk.Byte(&b)) break;
    names[s] = static_cast<uint8_t>(b);
    if ((b & kNoData) == 0) walk.Word24(&words[s]);
  }
  std::string title;
  walk.Name("song name", 255, &out.reason, &title);
  out.title = title;
  walk.Skip(kAllowedEffects);
  if (walk.stopped() || !m.Inside(0, walk.position())) {
    out.reason = walk.failed() ? why::kReadFailed : why::kHeaderCut;
    return;
  }
  const int64_t order_bytes = int64_t{h.orders.get()} * h.channels * 2;
  if (order_bytes > 0 && !SkipBlock(walk, order_bytes, "the order list", out)) return;
  for (uint32_t t = 0; t < h.tracks.get() && !walk.stopped(); t += kTracksPerBlock) {
    const int64_t tracks = std::min(h.tracks.get() - t, kTracksPerBlock);
    if (!SkipBlock(walk, tracks * kTrackBytes, "tracks from " + std::to_string(t), out)) return;
  }
  for (int s = 0; s < kSamples && !walk.stopped(); ++s) {
    walk.Skip(names[s] & kNameLength);
    if ((names[s] & kNoData) != 0) continue;
    uint32_t loop_start, loop_words, volume, finetune;
    if (!walk.Word24(&loop_start) || !walk.Word24(&loop_words) || !walk.Byte(&volume) ||
        !walk.Byte(&finetune)) {
      break;
    }
    if (volume > kMaxVolume) {
      out.reason = Say(kVolume, s + 1, volume);
      return;
    }
    const int64_t length = 2 * int64_t{words[s]};
    if (length == 0) continue;
    uint32_t packing;
    if (!walk.Byte(&packing)) break;
    switch (packing) {
      case kLogarithmic:
      case kLinear8:
        walk.Skip(length);
        break;
      case kLinear16:
        walk.Skip(2 * length);
        break;
      case kLzwDelta:
        SkipLzw(walk, length);  // a sample may decode short: the player plays what there is
        break;
      case kSigmaDelta:
      case kSigmaDeltaLogarithmic:
        SkipSigmaDelta(walk, length);
        break;
      default:
        out.reason = Say(kSamplePacking, s + 1, packing);
        return;
    }
  }
  const int64_t info_length = h.info_length[0] | h.info_length[1] << 8 | h.info_length[2] << 16;
  if (info_length > 0 && !walk.stopped() && !SkipBlock(walk, info_length, "the info text", out))
    return;
  if (walk.failed()) {
    out.reason = why::kReadFailed;
    return;
  }
  out.length = walk.End();
}

constexpr Id kIds[] = {{std::string_view("\x02\x01\x13\x13\x14\x12\x01\x0B", 8), 0, "dsym"}};

constexpr Format kFormat = {.type = "DSYM",
                            .extension = ".dsym",
                            .description = "Digital Symphony module",
                            .ids = kIds,
                            .check = CheckInSteps<Header, HeaderFault, MeasureParts>};

}  // namespace

const Format& Dsym() { return kFormat; }

}  // namespace sonarex::formats
