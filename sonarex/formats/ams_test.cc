#include "modgen/ams.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

const modgen::ModuleOptions kOptions{"ams", 2, 3, 400};
constexpr size_t kExtreme = 0, kVelvet = 1;

Bytes Extreme() { return modgen::BuildExtremeAms(kOptions); }
Bytes Velvet() { return modgen::BuildVelvetAms(kOptions); }

// The offset of the first place of `text` in the module.
size_t Find(const Bytes& b, const std::string& text) {
  return static_cast<size_t>(std::search(b.begin(), b.end(), text.begin(), text.end()) - b.begin());
}

// Extreme's Tracker: the 18-byte header, then 17 bytes a sample; Velvet
// Studio: the song's name from 8, the counts after it.
constexpr size_t kSample1 = 18;
constexpr size_t kVelvetCounts = 8 + 3;

TEST(AmsFormat, NearMissesAreRejectedWithTheirReasons) {
  testing::ExpectNearMisses(
      Ams(), kExtreme, Extreme(),
      {
          {"version 2.0", [](Bytes& b) { b[8] = 2; }, "version 2.30 (1.x)"},
          {"no patterns", [](Bytes& b) { b[11] = 0; }, "0 patterns (1-65535)"},
          {"no orders", [](Bytes& b) { b[13] = 0; }, "0 orders (1-65535)"},
          {"32 MIDI channels", [](Bytes& b) { b[15] = 32; }, "32 MIDI channels (0-31)"},
          {"volume 128", [](Bytes& b) { b[kSample1 + 15] = 128; }, "sample 1 volume 128 (0-127)"},
          {"a song name of 31 bytes", [](Bytes& b) { b[kSample1 + 3 * 17] = 31; },
           "song name of 31 bytes (0-30)"},
          {"a channel name of 12 bytes", [](Bytes& b) { b[Find(b, "chan 1") - 1] = 12; },
           "a channel name of 12 bytes (0-11)"},
          {"a pattern of 64 full rows and a byte",
           [](Bytes& b) {
             const size_t at = Find(b, "made by modgen") + 14 + 2 * 2;
             b[at] = 0x01, b[at + 1] = 0x88, b[at + 2] = 0;
           },
           "pattern 0 of 34817 bytes (34816 at most)"},
      });
  testing::ExpectNearMisses(
      Ams(), kVelvet, Velvet(),
      {
          {"a song name of 31 bytes", [](Bytes& b) { b[7] = 31; }, "song name of 31 bytes (0-30)"},
          {"version 1.02", [](Bytes& b) { b[kVelvetCounts + 1] = 1; }, "version 1.02 (2.00-2.02)"},
          {"version 2.03", [](Bytes& b) { b[kVelvetCounts] = 3; }, "version 2.03 (2.00-2.02)"},
          {"1025 patterns", [](Bytes& b) { b[kVelvetCounts + 3] = 1, b[kVelvetCounts + 4] = 4; },
           "1025 patterns (1-1024)"},
          {"no orders", [](Bytes& b) { b[kVelvetCounts + 5] = 0; }, "0 orders (1-65535)"},
          {"an instrument of 17 samples",
           [](Bytes& b) { b[Find(b, "instrument 2") + 12] = 17; },
           "instrument 2 has 17 samples (0-16)"},
          {"an envelope of 65 points",
           [](Bytes& b) { b[Find(b, "instrument 1") + 12 + 1 + 120 + 5 + 4] = 65; },
           "instrument 1 envelope 2 of 65 points (0-64)"},
          {"volume 128", [](Bytes& b) { b[Find(b, "sample 3") + 8 + 18] = 128; },
           "sample 3 volume 128 (0-127)"},
          {"a composer's name of 31 bytes", [](Bytes& b) { b[Find(b, "modgen") - 1] = 31; },
           "the composer's name of 31 bytes (0-30)"},
      });
}

// "Extreme" is a word of any text: where it starts no module, there is no
// find; where a header follows it, the module is checked as any other.
TEST(AmsFormat, TheCommonWordIsAFindOnlyInAModule) {
  EXPECT_TRUE(Ams().ids[kExtreme].common);
  std::string text = "An Extreme Programming guide\n";
  text += std::string(300, '.');
  const Bytes words(text.begin(), text.end());
  const Check in_text = testing::CheckInMemory(Ams(), kExtreme, words, 3);
  EXPECT_FALSE(in_text.valid);
  EXPECT_TRUE(in_text.not_a_find) << in_text.reason;
  Bytes near = Extreme();
  near[8] = 2;
  EXPECT_TRUE(testing::CheckInMemory(Ams(), kExtreme, near, 0).not_a_find);
  EXPECT_FALSE(Ams().ids[kVelvet].common);
}

