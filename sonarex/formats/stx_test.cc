#include "modgen/stx.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"
#include "modgen/modgen.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

const modgen::ModuleOptions kOptions{"stx", 2, 3, 400};

size_t Word(const Bytes& b, size_t at) { return b[at] | size_t{b[at + 1]} << 8; }
// The offset of the table whose paragraph the header holds at `at`.
size_t Table(const Bytes& b, size_t at) { return 16 * Word(b, at); }

TEST(StxFormat, NearMissesAreRejectedWithTheirReasons) {
  const Bytes module = modgen::BuildStx(kOptions);
  const size_t instrument = 16 * Word(module, Table(module, 34));
  const size_t first_pattern = 16 * Word(module, Table(module, 32));
  testing::ExpectNearMisses(
      Stx(), 0, module,
      {
          {"a tracker name with a control byte", [](Bytes& b) { b[23] = 1; },
           "tracker name byte 3 is 0x01 (printable)"},
          {"a pattern size of 63", [](Bytes& b) { b[28] = 63; }, "pattern size 63 (64-2112, or 26)"},
          {"a pattern size of 2113", [](Bytes& b) { b[28] = 0x41, b[29] = 8; },
           "pattern size 2113"},
          {"the word at 30 set", [](Bytes& b) { b[30] = 1; }, "field at 30 is 1 (0)"},
          {"the field at 38 set", [](Bytes& b) { b[40] = 1; }, "field at 38 is 65536 (0)"},
          {"the field at 44 not 1", [](Bytes& b) { b[44] = 2; }, "field at 44 is 2 (1)"},
          {"global volume 65", [](Bytes& b) { b[42] = 65; }, "global volume 65 (0-64, or 88)"},
          {"65 patterns", [](Bytes& b) { b[48] = 65; }, "65 patterns (1-64)"},
          {"97 instruments", [](Bytes& b) { b[50] = 97; }, "97 instruments (1-96)"},
          {"130 orders", [](Bytes& b) { b[52] = 130; }, "130 orders (1-129, or 257)"},
          {"the channel table in the header", [](Bytes& b) { b[36] = 3, b[37] = 0; },
           "channel table at 48 inside the header"},
          {"an order of pattern 70",
           [](Bytes& b) { b[Table(b, 36) + 32 + 5] = 70; },
           "order 1 pattern 70 (0-63 or the end marker)"},
          {"an instrument of type 2", [=](Bytes& b) { b[instrument] = 2; },
           "instrument 1 type 2 (0 or 1)"},
          {"an instrument without its marker", [=](Bytes& b) { b[instrument + 76] = 'X'; },
           "instrument 1 has no SCRS marker"},
          {"volume 65", [=](Bytes& b) { b[instrument + 28] = 65; },
           "instrument 1 volume 65 (0-64)"},
          {"a row that does not end",
           [=](Bytes& b) { std::fill(b.begin() + first_pattern, b.begin() + first_pattern + 40, 1); },
           "pattern 0 row 0 has more than 32 events"},
      });
}

// The converter's first version stores a size word before each pattern and
// the first one's in the header; its fixed version neither. Where the
// patterns are the module's last parts (no sample data), the last one's
// rows end it in both.
TEST(StxFormat, PatternsEndWithTheirRowsInBothConverterVersions) {
  for (const bool size_words : {false, true}) {
    SCOPED_TRACE(size_words ? "size words" : "fixed converter");
    Bytes module = modgen::BuildStx(kOptions, size_words);
    EXPECT_EQ(Word(module, 28) == 0x1A, !size_words);
    const Check check = testing::CheckInMemory(Stx(), 0, module, 0);
    EXPECT_TRUE(check.valid) << check.reason;
    EXPECT_EQ(check.length, static_cast<int64_t>(module.size()));
    const testing::PlayerView player = testing::LoadInPlayer(module);
    if (player.available) {
      EXPECT_EQ(player.type, "stx");
      EXPECT_GT(player.duration, 1.0);
    }

    // Without sample data, the last pattern ends the module: its rows, as
    // long as the size word of the first version's says.
    const Bytes sized = modgen::BuildStx(kOptions, true);
    const size_t last = 16 * Word(module, Table(module, 32) + 2 * (kOptions.patterns - 1));
    const size_t rows = Word(sized, 16 * Word(sized, Table(sized, 32) + 2 * (kOptions.patterns - 1))) - 2;
    const size_t instruments = Table(module, 34);
    for (int i = 0; i < kOptions.samples; ++i) {
      module[16 * Word(module, instruments + 2 * static_cast<size_t>(i))] = 0;  // an empty slot
    }
    module.resize(last + rows + (size_words ? 2 : 0));
    Bytes file = module;
    file.insert(file.end(), 100, 0x55);
    const Check patterns_last = testing::CheckInMemory(Stx(), 0, file, 0);
    EXPECT_TRUE(patterns_last.valid) << patterns_last.reason;
    EXPECT_EQ(patterns_last.length, static_cast<int64_t>(module.size()));
  }
}

// An STX and an S3M both carry "SCRM", the STX 16 bytes further into its
// header: each format's check of the other's module finds nothing there.
TEST(StxFormat, TheS3mIdIsNoStxAndTheStxIdNoS3m) {
  Bytes file(200, 0);
  const Bytes s3m = modgen::BuildS3m(kOptions);
  file.insert(file.end(), s3m.begin(), s3m.end());
  const Check stx_at_s3m = testing::CheckInMemory(Stx(), 0, file, 200 - 16);
  EXPECT_TRUE(stx_at_s3m.not_a_find) << stx_at_s3m.reason;
  EXPECT_TRUE(testing::CheckInMemory(Stx(), 0, s3m, -16).not_a_find);  // an S3M at 0

  const Bytes stx = modgen::BuildStx(kOptions);
  const Check s3m_at_stx = testing::CheckInMemory(S3m(), 0, stx, 16);
  EXPECT_TRUE(s3m_at_stx.not_a_find) << s3m_at_stx.reason;
  EXPECT_TRUE(testing::CheckInMemory(S3m(), 0, file, 200).valid);
}

}  // namespace
}  // namespace sonarex::formats
