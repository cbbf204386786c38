#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "text/cp437.h"

#include "src/engine.h"
#include "tests/harness.h"

namespace sonarex::forms {
namespace {

using testing::Harness;

// Runs a message box against a script; returns its result.
int Box(Harness& t, std::string_view text, int type, const std::vector<Input>& keys) {
  for (const Input& in : keys) t.script().Push(in);
  return t.app.MessageBox(text, type, "Title");
}

Input K(int key) { return Input::KeyPress(key); }
Input Alt(int key) { return Input::KeyPress(key, true); }

TEST(MessageBoxTest, ButtonSetsReturnNumbersEscAndFocusBits) {
  struct Case {
    int type;
    std::vector<Input> keys;
    int result;
  };
  const std::vector<Case> cases = {
      {0, {K(kKeyEnter)}, kMbOk},
      {0, {K(kKeyEsc)}, kMbOk},
      {1, {K(kKeyEnter)}, kMbOk},
      {1, {K(kKeyEsc)}, kMbCancel},
      {1, {K(kKeyTab), K(kKeyEnter)}, kMbCancel},
      {2, {K(kKeyEnter)}, kMbAbort},
      {2, {K(kKeyEsc), K(kKeyEnter)}, kMbAbort},  // Esc does nothing
      {2, {Alt('r')}, kMbRetry},
      {2, {Alt('I')}, kMbIgnore},
      {2, {Alt('a')}, kMbAbort},
      {3, {K(kKeyEnter)}, kMbYes},
      {3, {K(kKeyEsc)}, kMbCancel},
      {3, {Alt('n')}, kMbNo},
      {4, {K(kKeyEnter)}, kMbYes},
      {4, {K(kKeyEsc), Alt('n')}, kMbNo},
      {4, {Alt('y')}, kMbYes},
      {5, {K(kKeyEnter)}, kMbRetry},
      {5, {K(kKeyEsc)}, kMbCancel},
      {5, {Alt('r')}, kMbRetry},
      // Only bits 0-2 choose the set; a set above 5 counts as 0.
      {6, {K(kKeyEnter)}, kMbOk},
      {7, {K(kKeyTab), K(kKeyEnter)}, kMbOk},
      {8 + 4, {K(kKeyEnter)}, kMbYes},
      // Bits 8-9: the button focused at first.
      {3 | 0x100, {K(kKeyEnter)}, kMbNo},
      {3 | 0x200, {K(kKeyEnter)}, kMbCancel},
      {4 | 0x200, {K(kKeyEnter)}, kMbYes},  // not below the count: the first
      {2 | 0x300, {K(kKeyEnter)}, kMbAbort},
      {0 | 0x100, {K(kKeyEnter)}, kMbOk},
      {4 | 0x100, {K(kKeyBackTab), K(kKeyEnter)}, kMbYes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    Harness t;
    EXPECT_EQ(Box(t, "Message", c.type, c.keys), c.result);
    EXPECT_EQ(t.script().pending(), 0u);
  }
}

TEST(MessageBoxTest, ButtonsAnswerTheirLettersWithoutAltAndArrowsMoveBetweenThem) {
  struct Case {
    int type;
    std::vector<Input> keys;
    int result;
  };
  const Input left = K(kKeyLeft), right = K(kKeyRight), up = K(kKeyUp), down = K(kKeyDown);
  const Input enter = K(kKeyEnter);
  const std::vector<Case> cases = {
      {0, {right, enter}, kMbOk},  // one button: the arrows stay on it
      {1, {right, enter}, kMbCancel},
      {1, {down, enter}, kMbCancel},
      {1, {K('o'), K('c'), enter}, kMbOk},  // OK and Cancel have no letter
      {2, {K('r')}, kMbRetry},
      {2, {K('I')}, kMbIgnore},
      {2, {K('a')}, kMbAbort},
      {2, {right, enter}, kMbRetry},
      {2, {right, right, enter}, kMbIgnore},
      {2, {right, right, right, enter}, kMbAbort},  // round the end
      {2, {left, enter}, kMbIgnore},
      {2, {right, right, left, enter}, kMbRetry},
      {3, {K('y')}, kMbYes},
      {3, {K('n')}, kMbNo},
      {3, {left, enter}, kMbCancel},
      {3, {right, right, enter}, kMbCancel},
      {4, {K('y')}, kMbYes},
      {4, {K('N')}, kMbNo},
      {4, {K('x'), K(' ')}, kMbYes},  // no button has x; Space presses the focused one
      {4, {right, enter}, kMbNo},
      {4, {up, enter}, kMbNo},
      {4, {right, K(kKeySpace)}, kMbNo},
      {4 | 0x100, {left, enter}, kMbYes},
      {5, {K('r')}, kMbRetry},
      {5, {right, enter}, kMbCancel},
      // Alt+letter as before.
      {4, {Alt('n')}, kMbNo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ": " + Describe(c.keys.front()));
    Harness t;
    EXPECT_EQ(Box(t, "Message", c.type, c.keys), c.result);
    EXPECT_EQ(t.script().pending(), 0u);
  }
}

TEST(InputBoxTest, LettersGoToTheFieldAndArrowsMoveBetweenTheButtons) {
  struct Case {
    std::vector<Input> keys;
    std::string result;
  };
  const std::vector<Case> cases = {
      {{K('n'), K('y'), K(kKeyEnter)}, "ny"},
      {{K('a'), K(kKeyTab), K(kKeyRight), K(kKeyEnter)}, ""},  // Cancel
      {{K('a'), K(kKeyTab), K(kKeyRight), K(kKeyLeft), K(kKeyEnter)}, "a"},
      {{K('a'), K(kKeyTab), K('c'), K(kKeyEnter)}, "a"},  // a letter no button has
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Harness t;
    for (const Input& in : cases[i].keys) t.script().Push(in);
    EXPECT_EQ(t.app.InputBox("Name?", "Extract MOD"), cases[i].result);
  }
}

// Shows a box and returns the screen as it stood while the box was up.
std::string Shown(std::string_view text, int type, std::string_view title = "Title") {
  Harness t;
  // An unknown key leaves the box open; the next Present() shows it; the
  // script then runs out and the box's loop throws.
  t.script().PushKey(kKeyF1);
  try {
    t.app.MessageBox(text, type, title);
  } catch (const ScriptExhausted&) {
  }
  return t.screen->Snapshot();
}

TEST(MessageBoxTest, LayoutOfAYesNoBox) {
  const std::string s = Shown("Are you sure?", kMbTypeYesNo, "Exit");
  const std::string expected =
      std::string(9, '\n') + std::string(26, ' ') + "\xC9" + std::string(10, '\xCD') + " Exit " +
      std::string(10, '\xCD') + "\xBB\n" + std::string(26, ' ') + "\xBA" + std::string(26, ' ') +
      "\xBA\n" + std::string(26, ' ') + "\xBA  Are you sure?" + std::string(11, ' ') + "\xBA\n" +
      std::string(26, ' ') + "\xBA" + std::string(26, ' ') + "\xBA\n" + std::string(26, ' ') +
      "\xBA  [  Yes   ]  [   No   ]  \xBA\n" + std::string(26, ' ') + "\xBA" +
      std::string(26, ' ') + "\xBA\n" + std::string(26, ' ') + "\xC8\xCD\xCD\xCD \x1B\x1A Move  Enter Yes \xCD\xCD\xCD" +
      "\xBC\n" + std::string(9, '\n');
  EXPECT_EQ(s, expected);
}

TEST(MessageBoxTest, LineBreaksOnCrLfAndCrLfAndLongLinesAtABlank) {
  const std::string s = Shown("one\rtwo\nthree\r\n\r\nfive", 0);
  std::vector<std::string> rows;
  for (std::size_t i = 0, j; (j = s.find('\n', i)) != std::string::npos; i = j + 1)
    rows.push_back(s.substr(i, j - i));
  // Five lines: the box is 11 rows high, from row 7; text from row 9.
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_NE(rows[7].find("Title"), std::string::npos);
  EXPECT_NE(rows[9].find("\xBA  one "), std::string::npos);
  EXPECT_NE(rows[10].find("\xBA  two "), std::string::npos);
  EXPECT_NE(rows[11].find("\xBA  three "), std::string::npos);
  EXPECT_EQ(rows[12].find_first_not_of(" \xBA"), std::string::npos);
  EXPECT_NE(rows[13].find("\xBA  five "), std::string::npos);

  // 100 characters of words break into lines of at most 74 at a blank.
  std::string longline;
  for (int i = 0; i < 20; ++i) longline += "word ";
  longline.pop_back();
  const std::vector<std::string> lines = BreakLines(longline, 74);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 74u);
  EXPECT_EQ(lines[0].substr(70), "word");
  EXPECT_EQ(lines[1], "word word word word word");
  EXPECT_EQ(BreakLines(std::string(80, 'x'), 74).size(), 2u);  // no blank: cut hard
  EXPECT_EQ(BreakLines("", 74), std::vector<std::string>{""});
  EXPECT_EQ(BreakLines("a\r\n", 74), (std::vector<std::string>{"a", ""}));
}

TEST(MessageBoxTest, AmpersandsInTheTextShowLiterally) {
  const std::string s = Shown("Tom & Jerry", 0);
  EXPECT_NE(s.find("Tom & Jerry"), std::string::npos);
}

TEST(MessageBoxTest, MouseClickOnAButtonChoosesIt) {
  Harness t;
  // Yes/No box: buttons on row 13 at columns 29..38 and 41..50.
  t.script().PushClick(13, 45);
  EXPECT_EQ(t.app.MessageBox("Are you sure?", kMbTypeYesNo, "Exit"), kMbNo);
  t.script().PushClick(0, 0).PushClick(13, 30);  // outside the box: nothing
  EXPECT_EQ(t.app.MessageBox("Are you sure?", kMbTypeYesNo, "Exit"), kMbYes);
}

TEST(InputBoxTest, ReturnsTheTextOnOkAndNothingOnCancelOrEsc) {
  struct Case {
    std::vector<Input> keys;
    std::string result;
  };
  const std::vector<Case> cases = {
      {{K('S'), K('O'), K('N'), K('G'), K(kKeyEnter)}, "SONG"},
      {{K(kKeyEnter)}, ""},  // OK with an empty field
      {{K('a'), K(kKeyEsc)}, ""},
      {{K('a'), K(kKeyTab), K(kKeyTab), K(kKeyEnter)}, ""},  // Cancel
      {{K('a'), K(kKeyTab), K(kKeyEnter)}, "a"},             // OK
      // Editing: arrows, Home, End, Backspace, Delete insert at the cursor.
      {{K('a'), K('c'), K(kKeyLeft), K('b'), K(kKeyEnter)}, "abc"},
      {{K('b'), K('c'), K(kKeyHome), K('a'), K(kKeyEnd), K('d'), K(kKeyEnter)}, "abcd"},
      {{K('a'), K('b'), K('c'), K(kKeyBackspace), K(kKeyEnter)}, "ab"},
      {{K('a'), K('b'), K('c'), K(kKeyHome), K(kKeyDelete), K(kKeyRight), K(kKeyDelete),
        K(kKeyEnter)},
       "b"},
      {{K(kKeyBackspace), K(kKeyDelete), K(kKeyLeft), K('x'), K(kKeyEnter)}, "x"},
      {{Alt('x'), K(kKeyEnter)}, ""},                  // Alt+letter types nothing
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Harness t;
    for (const Input& in : cases[i].keys) t.script().Push(in);
    EXPECT_EQ(t.app.InputBox("Name?", "Extract MOD"), cases[i].result);
  }
}

// Sets LC_CTYPE for one test and puts the old one back.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : ok_(std::setlocale(LC_CTYPE, name) != nullptr) {}
  ~ScopedLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string saved_ = std::setlocale(LC_CTYPE, nullptr);
  bool ok_;
};

std::string Utf8(char32_t cp) {
  std::string s;
  text::AppendUtf8(cp, s);
  return s;
}

TEST(InputBoxTest, EveryTypedCharacterIsTextAndKeptAsTyped) {
  ScopedLocale utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
  struct Case {
    char32_t typed;
    std::uint8_t cell;  // what the field shows
  };
  std::vector<Case> cases;
  // The glyphs of CP437's control range: "\u266A" is 13 (Enter), "\u2190"
  // 27 (Esc), "\u25D8" 8 (Backspace), "\u25CB" 9 (Tab), "\u2302" 127.
  for (int b = 1; b < 0x20; ++b)
    cases.push_back({text::Cp437ToUnicode(static_cast<std::uint8_t>(b)), static_cast<std::uint8_t>(b)});
  cases.push_back({U'\u2302', 0x7F});
  cases.push_back({U'\u00C4', 0x8E});      // Ä
  cases.push_back({U'\u6D1E', text::kStandIn});  // 洞: CP437 has none
  cases.push_back({U'\u20AC', text::kStandIn});  // €
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.typed));
    Harness t;
    t.script().PushChar('a').PushChar(c.typed).PushChar('b');
    t.script().PushKey(kKeyF1);  // shows the field before the answer
    t.script().PushKey(kKeyEnter);
    try {
      t.app.InputBox("Name?", "Extract MOD");
    } catch (const ScriptExhausted&) {
    }
    EXPECT_EQ(t.Text(12, 10, 3), std::string("a") + static_cast<char>(c.cell) + "b");
    t.script().PushChar('a').PushChar(c.typed).PushChar('b').PushKey(kKeyEnter);
    EXPECT_EQ(t.app.InputBox("Name?", "Extract MOD"), "a" + Utf8(c.typed) + "b");
  }
  // Backspace takes a whole character, however many bytes it has.
  Harness t;
  t.script().PushUtf8("H\u00F6hle \u266A \u6D1E\u7A9F").PushKey(kKeyBackspace).PushKey(kKeyEnter);
  EXPECT_EQ(t.app.InputBox("Name?"), "H\u00F6hle \u266A \u6D1E");
}

