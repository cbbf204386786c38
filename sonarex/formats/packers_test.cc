// The packers that keep a MOD's cells whole: FC-M, Hornet, SKYT, Fuzzac.

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/protracker.h"
#include "formats/registry.h"
#include "modgen/packed.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;
namespace pt = protracker;

const modgen::ModuleOptions kOptions{"Packed", 3, 4, 400};

void PutBe16(Bytes& b, size_t at, unsigned v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v & 0xFF);
}

TEST(PackersFormat, NearMissesAreRejectedWithTheirReasons) {
  const Bytes fcm = modgen::BuildFcm(kOptions);
  constexpr size_t kFcmSongs = 292 + 4 + 4;  // 4 orders, "SONG"
  testing::ExpectNearMisses(
      Fcm(), 0, fcm,
      {
          {"no INST", [](Bytes& b) { b[30] = 'X'; }, "no NAME, INST, LONG and PATT"},
          {"volume 65", [](Bytes& b) { b[34 + 8 + 3] = 65; }, "sample 2 volume 65 (0-64)"},
          {"song length 0", [](Bytes& b) { b[286] = 0; }, "song length 0 (1-128)"},
          {"an order of pattern 128", [](Bytes& b) { b[292 + 1] = 128; }, "order 1 pattern 128"},
          {"no SONG", [](Bytes& b) { b[292 + 4] = 'X'; }, "no SONG after the order list"},
          {"a period off the table", [](Bytes& b) { PutBe16(b, kFcmSongs, 855); },
           "pattern 0 row 0: cell"},
          {"no SAMP", [](Bytes& b) { b[kFcmSongs + 3 * 1024] = 'X'; }, "no SAMP after the patterns"},
      });
  testing::ExpectNearMisses(
      Hornet(), 0, modgen::BuildHornet(kOptions),
      {
          {"volume 65", [](Bytes& b) { b[20 + 30 + 25] = 65; }, "sample 2 volume 65 (0-64)"},
          {"an order of pattern 64", [](Bytes& b) { b[952 + 9] = 64; }, "order 9 pattern 64 (0-63)"},
          {"an odd sample byte", [](Bytes& b) { b[1084] = 3; }, "pattern 0 row 0: cell 03"},
          {"note 37", [](Bytes& b) { b[1084 + 1] = 74; }, "pattern 0 row 0: cell"},
      });
  const Bytes skyt = modgen::BuildSkyt(kOptions);
  testing::ExpectNearMisses(
      Skyt(), 0, skyt,
      {
          {"volume 65", [](Bytes& b) { b[8 + 3] = 65; }, "sample 2 volume 65 (0-64)"},
          {"last position 128", [](Bytes& b) { b[260] = 128; }, "last position 128 (0-127)"},
          {"track 0", [](Bytes& b) { PutBe16(b, 261 + 2, 0); }, "position 0 track 0 (from 1)"},
          {"note 37", [](Bytes& b) { b[261 + 4 * 8 + 1] = 37; }, "track 1 row 0: cell 25"},
      });
  const Bytes fuzzac = modgen::BuildFuzzac(kOptions);
  testing::ExpectNearMisses(
      Fuzzac(), 0, fuzzac,
      {
          {"volume 65", [](Bytes& b) { b[6 + 68 + 67] = 65; }, "sample 2 volume 65 (0-64)"},
          {"song length 0", [](Bytes& b) { b[2114] = 0; }, "song length 0 (1-128)"},
          {"no tracks", [](Bytes& b) { b[2115] = 0; }, "0 tracks (1-255)"},
          {"a track not stored", [](Bytes& b) { b[2118 + 4 * 4] = 200; },
           "position 0 channel 2 track 200"},
          {"no SEnd", [](Bytes& b) { b[b.size() - 4 * 400 - 1] = 'X'; }, "no SEnd after the tracks"},
      });
}

// Each depacks to the song it packs; SKYT and Fuzzac keep a pattern per
// distinct set of tracks (the song's patterns 1 and 2 are alike).
TEST(PackersFormat, DepackToTheSongTheyPack) {
  const pt::Song song = modgen::PackedSource(kOptions);
  const std::pair<const Format*, Bytes> modules[] = {{&Fcm(), modgen::BuildFcm(kOptions)},
                                                      {&Hornet(), modgen::BuildHornet(kOptions)},
                                                      {&Skyt(), modgen::BuildSkyt(kOptions)},
                                                      {&Fuzzac(), modgen::BuildFuzzac(kOptions)}};
  for (const auto& [format, module] : modules) {
    SCOPED_TRACE(format->type);
    Bytes mod;
    std::string reason;
    ASSERT_TRUE(format->depack(module, &mod, &reason)) << reason;
    pt::Song depacked;
    ASSERT_TRUE(pt::Read(mod, &depacked));
    ASSERT_EQ(depacked.orders.size(), song.orders.size());
    for (size_t i = 0; i < song.orders.size(); ++i) {
      EXPECT_TRUE(depacked.patterns[depacked.orders[i]] == song.patterns[song.orders[i]]) << i;
    }
    EXPECT_EQ(depacked.title, format == &Fcm() || format == &Hornet() ? song.title : "");
    for (size_t s = 0; s < 31; ++s) {
      EXPECT_EQ(depacked.samples[s].data, song.samples[s].data) << s;
      EXPECT_EQ(depacked.samples[s].loop_words, song.samples[s].loop_words) << s;
      EXPECT_EQ(depacked.samples[s].finetune, song.samples[s].finetune) << s;
    }
  }
}

}  // namespace
}  // namespace sonarex::formats
