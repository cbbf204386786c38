#include "modgen/ult.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

modgen::ModuleOptions Options() {
  return {.title = "ultra", .patterns = 2, .samples = 2, .sample_length = 800};
}

TEST(UltFormat, OlderVersionsHaveShorterSampleHeadersAndNoPanning) {
  // Version 2: 64-byte sample headers, no panning bytes; a track of one
  // 64-row repeat event.
  std::vector<uint8_t> b(48, 0);
  const std::string id = "MAS_UTrack_V002";
  std::copy(id.begin(), id.end(), b.begin());
  b.push_back(1);  // one sample
  std::vector<uint8_t> sample(64, 0);
  sample[56] = 100;  // size end - size start: 100 bytes
  b.insert(b.end(), sample.begin(), sample.end());
  b.insert(b.end(), 256, 0xFF);
  b.push_back(0);  // one channel
  b.push_back(0);  // one pattern
  for (uint8_t e : {0xFC, 64, 0, 0, 0, 0, 0}) b.push_back(e);
  const int64_t size = static_cast<int64_t>(b.size()) + 100;
  b.resize(static_cast<size_t>(size) + 50, 0x11);
  const Check check = testing::CheckInMemory(Ult(), 1, b, 0);
  EXPECT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, size);
}

TEST(UltFormat, NearMissesAreRejectedWithTheirReasons) {
  const size_t channels = 48 + 32 + 1 + 2 * 66 + 256;
  testing::ExpectNearMisses(
      Ult(), 3, modgen::BuildUlt(Options()),
      {
          {"200 channels", [&](auto& b) { b[channels] = 199; }, "200 channels (1-127)"},
          {"message past the end", [](auto& b) { b[47] = 255; }, "header cut off"},
      });
}

TEST(UltFormat, RandomBytesAroundItsIdsNeverPass) {
  // The 15-byte IDs decide; random bytes after them still make a module
  // whose samples lie beyond the file's end at most.
  for (size_t i = 0; i < Ult().ids.size(); ++i) {
    std::vector<uint8_t> bytes = testing::RandomBytes(300, static_cast<uint32_t>(i));
    std::copy(Ult().ids[i].bytes.begin(), Ult().ids[i].bytes.end(), bytes.begin());
    const Check check = testing::CheckInMemory(Ult(), i, bytes, 0);
    EXPECT_FALSE(check.valid && !check.truncated);
  }
}

}  // namespace
}  // namespace sonarex::formats