TEST(InputBoxTest, OutsideUtf8ACharacterTheLocaleLacksIsKeptAsTheTerminalSentIt) {
  ScopedLocale c_locale("C");
  Harness t;
  t.script().PushUtf8("caf\u00E9").PushKey(kKeyF1).PushKey(kKeyEnter);
  try {
    t.app.InputBox("Name?", "Extract MOD");
  } catch (const ScriptExhausted&) {
  }
  EXPECT_EQ(t.Text(12, 10, 5), "caf? ");
  t.script().PushUtf8("caf\u00E9\r");
  EXPECT_EQ(t.app.InputBox("Name?"), "caf\xC3\xA9");
  // A starting text keeps its bytes; each that does not decode shows as one
  // stand-in.
  t.script().PushKey(kKeyEnd).PushChar('!').PushKey(kKeyF1).PushKey(kKeyEnter);
  try {
    t.app.InputBox("Name?", "Extract MOD", "ab\xE9");
  } catch (const ScriptExhausted&) {
  }
  EXPECT_EQ(t.Text(12, 10, 5), "ab?! ");
  t.script().PushKey(kKeyEnd).PushChar('!').PushKey(kKeyEnter);
  EXPECT_EQ(t.app.InputBox("Name?", "", "ab\xE9"), "ab\xE9!");
}

