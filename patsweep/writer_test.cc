/*
 * Checks saving by building modules in memory, loading them, mostly cleaning them up, and
 * comparing what SaveMod puts in a temporary folder with an expected image or with the module
 * loaded back. Failed saves are provoked with a missing folder and with file size limits set in
 * forked children. The last test covers AddExtension alone.
 */
#include "writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "cleanup.h"
#include "loader.h"
#include "mod_builder.h"

namespace patsweep {
namespace {

using testing::ModBuilder;
using testing::TempDir;

// A module with something to drop in every part: an unplayed pattern, an unused
// sample, an order entry past the song, trailing bytes.
ModBuilder Reducible() {
  ModBuilder b;
  b.Song({1, 0, 2, 0}, 3).Order(60, 3).Restart(2).Title("reducible");
  b.Sample(1, 300).Sample(2, 120).Sample(4, 70).Trailing(33);
  b.Note(0, 0, 0, 1).Note(2, 10, 3, 4).Note(3, 0, 0, 2);
  return b;
}

TEST(SaveMod, WritesExactlyTheCleanedModule) {
  TempDir dir;
  auto mod = LoadModFromMemory(Reducible().Bytes(), "in.mod");
  ASSERT_TRUE(mod);
  CleanUpMod(*mod);
  ASSERT_EQ(SaveMod(*mod, dir / "out.mod"), 1);

  // The same song built without pattern 3, sample 2 (name kept) and the trailing bytes.
  ModBuilder expected;
  // Order entry 60 lies past the three-entry song, so the expected module leaves it out.
  expected.Song({1, 0, 2, 0}, 3).Restart(2).Title("reducible");
  expected.Sample(1, 300).Sample(2, 0, 0, 0, 0).Sample(4, 70);
  expected.Note(0, 0, 0, 1).Note(2, 10, 3, 4);
  EXPECT_EQ(testing::ReadFile(dir / "out.mod"), expected.Bytes());
}

// Byte 951 follows the 20-byte title, 31 sample headers of 30 bytes (950 so far) and the song
// length at 950. No clean-up runs here, so only loading and saving could alter it.
TEST(SaveMod, KeepsByte951AsLoaded) {
  TempDir dir;
  for (int restart : {0, 14, 21, 41, 127, 255}) {
    auto mod = LoadModFromMemory(ModBuilder().Restart(restart).Bytes(), "in.mod");
    ASSERT_EQ(SaveMod(*mod, dir / "out.mod"), 1);
    EXPECT_EQ(testing::ReadFile(dir / "out.mod").at(951), restart);
  }
}

TEST(SaveMod, SavedModuleLoadsBackWithTheSamePatternsAndSamples) {
  TempDir dir;
  for (const char* id : {"M.K.", "6CHN", "FLT8"}) {
    ModBuilder b(id);
    b.Song({3, 1, 3}, 3).Order(9, 7).Sample(5, 1000).Sample(6, 3).Note(1, 2, 3, 5);
    // The last row and last channel, so a wrong channel count or a cut-off pattern would show.
    b.Note(3, 63, b.Channels() - 1, 6);
    auto mod = LoadModFromMemory(b.Bytes(), "in.mod");
    const std::int32_t saved = CleanUpMod(*mod);
    ASSERT_EQ(SaveMod(*mod, dir / "out.mod"), 1);
    // CleanUpMod's return value must equal the bytes by which the file shrank.
    EXPECT_EQ(std::filesystem::file_size(dir / "out.mod"), b.Bytes().size() - saved) << id;
    auto back = LoadMod(dir / "out.mod");
    ASSERT_TRUE(back) << id;
    // The song plays only patterns 3 and 1. They must end up in slots 0 and 1, as WriteMod stops
    // at the first empty slot.
    EXPECT_EQ(back->PatternCount(), 2) << id;
    EXPECT_EQ(back->orders, mod->orders) << id;
    for (int p = 0; p < 2; ++p) EXPECT_EQ(back->patterns[p]->cells, mod->patterns[p]->cells);
    for (int s = 1; s <= 31; ++s) {
      EXPECT_EQ(back->samples[s].header.bytes, mod->samples[s].header.bytes) << id << s;
    }
    // A cleaned module has nothing more to drop, even after a round trip.
    EXPECT_EQ(CleanUpMod(*back), 0) << id;
  }
}

TEST(SaveMod, FailureLeavesNoFileBehind) {
  TempDir dir;
  auto mod = LoadModFromMemory(Reducible().Bytes(), "in.mod");
  ASSERT_TRUE(mod);
  EXPECT_EQ(SaveMod(*mod, dir / "missing/out.mod"), 0);

  // A file size limit makes the writes fail as on a full disk, in each group of writes
  // and in the final flush.
  CleanUpMod(*mod);
  ASSERT_EQ(SaveMod(*mod, dir / "full.mod"), 1);
  const std::size_t size = std::filesystem::file_size(dir / "full.mod");
  // Limits 0 and 500 fail within the 1084-byte header group, 1184 fails 100 bytes into the
  // patterns, and size - 1 refuses only the file's last byte.
  for (rlim_t limit : {rlim_t{0}, rlim_t{500}, rlim_t{1084 + 100}, rlim_t{size - 1}}) {
    const std::string path = dir / "out.mod";
    // The limit binds a whole process and an ordinary user cannot raise it again, so each one is
    // set in a child.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{limit, limit};
      setrlimit(RLIMIT_FSIZE, &lim);
      // SaveMod's result becomes the exit status, where 0 means the save failed. _exit runs no
      // destructors, so the child leaves the parent's TempDir alone.
      _exit(SaveMod(*mod, path));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << limit;
    EXPECT_FALSE(std::filesystem::exists(path)) << limit;
  }
}

TEST(AddExtension, LooksOnlyAtTheNamePart) {
  // In "dir/.MOD" the dot is at 4, where the name starts, so it counts as no extension; in
  // "a.b/song" the dot at 1 lies before the name; in "song." the dot at 4 is past the start at 0,
  // so it is replaced.
  const struct {
    const char* text;
    const char* ext;
    bool replace;
    const char* result;
  } cases[] = {
      {"SONG", ".MOD", false, "SONG.MOD"},
      {"SONG.NST", ".MOD", false, "SONG.NST"},
      {"mods/SONG.MOD", ".OLD", true, "mods/SONG.OLD"},
      {"SONG.TAR.MOD", ".OLD", true, "SONG.TAR.OLD"},
      {".MOD", ".OLD", true, ".MOD.OLD"},
      {"dir/.MOD", ".OLD", true, "dir/.MOD.OLD"},
      {"./song", ".MOD", false, "./song.MOD"},
      {"../mods/song", ".OLD", true, "../mods/song.OLD"},
      {"a.b/song", ".MOD", false, "a.b/song.MOD"},
      {"song.", ".OLD", true, "song.OLD"},
      {"", ".MOD", false, ".MOD"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    AddExtension(text, c.ext, c.replace);
    EXPECT_EQ(text, c.result) << c.text;
  }
}

}  // namespace
}  // namespace patsweep
