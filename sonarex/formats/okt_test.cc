#include "modgen/okt.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

modgen::ModuleOptions Options() {
  return {.title = "", .patterns = 2, .samples = 3, .sample_length = 500};
}

TEST(OktFormat, EndsAfterTheCountedChunksAndEmptySampleBodies) {
  // A sample body beyond the counted ones is another file's; empty ones are
  // the tracker's, for unused samples.
  const std::vector<uint8_t> module = modgen::BuildOkt(Options());
  const std::string empty("SBOD\0\0\0\0", 8);
  struct Case {
    std::string after;
    size_t counted;  // bytes of `after` that belong to the module
  } cases[] = {
      {std::string("SBOD\0\0\0\x10", 8) + std::string(16, '\x11'), 0},
      {std::string("XXXX\0\0\0\0", 8), 0},
      {empty + empty + "OKTASONG", 16},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = module;
    file.insert(file.end(), c.after.begin(), c.after.end());
    file.insert(file.end(), 40, 0x22);
    const Check check = testing::CheckInMemory(Okt(), 0, file, 0);
    EXPECT_TRUE(check.valid) << check.reason;
    EXPECT_EQ(check.length, static_cast<int64_t>(module.size() + c.counted)) << c.after;
  }
}

TEST(OktFormat, NearMissesAreRejectedWithTheirReasons) {
  testing::ExpectNearMisses(
      Okt(), 0, modgen::BuildOkt(Options()),
      {
          {"SAMP first", [](auto& b) { b[8] = 'S'; }, "first chunk is not CMOD"},
          {"CMOD of 6 bytes", [](auto& b) { b[15] = 6; }, "CMOD chunk size 6 (8 or more)"},
          {"300 patterns",
           [](auto& b) {
             const size_t slen = 8 + 16 + 8 + 36 * 32 + 10 + 8;
             b[slen] = 1;
             b[slen + 1] = 44;
           },
           "300 patterns (0-256)"},
      });
}

}  // namespace
}  // namespace sonarex::formats
