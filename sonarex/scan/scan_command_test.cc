#include "scan/scan_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "modgen/modgen.h"
#include "scan/extraction.h"
#include "scan/hit_list.h"
#include "scan/matcher.h"
#include "scan/messages.h"
#include "scan/scan_pass.h"
#include "scan/signatures.h"
#include "scan/testing/scripted_user.h"
#include "testing/temp_dir.h"

namespace sonarex {

void PrintTo(const Hit& h, std::ostream* os) { *os << h.type_code << "@" << h.start; }

namespace {

using testing::ReadBytes;
using testing::ScriptedUser;
using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

const std::string kFull(31, '\xDB');
const std::string kCount0 = " 0 possible music file(s) found.";
const std::string kCount1 = " 1 possible music file(s) found.";

// Bytes that hold no identification string and no part of one.
std::vector<uint8_t> Filler(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(0x80 + i * 7 % 61);
  return v;
}

void Put(std::vector<uint8_t>& file, size_t at, const std::vector<uint8_t>& bytes) {
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), 0x81);
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(at));
}
void Put(std::vector<uint8_t>& file, size_t at, std::string_view text) {
  Put(file, at, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
  return {v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n)};
}

std::string Prompt(std::string_view type, int n, std::string_view title) {
  return ExtractPrompt(type, n, title);
}

// Makes `dir` the current directory for the test's duration.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

class ScanCommandTest : public ::testing::Test {
 protected:
  ScanEnd Scan(const std::string& name = "GAME.DAT") {
    return RunScanCommand(user, dir.path().string(), name);
  }
  void Write(const std::vector<uint8_t>& bytes, const std::string& name = "GAME.DAT") {
    WriteBytes(dir.File(name), bytes);
  }
  std::vector<Hit> Hits() const {
    const HitList& h = ProgramHitList();
    return {h.entries.begin() + 1, h.entries.begin() + 1 + h.HitCount()};
  }

  TempDir dir;
  ScriptedUser user;
};

TEST_F(ScanCommandTest, TypicalRunExtractsTheModuleToTheEndOfTheFile) {
  // "M.K." at position 1500 of the third block.
  const size_t start = 2 * 32000 + 1500 - 1081;
  std::vector<uint8_t> file = Filler(start);
  Put(file, start, modgen::BuildMod({"GAME SONG", 2, 2, 1000}));
  Put(file, file.size(), Filler(5000));
  Write(file);
  user.answers = {"SONG"};
  InDirectory in(dir.path());

  EXPECT_EQ(Scan(), ScanEnd::kFinished);

  const std::string title("GAME SONG\0\0\0\0\0\0\0\0\0\0\0", 20);
  ASSERT_EQ(user.prompts.size(), 1u);
  EXPECT_EQ(user.prompts[0].prompt, Prompt("MOD", 1, title));
  EXPECT_EQ(user.prompts[0].prompt,
            "Enter filename to save MOD #1 (" + title + ") to, or click on Cancel to skip.");
  EXPECT_EQ(user.prompts[0].title, "Extract MOD");
  EXPECT_EQ(user.status, (std::vector<std::string>{kCount0, "MOD ID \"M.K.\" found at 65498",
                                                   kCount1, "Extracting MOD #1...", "Done"}));
  EXPECT_EQ(user.progress.back(), kFull + " 100%");
  EXPECT_TRUE(user.boxes.empty());
  EXPECT_EQ(Hits(), (std::vector<Hit>{{"MOD", static_cast<int64_t>(start)}}));
  EXPECT_EQ(ReadBytes(dir.File("SONG.MOD")), Slice(file, start, file.size() - start));
}

