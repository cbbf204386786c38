#include "text/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace sonarex::text {
namespace {

// Every C0, DEL and C1 control shows as one '?', as a raw byte where the
// text is not UTF-8 and as a UTF-8 character; everything else stays as it
// is, UTF-8 or not.
TEST(TerminalText, ShowsEveryControlCharacterAsAQuestionMark) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"a\x1b[2J\r\n\x07\x7f.mod", "a?[2J????.mod"},
      {"\x1b]52;c;aGk=\x07\x1b[2J", "?]52;c;aGk=??[2J"},  // an OSC sequence
      {"caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb5"},
      {"csi \xc2\x9b" "31m, nel \xc2\x85, nbsp \xc2\xa0", "csi ?31m, nel ?, nbsp \xc2\xa0"},
      {"latin-1 \x9b" "31m \x80 \x9f \xa0 \xe9t\xe9", "latin-1 ?31m ? ? \xa0 \xe9t\xe9"},
      {"cut \xc2", "cut \xc2"},                                    // a lead byte at the end
      {"overlong \xc1\x9b \xe0\x82\x9b", "overlong \xc1? \xe0??"},  // C1 in disguise
      {"surrogate \xed\xa0\x80", "surrogate \xed\xa0?"},
      {std::string("nul\0z", 5), "nul?z"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalText(c.text), c.shown) << c.text;
  // An 8-bit terminal takes the bytes of a UTF-8 character for characters
  // of its own: the bytes of U+011B are a letter and a CSI there.
  EXPECT_EQ(TerminalText("\xc4\x9b[2J \xc3\xa9 \x1b \x9b", /*eight_bit=*/true),
            "\xc4?[2J \xc3\xa9 ? ?");
  EXPECT_EQ(WithoutControls("a\x1b[2J\xc2\x9b\x9b\xc3\xa9"), "a[2J\xc3\xa9");
}

}  // namespace
}  // namespace sonarex::text
