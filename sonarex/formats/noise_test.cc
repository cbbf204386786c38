// The packers of the NoiseTracker family: NoiseRunner.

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
  for (const auto& [format, module] : {std::pair{&NoiseRunner(), modgen::BuildNoiseRunner(kOptions)}}) {
    SCOPED_TRACE(format->type);
    Bytes mod, expected;
    std::string reason;
    ASSERT_TRUE(format->depack(module, &mod, &reason)) << reason;
    ASSERT_TRUE(pt::Write(song, &expected, &reason));
    EXPECT_TRUE(mod == expected);
  }
}

}  // namespace
}  // namespace sonarex::formats