TEST(InputBoxTest, AStartingTextStandsSelectedUntilTheFirstKey) {
  struct Case {
    std::vector<Input> keys;
    std::string result;
  };
  const std::vector<Case> cases = {
      {{K(kKeyEnter)}, "song.mod"},
      {{K('x'), K(kKeyEnter)}, "x"},  // typing replaces it
      {{K(kKeyBackspace), K(kKeyEnter)}, ""},
      {{K(kKeyDelete), K('y'), K(kKeyEnter)}, "y"},
      {{K(kKeyEnd), K('s'), K(kKeyEnter)}, "song.mods"},  // a cursor key keeps it
      {{K(kKeyHome), K(kKeyDelete), K(kKeyEnter)}, "ong.mod"},
      {{K(kKeyLeft), K(kKeyBackspace), K(kKeyEnter)}, "song.md"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Harness t;
    for (const Input& in : cases[i].keys) t.script().Push(in);
    EXPECT_EQ(t.app.InputBox("Name?", "Extract MOD", "song.mod"), cases[i].result);
  }
}

TEST(InputBoxTest, MoreButtonsAnswerWithTheirNumberAndTheText) {
  const std::vector<std::string> more = {"Save &all", "S&kip all"};
  struct Case {
    std::vector<Input> keys;
    int button;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{K(kKeyEnter)}, kMbOk, "a.mod"},
      {{K(kKeyEsc)}, kMbCancel, ""},
      {{Alt('a')}, kMbMoreButtons, "a.mod"},
      {{K('b'), Alt('K')}, kMbMoreButtons + 1, "b"},
      {{K(kKeyTab), K(kKeyTab), K(kKeyTab), K(kKeyEnter)}, kMbMoreButtons, "a.mod"},
      {{K(kKeyTab), K(kKeyTab), K(kKeyEnter)}, kMbCancel, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Harness t;
    for (const Input& in : cases[i].keys) t.script().Push(in);
    const Application::InputAnswer answer =
        t.app.InputBoxWithButtons("Name?", "Extract MOD", "a.mod", more);
    EXPECT_EQ(answer.button, cases[i].button);
    EXPECT_EQ(answer.text, cases[i].text);
  }
  // The four buttons in one row below the field, centred in it, and a click
  // on one chooses it.
  Harness t;
  t.script().PushKey(kKeyF1);
  try {
    t.app.InputBoxWithButtons("Name?", "Extract MOD", "a.mod", more);
  } catch (const ScriptExhausted&) {
  }
  const std::string row = t.Text(14, 10, 60);
  EXPECT_EQ(row, "     [   OK   ]  [ Cancel ]  [ Save all ]  [ Skip all ]     ") << row;
  Harness c;
  c.script().PushClick(14, 60);
  EXPECT_EQ(c.app.InputBoxWithButtons("Name?", "Extract MOD", "a.mod", more).button,
            kMbMoreButtons + 1);
}

TEST(InputBoxTest, LongTextScrollsInsideTheField) {
  Harness t;
  std::string text;
  for (int i = 0; i < 70; ++i) text += static_cast<char>('a' + i % 26);
  t.script().PushText(text).PushKey(kKeyF1);
  try {
    t.app.InputBox("Name?", "Extract MOD");
  } catch (const ScriptExhausted&) {
  }
  // Box 66 wide at column 7, field of 60 at column 10, row 12 (one prompt
  // line: box rows 8..16). The field shows the last 59 characters and the
  // cursor after them.
  EXPECT_EQ(t.Text(12, 10, 60), text.substr(11) + " ");
  EXPECT_EQ(t.screen->cursor().row, 12);
  EXPECT_EQ(t.screen->cursor().col, 69);
  EXPECT_TRUE(t.screen->cursor().visible);
  EXPECT_EQ(t.Text(10, 10, 5), "Name?");
  t.script().PushKey(kKeyHome).PushKey(kKeyF1);
  try {
    t.app.InputBox("Name?", "Extract MOD", text);
  } catch (const ScriptExhausted&) {
  }
  EXPECT_EQ(t.Text(12, 10, 60), text.substr(0, 60));
  EXPECT_EQ(t.screen->cursor().col, 10);
}

TEST(InputBoxTest, LongPromptWrapsAndTheBoxGrows) {
  Harness t;
  const std::string prompt =
      "Enter filename to save MOD #1 (Some title here) to, or click on Cancel to skip.";
  t.script().PushKey(kKeyF1);
  try {
    t.app.InputBox(prompt, "Extract MOD");
  } catch (const ScriptExhausted&) {
  }
  EXPECT_EQ(t.Text(9, 10, 60), "Enter filename to save MOD #1 (Some title here) to, or click");
  EXPECT_EQ(t.Text(10, 10, 18), "on Cancel to skip.");
  EXPECT_NE(t.screen->screen().RowText(7).find(" Extract MOD "), std::string::npos);
}

}  // namespace
}  // namespace sonarex::forms
