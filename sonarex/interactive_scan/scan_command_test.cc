#include "interactive_scan/scan_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "extract/naming.h"
#include "files/testing/memory_file_system.h"
#include "text/cp437.h"
#include "formats/registry.h"
#include "modgen/modgen.h"
#include "modgen/packed.h"
#include "interactive_scan/extraction.h"
#include "interactive_scan/scan_pass.h"
#include "interactive_scan/signatures.h"
#include "interactive_scan/testing/against_list.h"
#include "interactive_scan/testing/scripted_user.h"
#include "testing/temp_dir.h"

namespace sonarex {
namespace {

using testing::ReadBytes;
using testing::ScriptedUser;
using testing::TempDir;
using testing::WriteBytes;
using Bytes = std::vector<uint8_t>;
using Answer = ScriptedUser::Answer;
namespace fs = std::filesystem;

const std::string kFull(31, '\xDB');
const std::string kCount0 = " 0 possible music file(s) found.";
const std::string kCount1 = " 1 possible music file(s) found.";

// Bytes that hold no identification string and no part of one.
Bytes Filler(size_t n) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(0x80 + i * 7 % 61);
  return v;
}

void Put(Bytes& file, size_t at, const Bytes& bytes) {
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), 0x81);
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(at));
}
void Append(Bytes& file, const Bytes& bytes) { Put(file, file.size(), bytes); }

Bytes Slice(const Bytes& v, size_t from, size_t n) {
  return {v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n)};
}

std::vector<testing::Listed> Offered(const std::vector<Find>& finds) {
  std::vector<testing::Listed> offered;
  for (const Find& f : finds) {
    offered.push_back({f.number, std::string(f.type()), f.start, f.length,
                       f.truncated() ? "truncated" : "ok", text::Cp437ToUtf8(TrimPads(f.title))});
  }
  return offered;
}

using testing::FilesIn;

class ScanCommandTest : public ::testing::Test {
 protected:
  ScanEnd Scan(const std::string& name = "GAME.DAT") {
    return RunScanCommand(user, dir.path().string(), name);
  }
  void Write(const Bytes& bytes, const std::string& name = "GAME.DAT") {
    WriteBytes(dir.File(name), bytes);
  }
  std::string Status() const { return user.status.empty() ? "" : user.status.back(); }
  // The names in the folder besides the scanned file.
  std::vector<std::string> Saved() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename() != "GAME.DAT") names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  ScriptedUser user;
};

TEST_F(ScanCommandTest, TypicalRunSavesTheModuleAtItsExactLengthUnderItsTitle) {
  const size_t start = 2 * 32000 + 1500 - 1081;
  Bytes file = Filler(start);
  const Bytes mod = modgen::BuildMod({"GAME SONG", 2, 2, 1000});
  Append(file, mod);
  Append(file, Filler(5000));
  Write(file);
  user.answers = {Answer{}};  // OK on the proposed name

  EXPECT_EQ(Scan(), ScanEnd::kFinished);

  ASSERT_EQ(user.prompts.size(), 1u);
  EXPECT_EQ(user.prompts[0].proposal, "GAME SONG.mod");
  EXPECT_EQ(user.prompts[0].title, "Extract MOD");
  EXPECT_EQ(user.prompts[0].prompt,
            "Enter filename to save MOD #1 (GAME SONG) to, or click on Cancel to skip.\r\n"
            "Offset " + std::to_string(start) + ", length " + std::to_string(mod.size()) +
                ".\r\nFolder: " + dir.path().string());
  EXPECT_EQ(user.status, (std::vector<std::string>{kCount0, "MOD ID \"M.K.\" found at 65498",
                                                   kCount1, "Extracting MOD #1...", "Done",
                                                   "Saved 1, skipped 0, failed 0."}));
  EXPECT_EQ(user.progress.front(), std::string(31, '\xB0') + " 0%");
  EXPECT_EQ(user.progress.back(), kFull + " 100%");
  EXPECT_TRUE(user.boxes.empty());
  EXPECT_EQ(ReadBytes(dir.File("GAME SONG.mod")), mod);
  EXPECT_EQ(Saved(), (std::vector<std::string>{"GAME SONG.mod"}));  // no temporary file left
  EXPECT_EQ(ReadBytes(dir.File("GAME.DAT")), file);
}

