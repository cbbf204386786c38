// The two reporters, fed the events of a run directly: the table's held
// lines and overlap marks, --extract's lines, the JSON Lines, and the
// closing line.
#include "cli/table_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/json_report.h"
#include "cli/testing/captured_output.h"
#include "find/module_ids.h"

namespace sonarex::cli {
namespace {

using sonarex::testing::CapturedOutput;

const ModuleId* ModId() {
  for (const ModuleId& id : ModuleIds()) {
    if (id.bytes == "M.K.") return &id;
  }
  return nullptr;
}

Thing MakeThing(const std::string& name, int64_t size) {
  return Thing{.name = name, .top = name, .base = name, .bytes = ByteSource({}, size)};
}

formats::Check Valid(int64_t length, const std::string& title) {
  formats::Check c;
  c.valid = true;
  c.length = length;
  c.title = title;
  return c;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TableReport, AValidFindWaitsForTheNextWhichMarksItsOverlapBeforeThePlayersFigures) {
  Settings s;
  s.mode = Mode::kList;
  s.all = true;
  s.info = true;
  CapturedOutput c;
  TableReport report(c.output(), s);
  const Thing thing = MakeThing("a.bin", 5000);
  const ModuleInfo played{.loaded = true, .duration_seconds = 15, .channels = 4, .tracker = ""};
  formats::Check rejected;
  rejected.title = "Bad";
  rejected.reason = "no samples";
  const formats::Check cut = Valid(1200, "Cut"), next = Valid(300, "Next");
  const FindRef a{ModId(), 1, 0}, b{ModId(), 2, 900}, n{ModId(), 3, 1000};

  report.BeginThing(thing);
  report.Listed(thing, {.find = a, .check = &cut, .info = &played});
  report.Listed(thing, {.find = b, .check = &rejected});
  EXPECT_EQ(Lines(c.out()).size(), 2u) << "the lines wait for the next valid find";
  report.Overlap(a, n);
  report.Listed(thing, {.find = n, .check = &next, .info = &played});
  report.Message("a.bin", "a message");  // after the lines before it
  Counts counts{.numbered = 3, .modules = 2, .rejected = 1};
  report.EndThing(thing, counts);

  const std::vector<std::string> lines = Lines(c.out());
  ASSERT_EQ(lines.size(), 6u) << c.out();
  EXPECT_EQ(lines[0], "a.bin (5000 bytes)");
  EXPECT_NE(lines[2].find("\"Cut\"  overlaps #3  0:15, 4 channels"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("rejected   \"Bad\"  no samples"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("\"Next\"  0:15, 4 channels"), std::string::npos) << lines[4];
  EXPECT_EQ(lines[5], "a.bin: 3 finds: 2 modules, 1 rejected");
  EXPECT_EQ(c.err(), "sonarex: a.bin: a message\n");
  // An overlap after the lines are out marks nothing.
  report.Overlap(n, a);
  EXPECT_EQ(Lines(c.out()).size(), 6u);
}

TEST(TableReport, ExtractLinesNameTheFindAndTheFirstCopyAndTheRunClosesOnce) {
  Settings s;
  s.mode = Mode::kExtract;
  CapturedOutput c;
  TableReport report(c.output(), s);
  const Thing thing = MakeThing("dir/a\x1b[2J.bin", 5000);
  const FindRef a{ModId(), 1, 0}, b{ModId(), 2, 1000}, d{ModId(), 3, 3000};
  const FindPlace here{"dir/a\x1b[2J.bin", std::nullopt, 0, 1};
  const FindPlace elsewhere{"b.zip", "in/b.mod", 70, 4};

  report.Overlap(a, b);
  report.Wrote(thing, a, "out/Cut.mod", 800, 1200, nullptr, "");
  report.Wrote(thing, b, "out/Next.mod", 300, 300, &elsewhere, "");
  report.Skipped(thing, d, NotWritten::kDuplicate, &here);
  report.Skipped(thing, d, NotWritten::kNotLoaded, nullptr);
  report.EndThing(thing, Counts{.numbered = 3, .modules = 3, .duplicates = 1, .written = 2});
  EXPECT_EQ(c.out(),
            "MOD #1 at 0 overlaps #2\n"
            "wrote out/Cut.mod (MOD #1 at 0, 800 of 1200 bytes, truncated)\n"
            "wrote out/Next.mod (MOD #2 at 1000, 300 bytes, same as b.zip:in/b.mod #4)\n"
            "skipped MOD #3 at 3000 (same as #1)\n"
            "skipped MOD #3 at 3000 (libopenmpt cannot load it)\n");
  EXPECT_EQ(c.err(), "") << "the file's line waits for the end of the run";

  // A run of that one file closes with its line, the control bytes of its
  // name shown as '?'; a run of more, with the run's.
  report.EndRun(RunCounts{.scanned = 1, .modules = 3, .written = 2, .duplicates = 1});
  EXPECT_EQ(c.err(),
            "sonarex: a?[2J.bin: 2 modules written, 1 duplicate not written, 0 rejected\n");
  report.EndRun(RunCounts{.scanned = 2, .modules = 3, .written = 2, .failed = 1});
  EXPECT_NE(c.err().find("sonarex: 2 files scanned: 3 modules, 2 written, 0 rejected; 1 failed\n"),
            std::string::npos)
      << c.err();
}

TEST(JsonReport, FindsSummariesAndMessagesAreLinesOfTheirOwn) {
  Settings s;
  s.mode = Mode::kList;
  s.json = true;
  s.range = json::Range{0, 4096};
  CapturedOutput c;
  JsonReport report(c.output(), s);
  Thing member = MakeThing("a.tar:song.mod", 2000);
  member.top = "a.tar";
  member.member = "song.mod";
  const formats::Check check = Valid(1500, "Song\x01");
  const FindRef a{ModId(), 1, 0}, b{ModId(), 2, 100};

  report.BeginEntry("a.tar");
  report.BeginThing(member);
  report.Listed(member, {.find = a, .check = &check, .sha256 = "ab"});
  report.Overlap(a, b);  // not a JSON key
  report.Settled();
  report.Message("a.tar:song.mod", "Device I/O error");
  report.EndThing(member, Counts{.numbered = 1, .modules = 1});

  const std::vector<std::string> lines = Lines(c.out());
  ASSERT_EQ(lines.size(), 3u) << c.out();
  const auto find = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(find["file"], "a.tar");
  EXPECT_EQ(find["member"], "song.mod");
  EXPECT_EQ(find["title"], "Song\u263A");
  EXPECT_EQ(find["sha256"], "ab");
  EXPECT_EQ(find["hit"], 1);
  const auto message = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(message["file"], "a.tar");
  EXPECT_EQ(message["message"], "a.tar:song.mod: Device I/O error");
  const auto summary = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(summary["size"], 2000);
  EXPECT_FALSE(summary.contains("range")) << "a member's summary has none";
  EXPECT_EQ(c.err(), "sonarex: a.tar:song.mod: Device I/O error\n");
}

}  // namespace
}  // namespace sonarex::cli