// Sample `s` (0-based) of the module stored packed: a 9-byte header with the
// packed size, then the packed bytes; here runs of zeros, the packing's
// escape byte, a count and the byte.
Bytes Packed(Bytes module, size_t flags_at, size_t data_at, size_t length) {
  Bytes packed = {0, 0, 0, 0, 0, 0, 0, 0, 0xEE};
  packed[0] = static_cast<uint8_t>(length & 0xFF);
  packed[1] = static_cast<uint8_t>(length >> 8);
  for (size_t left = length; left > 0; left -= std::min<size_t>(left, 255)) {
    packed.insert(packed.end(), {0xEE, static_cast<uint8_t>(std::min<size_t>(left, 255)), 0});
  }
  packed[4] = static_cast<uint8_t>((packed.size() - 9) & 0xFF);
  packed[5] = static_cast<uint8_t>((packed.size() - 9) >> 8);
  module[flags_at] |= 1;
  module.erase(module.begin() + static_cast<long>(data_at),
               module.begin() + static_cast<long>(data_at + length));
  module.insert(module.begin() + static_cast<long>(data_at), packed.begin(), packed.end());
  return module;
}

// A packed sample's data is its header and the packed bytes it counts; a
// 16-bit one's holds two bytes a sample. The modules built so play as they
// did.
TEST(AmsFormat, PackedAndSixteenBitSamplesAreMeasuredByTheirFlags) {
  const size_t length = static_cast<size_t>(kOptions.sample_length);
  const Bytes extreme = Extreme();
  const Bytes velvet = Velvet();
  const size_t extreme_data = extreme.size() - 3 * length;
  const size_t velvet_data = velvet.size() - 3 * length;
  const size_t velvet_flags = Find(velvet, "sample 1") + 8 + 19;
  Bytes extreme_wide = extreme;
  extreme_wide[kSample1 + 16] = 0x80;
  extreme_wide.insert(extreme_wide.begin() + static_cast<long>(extreme_data), length, 0);
  Bytes extreme_wide_10 = extreme_wide;  // version 1.0's flag
  extreme_wide_10[kSample1 + 16] = 0x04;
  Bytes velvet_wide = velvet;
  velvet_wide[velvet_flags] |= 4;
  velvet_wide.insert(velvet_wide.begin() + static_cast<long>(velvet_data), length, 0);
  const struct {
    const char* what;
    size_t id;
    Bytes module;
  } cases[] = {
      {"Extreme's Tracker, packed", kExtreme,
       Packed(extreme, kSample1 + 16, extreme_data, length)},
      {"Velvet Studio, packed", kVelvet, Packed(velvet, velvet_flags, velvet_data, length)},
      {"Extreme's Tracker, 16-bit", kExtreme, extreme_wide},
      {"Extreme's Tracker 1.0, 16-bit", kExtreme, extreme_wide_10},
      {"Velvet Studio, 16-bit", kVelvet, velvet_wide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = c.module;
    file.insert(file.end(), 300, 0x55);
    const Check check = testing::CheckInMemory(Ams(), c.id, file, 0);
    EXPECT_TRUE(check.valid) << check.reason;
    EXPECT_EQ(check.length, static_cast<int64_t>(c.module.size()));
    const testing::PlayerView player = testing::LoadInPlayer(c.module);
    if (player.available) {
      EXPECT_EQ(player.type, "ams");
      EXPECT_EQ(player.title, "ams");
      EXPECT_GT(player.duration, 1.0);
    }
  }
}

// Velvet Studio 2.0 and 2.01 keep 3 bytes of the song's settings after the
// counts, 2.02 keeps 8; 2.0's note maps have 96 notes, not 120; a shadow
// instrument's samples have no data; the description's header of 11 bytes
// is there even where its packed size, which counts it, says less.
TEST(AmsFormat, VelvetStudioVersionsShadowsAndTheDescriptionsHeader) {
  Bytes v201 = Velvet();
  v201[kVelvetCounts] = 1;
  const size_t settings = kVelvetCounts + 7;
  v201.erase(v201.begin() + static_cast<long>(settings),
             v201.begin() + static_cast<long>(settings + 8));
  v201.insert(v201.begin() + static_cast<long>(settings), {125, 6, 0});
  Bytes v200 = v201;
  v200[kVelvetCounts] = 0;
  for (const char* name : {"instrument 1", "instrument 2", "instrument 3"}) {
    const size_t map = Find(v200, name) + 12 + 1;
    v200.erase(v200.begin() + static_cast<long>(map), v200.begin() + static_cast<long>(map + 24));
  }
  Bytes shadow = Velvet();  // the third instrument plays the first's sample
  shadow[Find(shadow, "instrument 3") + 12 + 1 + 120 + 3 * 5] = 1;
  shadow.resize(shadow.size() - static_cast<size_t>(kOptions.sample_length));
  Bytes short_description = Velvet();
  const size_t description = Find(short_description, "made by modgen") - 11;
  short_description[description] = 4;
  short_description[description + 4] = 0;  // and no text
  short_description.erase(short_description.begin() + static_cast<long>(description + 11),
                          short_description.begin() + static_cast<long>(description + 11 + 14));
  for (const Bytes& module : {v201, v200, shadow, short_description}) {
    Bytes file = module;
    file.insert(file.end(), 300, 0x55);
    const Check check = testing::CheckInMemory(Ams(), kVelvet, file, 0);
    EXPECT_TRUE(check.valid) << check.reason;
    EXPECT_EQ(check.length, static_cast<int64_t>(module.size()));
    const testing::PlayerView player = testing::LoadInPlayer(module);
    if (player.available) {
      EXPECT_EQ(player.type, "ams");
      EXPECT_GT(player.duration, 1.0);
    }
  }
}

}  // namespace
}  // namespace sonarex::formats
