/*
 * Builds module images with ModBuilder, loads them and compares the records with what was put in.
 * All tests but the last go through Load, which works on bytes in memory; the last writes to a
 * temporary folder so that LoadMod opens real paths. Expected sample data is computed again with
 * testing::SampleData from the slot number and a byte count. ASSERT_TRUE on the record comes
 * before its fields are read, so a refused image ends the test instead of dereferencing null.
 */
#include "loader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mod_builder.h"

namespace patsweep {
namespace {

using testing::ModBuilder;
using testing::TempDir;

std::unique_ptr<ModRecord> Load(const std::vector<std::uint8_t>& bytes) {
  return LoadModFromMemory(bytes, "test.mod");
}

TEST(LoadMod, ReadsEveryPatternTheOrderTableNamesAndMarksThePlayedOnes) {
  ModBuilder b;
  // Order position 40 lies past the song length of 3, yet its entry 5 makes the file hold patterns
  // 0 to 5. Only 0 and 1 are played. The title fills all 20 bytes, so its terminator has to come
  // from the record.
  b.Song({0, 1, 0}, 3).Order(40, 5).Restart(14).Title("a title of twenty!!!");
  b.Note(5, 63, 3, 1);
  auto mod = Load(b.Bytes());
  ASSERT_TRUE(mod);
  EXPECT_STREQ(mod->title, "a title of twenty!!!");
  EXPECT_STREQ(mod->id, "M.K.");
  EXPECT_EQ(mod->channels, 4);
  EXPECT_EQ(mod->songLength, 3);
  EXPECT_EQ(mod->restart, 14);
  EXPECT_EQ(mod->PatternCount(), 6);
  for (int p = 0; p < 6; ++p) EXPECT_EQ(mod->patterns[p]->played, p <= 1) << p;
  EXPECT_EQ(mod->patterns[5]->Cell(63, 3)[2] >> 4, 1);
}

TEST(LoadMod, ChannelCountComesFromTheId) {
  const struct {
    const char* id;
    int channels;
  } cases[] = {{"M.K.", 4}, {"M!K!", 4}, {"FLT4", 4}, {"6CHN", 6}, {"8CHN", 8}, {"FLT8", 8}};
  for (const auto& c : cases) {
    // The last channel's cell of the last row must land at its place; the file holds
    // channels x 256 bytes per pattern, so a wrong width would also misplace sample data.
    ModBuilder b(c.id);
    // With 4 channels this cell is at byte (63 * 4 + 3) * 4 = 1020 of the pattern in the file, but
    // at (63 * 8 + 3) * 4 = 2028 in the buffer, whose rows always have room for 8 channels.
    b.Note(0, 63, c.channels - 1, 1, 0x123, 0xC, 0x40).Sample(1, 4);
    auto mod = Load(b.Bytes());
    ASSERT_TRUE(mod) << c.id;
    EXPECT_EQ(mod->channels, c.channels) << c.id;
    // Sample 1 is split over the high nibbles of bytes 0 and 2 (0 and 1); period 0x123 fills the
    // rest of bytes 0 and 1, effect 0xC the low nibble of byte 2.
    const std::uint8_t expected[4] = {0x01, 0x23, 0x1C, 0x40};
    EXPECT_EQ(std::memcmp(mod->patterns[0]->Cell(63, c.channels - 1), expected, 4), 0) << c.id;
    EXPECT_EQ(std::memcmp(mod->samples[1].firstHalf.get(), testing::SampleData(1, 8).data(), 4), 0)
        << c.id;
  }
}

TEST(LoadMod, RefusesWhatItCannotHoldFaithfully) {
  auto withId = [](const char* id, std::size_t n) {
    auto bytes = ModBuilder().Bytes();
    // The explicit count lets an ID with a zero byte be copied whole.
    std::memcpy(bytes.data() + 1080, id, n);
    return bytes;
  };
  auto truncated = [](ModBuilder b, std::size_t missing) {
    auto bytes = b.Bytes();
    bytes.resize(bytes.size() - missing);
    return bytes;
  };
  // The numeric cases sit just outside a limit: 1083 bytes against a header of 1084, pattern 64
  // against 63, length 129 against 128. Order entry 127 shows that the whole table is checked, not
  // just the played part.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"lower-case id", withId("m.k.", 4)},
      {"id with a zero byte", withId("M.K\0", 4)},
      {"unknown id", withId("FLT9", 4)},
      {"shorter than a header", std::vector<std::uint8_t>(1083, 0)},
      {"empty", {}},
      {"sample data cut short", truncated(ModBuilder().Sample(3, 100), 1)},
      {"pattern data cut short", truncated(ModBuilder().Song({0, 1}, 2), 1)},
      {"order entry above 63", ModBuilder().Song({0, 64}, 2).Bytes()},
      {"order entry above 63 past the song", ModBuilder().Order(127, 200).Bytes()},
      {"song length 0", ModBuilder().SongLength(0).Bytes()},
      {"song length 129", ModBuilder().SongLength(129).Bytes()},
  };
  for (const auto& c : cases) EXPECT_FALSE(Load(c.bytes)) << c.what;
}

TEST(LoadMod, AcceptsTheLimitsAndTrailingBytes) {
  EXPECT_TRUE(Load(ModBuilder().SongLength(128).Order(127, 63).Bytes()));
  EXPECT_TRUE(Load(ModBuilder().Sample(1, 10).Trailing(1000).Bytes()));
}

TEST(LoadMod, SplitsSampleDataIntoHalvesAndSkipsEmptySlots) {
  ModBuilder b;
  b.Sample(1, 0x0100).Sample(3, 2);  // slot 2 is empty: slot 3's data follows slot 1's
  auto mod = Load(b.Bytes());
  ASSERT_TRUE(mod);
  const auto one = testing::SampleData(1, 512);
  // 0x0100 words are 512 bytes, 256 for each half; reading the two length bytes in the wrong order
  // would give 1.
  EXPECT_EQ(mod->samples[1].header.LengthWords(), 256u);
  EXPECT_EQ(std::memcmp(mod->samples[1].firstHalf.get(), one.data(), 256), 0);
  EXPECT_EQ(std::memcmp(mod->samples[1].secondHalf.get(), one.data() + 256, 256), 0);
  EXPECT_FALSE(mod->samples[2].firstHalf);
  const auto three = testing::SampleData(3, 4);
  EXPECT_EQ(std::memcmp(mod->samples[3].firstHalf.get(), three.data(), 2), 0);
  EXPECT_EQ(std::memcmp(mod->samples[3].secondHalf.get(), three.data() + 2, 2), 0);
}

TEST(LoadMod, ReadsFilesLikeMemoryAndFailsOnWhatIsNoFile) {
  TempDir dir;
  ModBuilder b;
  b.Song({0, 1}, 2).Sample(2, 50).Note(1, 5, 2, 2);
  testing::WriteFile(dir / "song.mod", b.Bytes());
  auto mod = LoadMod(dir / "song.mod");
  ASSERT_TRUE(mod);
  EXPECT_EQ(mod->path, dir / "song.mod");
  EXPECT_EQ(mod->PatternCount(), 2);
  // 50 words make 100 bytes, so the second half starts at byte 50.
  EXPECT_EQ(
      std::memcmp(mod->samples[2].secondHalf.get(), testing::SampleData(2, 100).data() + 50, 50),
      0);
  FreeMod(std::move(mod));

  testing::WriteFile(dir / "empty.mod", {});
  EXPECT_FALSE(LoadMod(dir / "empty.mod"));
  EXPECT_FALSE(LoadMod(dir / "missing.mod"));
  EXPECT_FALSE(LoadMod(dir.path()));
}

}  // namespace
}  // namespace patsweep
