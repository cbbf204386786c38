// What a list reports beyond each find's header: digests and duplicates,
// overlaps, JSON Lines and the module player's figures, through the real
// binary.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <libopenmpt/libopenmpt.hpp>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/info.h"
#include "util/sha256.h"
#include "cli/testing/run_sonarex.h"
#include "modgen/modgen.h"
#include "testing/temp_dir.h"

namespace sonarex::cli {
namespace {

namespace fs = std::filesystem;
using sonarex::testing::Outcome;
using sonarex::testing::ReadBytes;
using sonarex::testing::Sonarex;
using sonarex::testing::TempDir;
using sonarex::testing::WriteBytes;
using Bytes = std::vector<uint8_t>;
using Json = nlohmann::ordered_json;

Bytes Noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  // No "if", "JN" or "MTM": the fixtures' finds are only the modules placed.
  for (auto& b : bytes) b = static_cast<uint8_t>(0x80 | rng());
  return bytes;
}

Bytes Mod(const std::string& title, int patterns = 1) {
  modgen::ModuleOptions o;
  o.title = title;
  o.patterns = patterns;
  return modgen::BuildMod(o);
}

void Append(Bytes& file, const Bytes& part) { file.insert(file.end(), part.begin(), part.end()); }

std::string Hex(const Bytes& bytes) {
  util::Sha256 sha;
  sha.Update(bytes);
  return util::Sha256::Hex(sha.Finish());
}

// A file with a module, a find whose header fails, and the module again.
struct Fixture {
  Bytes file;
  Bytes module;
  size_t first = 0, rejected = 0, again = 0;
};

Fixture Repeated() {
  Fixture f;
  f.module = Mod("Caf\x82");  // CP437 0x82 is U+00E9
  f.file = Noise(3000, 1);
  f.first = f.file.size();
  Append(f.file, f.module);
  Append(f.file, Noise(500, 2));
  Bytes bad = Mod("Bad");
  bad[20 + 25] = 91;  // the first sample's volume
  f.rejected = f.file.size();
  Append(f.file, bad);
  Append(f.file, Noise(500, 3));
  f.again = f.file.size();
  Append(f.file, f.module);
  Append(f.file, Noise(500, 4));
  return f;
}

TEST(CommandLine, JsonLinesParseBackWithTheirKeysInOrder) {
  TempDir dir;
  const Fixture f = Repeated();
  WriteBytes(dir.File("game.dat"), f.file);
  const Outcome run = Sonarex(dir, {"--list", "--json", "--all", "game.dat"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<Json> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  ASSERT_EQ(lines.size(), 4u) << run.out;

  const std::vector<std::string> keys = {"file",   "member", "offset", "length",
                                         "type",   "status", "title",  "reason",
                                         "sha256", "duplicate_of",     "hit"};
  for (size_t i = 0; i < 3; ++i) {
    std::vector<std::string> got;
    for (const auto& item : lines[i].items()) got.push_back(item.key());
    EXPECT_EQ(got, keys) << lines[i].dump();
    EXPECT_EQ(lines[i]["file"], "game.dat");
    EXPECT_TRUE(lines[i]["member"].is_null());
    EXPECT_EQ(lines[i]["type"], "MOD");
  }
  const Json& first = lines[0];
  EXPECT_EQ(first["offset"], f.first);
  EXPECT_EQ(first["length"], f.module.size());
  EXPECT_EQ(first["status"], "ok");
  EXPECT_EQ(first["title"], "Caf\u00e9");
  EXPECT_TRUE(first["reason"].is_null());
  EXPECT_EQ(first["sha256"], Hex(f.module));
  EXPECT_TRUE(first["duplicate_of"].is_null());

  const Json& rejected = lines[1];
  EXPECT_EQ(rejected["offset"], f.rejected);
  EXPECT_EQ(rejected["status"], "rejected");
  EXPECT_EQ(rejected["reason"], "sample 1 volume 91 (0-64)");
  EXPECT_TRUE(rejected["sha256"].is_null());
  EXPECT_TRUE(rejected["duplicate_of"].is_null());

  const Json& again = lines[2];
  EXPECT_EQ(again["offset"], f.again);
  EXPECT_EQ(again["sha256"], Hex(f.module));
  EXPECT_EQ(again["duplicate_of"].dump(), R"({"file":"game.dat","member":null,"offset":3000})");
  // The hit numbers of the table.
  EXPECT_EQ(first["hit"], 1);
  EXPECT_EQ(rejected["hit"], 2);
  EXPECT_EQ(again["hit"], 3);

  EXPECT_EQ(lines[3].dump(),
            R"({"summary":true,"file":"game.dat","member":null,"size":)" +
                std::to_string(f.file.size()) +
                R"(,"finds":3,"modules":2,"truncated":0,"rejected":1,"chance_matches":0,)"
                R"("duplicates":1})");

  // A name that is not UTF-8 still makes valid JSON.
  fs::rename(dir.File("game.dat"), dir.File("game\xff.dat"));
  const Outcome odd = Sonarex(dir, {"--list", "--json", "game\xff.dat"});
  ASSERT_EQ(odd.status, 0) << odd.err;
  EXPECT_EQ(Json::parse(odd.out.substr(0, odd.out.find('\n')))["file"], "game\uFFFD.dat");
  fs::rename(dir.File("game\xff.dat"), dir.File("game.dat"));

  // Without --all the rejected find is only counted.
  const Outcome quiet = Sonarex(dir, {"--list", "--json", "game.dat"});
  EXPECT_EQ(std::count(quiet.out.begin(), quiet.out.end(), '\n'), 3) << quiet.out;
  EXPECT_EQ(quiet.out.find("\"rejected\","), std::string::npos) << quiet.out;
}

// Truncated finds reach the end of the file, each over the later ones: only
// the first is hashed, so a file of many costs one pass, and whole modules
// keep their digests and duplicate marks.
TEST(CommandLine, OnlyTheFirstTruncatedFindOfAFileIsHashed) {
  TempDir dir;
  const Bytes whole = Mod("Whole");
  Bytes cut = Mod("Cut");
  cut[20 + 22] = cut[20 + 23] = 0xFF;  // the first sample claims 128 KiB
  Bytes file = Noise(100, 1);
  for (int i = 0; i < 3; ++i) {
    Append(file, whole);
    Append(file, cut);
  }
  WriteBytes(dir.File("game.dat"), file);
  const Outcome run = Sonarex(dir, {"--list", "--json", "game.dat"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<Json> finds;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) finds.push_back(Json::parse(line));
  ASSERT_EQ(finds.size(), 7u) << run.out;
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0) {
      EXPECT_EQ(finds[i]["sha256"], Hex(whole));
      EXPECT_EQ(finds[i]["duplicate_of"].is_null(), i == 0);
    } else {
      EXPECT_EQ(finds[i]["status"], "truncated");
      EXPECT_EQ(finds[i]["sha256"].is_null(), i != 1);
      EXPECT_TRUE(finds[i]["duplicate_of"].is_null());
    }
  }
  EXPECT_EQ(finds[1]["sha256"],
            Hex(Bytes(file.begin() + 100 + static_cast<long>(whole.size()), file.end())));
}

TEST(CommandLine, RejectedFindsAreListedOnlyWithAllAndKeepTheirNumbers) {
  TempDir dir;
  const Fixture f = Repeated();
  WriteBytes(dir.File("game.dat"), f.file);
  const Outcome quiet = Sonarex(dir, {"--list", "game.dat"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out.find("rejected  "), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("    1  MOD            3000"), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("    3  MOD  "), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("\"Caf\u00e9\"  same as #1\n"), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("game.dat: 3 finds: 2 modules, 1 duplicate, 1 rejected not listed "
                           "(--all lists them)\n"),
            std::string::npos)
      << quiet.out;

  const Outcome all = Sonarex(dir, {"--list", "--all", "game.dat"});
  EXPECT_NE(all.out.find("    2  MOD  "), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("rejected   \"Bad\"  sample 1 volume 91 (0-64)\n"), std::string::npos)
      << all.out;
  EXPECT_NE(all.out.find("1 duplicate, 1 rejected\n"), std::string::npos) << all.out;
}

TEST(CommandLine, AModuleFoundAgainInAnotherFileIsWrittenOnce) {
  TempDir dir;
  const Bytes song = Mod("Song"), jingle = Mod("Jingle", 2);
  Bytes one = Noise(2000, 5), two = Noise(1000, 6);
  Append(one, song);
  Append(one, Noise(100, 7));
  Append(one, jingle);
  Append(two, song);
  WriteBytes(dir.File("one"), one);
  WriteBytes(dir.File("two"), two);

  const Outcome list = Sonarex(dir, {"--list", "one", "two"});
  EXPECT_NE(list.out.find("\"Song\"  same as one #1\n"), std::string::npos) << list.out;

  const Outcome once = Sonarex(dir, {"--extract", "one", "two", "-o", "once"});
  ASSERT_EQ(once.status, 0) << once.err;
  EXPECT_EQ(fs::file_size(dir.File("once/Song.mod")), song.size());
  EXPECT_TRUE(ReadBytes(dir.File("once/Jingle.mod")) == jingle);
  EXPECT_FALSE(fs::exists(dir.File("once/Song-2.mod")));
  EXPECT_NE(once.out.find("skipped MOD #1 at 1000 (same as one #1)\n"), std::string::npos)
      << once.out;
  EXPECT_NE(once.err.find("sonarex: 2 files scanned: 3 modules, 2 written, 1 duplicate not "
                          "written, 0 rejected; 0 failed\n"),
            std::string::npos)
      << once.err;

  const Outcome every = Sonarex(dir, {"--extract", "--keep-duplicates", "one", "two", "-o", "all"});
  ASSERT_EQ(every.status, 0) << every.err;
  EXPECT_TRUE(ReadBytes(dir.File("all/Song-2.mod")) == song);
  EXPECT_NE(every.out.find(", " + std::to_string(song.size()) + " bytes, same as one #1)\n"),
            std::string::npos)
      << every.out;
}

TEST(CommandLine, AModuleThatRunsIntoTheNextFindIsFlaggedAsOverlapping) {
  TempDir dir;
  const Bytes cut = Mod("Cut", 2), next = Mod("Next");
  Bytes file = Noise(1000, 8);
  Append(file, Bytes(cut.begin(), cut.end() - 600));  // its last 600 bytes are missing
  Bytes bad = Mod("Bad");
  bad[20 + 25] = 91;
  // A rejected find inside the cut module's length stays in its place.
  std::copy(bad.begin(), bad.begin() + 1100, file.end() - 1200);
  const size_t next_at = file.size();
  Append(file, next);
  Append(file, Noise(100, 9));
  WriteBytes(dir.File("tar"), file);

  const Outcome run = Sonarex(dir, {"--list", "--all", "tar"});
  ASSERT_EQ(run.status, 0) << run.err;
  const size_t cut_line = run.out.find("\"Cut\"  overlaps #3\n");
  const size_t bad_line = run.out.find("    2  MOD  ");
  const size_t next_line =
      run.out.find("    3  MOD  " + std::string(14 - std::to_string(next_at).size(), ' ') +
                   std::to_string(next_at));
  EXPECT_NE(cut_line, std::string::npos) << run.out;
  EXPECT_LT(cut_line, bad_line) << run.out;
  EXPECT_LT(bad_line, next_line) << run.out;
  EXPECT_NE(run.out.find("\"Next\"\n"), std::string::npos) << run.out;

  // --extract reports it too, and still writes its exact length.
  const Outcome extract = Sonarex(dir, {"--extract", "tar", "-o", "out"});
  ASSERT_EQ(extract.status, 0) << extract.err;
  EXPECT_NE(extract.out.find("wrote out/Cut.mod (MOD #1 at 1000, " + std::to_string(cut.size()) +
                             " bytes)\nMOD #1 at 1000 overlaps #3\nwrote out/Next.mod"),
            std::string::npos)
      << extract.out;
  EXPECT_EQ(fs::file_size(dir.File("out/Cut.mod")), cut.size());
}

TEST(CommandLine, InfoGivesThePlayersFiguresAndExtractWritesOnlyWhatItLoads) {
  TempDir dir;
  const Bytes song = Mod("Song", 3);
  modgen::ModuleOptions o;
  o.title = "Broken";
  o.patterns = 2;
  const Bytes mtm = modgen::BuildMtm(o);
  Bytes file = Noise(1000, 10);
  Append(file, song);
  const size_t mtm_at = file.size();
  Append(file, Bytes(mtm.begin(), mtm.begin() + 1100));  // too little for the player
  WriteBytes(dir.File("data"), file);

  std::ostringstream log;
  openmpt::module player(song, log);
  const Outcome json = Sonarex(dir, {"--list", "--json", "--info", "data"});
  ASSERT_EQ(json.status, 0) << json.err;
  std::istringstream in(json.out);
  std::string line;
  std::getline(in, line);
  const Json loaded = Json::parse(line);
  EXPECT_DOUBLE_EQ(loaded["duration_seconds"].get<double>(), player.get_duration_seconds());
  EXPECT_EQ(loaded["channels"], player.get_num_channels());
  EXPECT_EQ(loaded["tracker"], player.get_metadata("tracker"));
  std::getline(in, line);
  const Json broken = Json::parse(line);
  EXPECT_EQ(broken["type"], "MTM");
  EXPECT_EQ(broken["status"], "truncated");
  for (const char* key : {"duration_seconds", "channels", "tracker"}) {
    EXPECT_TRUE(broken[key].is_null()) << key << " " << line;
  }
  std::getline(in, line);
  EXPECT_EQ(Json::parse(line)["not_loaded"], 1) << line;

  const Outcome table = Sonarex(dir, {"--list", "--info", "data"});
  EXPECT_NE(table.out.find("\"Song\"  " + DurationText(player.get_duration_seconds()) +
                           ", 4 channels, " + player.get_metadata("tracker") + "\n"),
            std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("\"Broken\"  libopenmpt cannot load it\n"), std::string::npos)
      << table.out;

  const Outcome extract = Sonarex(dir, {"--extract", "--info", "data", "-o", "out"});
  ASSERT_EQ(extract.status, 0) << extract.err;
  EXPECT_TRUE(ReadBytes(dir.File("out/Song.mod")) == song);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("out")), fs::directory_iterator()), 1);
  EXPECT_NE(extract.out.find("skipped MTM #2 at " + std::to_string(mtm_at) +
                             " (libopenmpt cannot load it)\n"),
            std::string::npos)
      << extract.out;
  EXPECT_NE(extract.err.find("data: 1 module written, 1 not loaded, not written, 0 rejected\n"),
            std::string::npos)
      << extract.err;
}

TEST(CommandLine, TheReportOptionsBelongToTheirModes) {
  TempDir dir;
  WriteBytes(dir.File("f"), Bytes(10, 0));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--extract", "--json", "f"}, "sonarex: --json is an option of --list\n"},
      {{"--list", "--keep-duplicates", "f"},
       "sonarex: --keep-duplicates is an option of --extract\n"},
  };
  for (const auto& c : cases) {
    const Outcome run = Sonarex(dir, c.args);
    EXPECT_EQ(run.status, 1) << c.args[1];
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
  }
}

}  // namespace
}  // namespace sonarex::cli
