#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"
#include "modgen/modgen.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;

modgen::ModuleOptions Options() {
  return {.title = "SoundTracker 15 tune", .patterns = 3, .samples = 4, .sample_length = 600};
}

void PutBe16(Bytes& b, size_t at, unsigned v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

TEST(StkFormat, NearMissesAreRejectedWithTheirReasons) {
  const size_t sample2 = 20 + 30;
  testing::ExpectNearMisses(
      Stk(), 0, modgen::BuildStk(Options()),
      {
          {"a control byte in the title", [](Bytes& b) { b[3] = 0x07; },
           "title byte 3 is 0x07 (printable or 0)"},
          {"a sample name of other bytes", [=](Bytes& b) { b[sample2 + 21] = 0xC4; },
           "sample 2 name byte 21 is 0xc4 (printable or 0)"},
          {"a finetune", [=](Bytes& b) { b[sample2 + 24] = 1; }, "sample 2 finetune 1 (0)"},
          {"volume 65", [=](Bytes& b) { b[sample2 + 25] = 65; }, "sample 2 volume 65 (0-64)"},
          {"a sample of 64 KiB and a word", [=](Bytes& b) { PutBe16(b, sample2 + 22, 32769); },
           "sample 2 length 32769 words (0-32768)"},
          {"a loop past the sample",
           [=](Bytes& b) { PutBe16(b, sample2 + 26, 4), PutBe16(b, sample2 + 28, 300); },
           "sample 2 loop end 604 past its length 600 bytes"},
          {"no sample data",
           [](Bytes& b) {
             for (int s = 0; s < 15; ++s) PutBe16(b, 20 + 30 * static_cast<size_t>(s) + 22, 0);
           },
           "no sample data"},
          {"song length 0", [](Bytes& b) { b[470] = 0; }, "song length 0 (1-128)"},
          {"song length 129", [](Bytes& b) { b[470] = 129; }, "song length 129 (1-128)"},
          {"an order of pattern 64", [](Bytes& b) { b[472 + 100] = 64; },
           "order 100 pattern 64 (0-63)"},
          {"sample 16 in a cell", [](Bytes& b) { b[600 + 4 * 5] = 0x10; },
           "pattern 0 row 1 channel 1 is 10000000 (no note)"},
          {"a period off the table", [](Bytes& b) { PutBe16(b, 600, 855); },
           "pattern 0 row 0 channel 0 is 03571000 (no note)"},
          {"patterns of no notes",
           [](Bytes& b) { std::fill(b.begin() + 600, b.begin() + 600 + 3 * 1024, 0); },
           "no notes of its samples in the patterns"},
          {"notes of empty samples only",
           [](Bytes& b) {
             for (size_t at = 600; at < 600 + 3 * 1024; at += 4) b[at + 2] &= 0x0F;
           },
           "no notes of its samples in the patterns"},
          {"no names",
           [](Bytes& b) {
             for (size_t at = 0; at < 20; ++at) b[at] = ' ';
             for (int s = 0; s < 15; ++s) std::fill_n(b.begin() + 20 + 30 * s, 22, 0);
           },
           "no title and no sample name"},
      });
}

// A place whose fixed fields are in range is found at every alignment of
// the finder's vectors, and only there: the check itself tells the rest.
TEST(StkFormat, FieldsHoldAtTheModulesPlace) {
  const Bytes module = modgen::BuildStk(Options());
  for (const FieldRange& f : Stk().ids[0].fields) {
    EXPECT_GE(module[f.at], f.low) << f.at;
    EXPECT_LE(module[f.at], f.high) << f.at;
  }
  // The module's first 1024 bytes are what the finder's screen has at hand.
  EXPECT_TRUE(Stk().plausible(Stk().ids[0], std::span(module).first(1024)));
  // The whole module too: its sample data after the patterns is no cells.
  EXPECT_TRUE(Stk().plausible(Stk().ids[0], module));
  Bytes bad = module;
  bad[600] = 0x20;
  EXPECT_FALSE(Stk().plausible(Stk().ids[0], std::span(bad).first(1024)));
}

}  // namespace
}  // namespace sonarex::formats
