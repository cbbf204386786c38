// Tracker Packer 3: its near misses, its turned-over notes of samples 16-31,
// its signed volume slides, its shared tracks and the even byte its sample
// data starts at.

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/protracker.h"
#include "formats/registry.h"
#include "formats/xmp_testing.h"
#include "modgen/packed.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;
namespace pt = protracker;

// 3 patterns, 4 samples: the song (4 orders) at 62, the track offsets at
// 72, the tracks at 98.
const modgen::ModuleOptions kOptions{"Packed", 3, 4, 400};
constexpr size_t kTracks = 98;

TEST(TrackerPacker3Format, NearMissesAreRejectedWithTheirReasons) {
  const Bytes module = modgen::BuildTrackerPacker3(kOptions);
  ASSERT_LE(module[kTracks], 36) << "the first cell: a note of sample 1";
  testing::ExpectNearMisses(
      Tp3(), 0, module,
      {
          {"sample headers of 7 bytes", [](Bytes& b) { b[29] = 7; }, "sample headers of 7 bytes"},
          {"32 samples", [](Bytes& b) { b[28] = 1, b[29] = 0; }, "sample headers of 256 bytes"},
          {"volume 65", [](Bytes& b) { b[30 + 8 + 1] = 65; }, "sample 2 volume 65 (0-64)"},
          {"finetune 16", [](Bytes& b) { b[30 + 8] = 16; }, "sample 2 finetune 16 (0-15)"},
          {"no zero before the song", [](Bytes& b) { b[62] = 1; }, "byte 62 is 1 (0)"},
          {"song length 0", [](Bytes& b) { b[63] = 0; }, "song length 0 (1-128)"},
          {"an order not of 8", [](Bytes& b) { b[65] = 9; }, "order 0 is 9"},
          {"note 37", [](Bytes& b) { b[kTracks] = 37; }, "row 0 note byte 0x25"},
          {"note 37 of a sample past 15", [](Bytes& b) { b[kTracks] = 0x7F - 37; }, "row 0 note byte 0x5a"},
      });
}

// Samples 16-31 (their notes turned over), volume slides, tracks shared by
// patterns: the depacked MOD is the song packed, and libxmp reads the
// module as the MOD.
TEST(TrackerPacker3Format, DepacksToTheSongItPacks) {
  const modgen::ModuleOptions options{"Packed", 3, 20, 64};
  const Bytes module = modgen::BuildTrackerPacker3(options);
  const pt::Song song = modgen::TrackerPacker3Song(options);
  const Check check = testing::CheckInMemory(Tp3(), 0, module, 0);
  ASSERT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, static_cast<int64_t>(module.size()));
  Bytes mod;
  std::string reason;
  ASSERT_TRUE(Tp3().depack(module, &mod, &reason)) << reason;
  pt::Song depacked;
  ASSERT_TRUE(pt::Read(mod, &depacked));
  EXPECT_EQ(depacked.title, song.title);
  ASSERT_EQ(depacked.orders, song.orders);
  ASSERT_EQ(depacked.patterns.size(), song.patterns.size());
  for (size_t p = 0; p < song.patterns.size(); ++p) EXPECT_TRUE(depacked.patterns[p] == song.patterns[p]) << p;
  for (size_t s = 0; s < 31; ++s) {
    EXPECT_EQ(depacked.samples[s].data, song.samples[s].data) << s;
    EXPECT_EQ(depacked.samples[s].loop_words, song.samples[s].loop_words) << s;
    EXPECT_EQ(depacked.samples[s].finetune, song.samples[s].finetune) << s;
  }
  ASSERT_EQ(song.patterns[0][33][3].sample, 20) << "a note of sample 20";
  const testing::XmpSong packed = testing::LoadInXmp(module);
  if (packed.available) testing::ExpectSameSong(packed, testing::LoadInXmp(mod));
}

// The track data of 5 bytes (a note of effect C, 63 empty rows; 64 empty
// rows for the other channels) is followed by a byte that makes it even,
// then the sample data.
TEST(TrackerPacker3Format, SampleDataStartsAtAnEvenByte) {
  Bytes m = {'C', 'P', 'L', 'X', '_', 'T', 'P', '3'};
  m.resize(28, 0);
  const Bytes tables = {0, 8,                                 // one sample header
                        0, 64, 0, 2, 0, 0, 0, 1,              // volume 64, 2 words, no loop
                        0, 1, 0, 0,                           // the song: pattern 0
                        0, 0, 0, 4, 0, 4, 0, 4,               // its tracks
                        0, 6,                                 // (not read)
                        0x01, 0x1C, 0x05, 0xC1, 0xC0, 0x00,  // the tracks and the even byte
                        0x11, 0x22, 0x33, 0x44};
  m.insert(m.end(), tables.begin(), tables.end());
  const Check check = testing::CheckInMemory(Tp3(), 0, m, 0);
  ASSERT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, static_cast<int64_t>(m.size()));
  Bytes mod;
  std::string reason;
  ASSERT_TRUE(Tp3().depack(m, &mod, &reason)) << reason;
  pt::Song depacked;
  ASSERT_TRUE(pt::Read(mod, &depacked));
  EXPECT_EQ(depacked.samples[0].data, (Bytes{0x11, 0x22, 0x33, 0x44}));
  EXPECT_TRUE((depacked.patterns[0][0][0] == pt::Cell{1, 1, 0x0C, 0x05}));
  EXPECT_TRUE(depacked.patterns[0][1][0].empty());
}

}  // namespace
}  // namespace sonarex::formats
