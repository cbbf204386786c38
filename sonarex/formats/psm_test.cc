#include "modgen/psm.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

struct Case {
  size_t at;
  std::vector<uint8_t> bytes;
  const char* reason;
};

void ExpectReasons(const Bytes& module, size_t id_index, std::span<const Case> cases) {
  for (const Case& c : cases) {
    Bytes bad = module;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
    const Check check = testing::CheckInMemory(Psm(), id_index, bad, 0);
    EXPECT_FALSE(check.valid) << c.reason;
    EXPECT_EQ(check.reason, c.reason);
  }
}

TEST(Psm, RejectsNearMissesOfTheChunkFormWithTheirReasons) {
  // SDFT at 12, TITL at 28, SONG at 68 with its compression byte at 85.
  const Case cases[] = {
      {8, {'F', 'I', 'L', 'F'}, "no FILE ID at 8"},
      {12, {0xD3}, "first chunk not a named chunk with data"},
      {16, {0, 0, 0, 0}, "first chunk not a named chunk with data"},
      {12, {'S', 'D', 'F', 'X'}, "no SDFT chunk"},
      {20, {'S', 'U', 'B'}, "song format not MAINSONG"},
      {85, {0}, "song compression 0 (1)"},
  };
  ExpectReasons(modgen::BuildPsm({}), 0, cases);
}

TEST(Psm, TheChunkFormEndsAtTheFirstUnknownChunk) {
  Bytes module = modgen::BuildPsm({});
  const int64_t size = static_cast<int64_t>(module.size());
  module.insert(module.end(),
                {'J', 'U', 'N', 'K', 4, 0, 0, 0, 1, 2, 3, 4, 'D', 'S', 'M', 'P', 0, 0, 0, 0});
  const Check check = testing::CheckInMemory(Psm(), 0, module, 0);
  ASSERT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, size);
  // The beginning of a known chunk cut off by the end of the file.
  module.resize(static_cast<size_t>(size) + 3);
  std::copy_n("DSM", 3, module.begin() + size);
  const Check cut = testing::CheckInMemory(Psm(), 0, module, 0);
  ASSERT_TRUE(cut.valid) << cut.reason;
  EXPECT_TRUE(cut.truncated);
}

TEST(Psm, RejectsNearMissesOfTheOlderFormWithTheirReasons) {
  const Case cases[] = {
      {63, {0}, "byte 0 at 63 (26)"},
      {65, {0x11}, "format version 0x11 (0x10, 0x01)"},
      {66, {1}, "pattern version 1 (0)"},
      {64, {2}, "song type 0x02 (a module with samples, 3 octaves)"},
      {78, {0, 0, 0, 0}, "channel count 0 (1-32)"},
      {80, {33, 0}, "channel count 33 (1-32)"},
  };
  ExpectReasons(modgen::BuildOldPsm({}), 1, cases);
}

TEST(Psm, TheOlderFormSkipsPartsWithoutTheirNames) {
  modgen::ModuleOptions o;
  o.samples = 1;
  o.sample_length = 100;
  Bytes module = modgen::BuildOldPsm(o);
  // The comment pointer leads past the end: its text counts.
  Bytes commented = module;
  const uint32_t text_at = static_cast<uint32_t>(module.size());
  for (int i = 0; i < 4; ++i) commented[98 + i] = static_cast<uint8_t>(text_at >> (8 * i));
  commented.insert(commented.end(), {5, 0, 'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(testing::CheckInMemory(Psm(), 1, commented, 0).length,
            static_cast<int64_t>(commented.size()));
  // Without its PSAH name the sample part is not read: its data does not count.
  Bytes unnamed = module;
  const uint32_t samples_at = uint32_t{module[94]} | uint32_t{module[95]} << 8;
  unnamed[samples_at - 4] = 'X';
  const Check check = testing::CheckInMemory(Psm(), 1, unnamed, 0);
  ASSERT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, static_cast<int64_t>(module.size()) - 100);
}

}  // namespace
}  // namespace sonarex::formats
