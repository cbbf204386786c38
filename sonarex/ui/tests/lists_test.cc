// The three linked lists of the main window: drive -> directory -> file list,
// with lblDir following the directory list.

#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

namespace sonarex::testing {
namespace {

namespace fs = std::filesystem;
using forms::kKeyDown;
using forms::kKeyEnter;

struct Lists {
  forms::DriveList& drive;
  forms::DirList& dir;
  forms::FileList& files;
  forms::Control& label;
};

Lists Get(Harness& h) {
  forms::Window& w = h.main();
  return {w.Get<forms::DriveList>("drvBox"), w.Get<forms::DirList>("dirBox"),
          w.Get<forms::FileList>("filBox"), w.Get("lblDir")};
}

std::vector<std::string> Entries(const forms::FileList& files) {
  std::vector<std::string> names;
  for (int i = 0; i < files.count(); ++i) names.push_back(files.entry(i));
  return names;
}

// The three lists and lblDir all show `path`.
void ExpectAgree(Harness& h, const fs::path& path) {
  Lists l = Get(h);
  EXPECT_EQ(l.dir.path(), path.string());
  EXPECT_EQ(l.files.path(), path.string());
  EXPECT_EQ(l.label.caption(), "D&irectory: " + path.string());
}

class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_.Write("GAME.DAT", "game");
    cwd_.Write("readme.txt", "text");
    cwd_.Write(".hidden", "secret");
    cwd_.Write("alpha/a.mod", "a");
    cwd_.Write("beta/b.mod", "b");
    fs::create_symlink("GAME.DAT", cwd_.path() / "link.dat");
    fs::create_symlink("nowhere", cwd_.path() / "dangling");
  }
  // Highlights the subdirectory `name` in the directory list with the arrow
  // keys (the list has the focus) and returns how many steps it took.
  void PushHighlight(Harness& h, const std::string& name) {
    Lists l = Get(h);
    int target = -1;
    for (int i = 0; i < l.dir.count(); ++i) {
      if (l.dir.entry(i) == (fs::path(l.dir.path()) / name).string()) target = i;
    }
    ASSERT_GE(target, 0) << name;
    for (int i = l.dir.list_index(); i < target; ++i) h.backend().PushKey(kKeyDown);
  }
  TempCwd cwd_;
};

TEST_F(ListsTest, AtStartTheListsAndLblDirShowTheCurrentDirectory) {
  Harness h;
  ASSERT_EQ(h.Run(), std::nullopt);
  ExpectAgree(h, cwd_.path());
  // Hidden names and anything but regular files (or links to them) stay out.
  EXPECT_EQ(Entries(Get(h).files),
            (std::vector<std::string>{"GAME.DAT", "link.dat", "readme.txt"}));
  EXPECT_EQ(Get(h).files.file_name(), "");
  std::string shown = h.backend().Text(7, 4, 34);
  EXPECT_EQ(shown.substr(0, 11), "Directory: ") << shown;
}

TEST_F(ListsTest, EnterOpensTheHighlightedDirectoryAndTheOthersFollow) {
  Harness h;
  h.backend().PushAlt('i');
  ASSERT_EQ(h.Run(), std::nullopt);
  // Enter on the current directory's own row changes nothing.
  h.backend().PushKey(kKeyEnter);
  ASSERT_EQ(h.Run(), std::nullopt);
  ExpectAgree(h, cwd_.path());
  PushHighlight(h, "beta");
  ASSERT_EQ(h.Run(), std::nullopt);
  // Moving the highlight only changes the list index.
  ExpectAgree(h, cwd_.path());
  h.backend().PushKey('x').PushKey(kKeyEnter);
  ASSERT_EQ(h.Run(), std::nullopt);
  ExpectAgree(h, cwd_.path() / "beta");
  EXPECT_EQ(Entries(Get(h).files), std::vector<std::string>{"b.mod"});
  EXPECT_FALSE(h.Shows("Error")) << h.backend().Snapshot();
}

TEST_F(ListsTest, ALetterMovesToTheNextEntryStartingWithItInEitherList) {
  cwd_.Write("alpha2/x.mod", "x");
  Harness h;
  h.backend().PushAlt('i').PushKey('a');
  ASSERT_EQ(h.Run(), std::nullopt);
  Lists l = Get(h);
  EXPECT_EQ(l.dir.entry(l.dir.list_index()), (cwd_.path() / "alpha").string());
  h.backend().PushKey('A');
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_EQ(l.dir.entry(l.dir.list_index()), (cwd_.path() / "alpha2").string());
  h.backend().PushKey('b').PushKey('q');  // no entry starts with q: it stays
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_EQ(l.dir.entry(l.dir.list_index()), (cwd_.path() / "beta").string());
  ExpectAgree(h, cwd_.path());  // only the highlight moved
  h.backend().PushAlt('f').PushKey('r');
  ASSERT_EQ(h.Run(), std::nullopt);
  EXPECT_EQ(l.files.file_name(), "readme.txt");
}

