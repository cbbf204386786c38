#include "modgen/okt.h"

#include <gtest/gtest.h>

#include "formats/registry.h"
#include "formats/roundtrip_testing.h"

namespace sonarex::formats {
namespace {

modgen::ModuleOptions Options() {
  return {.title = "", .patterns = 2, .samples = 3, .sample_length = 500};
}

TEST(OktFormat, BuiltModuleIsMeasuredExactly) {
  testing::ExpectRoundTrip({Okt(), 0, modgen::BuildOkt(Options()), "okt", "", 8 + 16});
}

TEST(OktFormat, EndsAfterTheCountedChunks) {
  // A chunk of a known kind after the last counted one is another file's.
  std::vector<uint8_t> module = modgen::BuildOkt(Options());
  const int64_t size = static_cast<int64_t>(module.size());
  for (const char* more : {"SBOD\0\0\0\x10", "XXXX\0\0\0\0"})
    module.insert(module.end(), more, more + 8);
  const Check check = testing::CheckInMemory(Okt(), 0, module, 0);
  EXPECT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, size);
}

TEST(OktFormat, NearMissesAreRejectedWithTheirReasons) {
  testing::ExpectNearMisses(
      Okt(), 0, modgen::BuildOkt(Options()),
      {
          {"SAMP first", [](auto& b) { b[8] = 'S'; }, "first chunk is not CMOD"},
          {"CMOD of 6 bytes", [](auto& b) { b[15] = 6; }, "CMOD chunk size 6 (8)"},
          {"300 patterns",
           [](auto& b) {
             const size_t slen = 8 + 16 + 8 + 36 * 32 + 10 + 8;
             b[slen] = 1;
             b[slen + 1] = 44;
           },
           "300 patterns (0-256)"},
      });
}

TEST(OktFormat, RandomBytesAroundItsIdsNeverPass) { testing::ExpectRandomRejected(Okt()); }

}  // namespace
}  // namespace sonarex::formats
