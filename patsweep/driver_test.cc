// Runs the real patsweep binary in a fresh folder and checks its output byte for byte,
// its exit code and what it leaves on disk.
#include "driver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "fake_file_systems.h"
#include "mod_builder.h"
#include "run_program.h"

namespace patsweep {
namespace {

namespace fs = std::filesystem;
using testing::ModBuilder;
using testing::ReadFile;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using testing::WriteFile;
using Bytes = std::vector<std::uint8_t>;

const std::string kBanner =
    "PATSWEEP v1.1 - Clean up MODs by purging unused patterns and samples\n\n";
const std::string kFatalTemporary =
    "Fatal error: Could not create temporary backup file.\n"
    "What to do: This should very rarely happen, so I haven't thought about it!\n";
const std::string kFatalKept =
    "Fatal error: Could not create  backup file.\n"
    "What to do: This should very rarely happen, so I haven't thought about it!\n";

// Pattern 1 is never played (1024 bytes) and sample 1 never named (200 bytes).
const Bytes kReducible = ModBuilder().Order(1, 1).Sample(1, 100).Bytes();
const Bytes kCleaned = ModBuilder().Bytes();
const std::string kSaves = "1224 bytes of disk space will be saved.\n";
// Every pattern played and every sample named.
const Bytes kTight = ModBuilder().Sample(2, 10).Note(0, 0, 0, 2).Bytes();

RunResult RunPatsweep(const std::string& cwd, std::vector<std::string> args,
                      RunOptions options = {}) {
  args.insert(args.begin(), PATSWEEP_BIN);
  options.cwd = cwd;
  return testing::RunProgram(args, options);
}

// The exit code of a run as "nobody" that could not drop root's rights.
constexpr int kCouldNotDropRights = 126;

const std::string kUsage =
    "USAGE:  PATSWEEP <options> <filelist>\n"
    "\tWildcards are allowed in the filelist.\n"
    "\tSupported options are:\n"
    "\t  -B : Keep a backup of the original MOD as *.OLD\n"
    "\t  -I : Print some information about the MOD\n"
    "\t  -N : Don't save the optimized MOD, just show potential savings.\n";

TEST(Patsweep, WithoutArgumentsShowsUsage) {
  TempDir dir;
  const RunResult r = RunPatsweep(dir.path(), {});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kBanner + kUsage);
}

TEST(Patsweep, HelpAndVersionAnswerAloneOnStandardOutput) {
  const std::string help = kBanner + kUsage +
                           "\t  -O : Also merge identical patterns and samples, cut sample data "
                           "after loop ends\n"
                           "\t       and clear unused sample slots at the end, where that sounds "
                           "the same.\n"
                           "\t  -h, --help : Show this text and exit.\n"
                           "\t  --version : Show the version and exit.\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, help},
      {{"-h"}, help},
      {{"-N", "SONG", "-H", "-X"}, help},
      {{"--version"}, "patsweep 1.1\n"},
      {{"SONG", "--version", "--help"}, "patsweep 1.1\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "SONG.MOD", kReducible);
    const RunResult r = RunPatsweep(dir.path(), c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / "SONG.MOD"), kReducible);
  }
  // Near misses stay unknown options.
  TempDir dir;
  const RunResult r = RunPatsweep(dir.path(), {"--helpme", "-version", "--Help"});
  EXPECT_EQ(r.out, kBanner +
                       "Uncorrect option: --helpme\n"
                       "Uncorrect option: -version\n"
                       "Uncorrect option: --Help\n"
                       "No files found.\n");
}

