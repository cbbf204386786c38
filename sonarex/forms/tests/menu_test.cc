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

// The picker window with a logger on every menu command. Its menu bar is
// row 1: " File " at columns 1..6, " Help " at 7..12; the File menu drops
// from row 2 with its items on rows 3..7.
struct MenuFixture {
  testing::TempDir dir;
  Harness t;
  Log log;
  Window* w = nullptr;

  MenuFixture() {
    t.app.SetDriveSource(testing::TestDrives(dir.path()));
    WindowSpec desc = testing::PickerWindow(dir.path());
    for (const char* name : {"mnuFileSetup", "mnuFileAbout", "mnuFileExit", "mnuHelp"}) {
      desc.handlers.push_back({name, kMenuChoice, [this, name](Event&) { log.push_back(name); }});
    }
    w = &t.app.Load(desc);
    w->Show();
  }
};

TEST(MenuTest, KeyboardChoosesItemsAndCommandTitles) {
  struct Case {
    std::vector<Input> keys;
    Log log;
  };
  auto K = [](int key) { return Input::KeyPress(key); };
  const std::vector<Case> cases = {
      {{K(kKeyF10), K(kKeyEnter), K(kKeyEnter)}, {"mnuFileSetup"}},
      {{K(kKeyF10), K(kKeyDown), K(kKeyDown), K(kKeyEnter)}, {"mnuFileAbout"}},  // skips "-"
      {{K(kKeyF10), K(kKeyDown), K(kKeyUp), K(kKeyEnter)}, {"mnuFileExit"}},     // wraps
      {{K(kKeyF10), K('f'), K('x')}, {"mnuFileExit"}},
      {{K(kKeyF10), K(kKeyRight), K(kKeyEnter)}, {"mnuHelp"}},
      {{K(kKeyF10), K(kKeyLeft), K(kKeyEnter)}, {"mnuHelp"}},
      {{K(kKeyF10), K('h')}, {"mnuHelp"}},
      {{Input::KeyPress(kKeyAltAlone), K('f'), K('a')}, {"mnuFileAbout"}},
      {{K(kKeyF10), K(kKeyEsc), K(kKeyEnter)}, {}},  // Esc leaves the menu
      {{K(kKeyF10), K(kKeyDown), K(kKeyEsc), K('x')}, {}},
      {{K(kKeyF10), K(kKeyF10), K(kKeyEnter)}, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    MenuFixture f;
    for (const Input& in : cases[i].keys) f.t.script().Push(in);
    f.t.RunScript();
    EXPECT_EQ(f.log, cases[i].log);
    EXPECT_EQ(f.t.app.impl().menu.window, nullptr);
  }
}

TEST(MenuTest, DropDownShowsItemsSeparatorsAndTheHighlight) {
  MenuFixture f;
  f.t.script().PushKey(kKeyF10).PushKey(kKeyDown);
  f.t.RunScript();
  EXPECT_EQ(f.t.Text(1, 1, 12), " File  Help ");
  EXPECT_EQ(f.t.At(1, 2).bg, kFocusBg);  // the chosen title
  EXPECT_EQ(f.t.Text(2, 1, 9), "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF");
  EXPECT_EQ(f.t.Text(3, 1, 9), "\xB3 Setup \xB3");
  EXPECT_EQ(f.t.Text(4, 1, 9), "\xC3\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB4");
  EXPECT_EQ(f.t.Text(7, 1, 9), "\xB3 Exit  \xB3");
  EXPECT_EQ(f.t.At(3, 3).bg, kFocusBg);
  EXPECT_EQ(f.t.At(7, 4).fg, kWhite);  // the access key x
  f.t.script().PushKey(kKeyEsc);
  f.t.RunScript();
  EXPECT_EQ(f.t.Text(3, 1, 9), "   Drive:");  // gone again
}

TEST(MenuTest, MouseOpensTitlesAndChoosesItems) {
  MenuFixture f;
  f.t.script().PushClick(1, 3).PushClick(5, 4);  // File, then About
  f.t.script().PushClick(1, 9);                  // Help is a command
  f.t.script().PushClick(1, 3).PushClick(4, 4);  // a separator does nothing
  f.t.script().PushClick(20, 10);                // outside: closes, reaches nothing
  f.t.RunScript();
  EXPECT_EQ(f.log, (Log{"mnuFileAbout", "mnuHelp"}));
  EXPECT_EQ(f.t.app.impl().menu.window, nullptr);
  EXPECT_EQ(f.w->focus()->name(), "drvBox");
}

TEST(MenuTest, AltLetterOpensAMenuOnlyWhenNoControlHasTheKey) {
  testing::TempDir dir;
  Harness t;
  Log log;
  WindowSpec desc{.name = "frmMenus", .caption = "Menus"};
  desc.menu = {{.name = "mnuFile",
                .caption = "&File",
                .items = {{.name = "mnuFileOpen", .caption = "&Open"}}}};
  desc.controls = {{.name = "cmdGo",
                    .kind = ControlKind::kButton,
                    .caption = "&Go",
                    .top = 1,
                    .left = 1,
                    .width = 8,
                    .tab_stop = true}};
  desc.handlers = {{"mnuFileOpen", kMenuChoice, [&](Event&) { log.push_back("open"); }}};
  t.app.Load(desc).Show();
  t.script().PushAlt('f').PushKey('o');
  t.RunScript();
  EXPECT_EQ(log, Log{"open"});
}

}  // namespace
}  // namespace sonarex::forms
