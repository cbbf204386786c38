#include "modgen/mdl.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

modgen::ModuleOptions Options() {
  return {.title = "digi trakk", .patterns = 2, .samples = 2, .sample_length = 600};
}

TEST(MdlFormat, EndsBeforeAChunkOfAnotherKindOrARepeatedOne) {
  const std::vector<uint8_t> module = modgen::BuildMdl(Options());
  for (const char* more : {"IN\x10\0\0\0", "DMDL\x11\0", "zz\0\0\0\0"}) {
    std::vector<uint8_t> file = module;
    file.insert(file.end(), more, more + 6);
    file.insert(file.end(), 40, 0);
    const Check check = testing::CheckInMemory(Mdl(), 0, file, 0);
    EXPECT_TRUE(check.valid) << check.reason;
    EXPECT_EQ(check.length, static_cast<int64_t>(module.size())) << more;
  }
}

TEST(MdlFormat, NearMissesAreRejectedWithTheirReasons) {
  testing::ExpectNearMisses(
      Mdl(), 0, modgen::BuildMdl(Options()),
      {
          {"version 0x20", [](auto& b) { b[4] = 0x20; }, "version 0x20 (0x00-0x1F)"},
          {"unknown first chunk", [](auto& b) { b[5] = 'X'; }, "first chunk is none"},
          {"IN too short",
           [](auto& b) {
             b[7] = 90;
             b[8] = 0;
           },
           "IN chunk of 90 bytes"},
      });
}

}  // namespace
}  // namespace sonarex::formats
