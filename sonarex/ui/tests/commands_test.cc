// The Scan Setup dialog's lifecycle and the About, Help and Exit commands.

#include <gtest/gtest.h>

#include "harness.h"

namespace sonarex::testing {
namespace {

using forms::kKeyEnter;
using forms::kKeyEsc;
using forms::kKeyF10;
using forms::kKeyTab;

constexpr const char* kOptions[] = {"CHKMOD4", "CHKMOD6",  "CHKMOD8", "CHKSTM", "CHKS3M",
                                    "CHK669T", "CHK669UT", "CHKMTM",  "CHKFAR"};

TEST(ScanSetupLifecycle, AFirstReadByTheScanLoadsTheDialogWithoutShowingIt) {
  TempCwd cwd;
  Harness h;
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_EQ(h.app().Find("frmSonarScan"), nullptr) << "not loaded at start";
  for (const char* name : kOptions) EXPECT_EQ(h.program().user().OptionValue(name), 1) << name;
  forms::Window* setup = h.app().Find("frmSonarScan");
  ASSERT_NE(setup, nullptr);
  EXPECT_FALSE(setup->shown());
  EXPECT_EQ(h.program().user().OptionValue("lbl4"), 0) << "not a check box";
}

TEST(ScanSetupLifecycle, OkAndTheWindowMenuCloseHideTheDialogAndKeepItsValues) {
  TempCwd cwd;
  for (bool by_window_menu : {false, true}) {
    SCOPED_TRACE(by_window_menu ? "Close" : "OK");
    Harness h;
    PushOpenSetup(h.backend());
    h.backend().PushAlt('s');  // unchecks chkSTM
    if (by_window_menu) {
      PushWindowMenuClose(h.backend());
    } else {
      h.backend().PushKey(kKeyEnter);  // OK, the default button, from a check box
    }
    ASSERT_EQ(h.Run(), std::nullopt);
    forms::Window& setup = *h.app().Find("frmSonarScan");
    EXPECT_FALSE(setup.shown());
    EXPECT_EQ(h.program().user().OptionValue("chkstm"), 0);
    EXPECT_EQ(h.program().user().OptionValue("chkmod4"), 1);
    // The main window takes input again.
    h.backend().PushKey(kKeyTab);
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(h.FocusName(), "dirBox");
    // Opened again, the dialog shows the values the user left.
    PushOpenSetup(h.backend());
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_TRUE(setup.shown());
    EXPECT_EQ(setup.Get<forms::CheckBox>("chkSTM").value(), 0);
  }
}

TEST(ScanSetupLifecycle, OpeningAfterTheScanLoadedItShowsTheCurrentValues) {
  TempCwd cwd;
  Harness h;
  ASSERT_EQ(h.Run(), std::nullopt);
  ASSERT_EQ(h.program().user().OptionValue("chkMTM"), 1);
  h.app().Find("frmSonarScan")->Get<forms::CheckBox>("chkMTM").SetValue(0);
  PushOpenSetup(h.backend());
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_TRUE(h.app().Find("frmSonarScan")->shown());
  EXPECT_TRUE(h.Shows("[ ] MTMs")) << h.backend().Snapshot();
  EXPECT_TRUE(h.Shows("[X] FARs")) << h.backend().Snapshot();
}

TEST(AboutCommand, ShowsTenLinesWithOneOkAndEscClosesIt) {
  TempCwd cwd;
  Harness h;
  h.backend().PushKey(kKeyF10).PushKey('f').PushKey('a');
  h.Check([&] {
    std::string screen = h.backend().Snapshot();
    EXPECT_NE(screen.find("About"), std::string::npos) << screen;
    EXPECT_NE(screen.find("The forms engine (windows, menus and boxes)"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("Every song deserves a file of its own."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Cancel"), std::string::npos);
  });
  h.backend().PushKey(kKeyEsc);
  h.Check([&] { EXPECT_FALSE(h.Shows("Every song deserves")) << h.backend().Snapshot(); });
  EXPECT_EQ(h.Run(), std::nullopt);
}

TEST(HelpCommand, ShowsBothPagesOneAfterTheOtherWhateverClosesTheFirst) {
  TempCwd cwd;
  for (int close_key : {int{kKeyEnter}, int{kKeyEsc}}) {
    Harness h;
    h.backend().PushAlt('h');
    h.Check([&] {
      EXPECT_TRUE(h.Shows("Help: Page 1/2"));
      EXPECT_TRUE(h.Shows("Use Tab or Alt+highlightedletter")) << h.backend().Snapshot();
      EXPECT_FALSE(h.Shows("[ Cancel ]")) << "a single OK";
    });
    h.backend().PushKey(close_key);
    h.Check([&] {
      EXPECT_TRUE(h.Shows("Help: Page 2/2"));
      EXPECT_TRUE(h.Shows("To scan a file:")) << h.backend().Snapshot();
      EXPECT_FALSE(h.Shows("[ Cancel ]")) << "a single OK";
    });
    h.backend().PushKey(kKeyEnter);
    h.Check([&] { EXPECT_FALSE(h.Shows("Help: Page")) << h.backend().Snapshot(); });
    EXPECT_EQ(h.Run(), std::nullopt);
  }
}

TEST(ExitCommand, EnterAnswersYesAndEndsWithStatusZero) {
  TempCwd cwd;
  Harness h;
  PushExit(h.backend());
  h.Check([&] { EXPECT_TRUE(h.Shows("Are you sure?")) << h.backend().Snapshot(); });
  h.backend().PushKey(kKeyEsc);  // Yes, No has no button for Esc
  h.Check([&] { EXPECT_TRUE(h.Shows("Are you sure?")) << h.backend().Snapshot(); });
  h.backend().PushKey(kKeyEnter);
  EXPECT_EQ(h.Run(), 0);
  EXPECT_FALSE(h.main().shown());
  EXPECT_TRUE(h.backend().restored());
}

TEST(ExitCommand, NoReturnsToTheMainWindowWithEverythingKept) {
  TempCwd cwd;
  Harness h;
  PushOpenSetup(h.backend());
  h.backend().PushAlt('m').PushKey(kKeyEnter);  // chkMTM off, OK
  PushExit(h.backend());
  h.Check([&] { EXPECT_TRUE(h.Shows("Are you sure?")) << h.backend().Snapshot(); });
  h.backend().PushAlt('n');
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_FALSE(h.Shows("Are you sure?"));
  EXPECT_TRUE(h.main().shown());
  EXPECT_EQ(h.program().user().OptionValue("chkMTM"), 0);
  // After the dialog was opened and hidden, Yes still ends the program.
  PushExit(h.backend());
  h.backend().PushAlt('y');
  EXPECT_EQ(h.Run(), 0);
}

TEST(ExitCommand, AltXIsExitAndTheMenuShowsIt) {
  TempCwd cwd;
  Harness h;
  h.backend().PushKey(forms::kKeyF10).PushKey(kKeyEnter);
  h.Check([&] { EXPECT_TRUE(h.Shows("Alt+X")) << h.backend().Snapshot(); });
  h.backend().PushKey(kKeyEsc).PushKey(kKeyEsc).PushAlt('x');
  h.Check([&] { EXPECT_TRUE(h.Shows("Are you sure?")) << h.backend().Snapshot(); });
  h.backend().PushKey('n');
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_TRUE(h.main().shown());
  h.backend().PushAlt('X').PushKey('y');
  EXPECT_EQ(h.Run(), 0);
}

TEST(ExitCommand, ClosingTheMainWindowAsksFirst) {
  TempCwd cwd;
  Harness h;
  PushWindowMenuClose(h.backend());
  h.Check([&] { EXPECT_TRUE(h.Shows("Are you sure?")) << h.backend().Snapshot(); });
  h.backend().PushAlt('n');
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_TRUE(h.main().shown());
  EXPECT_FALSE(h.Shows("Are you sure?"));
  PushWindowMenuClose(h.backend());
  h.backend().PushKey(kKeyEnter);
  EXPECT_EQ(h.Run(), 0);
}

}  // namespace
}  // namespace sonarex::testing