// With the Depack box checked, a packed module is offered and saved as the
// MOD it encodes; one cut by the end of the file as it is. Unchecked (as the
// dialog starts), as it is.
TEST_F(ScanCommandTest, TheDepackBoxSavesPackedModulesAsTheirMods) {
  const Bytes packed = modgen::BuildThePlayer({"", 2, 3, 500}, 61);
  Bytes mod;
  std::string reason;
  ASSERT_TRUE(formats::P61a().depack(packed, &mod, &reason)) << reason;
  Bytes file = Filler(4000);
  Append(file, packed);
  Append(file, Filler(3000));
  Append(file, Slice(packed, 0, packed.size() - 50));
  Write(file);
  user.options[std::string(kDepackBox)] = 1;
  user.answers = {Answer{PromptButton::kSaveAll, std::nullopt}};
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  ASSERT_EQ(user.prompts.size(), 1u);
  EXPECT_EQ(user.prompts[0].proposal, "GAME.DAT-1.mod");
  // The prompt gives the packed module's length and the MOD's.
  EXPECT_NE(user.prompts[0].prompt.find("Offset 4000, length " + std::to_string(packed.size()) +
                                        ", depacked to " + std::to_string(mod.size()) + ".\r\n"),
            std::string::npos)
      << user.prompts[0].prompt;
  EXPECT_EQ(Saved(), (std::vector<std::string>{"GAME.DAT-1.mod", "GAME.DAT-2.p61"}));
  EXPECT_TRUE(ReadBytes(dir.File("GAME.DAT-1.mod")) == mod);
  EXPECT_TRUE(ReadBytes(dir.File("GAME.DAT-2.p61")) == Slice(packed, 0, packed.size() - 50));

  fs::remove(dir.File("GAME.DAT-1.mod"));
  fs::remove(dir.File("GAME.DAT-2.p61"));
  user = ScriptedUser{};
  user.answers = {Answer{PromptButton::kSaveAll, std::nullopt}};
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(Saved(), (std::vector<std::string>{"GAME.DAT-1.p61", "GAME.DAT-2.p61"}));
  EXPECT_TRUE(ReadBytes(dir.File("GAME.DAT-1.p61")) == packed);
}

