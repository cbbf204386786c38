// The Scan command started from the main window: cmdScan and a double click
// in the file list, the engine's boxes as the Scan command's user, and Abort.

#include <gtest/gtest.h>

#include "game_data.h"
#include "harness.h"

namespace sonarex::testing {
namespace {

using forms::kKeyDown;
using forms::kKeyEnter;

class ScanUiTest : public ::testing::Test {
 protected:
  void SetUp() override { cwd_.Write("GAME.DAT", data_); }
  void ExpectExtracted(Harness& h, const std::string& name) {
    EXPECT_EQ(cwd_.Read(name), GameModule()) << name;
    EXPECT_EQ(h.main().Get("lbl4").caption(), "Saved 1, skipped 0, failed 0.");
    EXPECT_EQ(h.main().Get("lbl2").caption(), std::string(31, '\xDB') + " 100%");
    EXPECT_EQ(cwd_.Read("GAME.DAT"), data_) << "the scanned file is never written";
  }
  TempCwd cwd_;
  std::string data_ = GameData();
};

TEST_F(ScanUiTest, CmdScanRunsTheTypicalRunWithTheEnginesInputBox) {
  Harness h;
  h.backend().PushAlt('f').PushKey(kKeyDown).PushAlt('s');
  h.Check([&] {
    EXPECT_EQ(h.main().Get<forms::FileList>("filBox").file_name(), "GAME.DAT");
    EXPECT_TRUE(h.Shows("Extract MOD")) << h.backend().Snapshot();
    // The title without the zero bytes that pad it; the field holds the
    // name --extract gives the module, and Save all and Skip all stand
    // beside OK and Cancel.
    EXPECT_TRUE(h.Shows("save MOD #1 (Cavern Theme) to,")) << h.backend().screen().SnapshotUtf8();
    EXPECT_TRUE(h.Shows("Cavern Theme.mod")) << h.backend().screen().SnapshotUtf8();
    EXPECT_TRUE(h.Shows("Save all")) << h.backend().screen().SnapshotUtf8();
    EXPECT_TRUE(h.Shows("Skip all")) << h.backend().screen().SnapshotUtf8();
    // The dialog was read, so loaded, but never shown.
    ASSERT_NE(h.app().Find("frmSonarScan"), nullptr);
    EXPECT_FALSE(h.app().Find("frmSonarScan")->shown());
  });
  h.backend().PushText("SONG").PushKey(kKeyEnter);
  ASSERT_EQ(h.Run(), std::nullopt);
  ExpectExtracted(h, "SONG.MOD");
  EXPECT_TRUE(h.Shows("Saved 1, skipped 0, failed 0.")) << h.backend().Snapshot();
  // The new file shows in the list; the scanned one stays selected.
  forms::FileList& files = h.main().Get<forms::FileList>("filBox");
  EXPECT_EQ(files.file_name(), "GAME.DAT");
  EXPECT_EQ(files.count(), 2);
}

TEST_F(ScanUiTest, ADoubleClickOnTheFileRunsTheSameScan) {
  Harness h;
  ASSERT_EQ(h.Run(), std::nullopt);
  auto [row, col] = h.CellOf("filBox", "GAME.DAT");
  h.backend().PushClick(row, col);
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_FALSE(h.Shows("Extract MOD")) << "a single click only selects";
  h.backend().PushDoubleClick(row, col);
  h.Check([&] { EXPECT_TRUE(h.Shows("Extract MOD")) << h.backend().Snapshot(); });
  h.backend().PushText("SONG").PushKey(kKeyEnter);
  ASSERT_EQ(h.Run(), std::nullopt);
  ExpectExtracted(h, "SONG.MOD");
}

TEST_F(ScanUiTest, EnterOnTheFileRunsTheSameScanAndTheKeyHelpSaysEscStops) {
  Harness h;
  h.backend().PushAlt('f').PushKey(kKeyDown);
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_NE(h.Row(24).find("Tab Next  \x18\x19 Select  Enter Scan  Alt+S Scan  Alt+X Exit  F10 Menu"),
            std::string::npos)
      << h.Row(24);
  // The prompt, a box of its own, names its own keys; the main window's
  // line goes with the focus.
  h.backend().PushKey(kKeyEnter);
  h.Check([&] {
    EXPECT_TRUE(h.Shows("Extract MOD")) << h.backend().Snapshot();
    EXPECT_EQ(h.Row(24).find("Esc Stop"), std::string::npos) << "the main window is inactive";
    EXPECT_TRUE(h.Shows("Enter OK  Esc Cancel")) << h.backend().Snapshot();
  });
  h.backend().PushText("SONG").PushKey(kKeyEnter);
  ASSERT_EQ(h.Run(), std::nullopt);
  ExpectExtracted(h, "SONG.MOD");
  EXPECT_NE(h.Row(24).find("Alt+S Scan"), std::string::npos) << h.Row(24);
}

TEST_F(ScanUiTest, AbortInTheErrorBoxEndsTheProgramWithStatusOne) {
  Harness h;
  // No file selected: the name is the directory with "/" appended.
  h.backend().PushAlt('s');
  h.Check([&] {
    EXPECT_TRUE(h.Shows("Error")) << h.backend().Snapshot();
    EXPECT_TRUE(h.Shows("Abort")) << h.backend().Snapshot();
  });
  h.backend().PushAlt('a');
  EXPECT_EQ(h.Run(), 1);
  EXPECT_TRUE(h.backend().restored());
}

TEST_F(ScanUiTest, KeysTypedDuringTheScanAnswerNoBoxAndEscStopsIt) {
  Harness h;
  // A name and Enter typed while the scan runs, then the answer typed at
  // the prompt once it shows.
  h.backend().PushAlt('f').PushKey(kKeyDown).PushAlt('s');
  h.backend().TypeAhead(true).PushText("WRONG").PushKey(kKeyEnter).TypeAhead(false);
  h.Check([&] { EXPECT_TRUE(h.Shows("Extract MOD")) << h.backend().Snapshot(); });
  h.backend().PushText("SONG").PushKey(kKeyEnter);
  ASSERT_EQ(h.Run(), std::nullopt);
  ExpectExtracted(h, "SONG.MOD");
  EXPECT_FALSE(std::filesystem::exists(cwd_.path() / "WRONG.MOD"));

  // Esc typed during the scan stops it before its first block: nothing found.
  h.backend().PushAlt('s');
  h.backend().TypeAhead(true).PushKey(forms::kKeyEsc).PushKey(kKeyEnter).TypeAhead(false);
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_FALSE(h.Shows("Extract MOD"));
  EXPECT_EQ(h.main().Get("lbl4").caption(), "Stopped at 0: no finds.");
  EXPECT_EQ(h.backend().pending(), 0u);
}

}  // namespace
}  // namespace sonarex::testing
