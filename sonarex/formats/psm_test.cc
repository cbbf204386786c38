#include "modgen/psm.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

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
