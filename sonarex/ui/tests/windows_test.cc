// The two windows against their tables: positions, captions, sizes, colours,
// tab order, access keys and menus, as a user sees them on the screen.

#include <gtest/gtest.h>

#include "harness.h"
#include "interactive_scan/signatures.h"
#include "ui/texts.h"

namespace sonarex::testing {
namespace {

using forms::kKeyBackTab;
using forms::kKeyEnter;
using forms::kKeyEsc;
using forms::kKeyF10;
using forms::kKeyTab;

// Screen cell of the main window's client cell (row, col): inside the border
// and below the menu bar.
constexpr int kMainTop = 2;
constexpr int kMainLeft = 1;
// The dialog's client area starts inside its border at (3, 4).
constexpr int kSetupTop = 4;
constexpr int kSetupLeft = 5;

std::string ShownCaption(std::string_view caption) {
  std::string shown;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    shown += caption[i];
  }
  return shown;
}

TEST(MainWindow, LabelsShowTheirCaptionsWhereTheTablePutsThem) {
  TempCwd cwd;
  Harness h;
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_NE(h.Row(0).find("Sonarex 2.15"), std::string::npos) << h.Row(0);
  struct Case {
    const char* name;
    int top, left;
    std::string text;
  };
  const Case cases[] = {
      {"lblDrive", 1, 3, "Drive:"},        {"lblDir", 5, 3, "Directory: "},
      {"lbl1", 15, 3, "Progress:"},        {"lbl2", 16, 2, texts::InitialProgress()},
      {"lbl3", 18, 3, "Status:"},          {"lbl4", 19, 2, "(none)"},
      {"lblFile", 5, 41, "File to scan:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        h.backend().Text(kMainTop + c.top, kMainLeft + c.left, static_cast<int>(c.text.size())),
        c.text);
    // Left-aligned: nothing of the label stands before its first cell.
    EXPECT_EQ(h.backend().At(kMainTop + c.top, kMainLeft + c.left - 1).ch, ' ');
  }
  EXPECT_EQ(h.main().Get("lbl2").caption(), std::string(31, '\xB0') + " 0%");
  EXPECT_EQ(h.main().Get("lbl4").caption(), "(none)");
  // cmdScan is a button three rows high over columns 40 to 75.
  bool found = false;
  for (int r = kMainTop + 1; r < kMainTop + 4; ++r) {
    size_t at = h.Row(r).find("Scan file");
    if (at != std::string::npos) {
      found = true;
      EXPECT_GE(static_cast<int>(at), kMainLeft + 40);
      EXPECT_LE(static_cast<int>(at) + 9, kMainLeft + 76);
    }
  }
  EXPECT_TRUE(found) << h.backend().Snapshot();
}

TEST(MainWindow, FillsTheScreenInGreyWithABlueActiveTitle) {
  TempCwd cwd;
  Harness h;
  ASSERT_EQ(h.Run(), std::nullopt);
  const forms::Cell& client = h.backend().At(kMainTop + 12, kMainLeft + 38);
  EXPECT_EQ(client.bg, forms::kLightGray);
  EXPECT_EQ(client.fg, forms::kBlack);
  const forms::Cell& label = h.backend().At(kMainTop + 15, kMainLeft + 4);
  EXPECT_EQ(label.bg, forms::kLightGray);
  EXPECT_EQ(label.fg, forms::kBlack);
  size_t title = h.Row(0).find("Sonarex 2.15");
  ASSERT_NE(title, std::string::npos);
  const forms::Cell& t = h.backend().At(0, static_cast<int>(title));
  EXPECT_EQ(t.bg, forms::kBlue);
  EXPECT_EQ(t.fg, forms::kWhite);
  // The border runs round the whole 80 x 25 screen.
  for (auto [r, c] : {std::pair{0, 0}, {0, 79}, {24, 0}, {24, 79}}) {
    EXPECT_NE(h.backend().At(r, c).ch, ' ') << r << "," << c;
  }
}

// Each list answers a click anywhere in its rectangle, and nowhere outside.
TEST(MainWindow, ListsTakeTheFocusFromAClickInsideTheirRectangleOnly) {
  TempCwd cwd;
  cwd.Write("GAME.DAT", "data");
  Harness h;
  struct Case {
    const char* name;
    int top, left, height, width;
    char away;  // access key of another list, to move the focus off first
  };
  const Case cases[] = {
      {"drvBox", 2, 2, 1, 20, 'i'},
      {"dirBox", 6, 2, 8, 36, 'd'},
      {"filBox", 6, 40, 15, 36, 'd'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int bottom = c.top + c.height - 1;
    const int right = c.left + c.width - 1;
    const std::pair<int, int> inside[] = {{c.top, c.left}, {bottom, right}};
    const std::pair<int, int> outside[] = {{bottom + 1, c.left}, {c.top, right + 1}};
    for (auto [r, col] : inside) {
      h.backend().PushAlt(c.away).PushClick(kMainTop + r, kMainLeft + col);
      ASSERT_EQ(h.Run(), std::nullopt);
      EXPECT_EQ(h.FocusName(), c.name) << r << "," << col;
      h.backend().PushKey(kKeyEsc);  // closes the drive list's drop-down
    }
    for (auto [r, col] : outside) {
      h.backend().PushAlt(c.away).PushClick(kMainTop + r, kMainLeft + col);
      ASSERT_EQ(h.Run(), std::nullopt);
      EXPECT_NE(h.FocusName(), c.name) << r << "," << col;
    }
  }
}

TEST(MainWindow, TabVisitsTheFourTabStopsInOrder) {
  TempCwd cwd;
  Harness h;
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_EQ(h.FocusName(), "drvBox");
  for (const char* next : {"dirBox", "cmdScan", "filBox", "drvBox"}) {
    h.backend().PushKey(kKeyTab);
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(h.FocusName(), next);
  }
  for (const char* prev : {"filBox", "cmdScan"}) {
    h.backend().PushKey(kKeyBackTab);
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(h.FocusName(), prev);
  }
}

TEST(MainWindow, LabelAccessKeysReachTheListAfterThem) {
  TempCwd cwd;
  Harness h;
  // Alt+F serves the label "&File to scan:"; the File menu opens with F10.
  for (auto [key, target] : {std::pair{'i', "dirBox"}, {'f', "filBox"}, {'d', "drvBox"}}) {
    h.backend().PushAlt(key);
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(h.FocusName(), target) << "Alt+" << key;
  }
}

TEST(MainWindow, FileMenuHoldsItsItemsAndSeparatorsAndHelpIsACommand) {
  TempCwd cwd;
  Harness h;
  h.backend().PushKey(kKeyF10).PushKey('f');
  ASSERT_EQ(h.Run(), std::nullopt);
  // The drop-down lies below the menu bar: its rows, top to bottom.
  std::vector<std::string> items;
  for (int r = 2; r < 10; ++r) {
    std::string row = h.backend().Text(r, 1, 20);
    for (const char* item : {"Scan Setup", "About", "Exit"}) {
      if (row.find(item) != std::string::npos) items.push_back(item);
    }
    if (row.find("\xC3\xC4\xC4") != std::string::npos) items.push_back("-");
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Scan Setup", "-", "About", "-", "Exit"}))
      << h.backend().Snapshot();
  // H belongs to no control, so Alt+H reaches the menu title "&Help", a
  // command of its own.
  h.backend().PushKey(kKeyEsc).PushKey(kKeyEsc).PushAlt('h');
  h.Check([&] { EXPECT_TRUE(h.Shows("Help: Page 1/2")) << h.backend().Snapshot(); });
  EXPECT_EQ(h.Run(), std::nullopt);
}

TEST(ScanSetupDialog, FrameCheckBoxesAndOkStandWhereTheTablePutsThem) {
  TempCwd cwd;
  Harness h;
  PushOpenSetup(h.backend());
  ASSERT_EQ(h.Run(), std::nullopt);
  ASSERT_TRUE(h.app().Find("frmSonarScan")->shown());
  EXPECT_NE(h.backend().Text(3, 4, 72).find("Sonarex Scan Setup"), std::string::npos);
  // The dialog's border: 72 columns from (3, 4), and 19 rows with two more
  // for the rows of boxes the later formats' flow into below the frame's nine.
  for (auto [r, c] : {std::pair{3, 4}, {3, 75}, {23, 4}, {23, 75}}) {
    EXPECT_NE(h.backend().At(r, c).ch, ' ') << r << "," << c;
  }
  EXPECT_EQ(h.backend().At(23, 4).bg, forms::kLightGray);
  EXPECT_EQ(h.backend().At(12, 40).bg, forms::kLightGray);
  EXPECT_EQ(h.backend().At(12, 40).fg, forms::kBlack);
  // The active title bar colour holds for the dialog too; the main window,
  // now inactive, keeps its own colours in its title line.
  EXPECT_EQ(h.backend().At(3, 20).bg, forms::kBlue);
  EXPECT_EQ(h.backend().At(3, 20).fg, forms::kWhite);
  EXPECT_EQ(h.backend().At(0, 40).bg, forms::kLightGray);
  EXPECT_NE(h.backend().Text(kSetupTop + 1, kSetupLeft + 2, 66).find("Scan for"),
            std::string::npos);
  const struct {
    const char* caption;
    int width;
  } boxes[] = {
      {"&4-channel MODs: \"M.K.\", \"M!K!\", \"FLT4\"", 42},
      {"&6-channel MODs: \"6CHN\"", 26},
      {"&8-channel MODs: \"8CHN\", \"FLT8\"", 34},
      {"S&3Ms: \"SCRM\"", 16},
      {"&STMs: \"BMOD2STM\"", 20},
      {"&Titled 669s: \"if\"", 21},
      {"&Un-titled 669s: \"if  \"", 26},
      {"&MTMs: \"MTM\"", 15},
      {"&FARs: \"FAR\xFE\"", 16},
  };
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(boxes[i].caption);
    std::string shown = ShownCaption(boxes[i].caption);
    EXPECT_EQ(static_cast<int>(shown.size()) + 4, boxes[i].width);
    // Row 2 + i of the client area, from column 4: check mark, then caption.
    int row = kSetupTop + 2 + i;
    int col = kSetupLeft + 4;
    EXPECT_EQ(h.backend().Text(row, col + 4, static_cast<int>(shown.size())), shown);
  }
  // The other formats' boxes in columns beside them, from frame columns 30,
  // 45 and 55, the later ones in the free cell beside chkFAR and the rows
  // below it, a wide one over two cells, and one that would meet the
  // frame's border on the next row.
  const struct {
    const char* shown;
    int row, col;
  } more[] = {{"XMs", 0, 45},  {"DSMs", 7, 45}, {"MDLs", 0, 55},
              {"J2Bs", 6, 55}, {"STXs", 8, 30}, {"NoID packed", 9, 30},
              {"AMSs", 9, 55}, {"DSYMs", 10, 30}};
  for (const auto& m : more) {
    EXPECT_EQ(h.backend().Text(kSetupTop + 2 + m.row, kSetupLeft + 3 + m.col + 4,
                               static_cast<int>(std::string_view(m.shown).size())),
              m.shown)
        << h.backend().Snapshot();
  }
  // "OK" is centred in a 12-wide button over client rows 15 to 17, below
  // the frame and the depacking box.
  bool ok = false;
  for (int r = kSetupTop + 15; r <= kSetupTop + 17; ++r) {
    if (h.backend().Text(r, kSetupLeft + 29, 12).find("OK") != std::string::npos) ok = true;
  }
  EXPECT_TRUE(ok) << h.backend().Snapshot();
}

TEST(ScanSetupDialog, ACheckBoxAnswersClicksOverItsWholeWidthOnly) {
  TempCwd cwd;
  Harness h;
  PushOpenSetup(h.backend());
  ASSERT_EQ(h.Run(), std::nullopt);
  forms::Window& setup = *h.app().Find("frmSonarScan");
  const struct {
    const char* name;
    int width;
  } boxes[] = {{"chkMOD4", 42}, {"chkMOD6", 26},  {"chkMOD8", 34}, {"chkS3M", 16}, {"chkSTM", 20},
               {"chk669T", 21}, {"chk669UT", 26}, {"chkMTM", 15},  {"chkFAR", 16}};
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(boxes[i].name);
    auto& box = setup.Get<forms::CheckBox>(boxes[i].name);
    int row = kSetupTop + 2 + i;
    int col = kSetupLeft + 4;
    h.backend().PushClick(row, col + boxes[i].width);  // the cell after it
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(box.value(), 1);
    h.backend().PushClick(row, col + boxes[i].width - 1);
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(box.value(), 0);
    h.backend().PushClick(row, col);
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(box.value(), 1);
  }
}

// Every scan option has a box, checked when the command line searches its
// IDs by default.
TEST(ScanSetupDialog, EveryScanOptionHasABoxCheckedAsItsDefault) {
  TempCwd cwd;
  Harness h;
  PushOpenSetup(h.backend());
  ASSERT_EQ(h.Run(), std::nullopt);
  forms::Window& setup = *h.app().Find("frmSonarScan");
  const auto boxes = ScanCheckBoxes();
  for (size_t j = 0; j < boxes.size(); ++j) {
    forms::Control* box = setup.Find(boxes[j]);
    ASSERT_NE(dynamic_cast<forms::CheckBox*>(box), nullptr) << boxes[j];
    EXPECT_EQ(dynamic_cast<forms::CheckBox*>(box)->value(), (DefaultOptions() >> j & 1u) != 0 ? 1 : 0)
        << boxes[j];
  }
  EXPECT_EQ(dynamic_cast<forms::CheckBox*>(setup.Find("chkNOID"))->value(), 0);
}

TEST(ScanSetupDialog, MinimizedItComesBackByTheKeysAndClicksMeantForTheMainWindow) {
  TempCwd cwd;
  Harness h;
  PushOpenSetup(h.backend());
  ASSERT_EQ(h.Run(), std::nullopt);
  // The dialog's title line: its minimize box before the maximize box.
  EXPECT_EQ(h.backend().Text(3, 69, 6), "[\x1F][\x1E]");
  const std::vector<std::vector<forms::Input>> tries = {
      {forms::Input::KeyPress(kKeyF10)},
      {forms::Input::KeyPress('f', true)},
      {forms::Input::KeyPress(kKeyTab)},
      {forms::Input::Mouse(forms::MouseAction::kPress, 10, 5),
       forms::Input::Mouse(forms::MouseAction::kRelease, 10, 5)},
  };
  forms::Window& setup = *h.app().Find("frmSonarScan");
  for (const auto& input : tries) {
    SCOPED_TRACE(forms::Describe(input.front()));
    h.backend().PushClick(3, 70);
    ASSERT_EQ(h.Run(), std::nullopt);
    ASSERT_EQ(setup.state(), forms::WindowState::kMinimized);
    for (const forms::Input& in : input) h.backend().Push(in);
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(setup.state(), forms::WindowState::kNormal);
    EXPECT_TRUE(setup.shown());
    EXPECT_EQ(h.FocusName(), "chkMOD4");
  }
  h.backend().PushKey(kKeyEnter);
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_FALSE(setup.shown());
}

TEST(MainWindow, OffersNoMaximizeForAWindowThatFillsTheScreen) {
  TempCwd cwd;
  Harness h;
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_EQ(h.backend().Text(0, 75, 5), "\xCD[\x1F]\xBB");
}

TEST(ScanSetupDialog, TabOrderPutsChkFarAfterOkAndTheOtherFormatsAfterIt) {
  TempCwd cwd;
  Harness h;
  PushOpenSetup(h.backend());
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_EQ(h.FocusName(), "chkMOD4");
  for (const char* next :
       {"chkMOD6", "chkMOD8", "chkS3M", "chkSTM",  "chk669T", "chk669UT", "chkMTM",
        "cmdOK",   "chkFAR",  "chkXM",  "chkIT",   "chkMED",  "chkOKT",   "chkPTM",
        "chkULT",  "chkDBM",  "chkDSM", "chkMDL",  "chkGDM",  "chkIMF",   "chkAMF",
        "chkPSM",  "chkMT2",  "chkJ2B", "chkST26", "chkICE",  "chkDIGI",  "chkSFX",
        "chkSFX2", "chkDMF",  "chkDTM", "chkSTK",  "chkPACKED", "chkSTX", "chkNOID", "chkAMS",
        "chkDSYM", "chkDEPACK", "chkMOD4"}) {
    h.backend().PushKey(kKeyTab);
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(h.FocusName(), next);
  }
}

TEST(ScanSetupDialog, AccessKeysToggleTheirBoxesWithAltOrAlone) {
  TempCwd cwd;
  // S is shared by the frame "&Scan for" and "&STMs": from the first box,
  // the next one in tab order with that key is chkSTM.
  const std::pair<char, const char*> keys[] = {
      {'4', "chkMOD4"}, {'6', "chkMOD6"},  {'8', "chkMOD8"}, {'3', "chkS3M"}, {'s', "chkSTM"},
      {'t', "chk669T"}, {'u', "chk669UT"}, {'m', "chkMTM"},  {'F', "chkFAR"}, {'x', "chkXM"},
      {'i', "chkIT"},   {'e', "chkMED"},   {'o', "chkOKT"},  {'p', "chkPTM"}, {'l', "chkULT"},
      {'b', "chkDBM"},  {'d', "chkDSM"},   {'g', "chkGDM"},  {'a', "chkAMF"}, {'2', "chkMT2"},
      {'j', "chkJ2B"},  {'k', "chkSTK"},   {'c', "chkICE"}};
  for (bool alt : {true, false}) {
    for (auto [key, name] : keys) {
      SCOPED_TRACE(std::string(name) + (alt ? " with Alt" : " alone"));
      Harness h;
      PushOpenSetup(h.backend());
      alt ? h.backend().PushAlt(key) : h.backend().PushKey(key);
      ASSERT_EQ(h.Run(), std::nullopt);
      forms::Window& setup = *h.app().Find("frmSonarScan");
      EXPECT_EQ(setup.Get<forms::CheckBox>(name).value(), 0);
      EXPECT_EQ(h.FocusName(), name);
    }
  }
}

TEST(ScanSetupDialog, ArrowsMoveBetweenTheCheckBoxesAndLeaveOkToTab) {
  TempCwd cwd;
  Harness h;
  PushOpenSetup(h.backend());
  ASSERT_EQ(h.Run(), std::nullopt);
  struct Step {
    int key;
    const char* focus;
  };
  // Down walks the frame's rows, chkFAR after chkMTM, and round to the top
  // (Up from the top to the last box of the last row, chkDEPACK below the
  // frame); Right and Left go to the other boxes beside in the row. OK is
  // no check box: from it the arrows stay.
  const Step steps[] = {
      {forms::kKeyUp, "chkDEPACK"},   {forms::kKeyDown, "chkMOD4"},  {forms::kKeyDown, "chkMOD6"},
      {forms::kKeyRight, "chkPACKED"}, {forms::kKeyRight, "chkIT"},   {forms::kKeyRight, "chkGDM"},
      {forms::kKeyLeft, "chkIT"},     {forms::kKeyLeft, "chkPACKED"}, {forms::kKeyLeft, "chkMOD6"},
      {forms::kKeyUp, "chkMOD4"},
  };
  for (const Step& s : steps) {
    h.backend().PushKey(s.key);
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(h.FocusName(), s.focus) << forms::Describe(forms::Input::KeyPress(s.key));
  }
  for (int i = 0; i < 7; ++i) h.backend().PushKey(forms::kKeyDown);
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_EQ(h.FocusName(), "chkMTM");
  h.backend().PushKey(forms::kKeyDown);
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_EQ(h.FocusName(), "chkFAR");
  h.backend().PushKey(kKeyBackTab).PushKey(forms::kKeyDown);
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_EQ(h.FocusName(), "cmdOK");
}

}  // namespace
}  // namespace sonarex::testing
