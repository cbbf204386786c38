#include "formats/669.h"

#include <string>

#include "formats/registry.h"

namespace sonarex::formats {

namespace composer669 {

namespace {

constexpr char kCount[] = "%d %s (%d-%d)";
constexpr char kNothing[] = "no samples and no patterns";
constexpr char kRestart[] = "restart order %d (0-127)";
constexpr char kOrderPattern[] = "order %d pattern %d (%d patterns)";
constexpr char kTempo[] = "order %d tempo %d (0-15)";
constexpr char kBreak[] = "order %d break row %d (0-63)";
constexpr char kSampleLength[] = "sample %d length %lld (0-%lld)";
constexpr char kLoopEnd[] = "sample %d loop end %lld past its length %lld";

// A loop end of 0xFFFFF says that the sample does not loop.
constexpr int64_t kNoLoop = 0xFFFFF;

// Whether the fields of the fixed header that lie in `h` (maybe only its
// first bytes) are in range; the reason for the first that is not goes to
// `reason` when given. The check and the cheap pre-test share it, so the
// pre-test never turns down what the check accepts.
bool FixedFieldsFit(std::span<const uint8_t> h, std::string* reason) {
  auto byte = [h](size_t at) { return at < h.size() ? h[at] : -1; };
  auto fail = [reason](std::string text) {
    if (reason != nullptr) *reason = std::move(text);
    return false;
  };
  const int samples = byte(offsetof(Header, samples));
  const int patterns = byte(offsetof(Header, patterns));
  const int restart = byte(offsetof(Header, restart));
  if (samples > 64) return reason ? fail(Say(kCount, samples, "samples", 0, 64)) : false;
  if (patterns > 128) return reason ? fail(Say(kCount, patterns, "patterns", 0, 128)) : false;
  if (samples == 0 && patterns == 0) return fail(kNothing);
  if (restart > 127) return reason ? fail(Say(kRestart, restart)) : false;
  if (patterns < 0) return true;
  // 0xFF ends the song, 0xFE is skipped.
  for (int i = 0; i < 128; ++i) {
    const int pattern = byte(offsetof(Header, orders) + i);
    const int tempo = byte(offsetof(Header, tempos) + i);
    const int break_row = byte(offsetof(Header, breaks) + i);
    if (pattern >= patterns && pattern < 0xFE) {
      return reason ? fail(Say(kOrderPattern, i, pattern, patterns)) : false;
    }
    if (tempo > 15) return reason ? fail(Say(kTempo, i, tempo)) : false;
    if (break_row > 63) return reason ? fail(Say(kBreak, i, break_row)) : false;
    if (pattern < 0) break;
  }
  return true;
}

std::string HeaderFault(const Id& id, const Header& h) {
  return FixedFieldsFault(id, h, FixedFieldsFit);
}

// The sample headers complete the header; the patterns and the sample data
// follow them.
void MeasureParts(const ModuleView& m, const Id&, const Header& h, Check& out) {
  const int samples = h.samples;
  const int64_t header_end = int64_t{sizeof(Header)} + int64_t{sizeof(SampleHeader)} * samples;
  if (!m.Inside(0, header_end)) {
    out.reason = why::kHeaderCut;
    return;
  }
  std::array<SampleHeader, 64> t;
  if (!m.Read(sizeof(Header), std::span(reinterpret_cast<uint8_t*>(t.data()),
                                        sizeof(SampleHeader) * static_cast<size_t>(samples)))) {
    out.reason = why::kReadFailed;
    return;
  }
  int64_t sample_bytes = 0;
  for (int s = 0; s < samples; ++s) {
    const int64_t length = t[s].length.get();
    const int64_t loop_end = t[s].loop_end.get();
    if (length > kNoLoop) {
      out.reason = Say(kSampleLength, s + 1, static_cast<long long>(length),
                       static_cast<long long>(kNoLoop));
      return;
    }
    if (loop_end > length && loop_end != kNoLoop) {
      out.reason =
          Say(kLoopEnd, s + 1, static_cast<long long>(loop_end), static_cast<long long>(length));
      return;
    }
    sample_bytes += length;
  }
  out.length = header_end + int64_t{kPatternSize} * h.patterns + sample_bytes;
}

}  // namespace

bool Plausible(const Id&, std::span<const uint8_t> head) { return FixedFieldsFit(head, nullptr); }

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  return CheckInSteps<Header, HeaderFault, MeasureParts, &Header::message>(id, start, file_size,
                                                                           read);
}

}  // namespace composer669

const Format& Composer669() { return composer669::kFormat; }

}  // namespace sonarex::formats
