#include "forms/input_decoder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "text/cp437.h"

#include "tests/fixtures.h"

namespace sonarex::forms {
namespace {

Input K(int key, bool alt = false) { return Input::KeyPress(key, alt); }
Input C(char32_t cp) { return Input::Char(cp); }
Input Mods(int key, bool shift, bool alt, bool ctrl) {
  Input in = Input::KeyPress(key, alt);
  in.shift = shift;
  in.ctrl = ctrl;
  return in;
}
Input M(MouseAction a, int row, int col) { return Input::Mouse(a, row, col); }

std::vector<Input> Decode(const std::string& bytes, bool timeout, bool utf8 = true) {
  InputDecoder d(utf8);
  d.Feed(bytes);
  if (timeout) d.Timeout();
  std::vector<Input> out;
  Input in;
  while (d.Next(&in)) out.push_back(in);
  return out;
}

std::string Names(const std::vector<Input>& events) {
  std::string s;
  for (const Input& in : events) s += (s.empty() ? "" : " ") + Describe(in);
  return s;
}

TEST(InputDecoderTest, BytesToEvents) {
  struct Case {
    std::string bytes;
    bool timeout;  // the escape delay passed after the bytes
    std::vector<Input> events;
  };
  using A = MouseAction;
  const std::vector<Case> cases = {
      {"a", false, {C('a')}},
      {"Az", false, {C('A'), C('z')}},
      {"\r", false, {K(kKeyEnter)}},
      {"\n", false, {K(kKeyEnter)}},
      {"\t", false, {K(kKeyTab)}},
      {"\x7F", false, {K(kKeyBackspace)}},
      {"\x08", false, {K(kKeyBackspace)}},
      {"\x01", false, {Mods('a', false, false, true)}},
      // Esc: waits for the delay, then stands alone.
      {"\x1B", false, {}},
      {"\x1B", true, {K(kKeyEsc)}},
      {"\x1B\x1B", true, {K(kKeyEsc), K(kKeyEsc)}},
      // Alt as ESC + key, also for capitals, Space, Enter and Backspace.
      {"\x1B"
       "f",
       false,
       {K('f', true)}},
      {"\x1B"
       "F",
       false,
       {K('F', true)}},
      {"\x1B ", false, {K(' ', true)}},
      {"\x1B\r", false, {K(kKeyEnter, true)}},
      {"\x1B\x7F", false, {K(kKeyBackspace, true)}},
      // ... and as 8-bit meta: a lone byte that starts no complete UTF-8.
      {"\xE6", false, {}},
      {"\xE6", true, {K('f', true)}},
      {"\xE6x", false, {K('f', true), C('x')}},
      {"\xC6", true, {K('F', true)}},
      {"\x8C", false, {K(0x0C, true)}},
      // UTF-8 text: characters, with their CP437 codes as keys where CP437
      // has them outside its control range.
      {"\xC3\xA9", false, {C(U'\u00E9')}},      // é, CP437 0x82
      {"\xE2\x96\xA0", false, {C(U'\u25A0')}},  // ■, CP437 0xFE
      {"\xE2\x82\xAC", false, {C(U'\u20AC')}},  // € has no CP437 byte
      {"\xE2\x99\xAA\xE2\x86\x90", false, {C(U'\u266A'), C(U'\u2190')}},  // ♪ 13, ← 27
      {"\xE6\xB4\x9E", false, {C(U'\u6D1E')}},  // 洞
      {"\xC2\x85", false, {}},                  // a C1 control is no text
      {"\x1B\xC3\xA9", false, {K(0x82, true)}},
      // Cursor and editing keys of xterm and tmux.
      {"\x1B[A\x1B[B\x1B[C\x1B[D", false, {K(kKeyUp), K(kKeyDown), K(kKeyRight), K(kKeyLeft)}},
      {"\x1BOA\x1BOD", false, {K(kKeyUp), K(kKeyLeft)}},
      {"\x1B[H\x1B[F", false, {K(kKeyHome), K(kKeyEnd)}},
      {"\x1BOH\x1BOF", false, {K(kKeyHome), K(kKeyEnd)}},
      {"\x1B[1~\x1B[4~", false, {K(kKeyHome), K(kKeyEnd)}},
      {"\x1B[7~\x1B[8~", false, {K(kKeyHome), K(kKeyEnd)}},
      {"\x1B[2~\x1B[3~", false, {K(kKeyInsert), K(kKeyDelete)}},
      {"\x1B[5~\x1B[6~", false, {K(kKeyPageUp), K(kKeyPageDown)}},
      {"\x1BOP\x1BOS", false, {K(kKeyF1), K(kKeyF4)}},
      {"\x1B[15~\x1B[21~\x1B[24~", false, {K(kKeyF5), K(kKeyF10), K(kKeyF12)}},
      {"\x1B[Z", false, {K(kKeyBackTab)}},
      {"\x1B[1;5C", false, {Mods(kKeyRight, false, false, true)}},
      {"\x1B[1;3A", false, {Mods(kKeyUp, false, true, false)}},
      {"\x1B[1;2P", false, {Mods(kKeyF1, true, false, false)}},
      {"\x1BOM", false, {K(kKeyEnter)}},
      // Incomplete sequences wait; after the delay they are given up.
      {"\x1B[", false, {}},
      {"\x1B[", true, {K('[', true)}},
      {"\x1B[1;", false, {}},
      {"\x1B[1;", true, {}},
      {"\x1BO", true, {K('o', true)}},
      // Reports the engine does not use are dropped.
      {"\x1B[I\x1B[O\x1B[200~x\x1B[201~", false, {C('x')}},
      {"\x1B[99~", false, {}},
      // SGR mouse: 1-based columns and rows; press, release, drag, wheel.
      {"\x1B[<0;5;3M", false, {M(A::kPress, 2, 4)}},
      {"\x1B[<0;5;3m", false, {M(A::kRelease, 2, 4)}},
      {"\x1B[<32;6;3M", false, {M(A::kDrag, 2, 5)}},
      {"\x1B[<64;1;1M\x1B[<65;1;1M", false, {M(A::kWheelUp, 0, 0), M(A::kWheelDown, 0, 0)}},
      {"\x1B[<2;5;3M\x1B[<1;5;3M", false, {}},  // right and middle buttons
      {"\x1B[<0;80;25M", false, {M(A::kPress, 24, 79)}},
      {"\x1B[<0;120;40M", false, {M(A::kPress, 39, 119)}},
      // X10 mouse, in case the terminal ignores the SGR request.
      {"\x1B[M !!", false, {M(A::kPress, 0, 0)}},
      {"\x1B[M#!!", false, {M(A::kRelease, 0, 0)}},
      {"\x1B[M !", false, {}},
      // Keys after a sequence in one read.
      {"\x1B[Aq\x1B"
       "x",
       false,
       {K(kKeyUp), C('q'), K('x', true)}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (unsigned char ch : c.bytes) {
      char buf[8];
      std::snprintf(buf, sizeof buf, ch < 0x20 || ch >= 0x7F ? "\\x%02X" : "%c", ch);
      shown += buf;
    }
    EXPECT_EQ(Names(Decode(c.bytes, c.timeout)), Names(c.events)) << shown;
    EXPECT_EQ(Decode(c.bytes, c.timeout), c.events) << shown;
  }
}

TEST(InputDecoderTest, SequencesSplitAcrossReadsJoinUp) {
  InputDecoder d;
  d.Feed("\x1B");
  EXPECT_TRUE(d.Pending());
  d.Feed("[<0;1");
  d.Feed("0;2M");
  Input in;
  ASSERT_TRUE(d.Next(&in));
  EXPECT_EQ(in, Input::Mouse(MouseAction::kPress, 1, 9));
  EXPECT_FALSE(d.Pending());
  d.Feed("\xC3");
  EXPECT_FALSE(d.Next(&in));
  d.Feed("\xA9");
  ASSERT_TRUE(d.Next(&in));
  EXPECT_EQ(in, Input::Char(U'\u00E9'));
}

TEST(InputDecoderTest, TypedCharactersAreTextAndOnlyKeyCodesAreKeys) {
  // A character whose CP437 code is a control code has kKeyText as its key:
  // it can never be taken for Enter, Esc, Backspace or Tab.
  for (int b = 1; b < 0x20; ++b) {
    const char32_t cp = text::Cp437ToUnicode(static_cast<std::uint8_t>(b));
    std::string utf8;
    text::AppendUtf8(cp, utf8);
    const std::vector<Input> got = Decode(utf8, false);
    ASSERT_EQ(got.size(), 1u) << b;
    EXPECT_EQ(got[0].key, kKeyText) << b;
    EXPECT_EQ(got[0].text, cp) << b;
  }
  EXPECT_EQ(Input::Char(U'\u2302').key, kKeyText);  // ⌂, CP437 127
  EXPECT_EQ(Input::Char(U'\u00E9').key, 0x82);
  EXPECT_EQ(CharCode(Input::Char(U'\u266A').key), 0);
}

TEST(InputDecoderTest, OutsideUtf8TheLocalesEncodingComesFirst) {
  struct Locale {
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ~Locale() { std::setlocale(LC_CTYPE, saved.c_str()); }
  } restore;
  // Under LANG=C the bytes of a UTF-8 terminal still make characters; a byte
  // that starts none is Alt sent as the high bit.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  EXPECT_EQ(Decode("\xC3\xA9", false, false), std::vector<Input>{C(U'\u00E9')});
  EXPECT_EQ(Decode("\xE6", true, false), std::vector<Input>{K('f', true)});
  EXPECT_EQ(Decode("a\r", false, false), (std::vector<Input>{C('a'), K(kKeyEnter)}));
  for (const char* latin1 : {"en_US.ISO-8859-1", "de_DE.ISO-8859-1", "en_US.iso88591"}) {
    if (std::setlocale(LC_CTYPE, latin1) == nullptr) continue;
    // Each byte is a character: é is 0xE9, and "Ã©" two characters.
    EXPECT_EQ(Decode("\xE9", false, false), std::vector<Input>{C(U'\u00E9')});
    EXPECT_EQ(Decode("\xC3\xA9", false, false),
              (std::vector<Input>{C(U'\u00C3'), C(U'\u00A9')}));
    return;
  }
  GTEST_SKIP() << "no ISO-8859-1 locale for the rest";
}

}  // namespace
}  // namespace sonarex::forms

namespace sonarex::forms {
namespace {

TEST(InputDecoderTest, SampleInputsDecodeCompletely) {
  for (const std::string& s : testing::SampleInputs()) {
    InputDecoder d;
    d.Feed(s);
    EXPECT_FALSE(d.Pending()) << s;
    Input in;
    int n = 0;
    while (d.Next(&in)) ++n;
    EXPECT_GT(n, 0) << s;
  }
}

}  // namespace
}  // namespace sonarex::forms
