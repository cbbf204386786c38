#include "scan/length_rules.h"

#include <array>
#include <limits>
#include <optional>
#include <string>

#include "formats/669.h"
#include "scan/messages.h"

namespace sonarex {

namespace {

namespace f669 = formats::composer669;

// The 669 layout, from the format's description. The interactive command
// measures it its own way, in 32 bits (below), not with the format's check.
constexpr int32_t k669HeaderSize = sizeof(f669::Header);
constexpr int32_t k669SampleRecordSize = sizeof(f669::SampleHeader);
constexpr int32_t k669PatternSize = f669::kPatternSize;
constexpr int64_t k669Counts = offsetof(f669::Header, samples);  // the sample and pattern counts
static_assert(offsetof(f669::Header, patterns) == k669Counts + 1);
constexpr size_t k669SampleLength = offsetof(f669::SampleHeader, length);

// a + b, or nothing when the exact sum leaves the signed 32-bit range.
std::optional<int32_t> Add32(int32_t a, int32_t b) {
  int32_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

std::optional<int32_t> Measure669(NumberedFiles& files, int64_t start) {
  std::array<uint8_t, 2> counts{};
  // File positions count from 1.
  if (files.ReadAt(kScannedFile, start + k669Counts + 1, counts) != FileError::kNone) {
    return std::nullopt;
  }
  const int ns = counts[0];
  const int np = counts[1];

  std::optional<int32_t> total = k669HeaderSize;
  if (files.Seek(kScannedFile, start + k669HeaderSize + 1) != FileError::kNone) return std::nullopt;
  for (int i = 0; i < ns && total; ++i) {
    std::array<uint8_t, k669SampleRecordSize> record{};
    if (files.Read(kScannedFile, record) != FileError::kNone) return std::nullopt;
    const uint32_t stored = formats::U32le(record.data() + k669SampleLength);
    total = Add32(*total, static_cast<int32_t>(stored));  // 2^31 and up count as negative
    if (total) total = Add32(*total, k669SampleRecordSize);
  }
  // The pattern area in 32 bits: a 669 may hold up to 255 patterns of 1536 bytes.
  if (total) total = Add32(*total, np * k669PatternSize);
  return total;
}

}  // namespace

int32_t Get669Length(ScanContext& ctx, int64_t start, int hit_number) {
  const std::optional<int32_t> total = Measure669(ctx.files(), start);
  if (total && *total > 0) return *total;
  ctx.user().MessageBox(messages::k669Refused, kTypeOk,
                        std::string(messages::k669RefusedTitle) + std::to_string(hit_number));
  return 0;
}

}  // namespace sonarex