TEST_F(ScanCommandTest, AStopBetweenBlocksKeepsAndOffersTheFindsSoFar) {
  // A module in the first block and one in the fourth; the stop comes before
  // the third block is read.
  const std::vector<uint8_t> mod = modgen::BuildMod({"EARLY", 2, 2, 100});
  std::vector<uint8_t> file = Filler(100);
  Put(file, 100, mod);
  Put(file, 3 * 32000 + 100, mod);
  Put(file, file.size(), Filler(5000));
  Write(file);
  user.stop_at = 2;
  user.answers = {"FIRST"};
  InDirectory in(dir.path());

  EXPECT_EQ(Scan(), ScanEnd::kFinished);

  EXPECT_EQ(user.stop_polls, 3);
  EXPECT_EQ(Hits(), (std::vector<Hit>{{"MOD", 100}}));
  ASSERT_EQ(user.prompts.size(), 1u);
  EXPECT_EQ(user.status,
            (std::vector<std::string>{kCount0, "MOD ID \"M.K.\" found at 1179", kCount1,
                                      "Stopped at 64000: 1 found.", "Extracting MOD #1...", "Done"}));
  EXPECT_NE(user.progress.back(), kFull + " 100%");  // the bar shows how far it got
  EXPECT_EQ(ReadBytes(dir.File("FIRST.MOD")), Slice(file, 100, file.size() - 100));
}

TEST_F(ScanCommandTest, ProgressTextsOfAHundredThousandByteFile) {
  Write(Filler(100000));
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  const std::string light = "\xB0";
  auto bar = [&](int full, int light_cells, const std::string& pct) {
    std::string s(static_cast<size_t>(full), '\xDB');
    for (int i = 0; i < light_cells; ++i) s += light;
    return s + pct;
  };
  EXPECT_EQ(user.progress,
            (std::vector<std::string>{bar(0, 31, " 0%"), bar(10, 21, " 32%"), bar(21, 10, " 64%"),
                                      bar(32, 0, " 96%"), kFull + " 100%"}));
  EXPECT_EQ(user.status, (std::vector<std::string>{kCount0, "No music files found!"}));
}

TEST(ProgressTextTest, RoundsHalvesToEven) {
  // 100 - 62.5 = 37.5 rounds to 38 (12 cells); 100 - 87.5 = 12.5 rounds to 12 (4 cells).
  EXPECT_EQ(ProgressText(5, 8), std::string(12, '\xDB') + std::string(19, '\xB0') + " 38%");
  EXPECT_EQ(ProgressText(7, 8), std::string(4, '\xDB') + std::string(27, '\xB0') + " 12%");
  EXPECT_EQ(ProgressText(1, 100), std::string(33, '\xDB') + " 99%");
  // A file that shrank to nothing during the scan still gives a bar.
  EXPECT_EQ(ProgressText(10, 0), std::string(31, '\xB0') + " 0%");
  EXPECT_EQ(FormatNumber(0), " 0");
  EXPECT_EQ(FormatNumber(-1), "-1");
  EXPECT_EQ(FormatNumber(1079), " 1079");
}

