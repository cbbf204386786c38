#include "text/cp437.h"

#include <gtest/gtest.h>

namespace sonarex::text {
namespace {

TEST(Cp437Test, EveryByteHasAGlyphAndTheNonBlankOnesMapBack) {
  EXPECT_EQ(Cp437ToUnicode(0x00), U' ');
  EXPECT_EQ(Cp437ToUnicode(0x20), U' ');
  EXPECT_EQ(Cp437ToUnicode(0xB0), U'\u2591');  // light shade
  EXPECT_EQ(Cp437ToUnicode(0xDB), U'\u2588');  // full block
  EXPECT_EQ(Cp437ToUnicode(0xFE), U'\u25A0');  // black square
  EXPECT_EQ(Cp437ToUnicode(0xC9), U'\u2554');
  EXPECT_EQ(Cp437ToUnicode(0x01), U'\u263A');
  EXPECT_EQ(Cp437ToUnicode(0x7F), U'\u2302');
  EXPECT_EQ(Cp437ToUtf8("\xDB\xB0 A"), "\u2588\u2591 A");
  for (int b = 1; b < 256; ++b) EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(b)), b) << b;
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);
}

}  // namespace
}  // namespace sonarex::text
