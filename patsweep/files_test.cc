/*
 * Checks wildcard matching through a table of patterns, names and expected results, then FindFiles
 * against real temporary directories. The directory tests create entries on disk and compare the
 * returned names exactly, so both order and spelling count. The last one changes the working
 * directory of the whole process and restores it before checking its result.
 */
#include "files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "mod_builder.h"

namespace patsweep {
namespace {

using testing::TempDir;

TEST(WildcardMatch, MatchesLikeDos) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"SONG.MOD", "song.mod", true},
      {"SONG.MOD", "Song.Mod", true},
      {"SONG.MOD", "SONG.MODX", false},
      {"*.MOD", "a.b.mod", true},
      {"*.MOD", "mod", false},
      {"*.*", "README", true},
      {"*.*", "x.y", true},
      {"SONG.*", "song", true},
      {"SONG.*", "songs", false},
      {"S?NG.MOD", "sing.mod", true},
      {"S?NG.MOD", "sng.mod", false},
      {"*", "anything.at.all", true},
      {"a*b*c", "aXXbYYbc", true},
      {"a*b*c", "aXXbYYb", false},
      {"??", "ab", true},
      {"??", "abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

TEST(FindFiles, ReportsOnlyPlainVisibleFilesSorted) {
  TempDir dir;
  // The three spellings of song.mod are separate files only on a case-sensitive file system.
  for (const char* name : {"song.mod", "Song.Mod", "SONG.MOD", ".song.mod", "other.mod", "x.txt"}) {
    testing::WriteFile(dir / name, {1});
  }
  // The names from here on all end in .mod, so only the entry type can keep them out; link.mod,
  // which leads to a regular file, is the one that gets in.
  std::filesystem::create_directory(dir / "dir.mod");
  std::filesystem::create_symlink("other.mod", dir / "link.mod");
  std::filesystem::create_symlink("missing", dir / "dead.mod");
  std::filesystem::create_directory_symlink("dir.mod", dir / "dirlink.mod");
  ASSERT_EQ(mkfifo((dir / "pipe.mod").c_str(), 0600), 0);

  EXPECT_EQ(FindFiles(dir.path(), "SONG.MOD"),
            (std::vector<std::string>{"SONG.MOD", "Song.Mod", "song.mod"}));
  // Upper case sorts before lower in byte order, so "Song.Mod" precedes "link.mod".
  EXPECT_EQ(
      FindFiles(dir.path(), "*.mod"),
      (std::vector<std::string>{"SONG.MOD", "Song.Mod", "link.mod", "other.mod", "song.mod"}));
  EXPECT_EQ(FindFiles(dir.path() + "/", "*.TXT"), (std::vector<std::string>{"x.txt"}));
  EXPECT_TRUE(FindFiles(dir / "missing", "*.*").empty());
}

TEST(FindFiles, EmptyDirectoryMeansTheCurrentOne) {
  TempDir dir;
  testing::WriteFile(dir / "a.mod", {1});
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto found = FindFiles("", "A.MOD");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(found, std::vector<std::string>{"a.mod"});
}

}  // namespace
}  // namespace patsweep
