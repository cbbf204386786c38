#include "modgen/j2b.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(J2b, PlausibleRejectsAnUnknownKindOrNoZlibHeaderFromTheFirstBytes) {
  const Bytes module = modgen::BuildJ2b({});
  EXPECT_TRUE(J2b().plausible(J2b().ids[0], std::span(module).first(26)));
  for (const size_t at : {size_t{7}, size_t{25}}) {
    Bytes bad = module;
    bad[at] ^= 0x01;
    EXPECT_FALSE(J2b().plausible(J2b().ids[0], std::span(bad).first(26))) << at;
    EXPECT_FALSE(testing::CheckInMemory(J2b(), 0, bad, 0).valid) << at;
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