TEST(Patsweep, ReportsBadOptionsAndAnEmptyList) {
  TempDir dir;
  WriteFile(dir / "SONG.MOD", kReducible);
  const RunResult r = RunPatsweep(dir.path(), {"-BI", "-X", "-", "-b", "-N", "nothing*"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner +
                       "Uncorrect option: -BI\n"
                       "Unsupported option: -X\n"
                       "Uncorrect option: -\n"
                       "No files found.\n");
}

TEST(Patsweep, CleansReducibleModulesAndLeavesTheRest) {
  TempDir dir;
  WriteFile(dir / "SONG.MOD", kReducible);
  WriteFile(dir / "tight.mod", kTight);
  WriteFile(dir / "junk.mod", Bytes(3000, 'x'));
  const RunResult r = RunPatsweep(dir.path(), {"song", "TIGHT", "junk.mod", "nothing*"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner + "Analyzing SONG.MOD ... " + kSaves +
                       "SONG.MOD cleaned up and saved.\n"
                       "Analyzing tight.mod ... can not be reduced by PATSWEEP.\n"
                       "Analyzing junk.mod ... Could not load module.\n");
  EXPECT_EQ(ReadFile(dir / "SONG.MOD"), kCleaned);
  EXPECT_FALSE(fs::exists(dir / "SONG.OLD"));
  EXPECT_EQ(ReadFile(dir / "tight.mod"), kTight);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(Patsweep, KeepsTheBackupWhenAskedAnywhereOnTheLine) {
  TempDir dir;
  WriteFile(dir / "song.mod", kReducible);
  const RunResult r = RunPatsweep(dir.path(), {"SONG", "-B"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            kBanner + "Analyzing song.mod ... " + kSaves + "song.mod cleaned up and saved.\n");
  EXPECT_EQ(ReadFile(dir / "song.mod"), kCleaned);
  EXPECT_EQ(ReadFile(dir / "song.OLD"), kReducible);
}

TEST(Patsweep, CleanedModuleKeepsThePermissionsOfTheOriginal) {
  TempDir dir;
  for (mode_t mode : {0600, 0640, 0444}) {
    WriteFile(dir / "SONG.MOD", kReducible);
    ASSERT_EQ(chmod((dir / "SONG.MOD").c_str(), mode), 0);
    const RunResult r = RunPatsweep(dir.path(), {"song"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFile(dir / "SONG.MOD"), kCleaned);
    struct stat st;
    ASSERT_EQ(stat((dir / "SONG.MOD").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    fs::remove(dir / "SONG.MOD");
  }
}

TEST(Patsweep, CleanedModuleKeepsTheOwnerOfTheOriginal) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  WriteFile(dir / "SONG.MOD", kReducible);
  ASSERT_EQ(chown((dir / "SONG.MOD").c_str(), testing::kNobody, testing::kNobody), 0);
  ASSERT_EQ(chmod((dir / "SONG.MOD").c_str(), 04750), 0);
  const RunResult r = RunPatsweep(dir.path(), {"song"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "SONG.MOD"), kCleaned);
  struct stat st;
  ASSERT_EQ(stat((dir / "SONG.MOD").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, testing::kNobody);
  EXPECT_EQ(st.st_gid, testing::kNobody);
  EXPECT_EQ(st.st_mode & 07777, 04750u);
}

TEST(Patsweep, DryRunWithInformationTouchesNothing) {
  TempDir dir;
  WriteFile(dir / "SONG.MOD", kReducible);
  WriteFile(dir / "TIGHT.MOD", kTight);
  const RunResult r = RunPatsweep(dir.path(), {"-n", "-i", "*.MOD"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner +
                       "Analyzing SONG.MOD ... 1224 bytes of disk space could be saved.\n"
                       "Module name: 'test song           '    ID: 'M.K.'    Channels: 4\n"
                       "Song length: 1    Patterns: 1    Samples: 0\n\n"
                       "Analyzing TIGHT.MOD ... can not be reduced by PATSWEEP.\n"
                       "Module name: 'test song           '    ID: 'M.K.'    Channels: 4\n"
                       "Song length: 1    Patterns: 1    Samples: 1\n\n");
  EXPECT_EQ(ReadFile(dir / "SONG.MOD"), kReducible);
  EXPECT_FALSE(fs::exists(dir / "SONG.OLD"));
}

TEST(Patsweep, StarDotStarTriesEveryPlainFile) {
  TempDir dir;
  WriteFile(dir / "a.mod", kReducible);
  WriteFile(dir / "b.txt", Bytes{'h', 'i', '\n'});
  WriteFile(dir / "empty.mod", {});
  WriteFile(dir / "README", kTight);
  WriteFile(dir / ".hidden.mod", kReducible);
  fs::create_directory(dir / "sub.mod");
  WriteFile(dir / "sub.mod/inner.mod", kReducible);
  const RunResult r = RunPatsweep(dir.path(), {"*.*"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner +
                       "Analyzing README ... can not be reduced by PATSWEEP.\n"
                       "Analyzing a.mod ... " +
                       kSaves + "a.mod cleaned up and saved.\n" +
                       "Analyzing b.txt ... Could not load module.\n"
                       "Analyzing empty.mod ... Could not load module.\n");
  EXPECT_EQ(ReadFile(dir / "a.mod"), kCleaned);
  EXPECT_EQ(ReadFile(dir / "empty.mod"), Bytes{});
  EXPECT_EQ(ReadFile(dir / ".hidden.mod"), kReducible);
  EXPECT_EQ(ReadFile(dir / "sub.mod/inner.mod"), kReducible);
}

TEST(Patsweep, StopsWhenTheBackupNameIsTaken) {
  for (bool keep : {false, true}) {
    TempDir dir;
    for (const char* name : {"A.MOD", "B.MOD", "C.MOD"}) WriteFile(dir / name, kReducible);
    const Bytes earlier{'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    WriteFile(dir / "B.OLD", earlier);
    std::vector<std::string> args{"*.MOD"};
    if (keep) args.push_back("-B");
    const RunResult r = RunPatsweep(dir.path(), args);
    EXPECT_EQ(r.exitCode, 1) << keep;
    EXPECT_EQ(r.out, kBanner + "Analyzing A.MOD ... " + kSaves + "A.MOD cleaned up and saved.\n" +
                         "Analyzing B.MOD ... " + kSaves + (keep ? kFatalKept : kFatalTemporary))
        << keep;
    EXPECT_EQ(ReadFile(dir / "A.MOD"), kCleaned);
    EXPECT_EQ(fs::exists(dir / "A.OLD"), keep);
    EXPECT_EQ(ReadFile(dir / "B.MOD"), kReducible);
    EXPECT_EQ(ReadFile(dir / "B.OLD"), earlier);
    EXPECT_EQ(ReadFile(dir / "C.MOD"), kReducible);
    EXPECT_EQ(r.err, std::string("patsweep: cannot create the backup B.OLD: ") +
                         std::strerror(EEXIST) + "\n");
  }
}

TEST(Patsweep, AModuleNamedLikeItsBackupIsNotLost) {
  TempDir dir;
  WriteFile(dir / "SONG.OLD", kReducible);
  const RunResult r = RunPatsweep(dir.path(), {"*.*"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kBanner + "Analyzing SONG.OLD ... " + kSaves + kFatalTemporary);
  EXPECT_EQ(ReadFile(dir / "SONG.OLD"), kReducible);
}

TEST(Patsweep, AFullDiskLeavesTheModulesAsTheyWere) {
  // Cleaned, each module still needs more room than the limit allows.
  const Bytes big =
      ModBuilder().Order(1, 1).Sample(1, 100).Sample(2, 1000).Note(0, 0, 0, 2).Bytes();
  for (bool keep : {false, true}) {
    TempDir dir;
    WriteFile(dir / "A.MOD", big);
    WriteFile(dir / "B.MOD", big);
    RunOptions limited;
    limited.fileSizeLimit = 1500;
    std::vector<std::string> args{"*"};
    if (keep) args.push_back("-B");
    const RunResult r = RunPatsweep(dir.path(), args, limited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner +
                         "Analyzing A.MOD ... 1224 bytes of disk space will be saved.\n"
                         "Could not save the optimized module.\n"
                         "Analyzing B.MOD ... 1224 bytes of disk space will be saved.\n"
                         "Could not save the optimized module.\n");
    // Each reason names its module.
    EXPECT_EQ(r.err, std::string("patsweep: A.MOD: cannot save the cleaned module: ") +
                         std::strerror(EFBIG) + "\npatsweep: B.MOD: cannot save the cleaned module: " +
                         std::strerror(EFBIG) + "\n");
    // The folder is as it was: no backup, no hidden file.
    EXPECT_EQ(ReadFile(dir / "A.MOD"), big);
    EXPECT_EQ(ReadFile(dir / "B.MOD"), big);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
}

// -O: what each step saved, in the savings line and with -I; with -N nothing changes.
TEST(Patsweep, DeeperCleanSaysWhatEachStepSaved) {
  ModBuilder b;
  b.Song({0, 1}, 2).Order(5, 2);                               // 2 unplayed: 1024
  b.Sample(1, 300, 64, 100, 50).Sample(2, 300, 64, 100, 50);    // tails of 150 words each
  b.SampleDataOf(2, 1).Sample(3, 40);                           // 2 is 1; 3 is unused: 80
  b.Note(0, 0, 0, 1).Note(1, 0, 0, 1).Note(0, 8, 1, 2).Note(1, 8, 1, 2);  // 1 repeats 0
  const Bytes original = b.Bytes();
  const std::string line =
      "Analyzing SONG.MOD ... 3028 bytes of disk space could be saved (1104 unused, 1024 in "
      "identical patterns, 600 after loop ends, 300 in identical samples).\n";
  TempDir dir;
  WriteFile(dir / "SONG.MOD", original);
  const RunResult dry = RunPatsweep(dir.path(), {"-N", "-O", "-I", "song"});
  EXPECT_EQ(dry.exitCode, 0);
  EXPECT_EQ(dry.out, kBanner + line +
                         "Module name: 'test song           '    ID: 'M.K.'    Channels: 4\n"
                         "Song length: 2    Patterns: 1    Samples: 1\n"
                         "Merged patterns: 1    Cut loops: 2    Merged samples: 1    Cleared "
                         "slots: 30\n\n");
  EXPECT_EQ(ReadFile(dir / "SONG.MOD"), original);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  const RunResult r = RunPatsweep(dir.path(), {"-o", "song"});
  std::string saved = line;
  saved.replace(saved.find("could"), 5, "will");
  EXPECT_EQ(r.out, kBanner + saved + "SONG.MOD cleaned up and saved.\n");
  const Bytes cleaned = ReadFile(dir / "SONG.MOD");
  EXPECT_EQ(cleaned.size(), original.size() - 3028);
  // Loaded again, it has nothing left for -O either.
  EXPECT_EQ(RunPatsweep(dir.path(), {"-O", "song"}).out,
            kBanner + "Analyzing SONG.MOD ... can not be reduced by PATSWEEP.\n");
  // Without -O the same module is cleaned as ever.
  WriteFile(dir / "SONG.MOD", original);
  EXPECT_EQ(RunPatsweep(dir.path(), {"-N", "song"}).out,
            kBanner + "Analyzing SONG.MOD ... 1104 bytes of disk space could be saved.\n");
  // A module -O must leave as the plain clean makes it says so.
  WriteFile(dir / "SONG.MOD", ModBuilder(b).Sample(4, 10, 64, 8, 4).Note(0, 9, 2, 4).Bytes());
  EXPECT_EQ(RunPatsweep(dir.path(), {"-N", "-O", "song"}).out,
            kBanner + "Analyzing SONG.MOD ... 1104 bytes of disk space could be saved (1104 "
                      "unused; no more without changing how it sounds).\n");
}

// Root ignores file permissions; these runs drop to "nobody" so that they bind.
class PatsweepUnprivileged : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    options_.unprivileged = true;
  }
  RunResult RunAsUser(std::vector<std::string> args) {
    return RunPatsweep(dir_.path(), std::move(args), options_);
  }
  TempDir dir_;
  RunOptions options_;
};

TEST_F(PatsweepUnprivileged, ReadOnlyDirectoryStopsBeforeAnythingChanges) {
  WriteFile(dir_ / "SONG.MOD", kReducible);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  const RunResult r = RunAsUser({"song"});
  if (r.exitCode == kCouldNotDropRights) GTEST_SKIP() << "cannot run as an unprivileged user";
  if (r.exitCode == 127) GTEST_SKIP() << "the binary is not reachable as an unprivileged user";
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kBanner + "Analyzing SONG.MOD ... " + kSaves + kFatalTemporary);
  EXPECT_EQ(ReadFile(dir_ / "SONG.MOD"), kReducible);
}

TEST_F(PatsweepUnprivileged, UnreadableFileIsNotLoaded) {
  WriteFile(dir_ / "SONG.MOD", kReducible);
  ASSERT_EQ(chmod((dir_ / "SONG.MOD").c_str(), 0), 0);
  const RunResult r = RunAsUser({"song"});
  if (r.exitCode == kCouldNotDropRights) GTEST_SKIP() << "cannot run as an unprivileged user";
  if (r.exitCode == 127) GTEST_SKIP() << "the binary is not reachable as an unprivileged user";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner + "Analyzing SONG.MOD ... Could not load module.\n");
  EXPECT_EQ(ReadFile(dir_ / "SONG.MOD"), kReducible);
  EXPECT_FALSE(fs::exists(dir_ / "SONG.OLD"));
}

TEST(Patsweep, ModuleThroughASymbolicLinkLeavesTheTargetAlone) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory(dir / "mods");
  WriteFile(dir / "real/x.mod", kReducible);
  fs::create_symlink("../real/x.mod", dir / "mods/link.mod");
  const RunResult r = RunPatsweep(dir / "mods", {"-B", "link"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            kBanner + "Analyzing link.mod ... " + kSaves + "link.mod cleaned up and saved.\n");
  EXPECT_EQ(ReadFile(dir / "real/x.mod"), kReducible);
  EXPECT_FALSE(fs::is_symlink(dir / "mods/link.mod"));
  EXPECT_EQ(ReadFile(dir / "mods/link.mod"), kCleaned);
  EXPECT_EQ(ReadFile(dir / "mods/link.OLD"), kReducible);
}

TEST(Patsweep, PathsKeepThePrefixAsTypedAndBackupsStayBesideTheModule) {
  TempDir dir;
  fs::create_directory(dir / "mods");
  fs::create_directory(dir / "work");
  WriteFile(dir / "mods/ONE.MOD", kReducible);
  WriteFile(dir / "mods/two.mod", kReducible);
  WriteFile(dir / "work/three.mod", kReducible);
  const std::string absolute = dir / "mods/one";
  const RunResult r =
      RunPatsweep(dir / "work", {"-B", absolute, "../mods/two", "./three", "three.mod"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner + "Analyzing " + dir.path() + "/mods/ONE.MOD ... " + kSaves +
                       dir.path() + "/mods/ONE.MOD cleaned up and saved.\n" +
                       "Analyzing ../mods/two.mod ... " + kSaves +
                       "../mods/two.mod cleaned up and saved.\n" + "Analyzing ./three.mod ... " +
                       kSaves + "./three.mod cleaned up and saved.\n" +
                       "Analyzing three.mod ... can not be reduced by PATSWEEP.\n");
  for (const char* name : {"mods/ONE", "mods/two", "work/three"}) {
    EXPECT_EQ(ReadFile(dir / (std::string(name) + ".OLD")), kReducible) << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "work"), fs::directory_iterator()), 2);
}

TEST(Patsweep, ModulesSharingABackupNameAreBothSaved) {
  TempDir dir;
  WriteFile(dir / "song.mod", kReducible);
  WriteFile(dir / "song.nst", kReducible);
  const RunResult r = RunPatsweep(dir.path(), {"song", "song.nst"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner + "Analyzing song.mod ... " + kSaves +
                       "song.mod cleaned up and saved.\n" + "Analyzing song.nst ... " + kSaves +
                       "song.nst cleaned up and saved.\n");
  EXPECT_EQ(ReadFile(dir / "song.nst"), kCleaned);
  EXPECT_FALSE(fs::exists(dir / "song.OLD"));
}

TEST(Patsweep, ManyModulesReportInOrder) {
  TempDir dir;
  std::string expected = kBanner;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "m" + std::to_string(100 + i) + ".mod";
    const bool reducible = i % 3 != 1;
    WriteFile(dir / name, reducible ? kReducible : kTight);
    expected += "Analyzing " + name + " ... " +
                (reducible ? kSaves + name + " cleaned up and saved.\n"
                           : std::string("can not be reduced by PATSWEEP.\n"));
  }
  const RunResult r = RunPatsweep(dir.path(), {"-B", "*"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(ReadFile(dir / "m159.mod"), kCleaned);
  EXPECT_EQ(ReadFile(dir / "m159.OLD"), kReducible);
}

TEST(Patsweep, LongNamesWork) {
  TempDir dir;
  const std::string folder(120, 'd');
  const std::string name = std::string(200, 'n') + ".mod";
  fs::create_directory(dir / folder);
  WriteFile(dir / (folder + "/" + name), kReducible);
  const std::string filespec = folder + "/" + std::string(200, 'N');
  const RunResult r = RunPatsweep(dir.path(), {filespec});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner + "Analyzing " + folder + "/" + name + " ... " + kSaves + folder + "/" +
                       name + " cleaned up and saved.\n");
  EXPECT_EQ(ReadFile(dir / (folder + "/" + name)), kCleaned);
}

TEST(Patsweep, AFileListedTwiceIsCleanedOnceAndHardLinksEachOnce) {
  TempDir dir;
  WriteFile(dir / "song.mod", kReducible);
  WriteFile(dir / "a.mod", kReducible);
  ASSERT_EQ(link((dir / "a.mod").c_str(), (dir / "b.mod").c_str()), 0);
  const RunResult r = RunPatsweep(dir.path(), {"song", "song", "a", "b"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner + "Analyzing song.mod ... " + kSaves +
                       "song.mod cleaned up and saved.\n"
                       "Analyzing song.mod ... can not be reduced by PATSWEEP.\n"
                       "Analyzing a.mod ... " +
                       kSaves + "a.mod cleaned up and saved.\n" + "Analyzing b.mod ... " + kSaves +
                       "b.mod cleaned up and saved.\n");
  for (const char* name : {"song.mod", "a.mod", "b.mod"}) EXPECT_EQ(ReadFile(dir / name), kCleaned);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(Patsweep, NamesAndTitlesPrintWithoutControlBytes) {
  TempDir dir;
  // Clears the screen, retitles the terminal, rings, returns to the line start.
  const std::string title = "\x1b]0;x\x07\x1b[2J\r\x7f\x9b";
  const std::string name = "e\x1b[31m\x07\r\x7f\x9b\t\nn.mod";
  const std::string shown = "e?[31m???\x9b??n.mod";
  WriteFile(dir / name, ModBuilder().Title(title).Order(1, 1).Bytes());
  const RunResult r = RunPatsweep(dir.path(), {"-I", "-\x1b", "*.mod"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner + "Unsupported option: -?\n" + "Analyzing " + shown +
                       " ... 1024 bytes of disk space will be saved.\n"
                       "Module name: '?]0;x??[2J??\x9b       '    ID: 'M.K.'    Channels: 4\n"
                       "Song length: 1    Patterns: 1    Samples: 0\n\n" +
                       shown + " cleaned up and saved.\n");
  for (char c : r.out) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 ? byte != 0x7F : c == '\n') << int{byte};
  }
  // Errors name files the same way.
  WriteFile(dir / name, ModBuilder().Title(title).Order(1, 1).Bytes());
  WriteFile(dir / "e\x1b[31m\x07\r\x7f\x9b\t\nn.OLD", {});
  const RunResult taken = RunPatsweep(dir.path(), {"*.mod"});
  EXPECT_EQ(taken.exitCode, 1);
  EXPECT_EQ(taken.err, "patsweep: cannot create the backup e?[31m???\x9b??n.OLD: " +
                           std::string(std::strerror(EEXIST)) + "\n");
}

// Something else takes a listed module's name before it is loaded. The run must not
// wait on it, nor read it, and goes on with the next module.
TEST(Patsweep, AFifoDeviceOrFolderInPlaceOfAListedModuleIsNotLoaded) {
  const struct {
    const char* what;
    void (*make)(const std::string& path);
  } cases[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"endless device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
      {"folder", [](const std::string& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const char* name : {"A.MOD", "B.MOD", "C.MOD"}) WriteFile(dir / name, kReducible);
    testing::FaultyFileSystem files;
    files.before = [&](testing::Call call, const std::string& path, int) {
      if (call == testing::Call::kOpen && path == dir / "B.MOD" && !fs::is_fifo(path) &&
          fs::is_regular_file(fs::symlink_status(path))) {
        fs::remove(path);
        c.make(path);
      }
    };
    const std::string pattern = dir / "*";
    std::vector<char*> argv{const_cast<char*>("patsweep"), const_cast<char*>(pattern.c_str())};
    ::testing::internal::CaptureStdout();
    alarm(20);  // a run that waits on the FIFO ends the test binary here
    const int code = PatsweepMain(2, argv.data(), files);
    alarm(0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, kBanner + "Analyzing " + dir.path() + "/A.MOD ... " + kSaves + dir.path() +
                       "/A.MOD cleaned up and saved.\n" + "Analyzing " + dir.path() +
                       "/B.MOD ... Could not load module.\n" + "Analyzing " + dir.path() +
                       "/C.MOD ... " + kSaves + dir.path() + "/C.MOD cleaned up and saved.\n");
    EXPECT_EQ(ReadFile(dir / "C.MOD"), kCleaned);
  }
}

}  // namespace
}  // namespace patsweep
