/*
 * Damages single bytes of built IMF modules to test two rules of the check: which channel states
 * count as playing, and when a sample's data adds to the length.
 */
#include "modgen/imf.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

// A module plays when at least one channel is enabled or muted.
TEST(Imf, NeedsOneChannelThatIsNotDisabled) {
  Bytes module = modgen::BuildImf({});
  // Channel records start at 64, take 16 bytes and end with the status. Channel 1 keeps its built
  // status.
  for (int c = 1; c < 32; ++c) module[64 + 16 * c + 15] = 2;
  EXPECT_TRUE(testing::CheckInMemory(Imf(), 0, module, 0).valid);
  module[64 + 15] = 2;
  EXPECT_EQ(testing::CheckInMemory(Imf(), 0, module, 0).reason, "no channel enabled");
}

TEST(Imf, ASampleHeaderWithoutItsIdHasNoData) {
  modgen::ModuleOptions o;
  o.samples = 1;
  o.sample_length = 100;
  Bytes module = modgen::BuildImf(o);
  // The sample's data ends the file and its header ends with the ID.
  module[module.size() - 100 - 4] = 'X';  // "IS10" -> "XS10"
  const Check check = testing::CheckInMemory(Imf(), 0, module, 0);
  ASSERT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, static_cast<int64_t>(module.size()) - 100);
}

}  // namespace
}  // namespace sonarex::formats
