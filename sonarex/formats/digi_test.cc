#include "modgen/digi.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

const modgen::ModuleOptions kOptions{"digi", 2, 3, 400};

TEST(DigiFormat, NearMissesAreRejectedWithTheirReasons) {
  testing::ExpectNearMisses(
      Digi(), 0, modgen::BuildDigi(kOptions),
      {
          {"9 channels", [](Bytes& b) { b[25] = 9; }, "9 channels (1-8)"},
          {"packing 2", [](Bytes& b) { b[26] = 2; }, "pattern packing 2 (0 or 1)"},
          {"an order past the patterns", [](Bytes& b) { b[48 + 1] = 2; },
           "order 1 pattern 2 (2 patterns)"},
          {"volume 65", [](Bytes& b) { b[548 + 2] = 65; }, "sample 3 volume 65 (0-64)"},
          {"finetune 16", [](Bytes& b) { b[579] = 16; }, "sample 1 finetune 16 (0-15)"},
          {"a loop past its sample", [](Bytes& b) { b[300 + 3] = 1; },
           "sample 1 loop end 401 past its length 400"},
      });
  testing::ExpectNearMisses(
      Digi(), 0, modgen::BuildDigi(kOptions, true),
      {
          {"a packed pattern smaller than its mask", [](Bytes& b) { b[1572] = 0, b[1573] = 63; },
           "pattern 0 packed size 63 (64-1088)"},
      });
}

// Packed patterns are walked by their sizes; an order past the song length
// is never played and not looked at.
TEST(DigiFormat, PackedPatternsAndUnplayedOrders) {
  Bytes packed = modgen::BuildDigi(kOptions, true);
  packed[48 + 5] = 200;
  const Check check = testing::CheckInMemory(Digi(), 0, packed, 0);
  EXPECT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, static_cast<int64_t>(packed.size()));
  EXPECT_LT(packed.size(), modgen::BuildDigi(kOptions).size());
  const testing::PlayerView player = testing::LoadInPlayer(packed);
  if (player.available) {
    EXPECT_EQ(player.type, "digi");
  }
}

}  // namespace
}  // namespace sonarex::formats
