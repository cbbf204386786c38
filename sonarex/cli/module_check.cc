/*
 * Judges whether the bytes at a given start of a file can be a module's header, and works out the
 * module's length from it. CheckModule reads the fixed part once, takes the title from it,
 * compares the ID and hands the buffer to the check of the format, which reads further tables,
 * where it needs them, through a Module. A check stops at the first broken rule with a reason, or
 * else sets the length; CheckModule turns that into valid and truncated. The checks index the
 * fixed part without bounds tests, so they must run only after all of it was read.
 */
#include "cli/module_check.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace sonarex::cli {

namespace {

// Every reason text. Samples, instruments and channels count from 1 as the
// trackers show them, order positions and patterns from 0.
namespace why {
constexpr char kBeforeFile[] = "starts %lld bytes before the file";
constexpr char kHeaderCut[] = "header cut off by the end of the file";
constexpr char kReadFailed[] = "read failed";
constexpr char kNoId[] = "no ID at offset %d";
constexpr char kLast[] = "last %s %d (0-127)";
// The offset, the byte found and, in parentheses, the byte expected: "byte 28 is 0x00 (0x1a)".
constexpr char kByte[] = "byte %d is 0x%02x (0x%02x)";
constexpr char kFileType[] = "file type %d (%d)";
constexpr char kVersion[] = "version %d.%d (%s)";
constexpr char kCount[] = "%d %s (%d-%d)";
constexpr char kNothing[] = "no samples and no patterns";
constexpr char kSongLength[] = "song length %d (1-128)";
constexpr char kRestart[] = "restart order %d (0-127)";
constexpr char kOrderRange[] = "order %d pattern %d (0-%d)";
constexpr char kOrderPattern[] = "order %d pattern %d (%d patterns)";
constexpr char kTempo[] = "order %d tempo %d (0-15)";
constexpr char kBreak[] = "order %d break row %d (0-63)";
constexpr char kFinetune[] = "sample %d finetune %d (0-15)";
constexpr char kVolume[] = "sample %d volume %d (0-64)";
constexpr char kModLoop[] = "sample %d loop end %lld past its length %lld words";
constexpr char kLoopEnd[] = "sample %d loop end %lld past its length %lld";
constexpr char kSampleLength[] = "sample %d length %lld (0-%lld)";
constexpr char kSampleType[] = "sample %d type %d (0 or 1)";
constexpr char kLoopMode[] = "sample %d loop mode %d (0 or 8)";
constexpr char kSampleInHeader[] = "sample %d data at %lld inside the header";
constexpr char kSampleInPatterns[] = "sample %d data at %lld before the end of the patterns";
constexpr char kPartInHeader[] = "%s %d at %lld inside the header";
constexpr char kInstrumentType[] = "instrument %d type %d (0-7)";
constexpr char kInstrumentMarker[] = "instrument %d has no %s marker";
constexpr char kInstrumentVolume[] = "instrument %d volume %d (0-64)";
constexpr char kPacking[] = "instrument %d packing %d (0, 1 or 4)";
constexpr char kSampleFormat[] = "sample format %d (1 or 2)";
constexpr char kPatternLength[] = "pattern %d length %d (2-%d)";
constexpr char kPatternSize[] = "pattern %d size %d (2 + 64 x 1-256 rows)";
constexpr char kTrack[] = "pattern %d channel %d track %d (0-%d)";
constexpr char kChannelOn[] = "channel %d on/off byte %d (0 or 1)";
constexpr char kPanning[] = "channel %d panning %d (0-15)";
constexpr char kHeaderLength[] = "header length %d (at least %d)";
}  // namespace why

// The attribute lets the compiler check the arguments against the format, which is why 64-bit
// values are cast to long long for %lld. Text past 159 characters is cut.
[[gnu::format(printf, 1, 2)]] std::string Say(const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Bytes 34 12 (hex) give 0x1234 here and 0x3412 in U16be. The unsigned type matters in U32le,
// where a high half of 0x8000 or more shifted by 16 would overflow a signed int.
uint32_t U16le(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t U16be(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t U32le(const uint8_t* p) { return U16le(p) | U16le(p + 2) << 16; }

// The fixed part of each format's header, read in one read, and its title
// field.
struct Layout {
  // Bytes that must be present before a check of the format may run.
  int fixed;
  int title_at;
  int title_length;
};

constexpr Layout LayoutOf(Format format) {
  switch (format) {
    case Format::kMod:
      // 20 bytes of title, 31 sample headers of 30, song length, restart byte, 128 orders and the
      // 4-byte ID: 20 + 930 + 2 + 128 + 4 = 1084.
      return {1084, 0, 20};
    case Format::kStm:
      return {48, 0, 20};
    case Format::kS3m:
      return {96, 0, 28};
    case Format::k669:
      return {497, 2, 108};
    case Format::kMtm:
      return {66, 4, 20};
    case Format::kFar:
      return {98, 4, 40};
  }
  return {0, 0, 0};
}

// Sizes the buffer in CheckModule, so it must be no smaller than the largest fixed part in
// LayoutOf.
constexpr int kMaxFixed = 1084;

// Reads of one possible module, at offsets counted from its first byte.
class Module {
 public:
  // The rest of the file is negative for a start past its end, and Inside then refuses every
  // range. The read function is held by reference and must outlive the Module.
  Module(int64_t start, int64_t file_size, const ReadAtFn& read)
      : start_(start), available_(file_size - start), read_(read) {}

  // The n bytes at `offset` lie inside the file.
  bool Inside(int64_t offset, int64_t n) const {
    // Subtracting instead of adding offset and n avoids an overflow. With 100 bytes available, 4
    // bytes at 96 are inside and 5 are not.
    return offset >= 0 && n >= 0 && offset <= available_ && n <= available_ - offset;
  }
  // Tests no bounds: callers first make sure of the range, with Inside or by clamping the size.
  bool Read(int64_t offset, uint8_t* out, size_t n) const {
    return read_(start_ + offset, std::span<uint8_t>(out, n));
  }

 private:
  int64_t start_;
  int64_t available_;
  const ReadAtFn& read_;
};

// Each check fills `out.length` when the module's header checks out, or
// `out.reason` when it does not.

// A module whose order list names the first of two 4-channel halves of each
// 8-channel pattern (0, 2, 4, ...).
bool StoresPatternPairs(const ModuleId& id) { return id.bytes == "FLT8" || id.bytes == "EXO8"; }

// Needs nothing beyond the fixed part, since a MOD keeps its sample lengths there and stores
// patterns and samples one after the other.
void CheckMod(const ModuleId& id, const uint8_t* h, ModuleCheck& out) {
  const int song_length = h[950];
  if (song_length < 1 || song_length > 128) {
    out.reason = Say(why::kSongLength, song_length);
    return;
  }
  // The header does not state how many patterns are stored; the highest number in the order list
  // tells it. All 128 entries count, also those past the song length.
  int highest = 0;
  for (int i = 0; i < 128; ++i) {
    const int pattern = h[952 + i];
    if (pattern > 127) {
      out.reason = Say(why::kOrderRange, i, pattern, 127);
      return;
    }
    highest = std::max(highest, pattern);
  }
  int64_t sample_bytes = 0;
  for (int s = 0; s < 31; ++s) {
    const uint8_t* sh = h + 20 + 30 * s;
    const int64_t words = U16be(sh + 22);
    // An empty slot with loop start 0 and loop length 1 gives 1, which the limit of 2 * 0 + 1
    // below just admits.
    const int64_t loop_end = int64_t{U16be(sh + 26)} + U16be(sh + 28);
    if (sh[24] > 15) {
      out.reason = Say(why::kFinetune, s + 1, sh[24]);
      return;
    }
    if (sh[25] > 64) {
      out.reason = Say(why::kVolume, s + 1, sh[25]);
      return;
    }
    // Old trackers count the loop start in bytes, and an empty slot loops
    // one word.
    if (loop_end > 2 * words + 1) {
      out.reason = Say(why::kModLoop, s + 1, static_cast<long long>(loop_end),
                       static_cast<long long>(words));
      return;
    }
    // Lengths are stored in words of two bytes.
    sample_bytes += 2 * words;
  }
  // A channel takes 64 rows of 4 bytes, 256 in all. With a highest order of 6, a 4-channel module
  // has 7 patterns or 7168 bytes; one stored in pairs has 6 / 2 + 1 = 4 pairs of 2048, or 8192
  // bytes.
  const int64_t pattern_bytes = StoresPatternPairs(id) ? int64_t{highest / 2 + 1} * 2 * 4 * 256
                                                       : int64_t{highest + 1} * id.channels * 256;
  out.length = 1084 + pattern_bytes + sample_bytes;
}

void CheckStm(const Module& m, const uint8_t* h, ModuleCheck& out) {
  // The fixed part, 31 sample headers of 32 bytes and 128 orders: 1168 bytes.
  constexpr int kHeader = 48 + 31 * 32 + 128;
  if (h[28] != 0x1A) {
    out.reason = Say(why::kByte, 28, h[28], 0x1A);
    return;
  }
  if (h[29] != 2) {
    out.reason = Say(why::kFileType, h[29], 2);
    return;
  }
  // Only the major version decides; the minor one is just reported.
  if (h[30] != 2) {
    out.reason = Say(why::kVersion, h[30], h[31], "2.x");
    return;
  }
  const int patterns = h[33];
  if (patterns > 64) {
    out.reason = Say(why::kCount, patterns, "patterns", 0, 64);
    return;
  }
  // Only the first 48 bytes are known to be there, so the tables need their own test before the
  // read.
  if (!m.Inside(0, kHeader)) {
    out.reason = why::kHeaderCut;
    return;
  }
  std::array<uint8_t, kHeader - 48> t;
  if (!m.Read(48, t.data(), t.size())) {
    out.reason = why::kReadFailed;
    return;
  }
  // A pattern is 64 rows of 4 channels with 4 bytes each, 1024 bytes.
  const int64_t patterns_end = kHeader + int64_t{patterns} * 1024;
  int64_t end = patterns_end;
  for (int s = 0; s < 31; ++s) {
    const uint8_t* sh = t.data() + 32 * s;
    if (sh[22] > 64) {
      out.reason = Say(why::kVolume, s + 1, sh[22]);
      return;
    }
    const int64_t length = U16le(sh + 16);
    if (length == 0) continue;  // the data offset of an empty slot is left over
    // Offsets count in units of 16 bytes. With 2 patterns, which end at 1168 + 2048 = 3216, a
    // stored 201 is the first value accepted and 200 (3200) is refused.
    const int64_t at = int64_t{U16le(sh + 14)} * 16;
    if (at < patterns_end) {
      out.reason = Say(why::kSampleInPatterns, s + 1, static_cast<long long>(at));
      return;
    }
    // Samples may lie in any order, so the module ends at the furthest end and not at that of the
    // last sample.
    end = std::max(end, at + length);
  }
  // 99 ends the song; converters write 255.
  for (int i = 0; i < 128; ++i) {
    const int pattern = t[31 * 32 + i];
    // With 10 patterns, 9 passes, 10 to 98 fail and 99 or more passes. At most 64 patterns are
    // admitted above, so no real pattern number reaches 99.
    if (pattern >= patterns && pattern < 99) {
      out.reason = Say(why::kOrderPattern, i, pattern, patterns);
      return;
    }
  }
  out.length = end;
}

void CheckS3m(const Module& m, const uint8_t* h, ModuleCheck& out) {
  // A packed pattern holds at most 6 bytes per cell and an end byte per row
  // after its length word, which counts itself.
  constexpr int kMaxPatternLength = 2 + 64 * (32 * 6 + 1);
  if (h[28] != 0x1A) {
    out.reason = Say(why::kByte, 28, h[28], 0x1A);
    return;
  }
  if (h[29] != 16) {
    out.reason = Say(why::kFileType, h[29], 16);
    return;
  }
  const int orders = static_cast<int>(U16le(h + 32));
  const int instruments = static_cast<int>(U16le(h + 34));
  const int patterns = static_cast<int>(U16le(h + 36));
  const int sample_format = static_cast<int>(U16le(h + 42));
  // This limit and the two below also bound the table read further down.
  if (orders > 256) {
    out.reason = Say(why::kCount, orders, "orders", 0, 256);
    return;
  }
  if (instruments > 255) {
    out.reason = Say(why::kCount, instruments, "instruments", 0, 255);
    return;
  }
  if (patterns > 256) {
    out.reason = Say(why::kCount, patterns, "patterns", 0, 256);
    return;
  }
  if (sample_format != 1 && sample_format != 2) {
    out.reason = Say(why::kSampleFormat, sample_format);
    return;
  }
  const int tables = orders + 2 * (instruments + patterns);
  // A byte of 252 at 53 announces 32 panning bytes after the tables. They count towards the header
  // but are not read. With 10 orders, 5 instruments and 4 patterns it ends at 96 + 10 + 18 = 124,
  // or at 156 with panning.
  const int64_t header_end = 96 + tables + (h[53] == 252 ? 32 : 0);
  if (!m.Inside(0, header_end)) {
    out.reason = why::kHeaderCut;
    return;
  }
  // Room for the highest counts admitted above, 256 + 2 * 511 = 1278 bytes.
  std::array<uint8_t, 256 + 2 * (255 + 256)> t;
  if (!m.Read(96, t.data(), static_cast<size_t>(tables))) {
    out.reason = why::kReadFailed;
    return;
  }
  // The orders take one byte each; after them come the two-byte instrument pointers, then the
  // pattern pointers, all in units of 16 bytes.
  const uint8_t* pointers = t.data() + orders;
  int64_t end = header_end;
  for (int i = 0; i < instruments; ++i) {
    const int64_t at = int64_t{U16le(pointers + 2 * i)} * 16;
    if (at == 0) continue;
    if (at < header_end) {
      out.reason = Say(why::kPartInHeader, "instrument", i + 1, static_cast<long long>(at));
      return;
    }
    // Raised before the test for a cut, so that an instrument past the end of the file makes the
    // length run past it too and the module comes out as truncated, not as invalid.
    end = std::max(end, at + 80);
    if (!m.Inside(at, 80)) continue;  // cut off, and with it what it says of its sample
    uint8_t ih[80];
    if (!m.Read(at, ih, sizeof ih)) {
      out.reason = why::kReadFailed;
      return;
    }
    const int type = ih[0];
    if (type > 7) {
      out.reason = Say(why::kInstrumentType, i + 1, type);
      return;
    }
    if (type == 0) continue;
    // Type 1 is a sample; types 2 to 7 are AdLib instruments with a marker of their own.
    const char* marker = type == 1 ? "SCRS" : "SCRI";
    if (std::memcmp(ih + 76, marker, 4) != 0) {
      out.reason = Say(why::kInstrumentMarker, i + 1, marker);
      return;
    }
    if (type != 1) continue;  // an AdLib instrument has no sample data
    if (ih[28] > 64) {
      out.reason = Say(why::kInstrumentVolume, i + 1, ih[28]);
      return;
    }
    const int packing = ih[30];
    const int flags = ih[31];
    const int64_t length = U32le(ih + 16);
    // Flag 4 means 16-bit data and flag 2 stereo, so a length of 1000 with both flags takes 4000
    // bytes.
    int64_t bytes = length * (flags & 4 ? 2 : 1) * (flags & 2 ? 2 : 1);
    if (packing == 4) {
      // The flags play no part here: a length of 1001 takes 16 + 501 = 517 bytes.
      bytes = length == 0 ? 0 : 16 + (length + 1) / 2;  // 4-bit ADPCM with its table
    } else if (packing > 1) {
      out.reason = Say(why::kPacking, i + 1, packing);
      return;
    }
    // Without data the pointer means nothing and must not lead to a rejection.
    if (bytes == 0) continue;
    // The pointer has 24 bits, with its highest byte stored first and the low word after it: bytes
    // 01 20 00 give 0x10020, times 16 0x100200.
    const int64_t data_at = (int64_t{ih[13]} << 16 | U16le(ih + 14)) * 16;
    if (data_at < header_end) {
      out.reason = Say(why::kSampleInHeader, i + 1, static_cast<long long>(data_at));
      return;
    }
    end = std::max(end, data_at + bytes);
  }
  for (int p = 0; p < patterns; ++p) {
    const int64_t at = int64_t{U16le(pointers + 2 * (instruments + p))} * 16;
    if (at == 0) continue;  // an empty pattern
    if (at < header_end) {
      out.reason = Say(why::kPartInHeader, "pattern", p, static_cast<long long>(at));
      return;
    }
    if (!m.Inside(at, 2)) {
      // The length word itself is cut off; counting its 2 bytes is enough to push the length past
      // the end of the file.
      end = std::max(end, at + 2);
      continue;
    }
    uint8_t word[2];
    if (!m.Read(at, word, sizeof word)) {
      out.reason = why::kReadFailed;
      return;
    }
    const int length = static_cast<int>(U16le(word));
    if (length > kMaxPatternLength) {
      out.reason = Say(why::kPatternLength, p, length, kMaxPatternLength);
      return;
    }
    // The length word takes up 2 bytes even where it says 0 or 1.
    end = std::max(end, at + std::max(length, 2));
  }
  out.length = end;
}

void Check669(const Module& m, const uint8_t* h, ModuleCheck& out) {
  // A loop end of 0xFFFFF says that the sample does not loop.
  constexpr int64_t kNoLoop = 0xFFFFF;
  const int samples = h[110];
  const int patterns = h[111];
  if (samples > 64) {
    out.reason = Say(why::kCount, samples, "samples", 0, 64);
    return;
  }
  if (patterns > 128) {
    out.reason = Say(why::kCount, patterns, "patterns", 0, 128);
    return;
  }
  if (samples == 0 && patterns == 0) {
    out.reason = why::kNothing;
    return;
  }
  if (h[112] > 127) {
    out.reason = Say(why::kRestart, h[112]);
    return;
  }
  // 0xFF ends the song, 0xFE is skipped.
  for (int i = 0; i < 128; ++i) {
    const int pattern = h[113 + i];
    // At most 128 patterns are admitted above, so the two markers cannot be mistaken for pattern
    // numbers.
    if (pattern >= patterns && pattern < 0xFE) {
      out.reason = Say(why::kOrderPattern, i, pattern, patterns);
      return;
    }
    if (h[241 + i] > 15) {
      out.reason = Say(why::kTempo, i, h[241 + i]);
      return;
    }
    if (h[369 + i] > 63) {
      out.reason = Say(why::kBreak, i, h[369 + i]);
      return;
    }
  }
  // Each sample header takes 25 bytes; the limit of 64 samples keeps the read below within its
  // array.
  const int64_t header_end = 497 + 25 * samples;
  if (!m.Inside(0, header_end)) {
    out.reason = why::kHeaderCut;
    return;
  }
  std::array<uint8_t, 25 * 64> t;
  if (!m.Read(497, t.data(), static_cast<size_t>(25 * samples))) {
    out.reason = why::kReadFailed;
    return;
  }
  int64_t sample_bytes = 0;
  for (int s = 0; s < samples; ++s) {
    const uint8_t* sh = t.data() + 25 * s;
    const int64_t length = U32le(sh + 13);
    const int64_t loop_end = U32le(sh + 21);
    // The marker for no loop also serves as the largest length, so an end equal to it needs no
    // comparison with the length.
    if (length > kNoLoop) {
      out.reason = Say(why::kSampleLength, s + 1, static_cast<long long>(length),
                       static_cast<long long>(kNoLoop));
      return;
    }
    if (loop_end > length && loop_end != kNoLoop) {
      out.reason = Say(why::kLoopEnd, s + 1, static_cast<long long>(loop_end),
                       static_cast<long long>(length));
      return;
    }
    sample_bytes += length;
  }
  // Patterns (64 rows of 8 channels with 3 bytes) and samples follow the header without gaps, so
  // the parts simply add up. 3 patterns and 2 samples of 100 and 50 bytes give 547 + 4608 + 150 =
  // 5305.
  out.length = header_end + 1536 * int64_t{patterns} + sample_bytes;
}

void CheckMtm(const Module& m, const uint8_t* h, ModuleCheck& out) {
  constexpr int kMaxTracks = 32 * 128;
  if (h[3] >> 4 != 1) {
    out.reason = Say(why::kVersion, h[3] >> 4, h[3] & 15, "1.x");
    return;
  }
  const int tracks = static_cast<int>(U16le(h + 24));
  // This and the next byte hold the last index, not a count, so 0 stands for one pattern or one
  // order.
  const int last_pattern = h[26];
  const int last_order = h[27];
  const int64_t comment = U16le(h + 28);
  const int samples = h[30];
  const int rows = h[32];
  const int channels = h[33];
  if (tracks > kMaxTracks) {
    out.reason = Say(why::kCount, tracks, "tracks", 0, kMaxTracks);
    return;
  }
  if (last_pattern > 127) {
    out.reason = Say(why::kLast, "pattern", last_pattern);
    return;
  }
  if (last_order > 127) {
    out.reason = Say(why::kLast, "order", last_order);
    return;
  }
  if (samples > 64) {
    out.reason = Say(why::kCount, samples, "samples", 0, 64);
    return;
  }
  if (rows < 1 || rows > 64) {
    out.reason = Say(why::kCount, rows, "rows per track", 1, 64);
    return;
  }
  if (channels < 1 || channels > 32) {
    out.reason = Say(why::kCount, channels, "channels", 1, 32);
    return;
  }
  // All 32 panning bytes must be in range, whatever the channel count.
  for (int c = 0; c < 32; ++c) {
    if (h[34 + c] > 15) {
      out.reason = Say(why::kPanning, c + 1, h[34 + c]);
      return;
    }
  }
  // Sample headers of 37 bytes and 128 orders follow the fixed part.
  const int64_t header_end = 66 + 37 * samples + 128;
  if (!m.Inside(0, header_end)) {
    out.reason = why::kHeaderCut;
    return;
  }
  std::array<uint8_t, 37 * 64 + 128> t;
  if (!m.Read(66, t.data(), static_cast<size_t>(header_end - 66))) {
    out.reason = why::kReadFailed;
    return;
  }
  int64_t sample_bytes = 0;
  for (int s = 0; s < samples; ++s) {
    const uint8_t* sh = t.data() + 37 * s;
    if (sh[35] > 64) {
      out.reason = Say(why::kVolume, s + 1, sh[35]);
      return;
    }
    sample_bytes += U32le(sh + 22);
  }
  const uint8_t* order = t.data() + 37 * samples;
  // Orders after the last one used are not looked at.
  for (int i = 0; i <= last_order; ++i) {
    if (order[i] > last_pattern) {
      out.reason = Say(why::kOrderPattern, i, order[i], last_pattern + 1);
      return;
    }
  }
  // Each pattern names one track per channel; track 0 is the empty one.
  const int64_t sequence_at = header_end + int64_t{tracks} * 3 * rows;
  // Each pattern has 32 two-byte entries whatever the channel count, so a last pattern of 3 gives
  // 4 * 64 = 256 bytes.
  const int sequence_bytes = (last_pattern + 1) * 32 * 2;
  // A sequence that is cut off goes unchecked, but the length below still counts it, which marks
  // the module as truncated.
  if (m.Inside(sequence_at, sequence_bytes)) {
    std::array<uint8_t, 128 * 32 * 2> sequence;
    if (!m.Read(sequence_at, sequence.data(), static_cast<size_t>(sequence_bytes))) {
      out.reason = why::kReadFailed;
      return;
    }
    for (int i = 0; i < sequence_bytes / 2; ++i) {
      const int track = static_cast<int>(U16le(sequence.data() + 2 * i));
      // Stored tracks count from 1, so a number equal to the count is the last one and valid.
      if (track > tracks) {
        out.reason = Say(why::kTrack, i / 32, i % 32 + 1, track, tracks);
        return;
      }
    }
  }
  out.length = sequence_at + sequence_bytes + comment + sample_bytes;
}

void CheckFar(const Module& m, const uint8_t* h, ModuleCheck& out) {
  // 256 orders, 3 single bytes and 256 two-byte pattern sizes, 771 bytes in all.
  constexpr int kOrderSection = 256 + 3 + 2 * 256;
  constexpr int kMaxPatternSize = 2 + 64 * 256;
  for (int i = 0; i < 3; ++i) {
    constexpr uint8_t kEnd[] = {0x0D, 0x0A, 0x1A};
    if (h[44 + i] != kEnd[i]) {
      out.reason = Say(why::kByte, 44 + i, h[44 + i], kEnd[i]);
      return;
    }
  }
  if (h[49] != 0x10) {
    out.reason = Say(why::kVersion, h[49] >> 4, h[49] & 15, "1.0");
    return;
  }
  for (int c = 0; c < 16; ++c) {
    if (h[50 + c] > 1) {
      out.reason = Say(why::kChannelOn, c + 1, h[50 + c]);
      return;
    }
    if (h[76 + c] > 15) {
      out.reason = Say(why::kPanning, c + 1, h[76 + c]);
      return;
    }
  }
  const int header_length = static_cast<int>(U16le(h + 47));
  const int text = static_cast<int>(U16le(h + 96));
  // Together with the Inside test below, this keeps the read of the order section in the file.
  // Without text the least length is 98 + 771 = 869.
  if (header_length < 98 + text + kOrderSection) {
    out.reason = Say(why::kHeaderLength, header_length, 98 + text + kOrderSection);
    return;
  }
  if (!m.Inside(0, header_length)) {
    out.reason = why::kHeaderCut;
    return;
  }
  std::array<uint8_t, kOrderSection> t;
  if (!m.Read(98 + text, t.data(), t.size())) {
    out.reason = why::kReadFailed;
    return;
  }
  // Patterns start at the length the header states, which may be more than that minimum.
  int64_t at = header_length;
  for (int p = 0; p < 256; ++p) {
    const int size = static_cast<int>(U16le(t.data() + 259 + 2 * p));
    if (size == 0) continue;
    // A row takes 64 bytes and 2 more come before the rows: one row gives 66, 64 rows give 4098
    // and 256 rows the limit of 16386.
    if (size < 2 + 64 || size > kMaxPatternSize || (size - 2) % 64 != 0) {
      out.reason = Say(why::kPatternSize, p, size);
      return;
    }
    at += size;
  }
  // The sample map and each sample's header follow the patterns; a cut-off
  // one ends what can be known of the length.
  uint8_t map[8];
  if (!m.Inside(at, sizeof map)) {
    // Counting the whole map puts the length past the end of the file, so the module is valid but
    // truncated.
    out.length = at + static_cast<int64_t>(sizeof map);
    return;
  }
  if (!m.Read(at, map, sizeof map)) {
    out.reason = why::kReadFailed;
    return;
  }
  at += sizeof map;
  for (int s = 0; s < 64; ++s) {
    // One bit per sample slot, lowest bit first: slot 10 is bit 2 of byte 1. A slot whose bit is
    // clear has no header in the file, so the position stays where it is.
    if ((map[s / 8] >> (s % 8) & 1) == 0) continue;
    uint8_t sh[48];
    if (!m.Inside(at, sizeof sh)) {
      out.length = at + static_cast<int64_t>(sizeof sh);
      return;
    }
    if (!m.Read(at, sh, sizeof sh)) {
      out.reason = why::kReadFailed;
      return;
    }
    if (sh[46] > 1) {
      out.reason = Say(why::kSampleType, s + 1, sh[46]);
      return;
    }
    // No bit but the one worth 8 may be set.
    if ((sh[47] & ~8) != 0) {
      out.reason = Say(why::kLoopMode, s + 1, sh[47]);
      return;
    }
    // The data follows its header directly, so the next header can be found only after this length
    // is added.
    at += static_cast<int64_t>(sizeof sh) + U32le(sh + 32);
  }
  out.length = at;
}

}  // namespace

ModuleCheck CheckModule(const ModuleId& id, int64_t start, int64_t file_size,
                        const ReadAtFn& read) {
  ModuleCheck check;
  // Must come before any read, which would otherwise ask for bytes at a negative offset.
  if (start < 0) {
    check.reason = Say(why::kBeforeFile, static_cast<long long>(-start));
    return check;
  }
  const Layout layout = LayoutOf(id.format);
  const Module m(start, file_size, read);
  std::array<uint8_t, kMaxFixed> h{};
  // A start at or past the end gives 0 and no read; one near the end gives the bytes that are
  // left.
  const int64_t in_file = std::clamp<int64_t>(file_size - start, 0, layout.fixed);
  if (in_file > 0 && !m.Read(0, h.data(), static_cast<size_t>(in_file))) {
    check.reason = why::kReadFailed;
    return check;
  }
  // The title is taken before the header is judged, so a rejected module can still show it. With
  // 10 bytes left of a format whose title starts at 4, it gets 6 bytes.
  const int64_t title_end = std::min<int64_t>(in_file, layout.title_at + layout.title_length);
  if (title_end > layout.title_at) {
    check.title.assign(h.begin() + layout.title_at, h.begin() + title_end);
  }
  // Past this point the whole fixed part is in the buffer, as the ID comparison and the checks
  // require.
  if (in_file < layout.fixed) {
    check.reason = why::kHeaderCut;
    return check;
  }
  if (std::memcmp(h.data() + id.offset, id.bytes.data(), id.bytes.size()) != 0) {
    check.reason = Say(why::kNoId, id.offset);
    return check;
  }
  switch (id.format) {
    case Format::kMod:
      CheckMod(id, h.data(), check);
      break;
    case Format::kStm:
      CheckStm(m, h.data(), check);
      break;
    case Format::kS3m:
      CheckS3m(m, h.data(), check);
      break;
    case Format::k669:
      Check669(m, h.data(), check);
      break;
    case Format::kMtm:
      CheckMtm(m, h.data(), check);
      break;
    case Format::kFar:
      CheckFar(m, h.data(), check);
      break;
  }
  // An empty reason is the only sign that a check passed, so each rejection must set one.
  if (!check.reason.empty()) {
    check.length = -1;
    return check;
  }
  check.valid = true;
  // A module that ends exactly with the file is not truncated.
  check.truncated = check.length > file_size - start;
  return check;
}

}  // namespace sonarex::cli
