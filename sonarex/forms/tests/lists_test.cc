#include "src/lists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "text/cp437.h"
#include "src/engine.h"
#include "tests/fixtures.h"
#include "tests/harness.h"

namespace sonarex::forms {
namespace {

using testing::Harness;
using testing::TempDir;
using Log = std::vector<std::string>;

// Depth of a path: the row of its directory in a directory list.
int Depth(const std::string& path) {
  int n = 0;
  for (char c : path) n += c == '/';
  return n;
}

// The picker window over a folder with subdirectories alpha, beta and a
// hidden one, and files. Its directory list's rows are screen rows 9..14
// (columns 4..37); its file list's rows 9..21 (columns 42..75).
struct ListFixture {
  TempDir dir;
  TempDir other;  // a second drive
  Harness t;
  Log log;
  Window* w = nullptr;
  DirList* dirs = nullptr;
  FileList* files = nullptr;
  DriveList* drives = nullptr;

  explicit ListFixture(bool handlers = true) {
    dir.MakeDir("alpha/inner");
    dir.MakeDir("beta");
    dir.MakeDir(".hidden");
    dir.MakeFile("b.MOD");
    dir.MakeFile("a.txt");
    dir.MakeFile("c.mod");
    dir.MakeFile(".secret.mod");
    dir.MakeFile("alpha/in.mod");
    other.MakeDir("x");
    t.app.SetDriveSource(testing::TestDrives(other.path()));
    WindowSpec desc = testing::PickerWindow(dir.path());
    if (handlers) {
      desc.handlers = {
          {"dirBox", EventKind::kChange, [this](Event&) { log.push_back("dir " + dirs->path()); }},
          {"drvBox", EventKind::kChange,
           [this](Event&) { log.push_back("drive " + drives->drive()); }},
          {"filBox", EventKind::kDoubleClick,
           [this](Event&) { log.push_back("double " + files->file_name()); }},
          {"dirBox", EventKind::kError, [this](Event& e) { log.push_back("error " + e.error); }},
          {"drvBox", EventKind::kError, [this](Event& e) { log.push_back("error " + e.error); }},
      };
    }
    w = &t.app.Load(desc);
    dirs = &w->Get<DirList>("dirBox");
    files = &w->Get<FileList>("filBox");
    drives = &w->Get<DriveList>("drvBox");
    w->Show();
  }
  int current() const { return Depth(dir.path()); }
};

TEST(DirListTest, ShowsTheRootAncestorsCurrentAndVisibleSubdirectories) {
  ListFixture f;
  const int cur = f.current();
  EXPECT_EQ(f.dirs->path(), f.dir.path());
  ASSERT_EQ(f.dirs->count(), cur + 3);
  EXPECT_EQ(f.dirs->entry(0), "/");
  EXPECT_EQ(f.dirs->entry(cur), f.dir.path());
  EXPECT_EQ(f.dirs->entry(cur + 1), f.dir.Sub("alpha"));
  EXPECT_EQ(f.dirs->entry(cur + 2), f.dir.Sub("beta"));
  EXPECT_EQ(f.dirs->current_index(), cur);
  EXPECT_EQ(f.dirs->list_index(), cur);
  f.t.RunScript();
  EXPECT_EQ(f.t.Text(9, 4, 2), "\x1F/");
  EXPECT_EQ(f.t.Text(9 + std::min(cur + 1, 5), 4, 8).find("\x10"),
            static_cast<std::size_t>(cur + 1 < 6 ? cur + 1 : std::string::npos));
}

TEST(DirListTest, ArrowsMoveOnlyTheHighlightAndEnterOpensIt) {
  ListFixture f;
  const int cur = f.current();
  f.t.script().PushAlt('i').PushKey(kKeyDown);
  f.t.RunScript();
  EXPECT_EQ(f.dirs->list_index(), cur + 1);
  EXPECT_EQ(f.dirs->path(), f.dir.path());
  EXPECT_TRUE(f.log.empty());
  f.t.script().PushKey(kKeyEnter);
  f.t.RunScript();
  EXPECT_EQ(f.dirs->path(), f.dir.Sub("alpha"));
  EXPECT_EQ(f.dirs->list_index(), cur + 1);  // the new current directory
  EXPECT_EQ(f.dirs->entry(cur + 2), f.dir.Sub("alpha/inner"));
  EXPECT_EQ(f.log, Log{"dir " + f.dir.Sub("alpha")});
  // Enter on the current directory changes nothing.
  f.t.script().PushKey(kKeyEnter);
  // Up twice and Enter: the parent of the parent.
  f.t.script().PushKey(kKeyUp).PushKey(kKeyUp).PushKey(kKeyEnter);
  f.t.RunScript();
  const std::string up2 = std::filesystem::path(f.dir.path()).parent_path().string();
  EXPECT_EQ(f.dirs->path(), up2);
  EXPECT_EQ(f.log, (Log{"dir " + f.dir.Sub("alpha"), "dir " + up2}));
}

TEST(DirListTest, AKeyTypedHandlerRunsBeforeTheListOpensTheEntry) {
  ListFixture f;
  // The handler opens the highlighted entry itself, as a program may.
  f.w->On("dirBox", EventKind::kKeyPress, [&](Event& e) {
    f.log.push_back("key " + std::to_string(e.key));
    if (e.key == kKeyEnter) f.dirs->SetPath(f.dirs->entry(f.dirs->list_index()));
  });
  f.t.script().PushAlt('i').PushKey(kKeyDown).PushKey(kKeyDown).PushKey(kKeyEnter);
  f.t.RunScript();
  EXPECT_EQ(f.log, (Log{"key 13", "dir " + f.dir.Sub("beta")}));
}

TEST(DirListTest, ProgramSetPathRaisesChangeOnlyWhenThePathDiffers) {
  ListFixture f;
  EXPECT_TRUE(f.dirs->SetPath(f.dir.Sub("beta")).ok());
  EXPECT_TRUE(f.dirs->SetPath(f.dir.Sub("beta") + "/").ok());
  EXPECT_TRUE(f.dirs->SetPath("../alpha/./inner").ok());
  EXPECT_EQ(f.dirs->path(), f.dir.Sub("alpha/inner"));
  EXPECT_EQ(f.log, (Log{"dir " + f.dir.Sub("beta"), "dir " + f.dir.Sub("alpha/inner")}));
  EXPECT_TRUE(f.dirs->SetPath("/").ok());
  EXPECT_EQ(f.dirs->entry(0), "/");
  EXPECT_EQ(f.dirs->current_index(), 0);
}

TEST(DirListTest, FailuresKeepTheLastGoodDirectoryAndGiveTheStandardText) {
  ListFixture f;
  const int before = f.dirs->count();
  struct Case {
    std::string path;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{f.dir.Sub("missing"), "Path not found"},
                                         {f.dir.Sub("a.txt"), "Path not found"},
                                         {f.dir.Sub("missing/deeper"), "Path not found"},
                                         {"", "Bad file name"}}) {
    EXPECT_EQ(f.dirs->SetPath(c.path).error, c.error) << c.path;
  }
  if (geteuid() != 0) {  // root reads every directory
    chmod(f.dir.Sub("beta").c_str(), 0);
    EXPECT_EQ(f.dirs->SetPath(f.dir.Sub("beta")).error, "Path/File access error");
  }
  EXPECT_EQ(f.dirs->path(), f.dir.path());
  EXPECT_EQ(f.dirs->count(), before);
  EXPECT_TRUE(f.log.empty());  // a program's call gets a Status, no event
}

TEST(DirListTest, OpeningAVanishedDirectoryRaisesTheErrorEvent) {
  ListFixture f;
  f.t.script().PushAlt('i').PushKey(kKeyDown).PushKey(kKeyDown);
  f.t.RunScript();
  std::filesystem::remove(f.dir.Sub("beta"));
  f.t.script().PushKey(kKeyEnter);
  f.t.RunScript();
  EXPECT_EQ(f.log, Log{"error Path not found"});
  EXPECT_EQ(f.dirs->path(), f.dir.path());
  // Refresh reads the directory again: beta is gone.
  EXPECT_TRUE(f.dirs->Refresh().ok());
  EXPECT_EQ(f.dirs->count(), f.current() + 2);
}

TEST(DirListTest, WithoutAnErrorHandlerTheFailureShowsInAMessageBox) {
  ListFixture f(/*handlers=*/false);
  f.t.script().PushAlt('i').PushKey(kKeyDown);
  f.t.RunScript();
  std::filesystem::remove_all(f.dir.Sub("alpha"));
  f.t.script().PushDoubleClick(10 + f.current(), 8);
  f.t.RunScript();
  const std::string screen = f.t.screen->Snapshot();
  EXPECT_NE(screen.find(" Error "), std::string::npos);
  EXPECT_NE(screen.find("Path not found"), std::string::npos);
  // The script ran out with the box up, which dropped it; the next draw
  // shows the window alone again.
  f.t.script().PushKey(kKeyF1);
  f.t.RunScript();
  EXPECT_EQ(f.t.screen->Snapshot().find(" Error "), std::string::npos);
  EXPECT_EQ(f.dirs->path(), f.dir.path());
}

TEST(DirListTest, ClickHighlightsAndDoubleClickOpens) {
  ListFixture f;
  const int cur = f.current();
  if (cur + 2 > 5) GTEST_SKIP() << "temporary folder too deep for the six visible rows";
  f.t.script().PushClick(9 + cur + 2, 10);
  f.t.RunScript();
  EXPECT_EQ(f.w->focus()->name(), "dirBox");
  EXPECT_EQ(f.dirs->list_index(), cur + 2);
  EXPECT_TRUE(f.log.empty());
  f.t.script().PushDoubleClick(9 + cur + 2, 10);
  f.t.RunScript();
  EXPECT_EQ(f.log, Log{"dir " + f.dir.Sub("beta")});
}

TEST(FileListTest, ListsMatchingPlainFilesSortedWithoutHiddenOnes) {
  ListFixture f;
  EXPECT_EQ(f.files->path(), f.dir.path());
  ASSERT_EQ(f.files->count(), 3);
  EXPECT_EQ(f.files->entry(0), "a.txt");
  EXPECT_EQ(f.files->entry(1), "b.MOD");
  EXPECT_EQ(f.files->entry(2), "c.mod");
  f.files->SetPattern("*.mod");  // without regard to case
  EXPECT_EQ(f.files->count(), 2);
  f.files->SetPattern("*.txt;?.MOD");
  EXPECT_EQ(f.files->count(), 3);
  f.files->SetPattern("*.*");
  f.files->SetAttributes(kAttrNormal | kAttrHidden);
  EXPECT_EQ(f.files->count(), 4);
  EXPECT_EQ(f.files->entry(0), ".secret.mod");
  if (geteuid() != 0) {  // root may write everything
    f.files->SetAttributes(kAttrNormal);
    chmod(f.dir.Sub("a.txt").c_str(), 0444);
    EXPECT_TRUE(f.files->Refresh().ok());
    EXPECT_EQ(f.files->count(), 2);
  }
}

TEST(FileListTest, AFolderWhoseLastEntryIsADanglingLinkReads) {
  ListFixture f;
  f.dir.MakeDir("links");
  ASSERT_EQ(symlink("nowhere", f.dir.Sub("links/dangling").c_str()), 0);
  EXPECT_TRUE(f.files->SetPath(f.dir.Sub("links")).ok());
  EXPECT_EQ(f.files->count(), 0);
  EXPECT_TRUE(f.dirs->SetPath(f.dir.Sub("links")).ok());
}

TEST(FileListTest, SelectionByKeysClicksAndProgram) {
  ListFixture f;
  EXPECT_EQ(f.files->file_name(), "");  // nothing selected at first
  EXPECT_EQ(f.files->list_index(), -1);
  f.t.script().PushAlt('f').PushKey(kKeyDown);
  f.t.RunScript();
  EXPECT_EQ(f.files->file_name(), "a.txt");
  f.t.script().PushKey(kKeyEnd).PushKey('B');
  f.t.RunScript();
  EXPECT_EQ(f.files->file_name(), "b.MOD");  // a typed letter finds the next name
  f.t.script().PushClick(11, 50);
  f.t.RunScript();
  EXPECT_EQ(f.files->file_name(), "c.mod");
  EXPECT_EQ(f.t.At(11, 42).bg, kFocusBg);
  EXPECT_TRUE(f.log.empty());  // a click or a new selection does nothing by itself
  f.t.script().PushDoubleClick(9, 50);
  f.t.script().PushDoubleClick(15, 50);  // below the last file: nothing
  f.t.RunScript();
  EXPECT_EQ(f.log, Log{"double a.txt"});
  f.files->SetFileName("b.MOD");
  EXPECT_EQ(f.files->list_index(), 1);
  f.files->SetFileName("nothing");
  EXPECT_EQ(f.files->file_name(), "");
}

TEST(FileListTest, SetPathRefillsAndClearsTheSelectionOrKeepsTheOldListOnFailure) {
  ListFixture f;
  f.files->SetListIndex(0);
  EXPECT_TRUE(f.files->SetPath(f.dir.Sub("alpha")).ok());
  EXPECT_EQ(f.files->count(), 1);
  EXPECT_EQ(f.files->file_name(), "");
  EXPECT_EQ(f.files->SetPath(f.dir.Sub("gone")).error, "Path not found");
  EXPECT_EQ(f.files->path(), f.dir.Sub("alpha"));
  EXPECT_EQ(f.files->entry(0), "in.mod");
}

TEST(FileListTest, ScrollsToKeepTheSelectionInView) {
  ListFixture f;
  for (int i = 0; i < 30; ++i) f.dir.MakeFile("f" + std::to_string(100 + i));
  EXPECT_TRUE(f.files->Refresh().ok());
  f.t.script().PushAlt('f').PushKey(kKeyEnd);
  f.t.RunScript();
  EXPECT_EQ(f.files->file_name(), "f129");
  EXPECT_EQ(f.t.Text(21, 42, 4), "f129");  // the last of 13 visible rows
  EXPECT_EQ(f.t.Text(21, 76, 1), "\x1F");  // the scroll bar
  f.t.script().PushKey(kKeyPageUp);
  f.t.RunScript();
  EXPECT_EQ(f.files->list_index(), 33 - 1 - 12);
}

TEST(ListTest, ACutNameEndsInAnEllipsisAndAnAsciiTerminalGetsPlainTreeMarks) {
  auto backend = std::make_unique<HeadlessBackend>();
  backend->SetAsciiOnly(true);
  TempDir dir;
  dir.MakeFile(std::string(40, 'n') + ".mod");
  dir.MakeDir("sub");
  Harness t(std::move(backend));
  t.app.SetDriveSource(testing::TestDrives(dir.path()));
  t.app.Load(testing::PickerWindow(dir.path())).Show();
  t.RunScript();
  // 34 cells: 31 of the name, then "...".
  EXPECT_EQ(t.Text(9, 42, 34), std::string(31, 'n') + "...");
  const std::string tree = t.screen->Snapshot();
  EXPECT_NE(tree.find("-/ "), std::string::npos) << tree;
  EXPECT_NE(tree.find("+sub"), std::string::npos) << tree;
  EXPECT_EQ(tree.find('\x1F' + std::string("/")), std::string::npos) << tree;
}

TEST(ListTest, DraggingTheThumbScrollsWithoutSelectingOrOpening) {
  ListFixture f;
  for (int i = 0; i < 30; ++i) f.dir.MakeFile("f" + std::to_string(100 + i));
  EXPECT_TRUE(f.files->Refresh().ok());
  f.t.app.Redraw();
  // 33 names in 13 rows: the scroll bar in column 76, its track rows 10..20.
  ASSERT_EQ(f.t.Text(10, 76, 1), "\xDB");
  auto first_row = [&] { return f.t.screen->screen().Text(9, 42, 4); };
  struct Step {
    MouseAction action;
    int row, col;
    std::string first;  // the name on the list's first row afterwards
  };
  const std::vector<Step> steps = {
      {MouseAction::kPress, 10, 76, "a.tx"},
      {MouseAction::kDrag, 15, 76, "f107"},  // half way down: rows 10 on
      {MouseAction::kDrag, 24, 10, "f117"},  // past the end, off the list: the last page
      {MouseAction::kDrag, 2, 76, "a.tx"},   // above the track: the top
      {MouseAction::kDrag, 20, 76, "f117"},
      {MouseAction::kRelease, 20, 76, "f117"},
      {MouseAction::kDrag, 12, 76, "f117"},  // the button is up: nothing follows
      {MouseAction::kDoubleClick, 20, 76, "f117"},  // on the thumb: opens nothing
  };
  for (const Step& s : steps) {
    f.t.script().PushMouse(s.action, s.row, s.col);
    f.t.RunScript();
    EXPECT_EQ(first_row(), s.first) << Describe(Input::Mouse(s.action, s.row, s.col));
  }
  EXPECT_EQ(f.files->list_index(), -1);
  EXPECT_TRUE(f.log.empty());
  EXPECT_EQ(f.t.Text(20, 76, 1), "\xDB");
}

TEST(DriveListTest, FollowsTheDirectoryListAcrossMountPointsAndCutsLongNames) {
  ListFixture f;
  f.dir.MakeDir("a_mount_point_with_a_long_name");
  const std::string mount = f.dir.Sub("a_mount_point_with_a_long_name");
  f.t.app.SetDriveSource(
      [&] { return std::vector<Drive>{{"/", "root"}, {f.other.path(), "test"}, {mount, "usb"}}; });
  ASSERT_TRUE(f.dirs->SetPath(f.other.Sub("x")).ok());
  EXPECT_EQ(f.drives->drive(), f.other.path() + " [test]");
  ASSERT_TRUE(f.dirs->SetPath("/").ok());  // up and out of the mount point
  EXPECT_EQ(f.drives->drive(), "/ [root]");
  ASSERT_TRUE(f.dirs->SetPath(mount).ok());
  EXPECT_EQ(f.drives->drive(), mount + " [usb]");
  // Only the directory list's own change events: the drive list follows quietly.
  for (const std::string& entry : f.log) EXPECT_EQ(entry.rfind("dir ", 0), 0u) << entry;
  f.t.app.Redraw();
  const std::string shown = f.t.Text(4, 3, 20);
  EXPECT_EQ(shown.substr(16), "...\x19") << shown;
  EXPECT_EQ(shown.substr(0, 16), mount.substr(0, 16));
}

TEST(FileNameTest, NamesAreDecodedForDisplayAndTypedTextEncodedInTheLocale) {
  struct Locale {
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ~Locale() { std::setlocale(LC_CTYPE, saved.c_str()); }
  } restore;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  struct Case {
    std::string name, shown;
  };
  const std::vector<Case> cases = {
      {"d\xC3\xA9j\xC3\xA0 vu.mod", "d\x82j\x85 vu.mod"},  // UTF-8 letters CP437 has
      {"caf\x82.MOD", "caf?.MOD"},                        // a byte that is no UTF-8
      {"\xE6\x97\xA5.s3m", "?.s3m"},                       // a letter CP437 lacks
      {"cut\xC3", "cut?"},                                // a sequence cut short
  };
  for (const Case& c : cases) EXPECT_EQ(text::FileNameToText(c.name), c.shown) << c.name;
  EXPECT_EQ(text::TextToFileName("caf\x82 \xE1"), "caf\xC3\xA9 \xC3\x9F");
  EXPECT_EQ(text::TextToFileName(text::FileNameToText("d\xC3\xA9j\xC3\xA0")), "d\xC3\xA9j\xC3\xA0");

  ListFixture f;
  f.dir.MakeFile("d\xC3\xA9j\xC3\xA0 vu.mod");
  f.dir.MakeDir("\xC3\xA9t\xC3\xA9");
  ASSERT_TRUE(f.dirs->Refresh().ok());
  ASSERT_TRUE(f.files->Refresh().ok());
  f.t.app.Redraw();
  const std::string screen = f.t.screen->Snapshot();
  EXPECT_NE(screen.find("d\x82j\x85 vu.mod"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\x10\x82t\x82"), std::string::npos) << screen;
  EXPECT_EQ(f.files->entry(3), "d\xC3\xA9j\xC3\xA0 vu.mod");  // the name itself is kept
}

TEST(DriveListTest, ChoosingADriveOpensItsCurrentDirectory) {
  ListFixture f;
  EXPECT_EQ(f.drives->drive(), "/ [root]");
  EXPECT_EQ(f.drives->count(), 2);
  // The program links the lists as a window's handlers would.
  f.w->On("drvBox", EventKind::kChange, [&](Event&) {
    f.log.push_back("drive " + f.drives->drive());
    f.dirs->SetPath(f.drives->drive());
  });
  f.t.script().PushAlt('d').PushKey(kKeyDown);  // opens the list
  f.t.RunScript();
  EXPECT_EQ(f.t.Text(5, 3, 8), "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4");
  EXPECT_EQ(f.t.Text(6, 4, 8), "/ [root]");
  f.t.script().PushKey(kKeyDown).PushKey(kKeyEnter);
  f.t.RunScript();
  const std::string second = f.other.path() + " [test]";
  EXPECT_EQ(f.drives->drive(), second);
  EXPECT_EQ(f.dirs->path(), f.other.path());  // at first its mount point
  ASSERT_TRUE(f.dirs->SetPath("x").ok());
  EXPECT_TRUE(f.drives->SetDrive("/ [root]").ok());
  EXPECT_EQ(f.dirs->path(), f.dir.path());                      // each drive keeps its directory
  EXPECT_TRUE(f.drives->SetDrive(f.other.path() + "/x").ok());  // by a path on it
  EXPECT_EQ(f.dirs->path(), f.other.Sub("x"));
  EXPECT_EQ(f.log, (Log{"drive " + second, "dir " + f.other.path(), "dir " + f.other.Sub("x"),
                        "drive / [root]", "dir " + f.dir.path(), "drive " + second,
                        "dir " + f.other.Sub("x")}));
}

TEST(DriveListTest, ADriveThatIsNotReadyLeavesEverythingAsItWas) {
  ListFixture f;
  const std::string gone = f.dir.Sub("unmounted");
  f.t.app.SetDriveSource([&] { return std::vector<Drive>{{"/", "root"}, {gone, "usb"}}; });
  f.t.script().PushClick(4, 10).PushClick(7, 6);  // open, click the second drive
  f.t.RunScript();
  EXPECT_EQ(f.log, Log{"error Path not found"});
  EXPECT_EQ(f.drives->drive(), "/ [root]");
  EXPECT_EQ(f.drives->SetDrive(gone + " [usb]").error, "Path not found");
  EXPECT_EQ(f.drives->SetDrive("nowhere").error, "Path not found");
  f.t.script().PushKey(kKeyDown).PushKey(kKeyEsc);  // open and close without choosing
  f.t.RunScript();
  EXPECT_EQ(f.t.app.impl().popup, nullptr);
  EXPECT_EQ(f.log.size(), 1u);
}

TEST(MountsTest, PseudoFileSystemsAreLeftOutAndRootIsAlwaysThere) {
  const std::string mounts =
      "overlay / overlay rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /dev tmpfs rw 0 0\n"
      "/dev/sda2 /home ext4 rw 0 0\n"
      "tmpfs /run/user/1000 tmpfs rw 0 0\n"
      "/dev/sdb1 /media/my\\040stick vfat rw 0 0\n"
      "sysfs /sys sysfs rw 0 0\n"
      "tmpfs /tmp tmpfs rw 0 0\n";
  const std::vector<Drive> d = ParseMounts(mounts);
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].text(), "/ [overlay]");
  EXPECT_EQ(d[1].text(), "/home [sda2]");
  EXPECT_EQ(d[2].text(), "/media/my stick [sdb1]");
  EXPECT_EQ(d[3].text(), "/tmp [tmpfs]");
  EXPECT_EQ(ParseMounts("proc /proc proc rw 0 0\n")[0].mount_point, "/");
}

TEST(PathTest, NormalPathAndPatterns) {
  EXPECT_EQ(NormalPath("/a/b", "c"), "/a/b/c");
  EXPECT_EQ(NormalPath("/a/b", "../c/"), "/a/c");
  EXPECT_EQ(NormalPath("/a", "/x//y/./z/.."), "/x/y");
  EXPECT_EQ(NormalPath("/", "../.."), "/");
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  for (const Case& c : std::vector<Case>{{"*.*", "noext", true},
                                         {"*.mod", "SONG.MOD", true},
                                         {"*.mod", "song.mod.bak", false},
                                         {"s?ng.*", "Sung.x", true},
                                         {"s?ng.*", "sng.x", false},
                                         {"*", "", true},
                                         {"*.s3m; *.mod", "a.MOD", true},
                                         {"a*b*c", "aXbYbZc", true}}) {
    EXPECT_EQ(MatchPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace sonarex::forms
