#include "modgen/med.h"

#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/registry.h"

namespace sonarex::formats {
namespace {

using testing::ExpectNearMisses;

modgen::ModuleOptions Options() {
  return {.title = "deep blue", .patterns = 2, .samples = 3, .sample_length = 600};
}

TEST(MedFormat, ThePointedAtPartsMeasureAModuleWithoutItsSavedSize) {
  // A saved size of 0: the furthest part decides. One short of the parts
  // does not describe the file.
  for (const bool mmd1 : {false, true}) {
    for (const uint32_t saved : {0u, 900u}) {
      std::vector<uint8_t> module = modgen::BuildMed(Options(), mmd1);
      for (int i = 0; i < 4; ++i) module[4 + static_cast<size_t>(i)] = saved >> (24 - 8 * i) & 0xFF;
      const Check check = testing::CheckInMemory(Med(), mmd1 ? 1 : 0, module, 0);
      if (saved == 0) {
        EXPECT_TRUE(check.valid) << check.reason;
        EXPECT_EQ(check.length, static_cast<int64_t>(module.size())) << mmd1;
      } else {
        EXPECT_FALSE(check.valid);
        EXPECT_NE(check.reason.find("saved size 900"), std::string::npos) << check.reason;
      }
    }
  }
}

TEST(MedFormat, NearMissesAreRejectedWithTheirReasons) {
  auto set32 = [](size_t at, uint32_t v) {
    return [at, v](std::vector<uint8_t>& b) {
      for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = v >> (24 - 8 * i) & 0xFF;
    };
  };
  const size_t song = 52 + 63 * 8;
  ExpectNearMisses(
      Med(), 0, modgen::BuildMed(Options()),
      {
          {"song inside the file header", set32(8, 40), "song offset 40 (52 or more)"},
          {"block array at 0", set32(16, 0), "block array offset 0"},
          {"sample array inside the header", set32(24, 8), "sample array offset 8"},
          {"64 samples", [&](auto& b) { b[song + 283] = 64; }, "64 samples (0-63)"},
          {"samples without array", [&](auto& b) { set32(24, 0)(b); },
           "3 samples but no sample array"},
          {"too many blocks", [&](auto& b) { b[song] = 0x80; }, "blocks (0-32767)"},
          {"song past the end",
           [&](auto& b) {
             set32(4, 0)(b);
             set32(8, 0x7FFFFFF0)(b);
           },
           "header cut off"},
          {"song past the saved size", set32(8, 0x7FFFFFF0), "pointer past the saved size"},
          {"block inside the header", set32(52 + 788, 20), "block 0 at 20 (52 to the saved size)"},
      });
}

}  // namespace
}  // namespace sonarex::formats
