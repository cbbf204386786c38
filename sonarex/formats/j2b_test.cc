#include "modgen/j2b.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(J2b, RejectsNearMissesWithTheirReasons) {
  struct Case {
    size_t at;
    std::vector<uint8_t> bytes;
    std::string reason;
  };
  const Bytes module = modgen::BuildJ2b({});
  const uint32_t packed = static_cast<uint32_t>(module.size() - 24);
  const Case cases[] = {
      {4, {0xDE, 0xAD, 0xBE, 0xEF}, "kind 0xEFBEADDE (0xAFBEADDE, 0xBEBAADDE)"},
      {16, {0, 0, 0, 0}, "compressed length 0"},
      {8, {1, 0, 0, 0}, "file length 1 (compressed length " + std::to_string(packed) + " + 24)"},
      {20, {0, 0, 0, 0}, "unpacked length 0"},
      {24, {0x78, 0x02}, "compressed data starts 78 02 (a zlib header)"},
  };
  for (const Case& c : cases) {
    Bytes bad = module;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
    const Check check = testing::CheckInMemory(J2b(), 0, bad, 0);
    EXPECT_FALSE(check.valid) << c.reason;
    EXPECT_EQ(check.reason, c.reason);
    if (c.at == 4 || c.at == 24) {
      EXPECT_FALSE(J2b().plausible(J2b().ids[0], std::span(bad).first(26))) << c.reason;
    }
  }
}

TEST(J2b, AnAmffModuleInsideIsAcceptedToo) {
  Bytes module = modgen::BuildJ2b({});
  module[6] = 0xBA;
  module[7] = 0xBE;
  const Check check = testing::CheckInMemory(J2b(), 0, module, 0);
  ASSERT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, static_cast<int64_t>(module.size()));
}

}  // namespace
}  // namespace sonarex::formats
