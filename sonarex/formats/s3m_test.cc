// S3M layouts that real trackers write and the builder does not: the
// paragraph padding after the last sample, and a channel pan table that the
// first instrument overlaps.

#include "formats/s3m.h"

#include <gtest/gtest.h>

#include <vector>

#include "formats/format_testing.h"
#include "formats/registry.h"
#include "modgen/modgen.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

// Samples of 1000 bytes: the module ends 8 bytes short of a paragraph.
const modgen::ModuleOptions kOptions{"padded", 2, 3, 1000};

Check CheckS3m(const Bytes& file) { return testing::CheckInMemory(S3m(), 0, file, 0); }

// Where the part of parapointer `i` (instruments first) lies.
size_t Part(const Bytes& b, int i) {
  const size_t pointers = sizeof(s3m::Header) + (b[32] | b[33] << 8);
  return 16 * size_t{b[pointers + 2 * i] | static_cast<unsigned>(b[pointers + 2 * i + 1]) << 8};
}

TEST(S3mTest, TheLastSamplesPaddingToAParagraphIsCountedWhereItIsThere) {
  const Bytes module = modgen::BuildS3m(kOptions);
  ASSERT_EQ(module.size() % 16, 8u);
  struct Case {
    const char* what;
    Bytes after;
    size_t counted;  // bytes of `after` that belong to the module
  };
  const std::vector<Case> cases = {
      {"filler to the paragraph", Bytes(8, 0x80), 8},
      {"filler, then other bytes",
       [] {
         Bytes b(8, 0x80);
         b.insert(b.end(), 40, 0x80);
         return b;
       }(),
       8},
      {"one byte of it is not filler", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 0},
      {"zero bytes", Bytes(8, 0x00), 0},
      {"the file ends inside it", Bytes(7, 0x80), 0},
      {"the file ends with the module", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = module;
    file.insert(file.end(), c.after.begin(), c.after.end());
    const Check check = CheckS3m(file);
    ASSERT_TRUE(check.valid) << check.reason;
    EXPECT_EQ(check.length, static_cast<int64_t>(module.size() + c.counted));
    EXPECT_FALSE(check.truncated);
  }

  // Without sample data, the last pattern ends the module: no filler
  // follows a pattern.
  Bytes patterns_last = module;
  for (int i = 0; i < kOptions.samples; ++i) patterns_last[Part(module, i)] = 0;  // empty slots
  const int64_t length = CheckS3m(patterns_last).length;
  ASSERT_NE(length % 16, 0);
  patterns_last.resize(static_cast<size_t>(length));
  patterns_last.resize(patterns_last.size() + 16, 0x80);
  EXPECT_EQ(CheckS3m(patterns_last).length, length);
}

// The byte at 53 announces 32 channel pans after the tables, but the first
// instrument header starts at the next paragraph, inside them: players read
// the 32 bytes from there (those without bit 5 set change nothing) and load
// the module.
TEST(S3mTest, AnInstrumentInsideTheChannelPanTableIsAccepted) {
  Bytes module = modgen::BuildS3m(kOptions);
  module[offsetof(s3m::Header, default_pan)] = s3m::kPanTable;
  const size_t pointers = sizeof(s3m::Header) + (module[32] | module[33] << 8);
  const size_t tables_end = pointers + 2 * (kOptions.samples + kOptions.patterns);
  const size_t first_instrument = Part(module, 0);
  ASSERT_LT(first_instrument, tables_end + 32);
  ASSERT_GE(first_instrument, tables_end);
  const Check check = CheckS3m(module);
  EXPECT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, static_cast<int64_t>(module.size()));

  const testing::PlayerView player = testing::LoadInPlayer(module);
  if (player.available) {
    EXPECT_TRUE(player.loaded);
    EXPECT_EQ(player.type, "s3m");
    EXPECT_EQ(player.title, "padded");
  }

  // A part among the tables themselves is still refused.
  Bytes inside = module;
  inside[pointers] = static_cast<uint8_t>((tables_end - 16) / 16);
  inside[pointers + 1] = 0;
  EXPECT_EQ(
      CheckS3m(inside).reason,
      "instrument 1 at " + std::to_string((tables_end - 16) / 16 * 16) + " inside the header");
}

}  // namespace
}  // namespace sonarex::formats
