// The cheap pre-tests of the formats whose short IDs match by chance: they
// never turn down a module that the check accepts.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "formats/format_testing.h"
#include "formats/registry.h"
#include "modgen/modgen.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

// Every format's ID that has a pre-test, with its format.
std::vector<std::pair<const Format*, size_t>> PreTestedIds() {
  std::vector<std::pair<const Format*, size_t>> ids;
  for (const Format* format : Registry()) {
    if (format->plausible == nullptr) continue;
    for (size_t i = 0; i < format->ids.size(); ++i) ids.emplace_back(format, i);
  }
  return ids;
}

// Whether the pre-test passes the first `n` bytes of `module`.
bool PlausibleHead(const Format& format, size_t id, const Bytes& module, size_t n) {
  return format.plausible(format.ids[id],
                          std::span<const uint8_t>(module).first(std::min(n, module.size())));
}

TEST(PlausibleTest, PassesEveryBuiltModuleWhateverPartOfItsHeadIsAtHand) {
  const auto ids = PreTestedIds();
  ASSERT_FALSE(ids.empty());
  for (const auto& [format, id] : ids) {
    for (const modgen::ModuleOptions& o :
         {modgen::ModuleOptions{"Small", 1, 1, 64}, modgen::ModuleOptions{"Larger one", 7, 5, 3000},
          modgen::ModuleOptions{"", 64, 31, 2}}) {
      const Bytes module = modgen::BuildFor(*format, id, o);
      SCOPED_TRACE(std::string(format->ids[id].bytes) + " " + o.title);
      ASSERT_TRUE(testing::CheckInMemory(*format, id, module, 0).valid);
      for (size_t n = 0; n <= 1200; ++n) ASSERT_TRUE(PlausibleHead(*format, id, module, n)) << n;
    }
  }
}

// Headers of random bytes, and built modules with random bytes changed in
// their headers: whatever the pre-test turns down, the check rejects. Some
// of each kind must be turned down and some passed, or the test shows
// nothing.
TEST(PlausibleTest, TurnsDownOnlyWhatTheCheckRejects) {
  std::mt19937_64 random(20261221);
  for (const auto& [format, id] : PreTestedIds()) {
    const Id& the_id = format->ids[id];
    SCOPED_TRACE(std::string(format->type) + " \"" + std::string(the_id.bytes) + "\"");
    const Bytes model = modgen::BuildFor(*format, id, {"Model", 3, 4, 500});
    int turned_down = 0;
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
      Bytes module = model;
      if (round % 2 == 0) {
        for (size_t i = 0; i < 1200; ++i) module[i] = static_cast<uint8_t>(random());
      } else {
        // Small bytes, as real headers hold.
        for (int k = 0; k < 3; ++k) {
          module[random() % 600] = static_cast<uint8_t>(random() % (round % 3 == 0 ? 256 : 70));
        }
      }
      std::copy(the_id.bytes.begin(), the_id.bytes.end(), module.begin() + the_id.offset);
      const bool valid = testing::CheckInMemory(*format, id, module, 0).valid;
      accepted += valid;
      for (size_t n : {size_t{0}, size_t{8}, size_t{34}, size_t{66}, size_t{112}, size_t{300},
                       size_t{497}, size_t{1024}}) {
        if (!PlausibleHead(*format, id, module, n)) {
          ++turned_down;
          ASSERT_FALSE(valid) << "round " << round << " head " << n;
        }
      }
    }
    EXPECT_GT(turned_down, 1000);
    EXPECT_GT(accepted, 100);
  }
}

}  // namespace
}  // namespace sonarex::formats