// Modules of every format among real bytes full of chance IDs, some of them
// truncated, untitled or alike: the finds are --list's, in its order, with
// its hit numbers, lengths and titles, with every box checked and with some
// unchecked; saved under the proposed names they are --extract's files. The
// same holds for the file held in memory.
TEST_F(ScanCommandTest, TheFindsAndFilesAreThoseOfListAndExtract) {
  const Bytes file = testing::MixedFile();
  Write(file);
  const std::vector<testing::Listed> listed = testing::ListOf(dir.File("GAME.DAT"));
  ASSERT_GT(listed.size(), 25u);
  EXPECT_EQ(listed.back().status, "truncated");
  // In the order of their starts: the MOD before the IT inside it, whose ID
  // lies first; the failing MOD find before the untitled S3M takes a hit
  // number.
  const auto mod = std::ranges::find(listed, "CrIMPMng", &testing::Listed::title);
  ASSERT_NE(mod, listed.end());
  EXPECT_EQ(mod[1].type, "IT");
  EXPECT_EQ(mod[1].start, mod->start + 2);
  const auto untitled = std::ranges::find_if(
      listed, [](const testing::Listed& l) { return l.type == "S3M" && l.title.empty(); });
  ASSERT_NE(untitled, listed.end());
  EXPECT_EQ(untitled->number, untitled[-1].number + 2);
  user.answers = {Answer{PromptButton::kSaveAll, std::nullopt}};
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(Offered(ProgramFinds()), listed);
  EXPECT_EQ(user.prompts.size(), 1u);
  EXPECT_EQ(Status(), "Saved " + std::to_string(listed.size()) + ", skipped 0, failed 0.");
  const auto extracted = testing::ExtractOf(dir.File("GAME.DAT"));
  EXPECT_EQ(extracted.size(), listed.size());
  EXPECT_TRUE(testing::FilesIn(dir.path(), "GAME.DAT") == extracted);

  // Some boxes unchecked: the IDs of the same options on the command line.
  user = ScriptedUser{};
  user.options = {{"chkMOD4", 0}, {"chkXM", 0}, {"chk669T", 2}, {"chkMTM", 0}};
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  std::string options;
  for (size_t j = 0; j < OptionNames().size(); ++j) {
    if (user.OptionValue(ScanCheckBoxes()[j]) != 1) continue;
    options += (options.empty() ? "" : ",") + std::string(OptionNames()[j]);
  }
  EXPECT_EQ(Offered(ProgramFinds()), testing::ListOf(dir.File("GAME.DAT"), options));

  // In memory: the same finds and files.
  MemoryFileSystem memory;
  memory.AddFolder("/mem");
  memory.AddFile("/mem/GAME.DAT", file);
  user = ScriptedUser{};
  user.answers = {Answer{PromptButton::kSaveAll, std::nullopt}};
  EXPECT_EQ(RunScanCommand(user, "/mem", "GAME.DAT", memory), ScanEnd::kFinished);
  EXPECT_EQ(Offered(ProgramFinds()), listed);
  std::map<std::string, Bytes> saved;
  for (const std::string& name : memory.Names("/mem")) {
    if (name != "GAME.DAT") saved[name] = *memory.Contents("/mem/" + name);
  }
  EXPECT_TRUE(saved == extracted);
}

TEST_F(ScanCommandTest, TitlesTypesAndExtensionsOfTheFormats) {
  struct Case {
    modgen::Format format;
    std::string title;     // given to the builder
    std::string shown;     // in the prompt
    std::string proposal;  // the field's name
    std::string typed;     // the name typed instead
    std::string saved;     // the file made of it
  };
  const std::vector<Case> cases = {
      {modgen::Format::kMod, "twelve chars", "twelve chars", "twelve chars.mod", "a", "a.MOD"},
      {modgen::Format::kStm, "  stm song  ", "stm song", "stm song.stm", "b.", "b."},
      {modgen::Format::kS3m, "boss", "boss", "boss.s3m", "boss", "boss.S3M"},
      {modgen::Format::k669, "   message   ", "message", "message.669", "my.dir/c", "my.dir/c.669"},
      {modgen::Format::kMtm, "mtm name", "mtm name", "mtm name.mtm", "d.x", "d.x"},
      {modgen::Format::kFar, "Shop Jingle", "Shop Jingle", "Shop Jingle.far", "e", "e.FAR"},
      {modgen::Format::kS3m, "", "1", "GAME.DAT-1.s3m", "f", "f.S3M"},  // untitled
      // Line breaks of a title break no line of the prompt; the name keeps
      // no control character.
      {modgen::Format::kMod, "Fake\r\nOffset 0\x1b", "Fake  Offset 0\x1b", "FakeOffset 0.mod",
       "g", "g.MOD"},
  };
  fs::create_directory(dir.path() / "my.dir");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    user = ScriptedUser{};
    user.options["chk669UT"] = 0;
    const Bytes module = modgen::Build(c.format, {c.title, 1, 1, 64});
    Write(module);
    user.Names({c.typed});
    EXPECT_EQ(Scan(), ScanEnd::kFinished);
    ASSERT_EQ(user.prompts.size(), 1u);
    const std::string type(modgen::FormatName(c.format));
    EXPECT_EQ(user.prompts[0].title, "Extract " + type);
    EXPECT_EQ(user.prompts[0].proposal, c.proposal);
    EXPECT_NE(user.prompts[0].prompt.find(type + " #1 (" + c.shown + ") to,"), std::string::npos)
        << user.prompts[0].prompt;
    EXPECT_EQ(user.status[user.status.size() - 3], "Extracting " + type + " #1...");
    EXPECT_EQ(ReadBytes(dir.File(c.saved)), module);
  }
}

