#include "modgen/imf.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Imf, RejectsNearMissesWithTheirReasons) {
  struct Case {
    size_t at;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  const Case cases[] = {
      {60, {'I', 'M', '1', '1'}, "no IM10 ID at 60"},
      {32, {1, 1}, "order count 257 (0-256)"},
      {36, {0, 1}, "instrument count 256 (0-255)"},
      {64 + 16 * 5 + 15, {3}, "channel 6 status 3 (0-2)"},
      {64 + 15, {2}, ""},  // the first channel disabled, the second still plays
  };
  modgen::ModuleOptions o;
  o.title = "near miss";
  const Bytes module = modgen::BuildImf(o);
  for (const Case& c : cases) {
    Bytes bad = module;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
    const Check check = testing::CheckInMemory(Imf(), 0, bad, 0);
    EXPECT_EQ(check.reason, c.reason);
    EXPECT_EQ(check.valid, *c.reason == 0) << c.reason;
  }
  // Every channel disabled.
  Bytes silent = module;
  for (int c = 0; c < 32; ++c) silent[64 + 16 * c + 15] = 2;
  EXPECT_EQ(testing::CheckInMemory(Imf(), 0, silent, 0).reason, "no channel enabled");
  // A pattern shorter than its own 4-byte header.
  Bytes short_pattern = module;
  short_pattern[832] = 3;
  short_pattern[833] = 0;
  EXPECT_EQ(testing::CheckInMemory(Imf(), 0, short_pattern, 0).reason,
            "pattern 0 length 3 (4-65535)");
}

TEST(Imf, ASampleHeaderWithoutItsIdHasNoData) {
  modgen::ModuleOptions o;
  o.samples = 1;
  o.sample_length = 100;
  Bytes module = modgen::BuildImf(o);
  module[module.size() - 100 - 4] = 'X';  // "IS10" -> "XS10"
  const Check check = testing::CheckInMemory(Imf(), 0, module, 0);
  ASSERT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, static_cast<int64_t>(module.size()) - 100);
}

}  // namespace
}  // namespace sonarex::formats
