#include "modgen/ice.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

// 2 patterns: 8 tracks, each order naming four of its own.
Bytes Built() { return modgen::BuildTrackModule({"tracks", 2, 3, 400}, "IT10"); }

constexpr size_t kSongLength = 950, kTracks = 951, kOrders = 952;

TEST(IceFormat, NearMissesAreRejectedWithTheirReasons) {
  testing::ExpectNearMisses(
      Ice(), 0, Built(),
      {
          {"volume 65", [](Bytes& b) { b[20 + 30 + 25] = 65; }, "sample 2 volume 65 (0-64)"},
          {"a loop past its sample",
           [](Bytes& b) { b[20 + 26] = 300 >> 8, b[20 + 27] = 300 & 0xFF; },
           "sample 1 loop end 500 past its length 200 words"},
          {"song length 0", [](Bytes& b) { b[kSongLength] = 0; }, "song length 0 (1-128)"},
          {"song length 129", [](Bytes& b) { b[kSongLength] = 129; }, "song length 129 (1-128)"},
          {"no tracks", [](Bytes& b) { b[kTracks] = 0; }, "0 tracks (1-255)"},
          {"a track not stored", [](Bytes& b) { b[kOrders + 4 + 3] = 8; },
           "order 1 channel 4 track 8 (8 tracks)"},
          {"the other format's ID", [](Bytes& b) { b[1464] = 'M'; }, "no ID at offset 1464"},
      });
}

// Orders past the song length are not played: their tracks are not looked
// at. The finetune is its byte's low nibble, as in a MOD.
TEST(IceFormat, UnplayedOrdersAndFinetuneHighNibblesPass) {
  Bytes b = Built();
  b[kOrders + 4 * 2] = 200;
  b[20 + 24] = 0xF3;
  const Check check = testing::CheckInMemory(Ice(), 0, b, 0);
  EXPECT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, static_cast<int64_t>(b.size()));
}

}  // namespace
}  // namespace sonarex::formats