TEST_F(ListsTest, TheFileListIsReadAgainWhenTheWindowIsActiveAgain) {
  Harness h;
  h.backend().PushAlt('f').PushKey('r');
  ASSERT_EQ(h.Run(), std::nullopt);
  Lists l = Get(h);
  fs::remove(cwd_.path() / "GAME.DAT");
  cwd_.Write("new.mod", "n");
  EXPECT_EQ(l.files.count(), 3);  // nothing looks while the user stays
  // Any box closed (About here) gives the main window the focus back.
  h.backend().PushKey(forms::kKeyF10).PushKey('f').PushKey('a').PushKey(kKeyEnter);
  ASSERT_EQ(h.Run(), std::nullopt);
  // link.dat now leads nowhere: gone too.
  EXPECT_EQ(Entries(l.files), (std::vector<std::string>{"new.mod", "readme.txt"}));
  EXPECT_EQ(l.files.file_name(), "readme.txt") << "the selection stays";
}

TEST_F(ListsTest, ADoubleClickOnADirectoryOpensIt) {
  Harness h;
  ASSERT_EQ(h.Run(), std::nullopt);
  auto [row, col] = h.CellOf("dirBox", "alpha");
  h.backend().PushDoubleClick(row, col);
  ASSERT_EQ(h.Run(), std::nullopt);
  ExpectAgree(h, cwd_.path() / "alpha");
  EXPECT_EQ(Entries(Get(h).files), std::vector<std::string>{"a.mod"});
}

TEST_F(ListsTest, ADirectoryThatVanishedIsReportedOnceAndNoLongerListed) {
  for (bool by_mouse : {false, true}) {
    SCOPED_TRACE(by_mouse ? "double click" : "Enter");
    cwd_.Write("alpha/a.mod", "a");
    Harness h;
    ASSERT_EQ(h.Run(), std::nullopt);
    auto [row, col] = h.CellOf("dirBox", "alpha");
    fs::remove_all(cwd_.path() / "alpha");
    if (by_mouse) {
      h.backend().PushDoubleClick(row, col);
    } else {
      h.backend().PushClick(row, col).PushKey(kKeyEnter);  // highlight, then Enter
    }
    h.Check([&] {
      EXPECT_TRUE(h.Shows("Path not found")) << h.backend().Snapshot();
      EXPECT_TRUE(h.Shows("Error"));
    });
    h.backend().PushKey(kKeyEnter);
    h.Check([&] {
      EXPECT_FALSE(h.Shows("Path not found")) << "reported once: " << h.backend().Snapshot();
    });
    ASSERT_EQ(h.Run(), std::nullopt);
    ExpectAgree(h, cwd_.path());
    EXPECT_TRUE(h.main().shown());
    // The list is read again: the folder that has gone is no longer offered.
    const forms::DirList& dir = Get(h).dir;
    for (int i = 0; i < dir.count(); ++i) EXPECT_NE(dir.entry(i), cwd_.path() / "alpha");
    EXPECT_GT(dir.count(), 0);
  }
}

TEST_F(ListsTest, ChoosingAnotherDriveMovesAllThreeListsThere) {
  cwd_.Write("other/inside/x.mod", "x");
  cwd_.Write("other/top.mod", "t");
  fs::path other = cwd_.path() / "other";
  Harness h({"/", other.string()});
  ASSERT_EQ(h.Run(), std::nullopt);
  Lists l = Get(h);
  ASSERT_EQ(l.drive.count(), 2);
  EXPECT_EQ(l.drive.entry(l.drive.list_index()).rfind("/ ", 0), 0u) << "the drive of the cwd";
  // Alt+D, Down opens the drop-down; Down, Enter picks the second drive.
  h.backend().PushAlt('d').PushKey(kKeyDown).PushKey(kKeyDown).PushKey(kKeyEnter);
  ASSERT_EQ(h.Run(), std::nullopt);
  ExpectAgree(h, other);
  EXPECT_EQ(Entries(l.files), std::vector<std::string>{"top.mod"});
  // Back on the first drive, its current directory is where the user left it.
  h.backend().PushAlt('d').PushKey(kKeyDown).PushKey(forms::kKeyUp).PushKey(kKeyEnter);
  ASSERT_EQ(h.Run(), std::nullopt);
  ExpectAgree(h, cwd_.path());
}

TEST_F(ListsTest, ADriveThatCannotBeReadLeavesEverythingWhereItWas) {
  fs::path missing = cwd_.path() / "not-mounted";
  Harness h({"/", missing.string()});
  // Alt+D, Down opens the drop-down; Down, Enter picks the second drive.
  h.backend().PushAlt('d').PushKey(kKeyDown).PushKey(kKeyDown).PushKey(kKeyEnter);
  h.Check([&] { EXPECT_TRUE(h.Shows("Path not found")) << h.backend().Snapshot(); });
  h.backend().PushKey(kKeyEnter);
  h.Check([&] { EXPECT_FALSE(h.Shows("Path not found")) << h.backend().Snapshot(); });
  ASSERT_EQ(h.Run(), std::nullopt);
  ExpectAgree(h, cwd_.path());
  Lists l = Get(h);
  EXPECT_EQ(l.drive.entry(l.drive.list_index()).rfind("/ ", 0), 0u);
  EXPECT_TRUE(h.main().shown());
}

}  // namespace
}  // namespace sonarex::testing
