#include "modgen/sfx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "formats/format_testing.h"
#include "formats/registry.h"
#include "modgen/okt.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

const modgen::ModuleOptions kOptions{"", 2, 3, 400};

TEST(SfxFormat, NearMissesAreRejectedWithTheirReasons) {
  // SoundFX 1: 15 sizes, then the ID at 60, the sample headers from 80 and
  // the song length at 530.
  testing::ExpectNearMisses(
      Sfx(), 0, modgen::BuildSfx(kOptions),
      {
          {"a sample of 128 KiB and a byte",
           [](Bytes& b) { b[8] = 0, b[9] = 2, b[10] = 0, b[11] = 1; },
           "sample 3 size 131073 (0-131072)"},
          {"volume 65", [](Bytes& b) { b[80 + 30 + 25] = 65; }, "sample 2 volume 65 (0-64)"},
          {"a loop past the sample", [](Bytes& b) { b[80 + 27] = 4; },
           "sample 1 loop end 404 past its size 400"},
          {"song length 0", [](Bytes& b) { b[530] = 0; }, "song length 0 (1-128)"},
          {"a played order of pattern 128", [](Bytes& b) { b[532 + 1] = 128; },
           "order 1 pattern 128 (0-127)"},
      });
  testing::ExpectNearMisses(
      Sfx2(), 0, modgen::BuildSfx(kOptions, true),
      {{"volume 65", [](Bytes& b) { b[144 + 30 * 30 + 25] = 65; }, "sample 31 volume 65 (0-64)"}});
}

// "SONG" turns up in text and in other formats' chunks: where the header
// fails it is no find at all, and the end of an Oktalyzer's ID never is one.
TEST(SfxFormat, TheCommonWordIsAFindOnlyInAModule) {
  EXPECT_TRUE(Sfx().ids[0].common);
  std::string text(200, ' ');
  text.replace(100, 4, "SONG");
  const Bytes words(text.begin(), text.end());
  const Check in_text = testing::CheckInMemory(Sfx(), 0, words, 40);
  EXPECT_FALSE(in_text.valid);
  EXPECT_TRUE(in_text.not_a_find) << in_text.reason;

  const Bytes okt = modgen::BuildOkt({"", 1, 1, 64});
  Bytes file(100 + okt.size(), 0);
  std::copy(okt.begin(), okt.end(), file.begin() + 100);
  const Check in_okt = testing::CheckInMemory(Sfx(), 0, file, 100 + 4 - 60);
  EXPECT_TRUE(in_okt.not_a_find);
  EXPECT_EQ(in_okt.reason, "part of the ID OKTASONG");
}

// The patterns are those the played orders name: an order past the song
// length adds none.
TEST(SfxFormat, UnplayedOrdersAddNoPatterns) {
  Bytes b = modgen::BuildSfx(kOptions);
  b[532 + 2] = 40;
  const Check check = testing::CheckInMemory(Sfx(), 0, b, 0);
  EXPECT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, static_cast<int64_t>(b.size()));
}

}  // namespace
}  // namespace sonarex::formats