TEST_F(ScanCommandTest, EmptyFileAndBlockEdges) {
  struct Case {
    size_t size;
    std::vector<std::string> progress;
  };
  const std::string light0 = std::string(31, '\xB0') + " 0%";
  const std::vector<Case> cases = {
      {0, {kFull + " 100%"}},
      {32000, {light0, kFull + " 100%"}},
      {32001, {light0, std::string(33, '\xDB') + " 100%", kFull + " 100%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    user = ScriptedUser{};
    Write(Filler(c.size));
    EXPECT_EQ(Scan(), ScanEnd::kFinished);
    EXPECT_EQ(user.progress, c.progress);
    EXPECT_EQ(user.status, (std::vector<std::string>{kCount0, "No music files found!"}));
    EXPECT_TRUE(user.boxes.empty());
  }
}

TEST_F(ScanCommandTest, RecordsFirstFindPerBlockInTableOrder) {
  std::vector<uint8_t> file = Filler(96000);
  Put(file, 31998, "SCRM");   // straddles blocks 1 and 2: not found
  Put(file, 100, "FAR\xFE");  // block 1, before the MOD ID but recorded after it
  Put(file, 5000, "M.K.");
  Put(file, 6000, "M.K.");   // second in the same block: not found
  Put(file, 40000, "MTM");   // block 2
  Put(file, 70000, "if  ");  // block 3: an earlier "if" takes signature 9
  Put(file, 65000, "if");
  Put(file, 90000, "BMOD2STM");
  Write(file);
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(Hits(), (std::vector<Hit>{{"MOD", 5000 - 1080},
                                      {"FAR", 100},
                                      {"MTM", 40000},
                                      {"STM", 90000 - 20},
                                      {"669", 65000},
                                      {"669", 70000}}));
  EXPECT_EQ(user.status[1], "MOD ID \"M.K.\" found at 4999");
  EXPECT_EQ(user.status[2], "MTM ID \"FAR\xFE\" found at 99");
  // The filler after each "if" is no valid 669 header.
  EXPECT_EQ(user.prompts.size(), 4u);
  ASSERT_EQ(user.boxes.size(), 2u);
  EXPECT_EQ(user.boxes[1].title, "669 File #6");
}

// A file long enough to be read ahead and searched in the background gives
// the hits that the plain search of each block, with the enabled IDs alone,
// gives.
TEST_F(ScanCommandTest, LongFileGivesTheHitsOfThePlainSearch) {
  std::mt19937 rng(7);
  std::vector<uint8_t> file = Filler(1234567);
  for (int k = 0; k < 90; ++k) {
    const auto& id = kSignatures[rng() % kSignatureCount].id;
    Put(file, rng() % (file.size() - id.size()), id);
  }
  Write(file);
  for (unsigned options : {0x1FFu, 0x0F0u, 0x10Fu, 0x0u}) {
    SCOPED_TRACE(options);
    user = ScriptedUser{};
    for (size_t j = 0; j < kScanOptions.size(); ++j) {
      std::string key(kScanOptions[j]);
      for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      user.options[key] = (options >> j & 1u) != 0 ? 1 : static_cast<int>(j % 2) * 2;
    }
    EXPECT_EQ(Scan(), ScanEnd::kFinished);
    std::vector<Hit> want;
    for (size_t base = 0; base < file.size(); base += 32000) {
      const auto block =
          std::span<const uint8_t>(file).subspan(base, std::min<size_t>(32000, file.size() - base));
      const FoundPositions found = FindSignaturesReference(block, SignaturesForOptions(options));
      for (int s = 0; s < kSignatureCount; ++s) {
        if (found[s] != 0) {
          want.push_back({kSignatures[s].type_code,
                          static_cast<int64_t>(base) + found[s] - 1 - kSignatures[s].id_offset});
        }
      }
    }
    if (want.size() > 128) want.resize(128);
    EXPECT_EQ(Hits(), want);
  }
}

// A file whose size changes while it is scanned: the bar follows the new
// length (looked at once per read-ahead piece), and the scan still ends where
// the file ended when it started, reading zeros where a shrunk file is gone.
TEST(ScanPassTest, AFileThatGrowsOrShrinksDuringTheScan) {
  struct ResizingUser : ScriptedUser {
    std::function<void()> resize;
    void SetProgress(std::string_view text) override {
      if (progress.empty()) resize();
      ScriptedUser::SetProgress(text);
    }
  };
  constexpr size_t kSize = 40 * 32000;
  for (const size_t new_size : {2 * kSize, kSize / 2}) {
    SCOPED_TRACE(new_size);
    TempDir dir;
    std::vector<uint8_t> file = Filler(kSize);
    Put(file, 30 * 32000 + 100, "SCRM");
    std::vector<uint8_t> more = Filler(kSize);
    Put(more, 100, "SCRM");  // past the end the scan started with: never searched
    WriteBytes(dir.File("GAME.DAT"), file);
    ResizingUser user;
    user.resize = [&] {
      if (new_size > kSize) {
        std::ofstream(dir.File("GAME.DAT"), std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(more.data()), static_cast<long>(more.size()));
      } else {
        fs::resize_file(dir.File("GAME.DAT"), new_size);
      }
    };
    EXPECT_EQ(RunScanCommand(user, dir.path().string(), "GAME.DAT"), ScanEnd::kFinished);
    // The last block's bar, then the full one.
    ASSERT_GE(user.progress.size(), 2u);
    EXPECT_EQ(user.progress.end()[-2], ProgressText(32000, static_cast<int64_t>(new_size)));
    EXPECT_EQ(user.progress.back(), kFull + " 100%");
    const HitList& hits = ProgramHitList();
    if (new_size > kSize) {
      ASSERT_EQ(hits.HitCount(), 1);
      EXPECT_EQ(hits.entries[1].start, 30 * 32000 + 100 - 44);
    } else {
      EXPECT_EQ(user.status.back(), "No music files found!");
    }
  }
}

TEST_F(ScanCommandTest, BothSixSixNineOptionsOnOneIdRecordItTwice) {
  std::vector<uint8_t> file = Filler(3000);
  Put(file, 500, modgen::Build669({"  Two blanks", 1, 1, 100}));
  Write(file);
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(Hits(), (std::vector<Hit>{{"669", 500}, {"669", 500}}));
  EXPECT_EQ(user.status[1], "669 ID \"if\" found at 499");
  EXPECT_EQ(user.status[2], "669 ID \"if  \" found at 499");

  // Options off or grayed leave their signatures out; the lookup ignores case.
  for (int value : {0, 2}) {
    user = ScriptedUser{};
    user.options["chk669t"] = value;
    EXPECT_EQ(Scan(), ScanEnd::kFinished);
    EXPECT_EQ(Hits(), (std::vector<Hit>{{"669", 500}}));
    EXPECT_EQ(user.status[1], "669 ID \"if  \" found at 499");
  }
  user = ScriptedUser{};
  for (std::string_view o : kScanOptions) {
    std::string key(o);
    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    user.options[key] = 0;
  }
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(user.status.back(), "No music files found!");
  EXPECT_EQ(user.progress.size(), 2u);
}

TEST_F(ScanCommandTest, IdsNearTheStartGiveNegativeOffsetsAndBadRecordNumber) {
  std::vector<uint8_t> file = Filler(2000);
  Put(file, 0, "MTM");
  Put(file, 100, "M.K.");
  Write(file);
  user.answers = {"NEG"};
  InDirectory in(dir.path());
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(Hits(), (std::vector<Hit>{{"MOD", 100 - 1080}, {"MTM", 0}}));
  EXPECT_EQ(user.status[1], "MOD ID \"M.K.\" found at 99");
  EXPECT_EQ(user.status[2], "MTM ID \"MTM\" found at-1");
  // The MOD's title and first byte lie before the file: both fail; after
  // Ignore the prompt names the hit by number and the hit is given up.
  EXPECT_EQ(user.ErrorTexts(),
            (std::vector<std::string>{"Bad record number", "Bad record number"}));
  EXPECT_EQ(user.prompts[0].prompt, Prompt("MOD", 1, "1"));
  EXPECT_EQ(ReadBytes(dir.File("NEG.MOD")).size(), 0u);
  EXPECT_NE(user.status.back(), "Done");
}

TEST_F(ScanCommandTest, CancelOnHitTwoOfThreeSkipsOnlyThatHit) {
  std::vector<uint8_t> file = Filler(1000);
  Put(file, 0, modgen::BuildMtm({"first", 1, 1, 64}));
  Put(file, file.size(), Filler(31000));
  Put(file, file.size(), modgen::BuildMtm({"second", 1, 1, 64}));
  Put(file, 64000, modgen::BuildMtm({"third", 1, 1, 64}));
  Write(file);
  user.answers = {"one", "", "three.mtm"};
  InDirectory in(dir.path());
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  ASSERT_EQ(user.prompts.size(), 3u);
  EXPECT_EQ(user.prompts[1].prompt,
            Prompt("MTM", 2, std::string("second", 6) + std::string(14, '\0')));
  EXPECT_TRUE(fs::exists(dir.File("one.MOD")));
  EXPECT_TRUE(fs::exists(dir.File("three.mtm")));
  EXPECT_EQ(fs::directory_iterator(dir.path()) == fs::directory_iterator(), false);
  EXPECT_EQ(ReadBytes(dir.File("three.mtm")), Slice(file, 64000, file.size() - 64000));
  EXPECT_EQ(user.status.back(), "Done");
}

TEST_F(ScanCommandTest, TitleFieldOfEveryTypeCode) {
  struct Case {
    modgen::Format format;
    std::string title;     // given to the builder
    std::string expected;  // shown in the prompt
  };
  const std::vector<Case> cases = {
      {modgen::Format::kMod, "twelve chars", std::string("twelve chars") + std::string(8, '\0')},
      {modgen::Format::kStm, "  stm song  ", std::string("stm song  ") + std::string(8, '\0')},
      {modgen::Format::kS3m, std::string(28, 'S'), std::string(28, 'S')},
      {modgen::Format::k669, "   message   ", "message"},
      {modgen::Format::k669, "", "1"},  // blanks only: the hit number
      {modgen::Format::kMtm, "mtm name", std::string("mtm name") + std::string(12, '\0')},
      {modgen::Format::kFar, "far title here and more",
       "FAR\xFE"
       "far title here and more" +
           std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    user = ScriptedUser{};
    user.options["chk669ut"] = 0;
    Write(modgen::Build(c.format, {c.title, 1, 1, 64}));
    EXPECT_EQ(Scan(), ScanEnd::kFinished);
    ASSERT_EQ(user.prompts.size(), 1u);
    const std::string type(modgen::FormatName(c.format));
    EXPECT_EQ(user.prompts[0].prompt, Prompt(type, 1, c.expected));
    EXPECT_EQ(user.prompts[0].title, "Extract " + type);
  }
  EXPECT_EQ(TrimTitle("  ", 2), "2");
  EXPECT_EQ(TrimTitle(std::string(" a\0 ", 4), 2), std::string("a\0", 2));
}

TEST(ScanFileNameTest, AddsOneSlashBetweenPathAndName) {
  EXPECT_EQ(FormScanFileName("/data", "GAME.DAT"), "/data/GAME.DAT");
  EXPECT_EQ(FormScanFileName("/", "GAME.DAT"), "/GAME.DAT");
  EXPECT_EQ(FormScanFileName("/data/", ""), "/data/");
}

TEST(OutputNameTest, AppendsModOnlyWithoutAnyDot) {
  EXPECT_EQ(OutputName("SONG"), "SONG.MOD");
  EXPECT_EQ(OutputName("song."), "song.");
  EXPECT_EQ(OutputName("my.dir/song"), "my.dir/song");
  EXPECT_EQ(OutputName("a/b"), "a/b.MOD");
}

TEST_F(ScanCommandTest, ExtractedFileReplacesALongerOneAndEndsWithTheScannedFile) {
  // A MOD whose first byte lies two blocks and one byte before the end, and
  // one long enough to be read ahead.
  for (size_t tail : {size_t{64001}, size_t{300001}}) {
    SCOPED_TRACE(tail);
    user = ScriptedUser{};
    std::vector<uint8_t> file = Filler(10000);
    Put(file, 10000, modgen::BuildMod({"end", 8, 4, 9000}));
    file.resize(10000 + tail, 0x90);
    Write(file);
    WriteBytes(dir.File("out.mod"), std::vector<uint8_t>(400000, 0x55));
    user.answers = {dir.File("out.mod")};
    EXPECT_EQ(Scan(), ScanEnd::kFinished);
    EXPECT_EQ(ReadBytes(dir.File("out.mod")), Slice(file, 10000, tail));
  }
}

TEST_F(ScanCommandTest, SixSixNineLengthRule) {
  struct Case {
    std::string what;
    std::vector<uint8_t> module;
    int64_t expected;  // 0: refused
  };
  const auto patched = [](std::vector<uint8_t> m, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    return m;
  };
  const auto big = modgen::Build669({"big", 28, 21, 2000});
  const auto two = modgen::Build669({"two", 1, 2, 100});
  std::vector<uint8_t> empty = modgen::Build669({"none", 1, 1, 2});
  empty[110] = 0;
  empty[111] = 0;
  const std::vector<Case> cases = {
      {"28 patterns, measured in 32 bits", big, static_cast<int64_t>(big.size())},
      {"no samples, no patterns", empty, 497},
      {"lengths past the 32-bit range",
       patched(patched(two, 497 + 13, 0x7FFFFFF0), 497 + 25 + 13, 0x100), 0},
      {"a negative total", patched(two, 497 + 13, 0x80000000u), 0},
      {"a total of exactly zero",
       patched(two, 497 + 13, static_cast<uint32_t>(-(497 + 50 + 1536 + 100))), 0},
      {"header cut before offset 110", Slice(two, 0, 100), 497},
      {"records cut by the end of file", Slice(two, 0, 497 + 10), 497 + 50 + 1536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    user = ScriptedUser{};
    user.options["chk669ut"] = 0;
    user.answers = {"out.669"};
    Write(c.module);
    fs::remove(dir.File("out.669"));
    InDirectory in(dir.path());
    EXPECT_EQ(Scan(), ScanEnd::kFinished);
    if (c.expected == 0) {
      ASSERT_EQ(user.boxes.size(), 1u);
      EXPECT_EQ(user.boxes[0].text, "Too large for Sonarex to extract or not a valid 669.");
      EXPECT_EQ(user.boxes[0].title, "669 File #1");
      EXPECT_EQ(user.boxes[0].type, kTypeOk);
      EXPECT_TRUE(user.prompts.empty());
      EXPECT_FALSE(fs::exists(dir.File("out.669")));
      EXPECT_EQ(user.status.back(), kCount1);
    } else {
      EXPECT_TRUE(user.boxes.empty());
      std::vector<uint8_t> want = c.module;
      want.resize(static_cast<size_t>(c.expected), 0);  // zero bytes past the end
      EXPECT_EQ(ReadBytes(dir.File("out.669")), want);
    }
  }
}

TEST_F(ScanCommandTest, BadAnswersNeverTouchTheScannedFile) {
  std::vector<uint8_t> file = modgen::BuildS3m({"keep me", 1, 1, 64});
  Write(file);
  ASSERT_EQ(::symlink(dir.File("GAME.DAT").c_str(), dir.File("link.dat").c_str()), 0);
  ASSERT_EQ(::link(dir.File("GAME.DAT").c_str(), dir.File("hard.dat").c_str()), 0);
  struct Case {
    std::string answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {dir.File("GAME.DAT"), "File already open"},
      {dir.File("link.dat"), "File already open"},
      {dir.File("hard.dat"), "File already open"},
      {dir.File("missing/out.s3m"), "Path not found"},
      {dir.File("GAME.DAT/out.s3m"), "Path not found"},
      {std::string("bad\0name.s3m", 12), "Bad file name"},
      {dir.File(std::string(300, 'n') + ".s3m"), "Bad file name"},
      {dir.path().string() + "/.", "Path/File access error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    for (int button : {kButtonIgnore, kButtonRetry}) {
      user = ScriptedUser{};
      user.answers = {c.answer};
      user.buttons = {button, kButtonIgnore};
      EXPECT_EQ(Scan(), ScanEnd::kFinished);
      EXPECT_EQ(user.ErrorTexts(),
                (std::vector<std::string>(button == kButtonRetry ? 2 : 1, c.error)));
      EXPECT_EQ(user.status.back(), "Extracting MOD #1...");
      EXPECT_EQ(ReadBytes(dir.File("GAME.DAT")), file);
    }
  }
  // Abort ends the command at once.
  user = ScriptedUser{};
  user.answers = {dir.File("link.dat")};
  user.buttons = {kButtonAbort};
  EXPECT_EQ(Scan(), ScanEnd::kAborted);
  EXPECT_EQ(ReadBytes(dir.File("GAME.DAT")), file);
}

TEST_F(ScanCommandTest, MissingScannedFile) {
  // Ignore: the command ends at once, nothing more is shown.
  EXPECT_EQ(Scan("gone.dat"), ScanEnd::kFinished);
  EXPECT_EQ(user.ErrorTexts(), (std::vector<std::string>{"File not found"}));
  EXPECT_TRUE(user.status.empty());
  EXPECT_FALSE(fs::exists(dir.File("gone.dat")));

  user = ScriptedUser{};
  EXPECT_EQ(RunScanCommand(user, dir.File("nodir"), "x"), ScanEnd::kFinished);
  EXPECT_EQ(user.ErrorTexts(), (std::vector<std::string>{"Path not found"}));
  user = ScriptedUser{};
  EXPECT_EQ(Scan(""), ScanEnd::kFinished);  // no file selected
  EXPECT_EQ(user.ErrorTexts(), (std::vector<std::string>{"Bad file name"}));

  // Retry after the file is back scans it.
  user = ScriptedUser{};
  user.buttons = {kButtonRetry};
  user.on_box = [&](const ScriptedUser::Box&) { Write(Filler(10), "gone.dat"); };
  EXPECT_EQ(Scan("gone.dat"), ScanEnd::kFinished);
  EXPECT_EQ(user.status.back(), "No music files found!");

  user = ScriptedUser{};
  user.buttons = {kButtonAbort};
  EXPECT_EQ(Scan("other.dat"), ScanEnd::kAborted);
}

// Runs `body` in a child process and expects it to exit with status 0.
template <typename Body>
void InChild(Body body) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ScanCommandTest, UnreadableFile) {
  Write(Filler(100));
  ASSERT_EQ(::chmod(dir.File("GAME.DAT").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // Root reads anything: the check runs as an ordinary user.
  InChild([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return false;
    ScriptedUser u;
    return RunScanCommand(u, dir.path().string(), "GAME.DAT") == ScanEnd::kFinished &&
           u.ErrorTexts() == std::vector<std::string>{"Path/File access error"} && u.status.empty();
  });
}

TEST_F(ScanCommandTest, DiskFullDuringACopy) {
  std::vector<uint8_t> file = modgen::BuildMod({"full", 4, 4, 8000});
  Write(file);
  const std::string out = dir.File("out.mod");
  InChild([&] {
    const rlimit limit{10000, 10000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    ScriptedUser u;
    u.answers = {out};
    u.buttons = {kButtonRetry, kButtonIgnore};
    return RunScanCommand(u, dir.path().string(), "GAME.DAT") == ScanEnd::kFinished &&
           u.ErrorTexts() == std::vector<std::string>{"Disk full", "Disk full"} &&
           u.status.back() == "Extracting MOD #1...";
  });
  // The output keeps what was written; the scanned file is untouched.
  EXPECT_EQ(ReadBytes(out), Slice(file, 0, 10000));
  EXPECT_EQ(ReadBytes(dir.File("GAME.DAT")), file);
}

TEST_F(ScanCommandTest, OnlyTheFirst128FindsAreOffered) {
  std::vector<uint8_t> file;
  for (int i = 0; i < 130; ++i) {
    std::vector<uint8_t> block = Filler(32000);
    Put(block, 10, "MTM");
    Put(file, file.size(), block);
  }
  Write(file);
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(ProgramHitList().HitCount(), 128);
  EXPECT_EQ(Hits().back(), (Hit{"MTM", 127 * 32000 + 10}));
  ASSERT_EQ(user.boxes.size(), 1u);
  EXPECT_EQ(user.boxes[0].text, messages::kTooManyFinds);
  EXPECT_EQ(user.boxes[0].type, kTypeOk);
  EXPECT_EQ(user.boxes[0].title, messages::kTooManyFindsTitle);
  EXPECT_EQ(user.prompts.size(), 128u);
  EXPECT_EQ(user.status.back(), " 130 possible music file(s) found.");
  EXPECT_EQ(user.status[user.status.size() - 2],
            "MTM ID \"MTM\" found at " + std::to_string(129 * 32000 + 9));
}

TEST_F(ScanCommandTest, AbortDuringExtractionClosesEveryFile) {
  const auto count_fds = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  Write(modgen::BuildFar({"far", 1, 1, 64}));
  const auto before = count_fds();
  user.answers = {dir.File("nodir/x.far")};
  user.buttons = {kButtonAbort};
  EXPECT_EQ(Scan(), ScanEnd::kAborted);
  EXPECT_EQ(count_fds(), before);
}

}  // namespace
}  // namespace sonarex