TEST_F(ScanCommandTest, ATruncatedModuleIsSavedToTheEndOfTheFile) {
  const Bytes module = modgen::BuildMod({"cut", 2, 2, 2000});
  Bytes file = Filler(700);
  Append(file, Slice(module, 0, module.size() - 1500));
  Write(file);
  user.Names({"cut"});
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  ASSERT_EQ(user.prompts.size(), 1u);
  EXPECT_NE(user.prompts[0].prompt.find("Offset 700, length " + std::to_string(module.size()) +
                                        " (the file ends after " +
                                        std::to_string(module.size() - 1500) + " of them)."),
            std::string::npos)
      << user.prompts[0].prompt;
  EXPECT_EQ(ReadBytes(dir.File("cut.MOD")), Slice(module, 0, module.size() - 1500));
}

TEST_F(ScanCommandTest, AnExistingFileIsNeverReplacedUnasked) {
  const Bytes module = modgen::BuildS3m({"Tune", 1, 1, 64});
  Write(module);
  Write({1, 2, 3}, "Tune.s3m");
  Write({4, 5, 6}, "notes.txt");
  // The proposal is numbered; typing an existing name asks, with No focused,
  // and No goes back to the prompt with the name; Yes replaces it.
  user.answers = {{PromptButton::kOk, "notes.txt"}, {PromptButton::kOk, "notes.txt"}};
  user.buttons = {kButtonNo, kButtonYes};
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  ASSERT_EQ(user.prompts.size(), 2u);
  EXPECT_EQ(user.prompts[0].proposal, "Tune-2.s3m");
  EXPECT_EQ(user.prompts[1].proposal, "notes.txt");
  ASSERT_EQ(user.boxes.size(), 2u);
  EXPECT_EQ(user.boxes[0].text, dir.File("notes.txt") + " exists. Replace it?");
  EXPECT_EQ(user.boxes[0].type, kTypeYesNo | kFocusSecond);
  EXPECT_EQ(user.boxes[0].title, "Extract S3M");
  EXPECT_EQ(ReadBytes(dir.File("notes.txt")), module);
  EXPECT_EQ(ReadBytes(dir.File("Tune.s3m")), (Bytes{1, 2, 3}));
  EXPECT_EQ(Saved(), (std::vector<std::string>{"Tune.s3m", "notes.txt"}));

  // Without an answer the box says No: nothing is replaced.
  user = ScriptedUser{};
  user.answers = {{PromptButton::kOk, "Tune.s3m"}};
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(ReadBytes(dir.File("Tune.s3m")), (Bytes{1, 2, 3}));
  EXPECT_EQ(Status(), "Saved 0, skipped 1, failed 0.");
}

