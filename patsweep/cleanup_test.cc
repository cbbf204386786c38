/*
 * Builds small modules in memory, loads them with the real loader and checks the record and the
 * byte count after cleaning. The expected counts are worked out by hand from pattern and sample
 * sizes.
 */
#include "cleanup.h"

#include <gtest/gtest.h>

#include <cstring>

#include "loader.h"
#include "mod_builder.h"

namespace patsweep {
namespace {

using testing::ModBuilder;

std::unique_ptr<ModRecord> Load(const ModBuilder& b) {
  auto mod = LoadModFromMemory(b.Bytes(), "test.mod");
  EXPECT_TRUE(mod);
  return mod;
}

TEST(CleanUpMod, DropsUnplayedPatternsAndRenumbersTheOrders) {
  ModBuilder b;
  // The song plays 0, 3, 0; order 40 lies past its end and only makes patterns up to 5 part of the
  // file.
  b.Song({0, 3, 0}, 3).Order(40, 5);
  for (int p = 0; p <= 5; ++p) b.Note(p, 0, 0, 0, 100 + p);  // tells the patterns apart
  auto mod = Load(b);
  // Patterns 1, 2, 4 and 5 go, and old pattern 3 becomes 1.
  EXPECT_EQ(CleanUpMod(*mod), 4 * 1024);
  ASSERT_EQ(mod->PatternCount(), 2);
  EXPECT_EQ(mod->patterns[0]->Cell(0, 0)[1], 100);
  EXPECT_EQ(mod->patterns[1]->Cell(0, 0)[1], 103);
  std::array<std::uint8_t, 128> orders{};
  orders[1] = 1;
  EXPECT_EQ(mod->orders, orders);
}

TEST(CleanUpMod, PatternSizeFollowsTheChannelCount) {
  // A pattern takes 64 rows of 4 bytes per channel: 64 * 4 * 6 = 1536.
  for (const auto& [id, bytes] : {std::pair{"M.K.", 1024}, {"6CHN", 1536}, {"8CHN", 2048}}) {
    auto mod = Load(ModBuilder(id).Order(1, 1));
    EXPECT_EQ(CleanUpMod(*mod), bytes) << id;
  }
}

TEST(CleanUpMod, DropsSamplesThatNoPlayedNoteNames) {
  ModBuilder b;
  b.Song({0, 2}, 2).Order(50, 1);  // pattern 1 is not played
  b.Sample(1, 100, 40, 2, 10, 3).Sample(2, 200, 50, 4, 20, 5).Sample(3, 40000).Sample(4, 10);
  b.Note(0, 0, 0, 4).Note(1, 0, 0, 2).Note(2, 63, 3, 5);  // slot 5 is empty but named
  b.Cell(0, 1, 1, {0x20, 0, 0x10, 0});                    // sample 33: names no slot
  auto mod = Load(b);

  // Pattern 1 (1024) and samples 1 (200), 2 (400) and 3 (80000, past 16 bits).
  EXPECT_EQ(CleanUpMod(*mod), 1024 + 200 + 400 + 80000);
  // The name with its closing zero survives, while the other header bytes become 0.
  for (int s : {1, 2, 3}) {
    const SampleSlot& slot = mod->samples[s];
    const std::string name = "sample " + std::to_string(s);
    EXPECT_EQ(std::memcmp(slot.header.bytes.data(), name.c_str(), name.size() + 1), 0);
    for (std::size_t i = 22; i < 30; ++i) EXPECT_EQ(slot.header.bytes[i], 0) << s << " " << i;
    EXPECT_FALSE(slot.firstHalf);
    EXPECT_FALSE(slot.secondHalf);
  }
  EXPECT_EQ(mod->samples[4].header.LengthWords(), 10u);
  EXPECT_TRUE(mod->samples[4].firstHalf);
  EXPECT_EQ(mod->samples[5].header.LengthWords(), 0u);
}

TEST(CleanUpMod, ReturnsZeroWhenEverythingIsUsedButStillClearsOrdersPastTheSong) {
  ModBuilder b;
  b.Song({0, 1, 1, 0}, 2).Sample(1, 10).Note(1, 10, 2, 1);
  auto mod = Load(b);
  EXPECT_EQ(CleanUpMod(*mod), 0);
  EXPECT_EQ(mod->PatternCount(), 2);
  // Order 2 held 1 but lies past the song length of 2. Clearing it saves no bytes, so the result
  // stays 0.
  EXPECT_EQ(mod->orders[2], 0);
  EXPECT_TRUE(mod->samples[1].firstHalf);
}

}  // namespace
}  // namespace patsweep
