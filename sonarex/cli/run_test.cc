// A whole run in-process: files and archive members scanned, reported to
// captured output.
#include "cli/run.h"

#include <archive.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archives/testing/archive_writer.h"
#include "cli/json_report.h"
#include "cli/table_report.h"
#include "cli/testing/captured_output.h"
#include "files/testing/faulty_file_system.h"
#include "modgen/modgen.h"
#include "testing/temp_dir.h"

namespace sonarex::cli {
namespace {

using sonarex::testing::CapturedOutput;
using sonarex::testing::TempDir;
using sonarex::testing::WriteBytes;
using Bytes = std::vector<uint8_t>;

Bytes Mod(const std::string& title) {
  modgen::ModuleOptions o;
  o.title = title;
  return modgen::BuildMod(o);
}

struct Result {
  int status;
  std::string out, err;
};

Result RunWith(const Settings& s, FileSystem& fs = FileSystem::Real()) {
  CapturedOutput c;
  std::unique_ptr<Reporter> reporter;
  if (s.json) {
    reporter = std::make_unique<JsonReport>(c.output(), s);
  } else {
    reporter = std::make_unique<TableReport>(c.output(), s);
  }
  const int status = Run(s, c.output(), *reporter, nullptr, fs).Scan();
  return {status, c.out(), c.err()};
}

TEST(Run, ListsEachFileAndMemberAndReportsWhatCannotBeRead) {
  TempDir dir;
  Bytes file(3000, 0x80);
  const Bytes song = Mod("Song");
  file.insert(file.end(), song.begin(), song.end());
  WriteBytes(dir.File("data.bin"), file);
  // The tar's own bytes hold the module too.
  WriteBytes(dir.File("a.tar"),
             testing::Written({"tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE},
                              {{"music/song.mod", song}}));
  Settings s;
  s.mode = Mode::kList;
  s.files = {dir.File("data.bin"), dir.File("missing"), dir.File("a.tar")};
  const Result table = RunWith(s);
  EXPECT_EQ(table.status, 1);
  EXPECT_NE(table.out.find("    1  MOD            3000"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("data.bin: 1 find: 1 module, 0 rejected\n"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find(dir.File("a.tar") + ":music/song.mod (" + std::to_string(song.size())),
            std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("\"Song\"  same as " + dir.File("data.bin") + " #1\n"),
            std::string::npos)
      << table.out;
  EXPECT_EQ(table.err, "sonarex: " + dir.File("missing") +
                           ": File not found\n"
                           "sonarex: 3 files scanned (1 in archives): 3 modules, 2 duplicates, 0 "
                           "rejected; 1 failed\n");

  s.json = true;
  const Result json = RunWith(s);
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.out.find("{\"message\":\"" + dir.File("missing") +
                          ": File not found\",\"kind\":\"failed\",\"file\":\"" +
                          dir.File("missing") + "\"}\n"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"member\":\"music/song.mod\",\"offset\":0,"), std::string::npos)
      << json.out;
}

TEST(Run, ExtractWritesIntoItsFolderOrSaysWhyNot) {
  TempDir dir;
  WriteBytes(dir.File("song.mod"), Mod("Song"));
  WriteBytes(dir.File("plain"), Bytes(10, 0));
  Settings s;
  s.mode = Mode::kExtract;
  s.files = {dir.File("song.mod")};
  s.output_dir = dir.File("new/out");
  const Result made = RunWith(s);
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out.rfind("wrote " + dir.File("new/out/Song.mod"), 0), 0u) << made.out;
  EXPECT_EQ(made.err, "sonarex: song.mod: 1 module written, 0 rejected\n");

  s.output_dir = dir.File("plain");
  const Result file = RunWith(s);
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "sonarex: " + dir.File("plain") + " is not a folder\n");
}

// A file of noise with modules at 3000, 300000 and 600000 (two alike).
struct Scanned {
  std::string path;
  int64_t module_length = 0;
};
Scanned ThreeModules(const TempDir& dir) {
  std::mt19937 rng(1);
  Bytes file(700000);
  for (auto& b : file) b = static_cast<uint8_t>(0x80 | rng());  // no short IDs
  const Bytes one = Mod("One"), two = Mod("Two");
  std::copy(one.begin(), one.end(), file.begin() + 3000);
  std::copy(two.begin(), two.end(), file.begin() + 300000);
  std::copy(one.begin(), one.end(), file.begin() + 600000);
  WriteBytes(dir.File("f.bin"), file);
  return {dir.File("f.bin"), std::ssize(one)};
}

TEST(Run, ShortReadsLoseNothingAndAFailedReadIsReportedAfterTheFindsBeforeIt) {
  TempDir dir;
  const Scanned f = ThreeModules(dir);
  Settings s;
  s.mode = Mode::kList;
  s.json = true;
  s.files = {f.path};
  const Result plain = RunWith(s);
  ASSERT_EQ(plain.status, 0) << plain.err;
  FaultyFileSystem cut;
  cut.CutReads(4093);
  EXPECT_EQ(RunWith(s, cut).out, plain.out);

  FaultyFileSystem failing;
  failing.FailReads(f.path, 200000);
  s.json = false;
  const Result failed = RunWith(s, failing);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("\"One\""), std::string::npos) << failed.out;
  EXPECT_EQ(failed.out.find("\"Two\""), std::string::npos) << failed.out;
  EXPECT_EQ(failed.err, "sonarex: " + f.path +
                            ": Device I/O error\n"
                            "sonarex: 1 file scanned: 1 module, 0 rejected; 1 failed\n");
}

TEST(Run, AFullDiskStopsTheRunAndAFileThatShrinksGivesWhatIsLeft) {
  struct Case {
    const char* what;
    int64_t room;        // for the files written; -1: the disk holds all
    int64_t shrinks_to;  // f.bin when the first module is copied; -1: it stays
    int status;
    std::string out;  // the lines, with ONE for the first module's length
    std::string err;
    int files;  // written
  };
  // The file is given twice: a full disk stops the run in the first pass.
  const Case cases[] = {
      {"disk full", 5000, -1, 1, "wrote OUT/One.mod (MOD #1 at 3000, ONE bytes)\n",
       "sonarex: OUT/Two.mod: Disk full\nsonarex: 1 file scanned: ", 1},
      // The later finds, read ahead before the file shrank, fail their
      // checks then.
      {"shrinks into the module", -1, 4000, 0,
       "wrote OUT/One.mod (MOD #1 at 3000, 1000 of ONE bytes, truncated)\n",
       "sonarex: 2 files scanned: 1 module, 1 written (1 truncated)", 1},
      {"shrinks to before it", -1, 3000, 1, "",
       "sonarex: PATH: the file shrank while it was read: the module at 3000 is gone\n", 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Scanned f = ThreeModules(dir);
    const std::string out = dir.File("out");
    FaultyFileSystem fs;
    if (c.room >= 0) fs.FillDiskAfter(c.room);
    if (c.shrinks_to >= 0)
      fs.ShrinkOnRead(f.path, 3000, static_cast<size_t>(f.module_length), c.shrinks_to);
    Settings s;
    s.mode = Mode::kExtract;
    s.output_dir = out;
    s.files = {f.path, f.path};
    const Result r = RunWith(s, fs);
    const auto filled = [&](std::string text) {
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"OUT", out},
                                       {"PATH", f.path},
                                       {"ONE", std::to_string(f.module_length)}}) {
        for (size_t at; (at = text.find(key)) != std::string::npos;)
          text.replace(at, key.size(), value);
      }
      return text;
    };
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), filled(c.out)) << c.what << "\n" << r.out;
    EXPECT_EQ(r.err.substr(0, filled(c.err).size()), filled(c.err)) << c.what << "\n" << r.err;
    // No half-written file, and nothing left under a temporary name.
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(out)) ++files;
    EXPECT_EQ(files, c.files) << c.what;
  }
}

}  // namespace
}  // namespace sonarex::cli
