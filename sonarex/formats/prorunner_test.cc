#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/protracker.h"
#include "formats/registry.h"
#include "modgen/packed.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;
namespace pt = protracker;

const modgen::ModuleOptions kOptions{"Runner", 3, 4, 400};

void PutBe16(Bytes& b, size_t at, unsigned v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v & 0xFF);
}

TEST(ProRunnerFormat, NearMissesAreRejectedWithTheirReasons) {
  testing::ExpectNearMisses(
      Prun1(), 0, modgen::BuildProRunner1(kOptions),
      {
          {"volume 65", [](Bytes& b) { b[20 + 30 + 25] = 65; }, "sample 2 volume 65 (0-64)"},
          {"finetune 16", [](Bytes& b) { b[20 + 24] = 16; }, "sample 1 finetune 16 (0-15)"},
          {"a loop past its sample", [](Bytes& b) { PutBe16(b, 20 + 30 + 26, 150); },
           "sample 2 loop end 250 past its length 200 words"},
          {"song length 0", [](Bytes& b) { b[950] = 0; }, "song length 0 (1-128)"},
          {"an order of pattern 64", [](Bytes& b) { b[952 + 9] = 64; }, "order 9 pattern 64 (0-63)"},
          {"sample 32 in a cell", [](Bytes& b) { b[1084 + 4] = 32; },
           "pattern 0 row 0: cell 20"},
          {"note 37 in a cell", [](Bytes& b) { b[1084 + 16 + 1] = 37; }, "pattern 0 row 1: cell"},
          {"an effect byte above 15", [](Bytes& b) { b[1084 + 2] = 0x1C; }, "pattern 0 row 0: cell"},
      });
  const Bytes prun2 = modgen::BuildProRunner2(kOptions);
  testing::ExpectNearMisses(
      Prun2(), 0, prun2,
      {
          {"volume 65", [](Bytes& b) { b[8 + 8 + 3] = 65; }, "sample 2 volume 65 (0-64)"},
          {"song length 129", [](Bytes& b) { b[0x100] = 129; }, "song length 129 (1-128)"},
          {"an order of pattern 64", [](Bytes& b) { b[0x102 + 5] = 64; }, "order 5 pattern 64 (0-63)"},
          {"sample data inside the patterns", [](Bytes& b) { PutBe16(b, 6, 0x302 + 100); },
           "sample data at 870, before the end of 3 patterns"},
          {"a pattern past the pattern data", [](Bytes& b) { PutBe16(b, 0x282 + 2, 0x7000); },
           "pattern 1 at 28672, past the pattern data"},
          {"a cell byte of neither kind", [](Bytes& b) { b[0x302] = 0xA0; },
           "pattern 0 row 0 cell byte 0xa0"},
          {"note 37", [](Bytes& b) { b[0x302] = 37 << 1; }, "pattern 0 row 0 note 37 (0-36)"},
      });
}

// 0xC0 plays the channel's last cell that is not empty, even across empty
// rows (libxmp takes the row before's, empty or not: the builder writes
// 0xC0 only where the two agree).
TEST(ProRunnerFormat, TheRepeatedCellIsTheChannelsLastNotEmpty) {
  Bytes module = modgen::BuildProRunner2({"", 1, 1, 64});
  // Row 0: a note on channel 1; rows 1 and 2: empty, then 0xC0.
  Bytes rows = {0x1A, 0x0C, 0x30, 0x80, 0x80, 0x80};
  for (int i = 0; i < 4; ++i) rows.push_back(0x80);
  rows.insert(rows.end(), {0xC0, 0x80, 0x80, 0x80});
  rows.resize(rows.size() + 61 * 4, 0x80);
  const size_t data_end = 0x302 + rows.size();
  Bytes head(module.begin(), module.begin() + 0x302);
  head[6] = static_cast<uint8_t>(data_end >> 8), head[7] = static_cast<uint8_t>(data_end & 0xFF);
  head[4] = head[5] = 0;
  head.insert(head.end(), rows.begin(), rows.end());
  head.insert(head.end(), 64, 0);  // the sample
  const Check check = testing::CheckInMemory(Prun2(), 0, head, 0);
  ASSERT_TRUE(check.valid) << check.reason;
  Bytes mod;
  std::string reason;
  ASSERT_TRUE(Prun2().depack(head, &mod, &reason)) << reason;
  pt::Song song;
  ASSERT_TRUE(pt::Read(mod, &song));
  EXPECT_EQ(song.patterns[0][2][0], (pt::Cell{13, 0, 0x0C, 0x30}));
  EXPECT_EQ(song.patterns[0][0][0], song.patterns[0][2][0]);
  EXPECT_TRUE(song.patterns[0][1][0].empty());
}

TEST(ProRunnerFormat, DepackToTheSongTheyPack) {
  const pt::Song song = modgen::PackedSource(kOptions);
  for (const auto& [format, module] :
       {std::pair{&Prun1(), modgen::BuildProRunner1(kOptions)},
        std::pair{&Prun2(), modgen::BuildProRunner2(kOptions)}}) {
    SCOPED_TRACE(format->type);
    Bytes mod, expected;
    std::string reason;
    ASSERT_TRUE(format->depack(module, &mod, &reason)) << reason;
    pt::Song source = song;
    if (format == &Prun2()) {
      source.title.clear();  // ProRunner 2 keeps no names
      for (pt::Sample& s : source.samples) s.name.clear();
    }
    ASSERT_TRUE(pt::Write(source, &expected, &reason));
    EXPECT_TRUE(mod == expected);
  }
}

// ProRunner 2's sample data offset is 32 bits: pattern data of a gigabyte
// is measured from the bytes a pattern can reach, not read whole.
TEST(ProRunnerFormat, PatternDataOfAGigabyteIsNotReadWhole) {
  Bytes module = modgen::BuildProRunner2(kOptions);
  const Check check = testing::CheckWithPartMoved(Prun2(), module, 4, 1u << 30);  // the sample data
  EXPECT_TRUE(check.valid) << check.reason;
  EXPECT_GT(check.length, int64_t{1} << 30);
}

}  // namespace
}  // namespace sonarex::formats
