#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/protracker.h"
#include "formats/registry.h"
#include "modgen/modgen.h"
#include "modgen/packed.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;
namespace pt = protracker;

const modgen::ModuleOptions kOptions{"Unic", 3, 4, 400};
constexpr size_t kWithId = 0, kWithoutId = 1;  // the format's IDs

void PutBe16(Bytes& b, size_t at, unsigned v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v & 0xFF);
}

// Sample 2's header at 50: its name, finetune word (70), length, zero
// byte (74), volume (75), loop; sample 5 (at 140) is empty.
TEST(UnicFormat, NearMissesAreRejectedWithTheirReasons) {
  testing::ExpectNearMisses(
      Unic(), kWithId, modgen::BuildUnic(kOptions, "M.K."),
      {
          {"a finetune byte", [](Bytes& b) { b[74] = 1; }, "sample 2 finetune byte 0x01 (0)"},
          {"finetune word 9", [](Bytes& b) { PutBe16(b, 70, 9); }, "sample 2 finetune word 0x0009 (-7 to 8)"},
          {"finetune word -8", [](Bytes& b) { PutBe16(b, 70, 0xFFF8); }, "sample 2 finetune word 0xfff8"},
          {"volume 65", [](Bytes& b) { b[75] = 65; }, "sample 2 volume 65 (0-64)"},
          {"song length 128", [](Bytes& b) { b[950] = 128; }, "song length 128 (1-127)"},
          {"an order past the song", [](Bytes& b) { b[952 + 100] = 1; }, "order 100 past the song is 1 (0)"},
          {"note 37", [](Bytes& b) { b[1084] = 37; }, "pattern 0 row 0: cell 25"},
          {"bit 7 of a cell", [](Bytes& b) { b[1084 + 3] = 0x80; }, "pattern 0 row 0: cell 80"},
          {"volume 0x41", [](Bytes& b) { b[1084 + 4] = 0x0C, b[1084 + 5] = 0x41; }, "pattern 0 row 0: cell"},
      });
  testing::ExpectNearMisses(
      Unic(), kWithoutId, modgen::BuildUnic(kOptions, ""),
      {
          {"an empty sample with a volume", [](Bytes& b) { b[140 + 25] = 10; },
           "sample 5 empty with a volume or finetune"},
          {"a loop start with a loop of a word", [](Bytes& b) { PutBe16(b, 50 + 28, 1); },
           "sample 2 loop from 100 of 1 words"},
          {"the patterns cut", [](Bytes& b) { b.resize(1080 + 768 * 3 - 1); },
           "cut off before the end of its patterns"},
          {"a cell of an empty sample", [](Bytes& b) { b[1080 + 1] = 0x50; },
           "sample 5, which is empty"},
          {"no note", [](Bytes& b) { for (size_t i = 1080; i < 1080 + 3 * 768; i += 3) b[i] = 0; },
           "no note of a sample in the patterns"},
      });
}

// The patterns follow "M.K.", "UNIC", four zero bytes, or start at 1080;
// all but "M.K." are found without an ID, and no place with a MOD's ID
// there is.
TEST(UnicFormat, ThePatternsFollowAnIdOrStartInItsPlace) {
  const Bytes with_id = modgen::BuildUnic(kOptions, "M.K.");
  const auto size = static_cast<int64_t>(with_id.size());
  Bytes mod;
  std::string reason;
  ASSERT_TRUE(Unic().depack(with_id, &mod, &reason)) << reason;
  for (const std::string_view id : {std::string_view("UNIC"), std::string_view("\0\0\0\0", 4), std::string_view()}) {
    SCOPED_TRACE(std::string(id));
    const Bytes module = modgen::BuildUnic(kOptions, id);
    const Check check = testing::CheckInMemory(Unic(), kWithoutId, module, 0);
    ASSERT_TRUE(check.valid) << check.reason;
    EXPECT_EQ(check.length, size - (id.empty() ? 4 : 0));
    Bytes depacked;
    ASSERT_TRUE(Unic().depack(module, &depacked, &reason)) << reason;
    EXPECT_TRUE(depacked == mod);
  }
  const Check with_mk = testing::CheckInMemory(Unic(), kWithoutId, with_id, 0);
  EXPECT_TRUE(with_mk.not_a_find);
  const Check flt4 = testing::CheckInMemory(Unic(), kWithoutId, modgen::BuildUnic(kOptions, "FLT4"), 0);
  EXPECT_TRUE(flt4.not_a_find);
  EXPECT_EQ(flt4.reason, "an ID at 1080");
}

// "M.K." is ProTracker's ID: a Unic module is no MOD find, a MOD no Unic
// find.
TEST(UnicFormat, TheIdIsProTrackers) {
  const Check as_mod = testing::CheckInMemory(Mod(), 0, modgen::BuildUnic(kOptions, "M.K."), 0);
  EXPECT_TRUE(as_mod.not_a_find);
  EXPECT_EQ(as_mod.reason, "a UNIC module");
  const Check mod_as_unic = testing::CheckInMemory(Unic(), kWithId, modgen::BuildMod(kOptions), 0);
  EXPECT_FALSE(mod_as_unic.valid);
  EXPECT_TRUE(mod_as_unic.not_a_find);
}

TEST(UnicFormat, DepacksToTheSongItPacks) {
  Bytes mod, expected;
  std::string reason;
  ASSERT_TRUE(Unic().depack(modgen::BuildUnic(kOptions, "M.K."), &mod, &reason)) << reason;
  ASSERT_TRUE(pt::Write(modgen::PackedSource(kOptions), &expected, &reason));
  EXPECT_TRUE(mod == expected);
}

}  // namespace
}  // namespace sonarex::formats
