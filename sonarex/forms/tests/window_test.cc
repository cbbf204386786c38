#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/engine.h"
#include "tests/fixtures.h"
#include "tests/harness.h"

namespace sonarex::forms {
namespace {

using testing::Harness;
using Log = std::vector<std::string>;

// A small window whose client area starts at screen row 6, column 11.
WindowSpec SmallWindow(Log* log) {
  WindowSpec w{
      .name = "frmSmall", .caption = "Small", .top = 5, .left = 10, .height = 10, .width = 40};
  w.controls = {
      {.name = "cmdOne",
       .kind = ControlKind::kButton,
       .caption = "&One",
       .top = 0,
       .left = 1,
       .width = 10,
       .tab_index = 2,
       .tab_stop = true},
      {.name = "chkFlag",
       .kind = ControlKind::kCheckBox,
       .caption = "&Flag",
       .top = 2,
       .left = 1,
       .width = 9,
       .tab_index = 1,
       .tab_stop = true},
      {.name = "lblTwo", .caption = "&Two:", .top = 4, .left = 1, .width = 5, .tab_index = 3},
      {.name = "cmdTwo",
       .kind = ControlKind::kButton,
       .caption = "T&wo",
       .top = 4,
       .left = 8,
       .width = 10,
       .tab_index = 4,
       .tab_stop = true,
       .default_button = true},
      {.name = "cmdOff",
       .kind = ControlKind::kButton,
       .caption = "O&ff",
       .top = 6,
       .left = 1,
       .width = 6,
       .tab_index = 5,
       .tab_stop = true,
       .enabled = false},
  };
  auto note = [log](std::string what) { return [log, what](Event&) { log->push_back(what); }; };
  w.handlers = {{"cmdOne", EventKind::kClick, note("One")},
                {"cmdTwo", EventKind::kClick, note("Two")},
                {"cmdOff", EventKind::kClick, note("Off")},
                {"chkFlag", EventKind::kClick, note("Flag")},
                {"frmSmall", EventKind::kLoad, note("load")}};
  return w;
}

std::string FocusName(Window& w) { return w.focus() != nullptr ? w.focus()->name() : "(none)"; }

TEST(WindowTest, DrawsBorderCaptionBoxesAndControls) {
  Harness t;
  Log log;
  Window& w = t.app.Load(SmallWindow(&log));
  EXPECT_EQ(log, Log{"load"});
  EXPECT_FALSE(w.shown());
  w.Show();
  t.RunScript();
  const std::string line11(11, '\xCD');
  EXPECT_EQ(t.Text(5, 10, 40), "\xC9[\xF0]" + line11 + " Small " + line11 + "[\x1F][\x1E]\xBB");
  EXPECT_EQ(t.Text(14, 10, 40), "\xC8\xCD\xCD Tab Next  Space Check  Enter Two \xCD\xCD\xBC");
  EXPECT_EQ(t.Text(6, 12, 10), "[  One   ]");
  EXPECT_EQ(t.Text(8, 12, 9), "[ ] Flag ");
  EXPECT_EQ(t.Text(10, 12, 17), "Two:   [  Two   ]");
  // The active title line takes the system colours; the rest the window's.
  EXPECT_EQ(t.At(5, 20).bg, kBlue);
  EXPECT_EQ(t.At(5, 20).fg, kWhite);
  EXPECT_EQ(t.At(7, 30).bg, kLightGray);
  EXPECT_EQ(t.At(7, 30).fg, kBlack);
  // Access keys are highlighted; the focused control (the first tab stop)
  // shows its caption in the focus colours.
  EXPECT_EQ(t.At(6, 15).fg, kWhite);
  EXPECT_EQ(t.At(6, 16).fg, kBlack);
  EXPECT_EQ(FocusName(w), "chkFlag");
  EXPECT_EQ(t.At(8, 17).bg, kFocusBg);
  // Outside the window the screen is blank.
  EXPECT_EQ(t.At(0, 0), (Cell{' ', kLightGray, kBlack}));
}

// The text of a window's bottom border between its line cells.
std::string KeyHelpLine(const Harness& t, int row, int left, int width) {
  std::string line = t.Text(row, left + 1, width - 2);
  const std::size_t first = line.find_first_not_of('\xCD');
  if (first == std::string::npos) return "";
  line = line.substr(first, line.find_last_not_of('\xCD') - first + 1);
  return line.size() >= 2 ? line.substr(1, line.size() - 2) : line;
}

// Keys typed, then the key-help line the window shows.
struct HelpStep {
  std::vector<Input> keys;
  std::string line;
};
void ExpectKeyHelp(Harness& t, const std::vector<HelpStep>& steps, int row, int left, int width) {
  for (const HelpStep& step : steps) {
    for (const Input& in : step.keys) t.script().Push(in);
    t.RunScript();
    t.app.Redraw();
    EXPECT_EQ(KeyHelpLine(t, row, left, width), step.line);
  }
}

TEST(WindowTest, TheKeyHelpLineNamesTheKeysOfWhatHasTheFocus) {
  Harness t;
  Log log;
  Window& w = t.app.Load(SmallWindow(&log));
  w.Show();
  ExpectKeyHelp(t,
                {
                    {{}, "Tab Next  Space Check  Enter Two"},
                    {{Input::KeyPress(' ')}, "Tab Next  Space Uncheck  Enter Two"},
                    {{Input::KeyPress(kKeyTab)}, "Tab Next  \x1B\x1A Move  Enter One"},
                    {{Input::KeyPress(kKeyRight)}, "Tab Next  \x1B\x1A Move  Enter Two"},
                },
                14, 10, 40);
  // Each key stands out; what it does is in the border's colours.
  const std::string row = t.Text(14, 10, 40);
  const int tab = static_cast<int>(row.find("Tab")) + 10;
  EXPECT_EQ(t.At(14, tab).fg, kWhite);
  EXPECT_EQ(t.At(14, tab + 4).fg, kBlack);
  // The program's line stands in place of the engine's while it is set.
  w.SetKeyHelp("Esc Stop");
  EXPECT_EQ(KeyHelpLine(t, 14, 10, 40), "Esc Stop");
  w.SetKeyHelp("");
  EXPECT_EQ(KeyHelpLine(t, 14, 10, 40), "Tab Next  \x1B\x1A Move  Enter Two");
  // A box too narrow for every item keeps the ones that matter most: the
  // focused button's Enter before the arrows, the arrows before Tab.
  t.script().PushKey(kKeyF1);
  try {
    t.app.MessageBox("Sure?", kMbTypeYesNo, "Exit");
  } catch (const ScriptExhausted&) {
  }
  EXPECT_EQ(KeyHelpLine(t, 15, 26, 28), "\x1B\x1A Move  Enter Yes");
  // An inactive window shows none (the box covers the rest of its line).
  EXPECT_EQ(t.Text(14, 11, 15), std::string(15, '\xCD'));
}

TEST(WindowTest, TheKeyHelpLineOfAWindowWithMenusAndLists) {
  testing::TempDir dir;
  dir.MakeFile("a.mod");
  Harness t;
  t.app.SetDriveSource(testing::TestDrives(dir.path()));
  WindowSpec desc = testing::PickerWindow(dir.path());
  desc.key_help = "Alt+S Scan";
  desc.controls.back().enter_help = "Scan";
  desc.handlers.push_back({"filBox", EventKind::kDoubleClick, [](Event&) {}});
  t.app.Load(desc).Show();
  ExpectKeyHelp(
      t,
      {
          {{}, "Tab Next  Enter Drives  Alt+S Scan  F10 Menu"},
          {{Input::KeyPress(kKeyTab)}, "Tab Next  \x18\x19 Move  Enter Open  Alt+S Scan  F10 Menu"},
          {{Input::KeyPress(kKeyTab)}, "Tab Next  Enter Scan file  Alt+S Scan  F10 Menu"},
          {{Input::KeyPress(kKeyTab)}, "Tab Next  \x18\x19 Select  Alt+S Scan  F10 Menu"},
          {{Input::KeyPress(kKeyF10)}, "\x1B\x1A Menus  Enter Choose  Esc Close"},
          {{Input::KeyPress(kKeyDown)}, "\x1B\x1A Menus  \x18\x19 Move  Enter Choose  Esc Close"},
          {{Input::KeyPress(kKeyEsc), Input::KeyPress(kKeyHome)},
           "Tab Next  \x18\x19 Select  Enter Scan  Alt+S Scan  F10 Menu"},
      },
      24, 0, 80);
}

TEST(WindowTest, OnlyTheFirstSingleAmpersandMarksTheKey) {
  // A caption made of a label and a path keeps the path's own '&'.
  Harness t;
  Log log;
  Window& w = t.app.Load(SmallWindow(&log));
  w.Get("lblTwo").SetCaption("&T:a&b");
  w.Show();
  t.script().PushAlt('t');
  t.RunScript();
  EXPECT_EQ(t.Text(10, 12, 5), "T:a&b");
  EXPECT_EQ(t.At(10, 12).fg, kWhite);
  EXPECT_EQ(t.At(10, 15).fg, kBlack);
  EXPECT_EQ(FocusName(w), "cmdTwo");
}

TEST(WindowTest, TabVisitsEnabledTabStopsInTabIndexOrder) {
  Harness t;
  Log log;
  Window& w = t.app.Load(SmallWindow(&log));
  w.Show();
  std::vector<std::string> seen;
  w.On("cmdTwo", EventKind::kKeyPress, [&](Event& e) { seen.push_back(std::to_string(e.key)); });
  t.script().PushKey(kKeyTab);
  t.RunScript();
  EXPECT_EQ(FocusName(w), "cmdOne");
  t.script().PushKey(kKeyTab);
  t.RunScript();
  EXPECT_EQ(FocusName(w), "cmdTwo");
  t.script().PushKey(kKeyTab);  // cmdOff is disabled: back to the first
  t.RunScript();
  EXPECT_EQ(FocusName(w), "chkFlag");
  t.script().PushKey(kKeyBackTab);
  t.RunScript();
  EXPECT_EQ(FocusName(w), "cmdTwo");
  EXPECT_TRUE(seen.empty());  // Tab is navigation, not a typed key
}

TEST(WindowTest, AccessKeysClickToggleOrPassFocusOn) {
  struct Case {
    int key;
    std::string focus;
    Log log;
    int flag;
  };
  const std::vector<Case> cases = {
      {'o', "cmdOne", {"One"}, 0},    // a button: focus and click
      {'O', "cmdOne", {"One"}, 0},    // either case
      {'f', "chkFlag", {"Flag"}, 1},  // a check box: focus and toggle
      {'t', "cmdTwo", {}, 0},         // a label: the next tab stop, no click
      {'w', "cmdTwo", {"Two"}, 0},     {'q', "chkFlag", {}, 0},  // nobody has it
      {'f' + 0x100, "chkFlag", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Harness t;
    Log log;
    Window& w = t.app.Load(SmallWindow(&log));
    w.Show();
    log.clear();
    t.script().PushAlt(c.key);
    t.RunScript();
    EXPECT_EQ(FocusName(w), c.focus);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(w.Get<CheckBox>("chkFlag").value(), c.flag);
  }
}

TEST(WindowTest, DisabledControlsTakeNoKeyAndNoClick) {
  Harness t;
  Log log;
  Window& w = t.app.Load(SmallWindow(&log));
  w.Show();
  t.script().PushAlt('f').PushAlt('f');  // the check box has F, not the disabled "O&ff"
  t.script().PushClick(12, 13);          // on cmdOff
  t.RunScript();
  EXPECT_EQ(log, (Log{"load", "Flag", "Flag"}));
  EXPECT_EQ(FocusName(w), "chkFlag");
  EXPECT_EQ(t.Text(12, 12, 6), "[Off ]");
  EXPECT_EQ(t.At(12, 14).fg, kDarkGray);  // greyed, its access key too
}

TEST(WindowTest, EnterChoosesTheDefaultButtonUnlessAnotherButtonHasTheFocus) {
  Harness t;
  Log log;
  Window& w = t.app.Load(SmallWindow(&log));
  w.Show();
  t.script().PushKey(kKeyEnter);                   // focus on the check box
  t.script().PushKey(kKeyTab).PushKey(kKeyEnter);  // focus on cmdOne
  t.script().PushKey(kKeySpace);                   // Space clicks a button too
  t.RunScript();
  EXPECT_EQ(log, (Log{"load", "Two", "One", "One"}));
}

TEST(WindowTest, SpaceAndClicksToggleACheckBoxBetweenZeroAndOne) {
  Harness t;
  Log log;
  Window& w = t.app.Load(SmallWindow(&log));
  auto& flag = w.Get<CheckBox>("chkFlag");
  w.Show();
  t.script().PushKey(kKeySpace);
  t.RunScript();
  EXPECT_EQ(flag.value(), 1);
  EXPECT_EQ(t.Text(8, 12, 3), "[X]");
  t.script().PushClick(8, 14);
  t.RunScript();
  EXPECT_EQ(flag.value(), 0);
  flag.SetValue(2);  // grayed; the program may set it, a toggle clears it
  t.RunScript();
  EXPECT_EQ(t.Text(8, 12, 3), "[\xB1]");
  t.script().PushKey(kKeySpace);
  t.RunScript();
  EXPECT_EQ(flag.value(), 0);
  EXPECT_EQ(log, (Log{"load", "Flag", "Flag", "Flag"}));
}

TEST(WindowTest, MouseClickFocusesAndClicksOnRelease) {
  Harness t;
  Log log;
  Window& w = t.app.Load(SmallWindow(&log));
  w.Show();
  t.script().PushMouse(MouseAction::kPress, 6, 14);
  t.RunScript();
  EXPECT_EQ(FocusName(w), "cmdOne");
  EXPECT_EQ(log, Log{"load"});
  t.script().PushMouse(MouseAction::kRelease, 6, 14);
  // A press on one button released over another clicks neither.
  t.script().PushMouse(MouseAction::kPress, 6, 14).PushMouse(MouseAction::kRelease, 10, 20);
  t.RunScript();
  EXPECT_EQ(log, (Log{"load", "One"}));
}

TEST(WindowTest, KeyTypedHandlerSeesTheKeyFirstAndMayChangeOrSwallowIt) {
  Harness t;
  Log log;
  Window& w = t.app.Load(SmallWindow(&log));
  std::vector<int> keys;
  w.On("chkFlag", EventKind::kKeyPress, [&](Event& e) {
    keys.push_back(e.key);
    if (e.key == 'x') e.key = ' ';      // becomes Space: toggles
    if (e.key == kKeyEnter) e.key = 0;  // swallowed: no default button
    log.push_back("key");
  });
  w.Show();
  t.script().PushKey('x').PushKey(kKeyEnter).PushKey(kKeyUp).PushKey(kKeyEsc).PushAlt('o');
  t.RunScript();
  EXPECT_EQ(keys, (std::vector<int>{'x', kKeyEnter, kKeyEsc}));  // no code for Up and Alt+O
  EXPECT_EQ(w.Get<CheckBox>("chkFlag").value(), 1);
  EXPECT_EQ(log, (Log{"load", "key", "Flag", "key", "key", "One"}));
}

TEST(WindowTest, ShowModalRunsItsOwnLoopUntilHidden) {
  Harness t;
  Log log;
  Window& main = t.app.Load(SmallWindow(&log));
  bool returned = false;
  bool main_title_inactive = false, dialog_title_active = false;
  main.On("cmdOne", EventKind::kClick, [&](Event& e) {
    Window& dlg = e.app.Load(testing::OptionsDialog());
    dlg.On("chkA", EventKind::kKeyPress, [&](Event&) {
      // The main window lies under the dialog and is inactive: its title
      // takes its own colours.
      main_title_inactive = t.At(5, 11).bg == kLightGray;
      dialog_title_active = t.At(3, 30).bg == kBlue;
    });
    dlg.ShowModal();
    returned = true;
  });
  main.Show();
  t.script().PushAlt('o').PushKey('z');
  t.script().PushClick(10, 20);   // main's cmdTwo, outside the dialog: nothing
  t.script().PushAlt('w');        // main's access key: nothing either
  t.script().PushKey(kKeyEnter);  // the dialog's default button hides it
  t.RunScript();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(main_title_inactive);
  EXPECT_TRUE(dialog_title_active);
  EXPECT_FALSE(t.app.Find("frmOptions")->shown());
  EXPECT_EQ(log, Log{"load"});  // cmdTwo was never clicked
  EXPECT_EQ(FocusName(main), "cmdOne");
  EXPECT_EQ(t.At(5, 20).bg, kBlue);
}

TEST(WindowTest, FocusOnShowIsTheFirstTabStopUnlessTheProgramSetIt) {
  Harness t;
  Window& dlg = t.app.Load(testing::OptionsDialog());
  dlg.Show();
  EXPECT_EQ(FocusName(dlg), "chkA");
  dlg.Hide();
  dlg.Get("cmdOK").SetFocus();
  dlg.Show();
  EXPECT_EQ(FocusName(dlg), "cmdOK");
  t.script().PushKey(kKeyTab);  // tab index 10 comes after the button's 9
  t.RunScript();
  EXPECT_EQ(FocusName(dlg), "chkLast");
}

TEST(WindowTest, SharedAccessKeyGoesToTheNextControlInTabOrder) {
  Harness t;
  Window& dlg = t.app.Load(testing::OptionsDialog());
  dlg.Show();
  // "&Scan for" (tab 0) and "&Sigma" (tab 3): from chkA the check box comes
  // first; from there the frame, which passes the focus to its first box.
  t.script().PushAlt('s');
  t.RunScript();
  EXPECT_EQ(FocusName(dlg), "chkS");
  EXPECT_EQ(dlg.Get<CheckBox>("chkS").value(), 0);
  t.script().PushAlt('s');
  t.RunScript();
  EXPECT_EQ(FocusName(dlg), "chkA");
  EXPECT_EQ(dlg.Get<CheckBox>("chkS").value(), 0);
}

TEST(WindowTest, ControlsInAFrameArePlacedInsideItsBorder) {
  Harness t;
  Window& dlg = t.app.Load(testing::OptionsDialog());
  dlg.Show();
  t.RunScript();
  // Dialog at 3,14; client 4,15; frame at 5,17; its inside 6,18; chkA at 6,19.
  EXPECT_EQ(t.Text(5, 17, 12), "\xDA Scan for \xC4");
  EXPECT_EQ(t.Text(6, 19, 9), "[X] Alpha");
  EXPECT_EQ(t.Text(14, 19, 9), "[X] Omega");
  EXPECT_EQ(t.Text(15, 17, 1), "\xC0");
  EXPECT_EQ(t.Text(18, 34, 12), "\xB3    OK    \xB3");
}

TEST(WindowTest, WindowMenuAndTitleBoxesMinimizeMaximizeRestoreAndClose) {
  Harness t;
  Log log;
  Window& w = t.app.Load(SmallWindow(&log));
  w.Show();
  t.script().PushClick(5, 44);  // the minimize box
  t.RunScript();
  EXPECT_EQ(w.state(), WindowState::kMinimized);
  EXPECT_EQ(t.screen->screen().RowText(24), "[Small]");
  t.script().PushClick(24, 2);  // the bar restores it
  t.RunScript();
  EXPECT_EQ(w.state(), WindowState::kNormal);
  t.script().PushClick(5, 47);  // the maximize box
  t.RunScript();
  EXPECT_EQ(w.state(), WindowState::kMaximized);
  EXPECT_EQ(t.Text(0, 0, 1), "\xC9");
  EXPECT_EQ(t.Text(0, 76, 3), "[\x12]");
  EXPECT_EQ(t.Text(1, 2, 10), "[  One   ]");   // controls keep their place in the client area
  t.script().PushAlt(kKeySpace).PushKey('r');  // window menu, Restore
  t.RunScript();
  EXPECT_EQ(w.state(), WindowState::kNormal);
  t.script().PushClick(5, 12).PushKey(kKeyEnter);  // the box; Minimize comes first
  t.RunScript();
  EXPECT_EQ(w.state(), WindowState::kMinimized);
  t.script().PushKey(kKeyEnter);
  t.RunScript();
  EXPECT_EQ(w.state(), WindowState::kNormal);

  int requests = 0;
  w.On("frmSmall", EventKind::kCloseRequest, [&](Event& e) { e.cancel = ++requests == 1; });
  t.script().PushAlt(kKeySpace).PushKey('c');
  t.RunScript();
  EXPECT_TRUE(w.shown());
  t.script().PushAlt(kKeySpace).PushKey('c');
  EXPECT_EQ(t.RunScript(), 0);  // the last shown window closed: Run ends
  EXPECT_FALSE(w.shown());
  EXPECT_EQ(requests, 2);
}

TEST(WindowTest, AMinimizedActiveWindowComesBackByAnyKeyOrClick) {
  struct Case {
    std::vector<Input> input;
  };
  const std::vector<Case> cases = {
      {{Input::KeyPress(kKeyTab)}},
      {{Input::KeyPress(kKeyF10)}},
      {{Input::KeyPress('f', true)}},
      {{Input::KeyPress('x')}},
      {{Input::Mouse(MouseAction::kPress, 10, 40), Input::Mouse(MouseAction::kRelease, 10, 40)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.input.front()));
    Harness t;
    Log log;
    Window& w = t.app.Load(SmallWindow(&log));
    w.Show();
    t.script().PushClick(5, 44);  // the minimize box
    t.RunScript();
    ASSERT_EQ(w.state(), WindowState::kMinimized);
    for (const Input& in : c.input) t.script().Push(in);
    t.RunScript();
    EXPECT_EQ(w.state(), WindowState::kNormal);
    EXPECT_EQ(FocusName(w), "chkFlag") << "the key only brings it back";
    EXPECT_TRUE(log == Log{"load"});
  }
}

TEST(WindowTest, AWindowAsLargeAsTheScreenOffersNoMaximize) {
  Harness t;
  WindowSpec desc{.name = "frmFull", .caption = "Full"};
  desc.controls = {{.name = "cmdA",
                    .kind = ControlKind::kButton,
                    .caption = "&A",
                    .width = 8,
                    .tab_stop = true}};
  Window& w = t.app.Load(desc);
  w.Show();
  t.RunScript();
  EXPECT_EQ(t.Text(0, 75, 5), "\xCD[\x1F]\xBB");  // the minimize box alone
  t.script().PushClick(0, 75);                    // where a maximize box would stand
  t.script().PushAlt(kKeySpace).PushKey('x');     // the window menu's Maximize
  t.RunScript();
  EXPECT_EQ(w.state(), WindowState::kNormal);
  t.script().PushAlt(kKeySpace);
  t.RunScript();
  EXPECT_EQ(t.Text(4, 3, 8), "Maximize");
  EXPECT_EQ(t.At(4, 3).fg, kDarkGray) << "greyed";
}

TEST(WindowTest, QuitFromANestedModalBoxEndsRunWithItsStatus) {
  Harness t;
  Log log;
  Window& w = t.app.Load(SmallWindow(&log));
  t.app.Load(testing::OptionsDialog());
  w.On("cmdOne", EventKind::kClick, [&](Event& e) {
    if (e.app.MessageBox("Are you sure?", kMbTypeYesNo, "Exit") == kMbYes) e.app.Quit(3);
    log.push_back("stayed");
  });
  w.Show();
  t.script().PushAlt('o').PushAlt('n').PushAlt('o').PushKey(kKeyEnter);
  EXPECT_EQ(t.RunScript(), 3);
  EXPECT_EQ(log, (Log{"load", "stayed"}));
  EXPECT_TRUE(t.screen->restored());
}

TEST(WindowTest, AModalLoopWaitingOnAnEmptyScriptThrows) {
  Harness t;
  Window& dlg = t.app.Load(testing::OptionsDialog());
  EXPECT_THROW(dlg.ShowModal(), ScriptExhausted);
  EXPECT_THROW(t.app.MessageBox("x"), ScriptExhausted);
}

TEST(WindowTest, LabelCaptionSetInAHandlerIsOnTheScreenAtOnce) {
  Harness t;
  Window& w = t.app.Load(testing::PickerWindow(testing::TempDir().path()));
  Control& status = w.Get("lbl4");
  std::vector<std::string> seen;
  int presents = 0;
  w.On("cmdGo", EventKind::kClick, [&](Event&) {
    for (const char* text : {"one", "two", "two", "three"}) {
      presents = t.screen->presents();
      status.SetCaption(text);
      seen.push_back(t.Text(21, 3, 6) + (t.screen->presents() > presents ? "+" : "="));
    }
  });
  w.Show();
  t.script().PushAlt('s');
  t.RunScript();
  EXPECT_EQ(seen, (std::vector<std::string>{"one   +", "two   +", "two   =", "three +"}));
}

TEST(WindowTest, AccessKeysOfControlsComeBeforeMenuTitles) {
  testing::TempDir dir;
  Harness t;
  t.app.SetDriveSource(testing::TestDrives(dir.path()));
  Window& w = t.app.Load(testing::PickerWindow(dir.path()));
  Log log;
  w.On("mnuHelp", EventKind::kClick, [&](Event&) { log.push_back("help"); });
  w.Show();
  struct Case {
    int key;
    std::string focus;
  };
  for (const Case& c : std::vector<Case>{{'f', "filBox"}, {'i', "dirBox"}, {'d', "drvBox"}}) {
    t.script().PushAlt(c.key);
    t.RunScript();
    EXPECT_EQ(FocusName(w), c.focus) << static_cast<char>(c.key);
  }
  t.script().PushAlt('h');  // no control has H: the menu title
  t.RunScript();
  EXPECT_EQ(log, Log{"help"});
}

TEST(WindowTest, SmallTerminalShowsTheNoticeUntilResized) {
  Harness t;
  Log log;
  t.app.Load(SmallWindow(&log)).Show();
  t.script().PushResize(20, 70);
  t.RunScript();
  EXPECT_EQ(t.screen->screen().RowText(0), kSizeNotice);
  EXPECT_EQ(t.screen->screen().RowText(6), "");
  t.script().PushResize(30, 100);
  t.RunScript();
  EXPECT_EQ(t.Text(6, 12, 10), "[  One   ]");
}

TEST(WindowTest, WhileTheNoticeIsUpNoKeyOrClickReachesAWindow) {
  Harness t;
  Log log;
  t.app.Load(SmallWindow(&log)).Show();
  log.clear();
  // Each of these clicks a button when the window can be seen.
  t.script().PushResize(23, 80).PushAlt('o').PushKey(kKeyEnter).PushClick(6, 14);
  t.script().PushResize(25, 79).PushAlt('w').PushKey(kKeySpace);
  t.RunScript();
  EXPECT_EQ(t.screen->screen().RowText(0), kSizeNotice);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(t.app.Find("frmSmall")->focus()->name(), "chkFlag");
  t.script().PushResize(25, 80).PushAlt('o');
  t.RunScript();
  EXPECT_EQ(log, Log{"One"});
}

TEST(WindowTest, At24RowsEveryRowButTheLastIsShownAndUsable) {
  Harness t;
  testing::TempDir dir;
  t.app.Load(testing::PickerWindow(dir.path())).Show();
  t.app.Redraw();
  const std::string at25 = t.screen->Snapshot();
  t.script().PushResize(24, 80);
  t.RunScript();
  const std::string at24 = t.screen->Snapshot();
  // The same screen without its last row (the window's bottom border).
  EXPECT_EQ(at24, at25.substr(0, at25.rfind('\n', at25.size() - 2) + 1) + "\n");
  t.script().PushKey(kKeyF10).PushKey(kKeyDown);
  t.RunScript();
  EXPECT_EQ(t.Text(3, 3, 5), "Setup");  // the menu opens at its usual place
  // A minimized window stays in view on the last row shown.
  t.script().PushKey(kKeyEsc).PushKey(kKeyEsc);
  t.RunScript();
  t.app.Find("frmPicker")->SetState(WindowState::kMinimized);
  t.app.Redraw();
  EXPECT_EQ(t.Text(23, 0, 12), "[Picker 1.0]");
  t.script().PushResize(25, 80);
  t.RunScript();
  EXPECT_EQ(t.Text(24, 0, 12), "[Picker 1.0]");
}

TEST(WindowTest, AHiddenCursorNamesTheFocusedControlForTerminalsThatCannotHideIt) {
  Harness t;
  Log log;
  t.app.Load(SmallWindow(&log)).Show();
  t.app.Redraw();
  Cursor c = t.screen->cursor();
  EXPECT_FALSE(c.visible);
  EXPECT_EQ(std::make_pair(c.row, c.col), std::make_pair(8, 12));  // chkFlag's box
  t.script().PushKey(kKeyTab);
  t.RunScript();
  c = t.screen->cursor();
  EXPECT_EQ(std::make_pair(c.row, c.col), std::make_pair(6, 12));  // cmdOne
}

TEST(HeadlessBackendTest, TypedAheadInputIsTakenByTryInputAndDroppedByDiscard) {
  HeadlessBackend b;
  b.PushKey('a').TypeAhead(true).PushKey('b').PushKey('c').TypeAhead(false).PushKey('d');
  Input in;
  EXPECT_FALSE(b.TryInput(&in));  // 'a' is for a screen still to come
  EXPECT_EQ(b.WaitInput().key, 'a');
  ASSERT_TRUE(b.TryInput(&in));
  EXPECT_EQ(in.key, 'b');
  b.DiscardInput();
  EXPECT_EQ(b.pending(), 1u);
  EXPECT_FALSE(b.TryInput(&in));
  EXPECT_EQ(b.WaitInput().key, 'd');
}

}  // namespace
}  // namespace sonarex::forms
