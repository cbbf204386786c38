#include "modgen/mt2.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

// The parts that only some files hold: drums with their patterns, and
// automation envelopes, each added to a built module where they belong.
TEST(Mt2, CountsDrumPatternsAndAutomation) {
  modgen::ModuleOptions o;
  o.patterns = 1;
  o.samples = 1;
  const Bytes module = modgen::BuildMt2(o);
  const int64_t size = static_cast<int64_t>(module.size());
  const size_t drums_at = 126 + 256;
  const uint32_t extra = module[drums_at + 2] | module[drums_at + 3] << 8;
  const size_t patterns_at = drums_at + 2 + 4 + extra;
  const size_t pattern_size = 6 + (module[patterns_at + 2] | module[patterns_at + 3] << 8);

  Bytes drums = module;
  drums[drums_at] = 1;
  Bytes drum_data(274, 0);
  drum_data[0] = 2;  // two drum patterns, of 3 and 1 rows
  drums.insert(drums.begin() + drums_at + 2, drum_data.begin(), drum_data.end());
  Bytes drum_patterns = {3, 0};
  drum_patterns.resize(2 + 3 * 32);
  drum_patterns.insert(drum_patterns.end(), {1, 0});
  drum_patterns.resize(drum_patterns.size() + 32);
  drums.insert(drums.begin() + static_cast<std::ptrdiff_t>(patterns_at + 274 + pattern_size),
               drum_patterns.begin(), drum_patterns.end());
  Check check = testing::CheckInMemory(Mt2(), 0, drums, 0);
  ASSERT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, size + 274 + static_cast<int64_t>(drum_patterns.size()));
  const testing::PlayerView view = testing::LoadInPlayer(drums);
  EXPECT_TRUE(view.loaded || !view.available);

  // Version 2.00 envelopes: 16-bit flags and effect, 260 bytes per flag bit.
  Bytes automated = module;
  automated[118] = 0x02;
  Bytes envelopes;
  for (int channel = 0; channel < 4; ++channel) {
    envelopes.insert(envelopes.end(), {static_cast<uint8_t>(channel == 2 ? 0x05 : 0), 0, 0, 0});
    if (channel == 2) envelopes.resize(envelopes.size() + 2 * 260);
  }
  automated.insert(automated.begin() + static_cast<std::ptrdiff_t>(patterns_at + pattern_size),
                   envelopes.begin(), envelopes.end());
  check = testing::CheckInMemory(Mt2(), 0, automated, 0);
  ASSERT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, size + static_cast<int64_t>(envelopes.size()));
  EXPECT_TRUE(testing::LoadInPlayer(automated).loaded ||
              !testing::LoadInPlayer(automated).available);
}

}  // namespace
}  // namespace sonarex::formats
