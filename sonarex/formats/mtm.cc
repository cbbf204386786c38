#include "formats/mtm.h"

#include <string>

#include "formats/registry.h"

namespace sonarex::formats {

namespace mtm {

namespace {

constexpr char kVersion[] = "version %d.%d (%s)";
constexpr char kCount[] = "%d %s (%d-%d)";
constexpr char kLast[] = "last %s %d (0-127)";
constexpr char kPanning[] = "channel %d panning %d (0-15)";
constexpr char kVolume[] = "sample %d volume %d (0-64)";
constexpr char kOrderPattern[] = "order %d pattern %d (%d patterns)";
constexpr char kTrack[] = "pattern %d channel %d track %d (0-%d)";

constexpr int kMaxTracks = 32 * 128;

// Whether the fields of the fixed header that lie in `h` (maybe only its
// first bytes) are in range; the reason for the first that is not goes to
// `reason` when given. The check and the cheap pre-test share it, so the
// pre-test never turns down what the check accepts.
bool FixedFieldsFit(std::span<const uint8_t> h, std::string* reason) {
  auto byte = [h](size_t at) { return at < h.size() ? h[at] : -1; };
  auto word = [h](size_t at) { return at + 1 < h.size() ? static_cast<int>(U16le(&h[at])) : -1; };
  const int version = byte(offsetof(Header, version));
  const int tracks = word(offsetof(Header, tracks));
  const int last_pattern = byte(offsetof(Header, last_pattern));
  const int last_order = byte(offsetof(Header, last_order));
  const int samples = byte(offsetof(Header, samples));
  const int rows = byte(offsetof(Header, rows));
  const int channels = byte(offsetof(Header, channels));
  const bool ok = (version < 0 || version >> 4 == 1) && tracks <= kMaxTracks &&
                  last_pattern <= 127 && last_order <= 127 && samples <= 64 &&
                  (rows < 0 || (rows >= 1 && rows <= 64)) &&
                  (channels < 0 || (channels >= 1 && channels <= 32));
  int bad_pan = -1;
  for (int c = 0; c < 32 && ok && bad_pan < 0; ++c) {
    if (byte(offsetof(Header, pans) + c) > 15) bad_pan = c;
  }
  if (ok && bad_pan < 0) return true;
  if (reason == nullptr) return false;
  if (version >= 0 && version >> 4 != 1) {
    *reason = Say(kVersion, version >> 4, version & 15, "1.x");
  } else if (tracks > kMaxTracks) {
    *reason = Say(kCount, tracks, "tracks", 0, kMaxTracks);
  } else if (last_pattern > 127) {
    *reason = Say(kLast, "pattern", last_pattern);
  } else if (last_order > 127) {
    *reason = Say(kLast, "order", last_order);
  } else if (samples > 64) {
    *reason = Say(kCount, samples, "samples", 0, 64);
  } else if (rows >= 0 && (rows < 1 || rows > 64)) {
    *reason = Say(kCount, rows, "rows per track", 1, 64);
  } else if (channels >= 0 && (channels < 1 || channels > 32)) {
    *reason = Say(kCount, channels, "channels", 1, 32);
  } else {
    *reason = Say(kPanning, bad_pan + 1, byte(offsetof(Header, pans) + bad_pan));
  }
  return false;
}

std::string HeaderFault(const Id& id, const Header& h) {
  return FixedFieldsFault(id, h, FixedFieldsFit);
}

// The sample headers and the orders complete the header; the tracks, the
// pattern sequence, the comment and the sample data follow them.
void MeasureParts(const ModuleView& m, const Id&, const Header& h, Check& out) {
  const int samples = h.samples;
  const int last_pattern = h.last_pattern;
  const int tracks = static_cast<int>(h.tracks.get());
  const int64_t header_end =
      int64_t{sizeof(Header)} + int64_t{sizeof(SampleHeader)} * samples + 128;
  if (!m.Inside(0, header_end)) {
    out.reason = why::kHeaderCut;
    return;
  }
  struct Tables {
    SampleHeader samples[64];
    uint8_t orders[128];
  } t;
  const size_t sample_table = sizeof(SampleHeader) * static_cast<size_t>(samples);
  if (!m.Read(sizeof(Header), std::span(reinterpret_cast<uint8_t*>(t.samples), sample_table)) ||
      !m.Read(sizeof(Header) + static_cast<int64_t>(sample_table), std::span(t.orders))) {
    out.reason = why::kReadFailed;
    return;
  }
  int64_t sample_bytes = 0;
  for (int s = 0; s < samples; ++s) {
    if (t.samples[s].volume > 64) {
      out.reason = Say(kVolume, s + 1, t.samples[s].volume);
      return;
    }
    sample_bytes += t.samples[s].length.get();
  }
  for (int i = 0; i <= h.last_order; ++i) {
    if (t.orders[i] > last_pattern) {
      out.reason = Say(kOrderPattern, i, t.orders[i], last_pattern + 1);
      return;
    }
  }
  // Each pattern names one track per channel; track 0 is the empty one.
  const int64_t sequence_at = header_end + int64_t{tracks} * 3 * h.rows;
  const int sequence_bytes = (last_pattern + 1) * 32 * 2;
  if (m.Inside(sequence_at, sequence_bytes)) {
    std::array<uint8_t, 128 * 32 * 2> sequence;
    if (!m.Read(sequence_at, std::span(sequence).first(static_cast<size_t>(sequence_bytes)))) {
      out.reason = why::kReadFailed;
      return;
    }
    for (int i = 0; i < sequence_bytes / 2; ++i) {
      const int track = static_cast<int>(U16le(sequence.data() + 2 * i));
      if (track > tracks) {
        out.reason = Say(kTrack, i / 32, i % 32 + 1, track, tracks);
        return;
      }
    }
  }
  out.length = sequence_at + sequence_bytes + h.comment_length.get() + sample_bytes;
}

}  // namespace

bool Plausible(const Id&, std::span<const uint8_t> head) { return FixedFieldsFit(head, nullptr); }

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  return CheckInSteps<Header, HeaderFault, MeasureParts, &Header::title>(id, start, file_size,
                                                                         read);
}

}  // namespace mtm

const Format& Mtm() { return mtm::kFormat; }

}  // namespace sonarex::formats
