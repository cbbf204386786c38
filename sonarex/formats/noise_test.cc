// The packers of the NoiseTracker family: NoiseRunner, NoisePacker 2 and 3.

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/mod.h"
#include "formats/protracker.h"
#include "formats/registry.h"
#include "modgen/modgen.h"
#include "modgen/packed.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;
namespace pt = protracker;

const modgen::ModuleOptions kOptions{"Noise", 3, 4, 400};

void PutBe16(Bytes& b, size_t at, unsigned v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v & 0xFF);
}

TEST(NoiseFormat, NearMissesAreRejectedWithTheirReasons) {
  testing::ExpectNearMisses(
      NoiseRunner(), 0, modgen::BuildNoiseRunner(kOptions),
      {
          {"a first byte not 0", [](Bytes& b) { b[16] = 1; }, "sample 2 first byte 0x01 (0)"},
          {"volume 65", [](Bytes& b) { b[16 + 1] = 65; }, "sample 2 volume 65 (0-64)"},
          {"a finetune off the steps", [](Bytes& b) { PutBe16(b, 14, 0xFFB0); },
           "sample 1 finetune field 0xffb0"},
          {"a loop before its sample", [](Bytes& b) { b[16 + 8 + 1] = 0; }, "sample 2 loop at"},
          {"a loop past its sample", [](Bytes& b) { PutBe16(b, 16 + 12, 150); },
           "sample 2 loop end 250 past its length 200 words"},
          {"no sample data", [](Bytes& b) { for (int s = 0; s < 31; ++s) PutBe16(b, 16 * s + 6, 0); },
           "no sample data"},
          {"song length 0", [](Bytes& b) { b[950] = 0; }, "song length 0 (1-128)"},
          {"an odd effect byte", [](Bytes& b) { b[1084] = 0x0D; }, "pattern 0 row 0: cell 0d"},
          {"note 37", [](Bytes& b) { b[1084 + 2] = 74; }, "pattern 0 row 0: cell"},
          {"a sample byte not 8 times one", [](Bytes& b) { b[1084 + 3] = 9; }, "pattern 0 row 0: cell"},
      });
}

// kOptions's NoisePacker modules: 4 sample headers at 8, the order list
// (4 orders) at 76, the track offsets of 3 patterns at 84, the tracks at
// 108, the first of them pattern 0's first channel (a note on row 0).
TEST(NoiseFormat, NoisePackersNearMissesAreRejectedWithTheirReasons) {
  const Bytes np2 = modgen::BuildNoisePacker(kOptions, false);
  const unsigned tracks = np2[6] << 8 | np2[7];
  testing::ExpectNearMisses(
      NoisePacker2(), 0, np2,
      {
          {"a sample count word without 0xc", [](Bytes& b) { b[1] = 0x4D; }, "sample count word 0x004d"},
          {"no samples", [](Bytes& b) { b[1] = 0x0C; }, "sample count word 0x000c"},
          {"an odd order list", [](Bytes& b) { b[3] = 7; }, "order list of 7 bytes (2-256, even)"},
          {"volume 65", [](Bytes& b) { b[24 + 7] = 65; }, "sample 2 volume 65 (0-64)"},
          {"a loop past its sample", [](Bytes& b) { PutBe16(b, 24 + 14, 150); },
           "sample 2 loop end 250 past its length 200 words"},
          {"a loop of 0 words not from 0", [](Bytes& b) { PutBe16(b, 24 + 12, 0); },
           "sample 2 loop of 0 words from 100"},
          {"an order not 8 times a pattern", [](Bytes& b) { PutBe16(b, 76 + 2, 9); }, "order 1 is 9"},
          {"a track past the track data", [](Bytes& b) { PutBe16(b, 84, 0x7000); },
           "the track at 28672 runs past the track data"},
          {"note 37", [](Bytes& b) { b[108] = 74; }, "note 37 (0-36)"},
          {"sample 5 of 4", [](Bytes& b) { b[108 + 1] = 0x50; }, "sample 5 (0-4)"},
          {"effect 0 with a parameter", [](Bytes& b) { b[108 + 2] = 5; }, "effect 0 with that parameter"},
          {"track data past the tracks", [=](Bytes& b) { PutBe16(b, 6, tracks + 192); },
           "the tracks end at"},
      });
  testing::ExpectNearMisses(
      NoisePacker3(), 0, modgen::BuildNoisePacker(kOptions, true),
      {
          {"volume 65", [](Bytes& b) { b[24 + 1] = 65; }, "sample 2 volume 65 (0-64)"},
          {"a volume slide as effect A", [](Bytes& b) { b[108 + 1] = (b[108 + 1] & 0xF0) | 0x0A; },
           "effect A"},
          {"a cell of zeros", [](Bytes& b) { std::fill_n(b.begin() + 108, 3, 0); }, "cell 000000"},
          {"empty rows past the 64th", [](Bytes& b) { b[108] = 0x80; }, "skips past its 64th row"},
      });
}

