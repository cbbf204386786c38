#include "modgen/dsm.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

modgen::ModuleOptions Options() {
  return {.title = "dsik song", .patterns = 2, .samples = 2, .sample_length = 500};
}

TEST(DsmFormat, TheRiffHeaderInsideTheOlderFormIsNoSecondModule) {
  const std::vector<uint8_t> module = modgen::BuildDsm(Options(), true);
  const Check inner = testing::CheckInMemory(Dsm(), 0, module, 4);
  EXPECT_FALSE(inner.valid);
  EXPECT_EQ(inner.reason, "inside the DSMF module 4 bytes before");
}

TEST(DsmFormat, TheRiffLengthCountsWhatFollowsTheLastChunk) {
  // Bytes the tracker wrote inside the RIFF form after the counted chunks,
  // in both forms (the older one holds its RIFF length at 8).
  for (const bool old_form : {false, true}) {
    std::vector<uint8_t> module = modgen::BuildDsm(Options(), old_form);
    module.insert(module.end(), 6, 0);
    module[old_form ? 8 : 4] += 6;
    const Check check = testing::CheckInMemory(Dsm(), old_form ? 1 : 0, module, 0);
    EXPECT_TRUE(check.valid) << check.reason;
    EXPECT_EQ(check.length, static_cast<int64_t>(module.size())) << old_form;
  }
}

TEST(DsmFormat, NearMissesAreRejectedWithTheirReasons) {
  auto set = [](size_t at, uint8_t v) { return [at, v](std::vector<uint8_t>& b) { b[at] = v; }; };
  const size_t song = 12 + 8;
  testing::ExpectNearMisses(
      Dsm(), 0, modgen::BuildDsm(Options()),
      {
          {"no RIFF", set(0, 'X'), "no RIFF before DSMF"},
          {"INST first", set(12, 'I'), "first chunk is not SONG"},
          {"129 orders", set(song + 36, 129), "song length 129 (0-128)"},
          {"17 channels", set(song + 42, 17), "17 channels (0-16)"},
          {"258 patterns", set(song + 41, 1), "258 patterns (0-256)"},
          {"restart 200", set(song + 34, 200), "restart position 200 (0-128)"},
      });
}

}  // namespace
}  // namespace sonarex::formats
