// A whole run in-process: files and archive members scanned, reported to
// captured output.
#include "cli/run.h"

#include <archive.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archives/testing/archive_writer.h"
#include "cli/json_report.h"
#include "cli/table_report.h"
#include "cli/testing/captured_output.h"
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

Result RunWith(const Settings& s) {
  CapturedOutput c;
  std::unique_ptr<Reporter> reporter;
  if (s.json) {
    reporter = std::make_unique<JsonReport>(c.output(), s);
  } else {
    reporter = std::make_unique<TableReport>(c.output(), s);
  }
  const int status = Run(s, c.output(), *reporter).Scan();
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

}  // namespace
}  // namespace sonarex::cli