// "M.K." is ProTracker's ID: a NoiseRunner module is no MOD find, a MOD no
// NoiseRunner find, and a module that reads both ways (here empty patterns
// after a header that passes both checks) is the MOD's.
TEST(NoiseFormat, TheIdIsProTrackersWhereBothRead) {
  const Bytes nru = modgen::BuildNoiseRunner(kOptions);
  const Check as_mod = testing::CheckInMemory(Mod(), 0, nru, 0);
  EXPECT_TRUE(as_mod.not_a_find) << as_mod.reason;
  EXPECT_EQ(as_mod.reason, "a NRU module");

  const Check mod_as_nru = testing::CheckInMemory(NoiseRunner(), 0, modgen::BuildMod(kOptions), 0);
  EXPECT_TRUE(mod_as_nru.not_a_find);
  EXPECT_FALSE(mod_as_nru.valid);

  Bytes both = modgen::BuildNoiseRunner({"", 1, 1, 64});
  for (int s = 1; s < 31; ++s) {  // the empty samples at 0, where a MOD's volumes fit
    std::fill_n(both.begin() + 16 * s + 2, 4, 0);
    std::fill_n(both.begin() + 16 * s + 8, 4, 0);
  }
  std::fill(both.begin() + 1084, both.end() - 64, 0);
  ASSERT_TRUE(mod::ProTrackerReads(0, static_cast<int64_t>(both.size()),
                                   [&](int64_t at, std::span<uint8_t> out) {
                                     std::copy_n(both.begin() + at, out.size(), out.begin());
                                     return true;
                                   }));
  EXPECT_TRUE(testing::CheckInMemory(Mod(), 0, both, 0).valid);
  const Check nru_of_both = testing::CheckInMemory(NoiseRunner(), 0, both, 0);
  EXPECT_FALSE(nru_of_both.valid);
  EXPECT_TRUE(nru_of_both.not_a_find);
  EXPECT_EQ(nru_of_both.reason, "a ProTracker MOD");
}

TEST(NoiseFormat, DepackToTheSongTheyPack) {
  pt::Song song = modgen::PackedSource(kOptions);
  song.title.clear();  // NoiseRunner keeps no names
  for (pt::Sample& s : song.samples) s.name.clear();
  for (const auto& [format, module] : {std::pair{&NoiseRunner(), modgen::BuildNoiseRunner(kOptions)},
                                      std::pair{&NoisePacker2(), modgen::BuildNoisePacker(kOptions, false)},
                                      std::pair{&NoisePacker3(), modgen::BuildNoisePacker(kOptions, true)}}) {
    SCOPED_TRACE(format->type);
    Bytes mod, expected;
    std::string reason;
    ASSERT_TRUE(format->depack(module, &mod, &reason)) << reason;
    pt::Song source = song;
    if (format == &NoisePacker3()) {  // which plays every extended command as E01
      for (pt::Pattern& pattern : source.patterns) {
        for (auto& row : pattern) {
          for (pt::Cell& c : row) c.param = c.effect == 0xE ? 1 : c.param;
        }
      }
    }
    ASSERT_TRUE(pt::Write(source, &expected, &reason));
    EXPECT_TRUE(mod == expected);
  }
}

}  // namespace
}  // namespace sonarex::formats
