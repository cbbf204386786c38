#include "modgen/dbm.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

modgen::ModuleOptions Options() {
  return {.title = "booster", .patterns = 2, .samples = 3, .sample_length = 400};
}

TEST(DbmFormat, EndsBeforeAChunkOfAnotherKindOrARepeatedOne) {
  const std::vector<uint8_t> module = modgen::BuildDbm(Options());
  for (const char* more : {"NAME\0\0\0\x04", "DBM0\x02\x21\0\0", "\x01\x02\x03\x04\0\0\0\0"}) {
    std::vector<uint8_t> file = module;
    file.insert(file.end(), more, more + 8);
    file.insert(file.end(), 40, 0);
    const Check check = testing::CheckInMemory(Dbm(), 0, file, 0);
    EXPECT_TRUE(check.valid) << check.reason;
    EXPECT_EQ(check.length, static_cast<int64_t>(module.size())) << more;
  }
}

TEST(DbmFormat, NearMissesAreRejectedWithTheirReasons) {
  testing::ExpectNearMisses(
      Dbm(), 0, modgen::BuildDbm(Options()),
      {
          {"version 4", [](auto& b) { b[4] = 4; }, "tracker version 4 (0-3)"},
          {"INFO renamed", [](auto& b) { b[60] = 'X'; }, "no INFO chunk"},
          {"INFO too short", [](auto& b) { b[67] = 8; }, "INFO chunk of 8 bytes"},
      });
}

}  // namespace
}  // namespace sonarex::formats
