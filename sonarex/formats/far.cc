#include "formats/far.h"

#include "formats/registry.h"

namespace sonarex::formats {

namespace far {

namespace {

constexpr char kByte[] = "byte %d is 0x%02x (0x%02x)";
constexpr char kVersion[] = "version %d.%d (%s)";
constexpr char kChannelOn[] = "channel %d on/off byte %d (0 or 1)";
constexpr char kPanning[] = "channel %d panning %d (0-15)";
constexpr char kHeaderLength[] = "header length %d (at least %d)";
constexpr char kPatternSize[] = "pattern %d size %d (2 + 64 x 1-256 rows)";
constexpr char kSampleType[] = "sample %d type %d (0 or 1)";
constexpr char kLoopMode[] = "sample %d loop mode %d (0, 4, 8 or 12)";

// A pattern holds a break row word and up to 256 rows of 16 channels of
// 4 bytes.
constexpr int kRowSize = 16 * 4;
constexpr int kMaxPatternSize = 2 + 256 * kRowSize;

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string fault = IdFault(id, h); !fault.empty()) return fault;
  for (int i = 0; i < 3; ++i) {
    constexpr uint8_t kEnd[] = {0x0D, 0x0A, 0x1A};
    if (h.eof[i] != kEnd[i]) {
      return Say(kByte, static_cast<int>(offsetof(Header, eof)) + i, h.eof[i], kEnd[i]);
    }
  }
  if (h.version != 0x10) return Say(kVersion, h.version >> 4, h.version & 15, "1.0");
  for (int c = 0; c < 16; ++c) {
    if (h.channel_on[c] > 1) return Say(kChannelOn, c + 1, h.channel_on[c]);
    if (h.pans[c] > 15) return Say(kPanning, c + 1, h.pans[c]);
  }
  const int header_length = static_cast<int>(h.header_length.get());
  const int least = static_cast<int>(sizeof(Header) + sizeof(OrderSection)) +
                    static_cast<int>(h.text_length.get());
  if (header_length < least) return Say(kHeaderLength, header_length, least);
  return {};
}

// The song text and the order section complete the header; the patterns
// follow it, then the sample map and each sample's header and data.
void MeasureParts(const ModuleView& m, const Id&, const Header& h, Check& out) {
  const int header_length = static_cast<int>(h.header_length.get());
  const int text = static_cast<int>(h.text_length.get());
  if (!m.Inside(0, header_length)) {
    out.reason = why::kHeaderCut;
    return;
  }
  OrderSection t;
  if (!m.ReadRecord(int64_t{sizeof(Header)} + text, &t)) {
    out.reason = why::kReadFailed;
    return;
  }
  int64_t at = header_length;
  for (int p = 0; p < 256; ++p) {
    const int size = static_cast<int>(t.pattern_sizes[p].get());
    if (size == 0) continue;
    if (size < 2 + kRowSize || size > kMaxPatternSize || (size - 2) % kRowSize != 0) {
      out.reason = Say(kPatternSize, p, size);
      return;
    }
    at += size;
  }
  // The sample map and each sample's header follow the patterns; a cut-off
  // one ends what can be known of the length.
  uint8_t map[8];
  if (!m.Inside(at, sizeof map)) {
    out.length = at + static_cast<int64_t>(sizeof map);
    return;
  }
  if (!m.ReadRecord(at, &map)) {
    out.reason = why::kReadFailed;
    return;
  }
  at += sizeof map;
  for (int s = 0; s < 64; ++s) {
    if ((map[s / 8] >> (s % 8) & 1) == 0) continue;
    SampleHeader sh;
    if (!m.Inside(at, sizeof sh)) {
      out.length = at + static_cast<int64_t>(sizeof sh);
      return;
    }
    if (!m.ReadRecord(at, &sh)) {
      out.reason = why::kReadFailed;
      return;
    }
    if (sh.type > 1) {
      out.reason = Say(kSampleType, s + 1, sh.type);
      return;
    }
    // Bit 3 loops the sample; the tracker also wrote bit 2, which players
    // ignore.
    if ((sh.loop & ~12) != 0) {
      out.reason = Say(kLoopMode, s + 1, sh.loop);
      return;
    }
    at += static_cast<int64_t>(sizeof sh) + sh.length.get();
  }
  out.length = at;
}

}  // namespace

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  return CheckInSteps<Header, HeaderFault, MeasureParts, &Header::title>(id, start, file_size,
                                                                         read);
}

}  // namespace far

const Format& Far() { return far::kFormat; }

}  // namespace sonarex::formats