// Names that cannot be saved to: the Scan error box names the file with the
// failure, opens on Retry, and Retry brings the prompt back with the name
// to change; Ignore gives the find up. The scanned file is never touched.
TEST_F(ScanCommandTest, BadNamesOpenTheErrorBoxAndRetryAsksAgain) {
  const Bytes file = modgen::BuildS3m({"keep me", 1, 1, 64});
  Write(file);
  ASSERT_EQ(::symlink(dir.File("GAME.DAT").c_str(), dir.File("link.dat").c_str()), 0);
  ASSERT_EQ(::link(dir.File("GAME.DAT").c_str(), dir.File("hard.dat").c_str()), 0);
  fs::create_directory(dir.path() / "sub.d");
  struct Case {
    std::string answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"GAME.DAT", "File already open"},
      {"link.dat", "File already open"},
      {dir.File("hard.dat"), "File already open"},
      {"nodir/x.s3m", "Path not found"},
      {"GAME.DAT/out.s3m", "Path not found"},
      {std::string("bad\0name.s3m", 12), "Bad file name"},
      {std::string(300, 'n') + ".s3m", "Bad file name"},
      {"sub.d/.", "Bad file name"},
      {"sub.d", "Path/File access error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const std::string path = c.answer[0] == '/' ? c.answer : dir.File(c.answer);
    for (int button : {kButtonIgnore, kButtonRetry}) {
      user = ScriptedUser{};
      user.Names({c.answer});
      user.buttons = {button};
      EXPECT_EQ(Scan(), ScanEnd::kFinished);
      ASSERT_EQ(user.ErrorTexts(), (std::vector<std::string>{path + ": " + c.error}));
      EXPECT_EQ(user.boxes[0].type, kTypeAbortRetryIgnore | kFocusSecond);
      if (button == kButtonRetry) {
        ASSERT_EQ(user.prompts.size(), 2u);
        EXPECT_EQ(user.prompts[1].proposal, c.answer);
        EXPECT_EQ(Status(), "Saved 0, skipped 1, failed 0.");
      } else {
        EXPECT_EQ(user.prompts.size(), 1u);
        EXPECT_EQ(user.status.end()[-2], "S3M #1 not saved.");
        EXPECT_EQ(Status(), "Saved 0, skipped 0, failed 1.");
      }
      EXPECT_EQ(ReadBytes(dir.File("GAME.DAT")), file);
    }
  }
  EXPECT_EQ(Saved(), (std::vector<std::string>{"hard.dat", "link.dat", "sub.d"}));
  // Abort ends the command at once.
  user = ScriptedUser{};
  user.Names({"link.dat"});
  user.buttons = {kButtonAbort};
  EXPECT_EQ(Scan(), ScanEnd::kAborted);
  EXPECT_EQ(ReadBytes(dir.File("GAME.DAT")), file);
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

// A disk that fills during a copy, on the machine (a file size limit) and
// in memory: nothing of the find is left, Retry asks for another name and
// Ignore counts the find as failed.
TEST_F(ScanCommandTest, AFullDiskLeavesNoPartialFile) {
  const Bytes module = modgen::BuildMod({"full", 4, 4, 8000});
  Write(module);
  InChild([&] {
    const rlimit limit{10000, 10000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    ScriptedUser u;
    u.Names({"out", "other"});
    u.buttons = {kButtonRetry, kButtonIgnore};
    return RunScanCommand(u, dir.path().string(), "GAME.DAT") == ScanEnd::kFinished &&
           u.ErrorTexts() == std::vector<std::string>{dir.File("out.MOD") + ": Disk full",
                                                      dir.File("other.MOD") + ": Disk full"} &&
           u.prompts.size() == 2 && u.status.back() == "Saved 0, skipped 0, failed 1.";
  });
  EXPECT_TRUE(Saved().empty());
  EXPECT_EQ(ReadBytes(dir.File("GAME.DAT")), module);

  MemoryFileSystem memory;
  memory.AddFolder("/mem");
  memory.AddFile("/mem/GAME.DAT", module);
  memory.SetFileSizeLimit(10000);
  user.Names({"out"});
  EXPECT_EQ(RunScanCommand(user, "/mem", "GAME.DAT", memory), ScanEnd::kFinished);
  EXPECT_EQ(user.ErrorTexts(), (std::vector<std::string>{"/mem/out.MOD: Disk full"}));
  EXPECT_EQ(memory.Names("/mem"), (std::vector<std::string>{"GAME.DAT"}));
}

TEST_F(ScanCommandTest, SaveAllAndSkipAll) {
  Bytes file;
  for (const char* title : {"one", "two", "three"}) {
    Append(file, Filler(1000));
    Append(file, modgen::BuildMtm({title, 1, 1, 64}));
  }
  Write(file);
  // Save all with the first name edited: the others under their proposals.
  user.answers = {{PromptButton::kSaveAll, "first"}};
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(user.prompts.size(), 1u);
  EXPECT_EQ(Saved(), (std::vector<std::string>{"first.MTM", "three.mtm", "two.mtm"}));
  EXPECT_EQ(Status(), "Saved 3, skipped 0, failed 0.");

  // Skip all at the second: one saved, two skipped; Cancel skips one only.
  user = ScriptedUser{};
  user.answers = {{PromptButton::kCancel, "x"}, {PromptButton::kOk, std::nullopt},
                  {PromptButton::kCancel, "y"}};
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(user.prompts.size(), 3u);
  EXPECT_EQ(user.prompts[1].proposal, "two-2.mtm");
  EXPECT_EQ(Status(), "Saved 1, skipped 2, failed 0.");
  user = ScriptedUser{};
  user.answers = {{PromptButton::kOk, ""}, {PromptButton::kSkipAll, "z"}};
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(user.prompts.size(), 2u);
  EXPECT_EQ(Status(), "Saved 0, skipped 3, failed 0.");
  EXPECT_EQ(Saved().size(), 4u);
}

// Esc (StopRequested) during the scan offers the finds so far; during a
// copy it stops the copy, removes what it wrote and skips the find.
TEST_F(ScanCommandTest, EscStopsTheScanOrACopy) {
  const Bytes early = modgen::BuildMod({"EARLY", 2, 2, 100});
  Bytes file = Filler(100);
  Append(file, early);
  Put(file, 17 << 20, modgen::BuildMod({"LATE", 2, 2, 100}));
  Append(file, Filler(5000));
  Write(file);
  // How often the scan looks, and the two copies after it.
  user.Names({"x", "y"});
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(Saved().size(), 2u);
  const int scan_polls = user.stop_polls - 2;
  ASSERT_GE(scan_polls, 2);
  for (const std::string& name : Saved()) fs::remove(dir.File(name));

  user = ScriptedUser{};
  user.stop_at = 1;  // the scan looks before its first block and after it
  user.Names({"FIRST"});
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  ASSERT_EQ(ProgramFinds().size(), 1u);
  EXPECT_EQ(ProgramFinds()[0].start, 100);
  const auto stopped = std::find_if(user.status.begin(), user.status.end(), [](const auto& s) {
    return s.rfind("Stopped at ", 0) == 0 && s.find(": 1 found.") != std::string::npos;
  });
  EXPECT_NE(stopped, user.status.end());
  EXPECT_NE(user.progress.back(), kFull + " 100%");  // the bar shows how far it got
  EXPECT_EQ(Status(), "Saved 0, skipped 1, failed 0.");  // the copy's look stops it too
  EXPECT_TRUE(Saved().empty());

  user = ScriptedUser{};
  user.stop_at = scan_polls;  // the first copy's look
  user.Names({"FIRST", "SECOND"});
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(user.stop_polls, scan_polls + 2);
  EXPECT_EQ(user.prompts.size(), 2u);
  EXPECT_EQ(Status(), "Saved 0, skipped 2, failed 0.");
  EXPECT_TRUE(Saved().empty());

  // Esc during Save all stops the copy and Save all: the next find is
  // offered at the prompt again.
  user = ScriptedUser{};
  user.stop_at = scan_polls;
  user.answers = {Answer{PromptButton::kSaveAll, std::nullopt}};
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(user.prompts.size(), 2u);
  EXPECT_EQ(Status(), "Saved 0, skipped 2, failed 0.");
  EXPECT_NE(std::ranges::find(user.status, "Copy of MOD #1 stopped."), user.status.end());
  EXPECT_TRUE(Saved().empty());
}

TEST_F(ScanCommandTest, EmptyFileAndNoBoxChecked) {
  Write({});
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(user.status, (std::vector<std::string>{kCount0, "No music files found!"}));
  EXPECT_EQ(user.progress.back(), kFull + " 100%");

  Write(modgen::BuildMod({"off", 1, 1, 64}));
  user = ScriptedUser{};
  for (const std::string& box : ScanCheckBoxes()) user.options[box] = 0;
  EXPECT_EQ(Scan(), ScanEnd::kFinished);
  EXPECT_EQ(Status(), "No music files found!");
  EXPECT_EQ(user.progress.back(), kFull + " 100%");
  EXPECT_TRUE(user.prompts.empty());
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

TEST(ScanFileNameTest, AddsOneSlashBetweenPathAndName) {
  EXPECT_EQ(FormScanFileName("/data", "GAME.DAT"), "/data/GAME.DAT");
  EXPECT_EQ(FormScanFileName("/", "GAME.DAT"), "/GAME.DAT");
  EXPECT_EQ(FormScanFileName("/data/", ""), "/data/");
}

TEST_F(ScanCommandTest, MissingScannedFile) {
  // Ignore: the command ends at once, nothing more is shown.
  EXPECT_EQ(Scan("gone.dat"), ScanEnd::kFinished);
  EXPECT_EQ(user.ErrorTexts(), (std::vector<std::string>{dir.File("gone.dat") + ": File not found"}));
  EXPECT_EQ(user.boxes[0].type, kTypeAbortRetryIgnore | kFocusSecond);
  EXPECT_TRUE(user.status.empty());
  EXPECT_FALSE(fs::exists(dir.File("gone.dat")));

  user = ScriptedUser{};
  EXPECT_EQ(RunScanCommand(user, dir.File("nodir"), "x"), ScanEnd::kFinished);
  EXPECT_EQ(user.ErrorTexts(), (std::vector<std::string>{dir.File("nodir/x") + ": Path not found"}));
  user = ScriptedUser{};
  EXPECT_EQ(Scan(""), ScanEnd::kFinished);  // no file selected
  EXPECT_EQ(user.ErrorTexts(), (std::vector<std::string>{dir.path().string() + "/: Bad file name"}));

  // Retry after the file is back scans it.
  user = ScriptedUser{};
  user.buttons = {kButtonRetry};
  user.on_box = [&](const ScriptedUser::Box&) { Write(Filler(10), "gone.dat"); };
  EXPECT_EQ(Scan("gone.dat"), ScanEnd::kFinished);
  EXPECT_EQ(Status(), "No music files found!");

  user = ScriptedUser{};
  user.buttons = {kButtonAbort};
  EXPECT_EQ(Scan("other.dat"), ScanEnd::kAborted);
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
           u.ErrorTexts() ==
               std::vector<std::string>{dir.File("GAME.DAT") + ": Path/File access error"} &&
           u.status.empty();
  });
}

// The scanned file shrinks after the scan: what it still holds of the module
// is saved, no byte is made up.
TEST_F(ScanCommandTest, AFileThatShrinksBeforeTheCopy) {
  const Bytes module = modgen::BuildMod({"shrink", 2, 2, 4000});
  Bytes file = Filler(500);
  Append(file, module);
  Write(file);
  user.answers = {Answer{}};
  user.on_box = nullptr;
  struct ShrinkingUser : ScriptedUser {
    std::function<void()> shrink;
    PromptAnswer Prompt(std::string_view p, std::string_view t, std::string_view n) override {
      shrink();
      return ScriptedUser::Prompt(p, t, n);
    }
  } u;
  u.shrink = [&] { fs::resize_file(dir.File("GAME.DAT"), 500 + 3000); };
  u.answers = {Answer{}};
  EXPECT_EQ(RunScanCommand(u, dir.path().string(), "GAME.DAT"), ScanEnd::kFinished);
  EXPECT_EQ(ReadBytes(dir.File("shrink.mod")), Slice(module, 0, 3000));
}

TEST_F(ScanCommandTest, AbortDuringExtractionClosesEveryFileAndLeavesNoTemporaryFile) {
  const auto count_fds = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  Write(modgen::BuildFar({"far", 1, 1, 64}));
  const auto before = count_fds();
  user.Names({"nodir/x.far"});
  user.buttons = {kButtonAbort};
  EXPECT_EQ(Scan(), ScanEnd::kAborted);
  EXPECT_EQ(count_fds(), before);
  // Abort during a failing copy removes what the copy wrote.
  InChild([&] {
    const rlimit limit{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    ScriptedUser u;
    u.Names({"x"});
    u.buttons = {kButtonAbort};
    return RunScanCommand(u, dir.path().string(), "GAME.DAT") == ScanEnd::kAborted;
  });
  EXPECT_TRUE(Saved().empty());
}

}  // namespace
}  // namespace sonarex
