// The judgement of a thing's hits, fed the hits of bytes in memory, with the
// events it sends a reporter recorded.
#include "cli/judge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli/id_search.h"
#include "cli/testing/captured_output.h"
#include "modgen/modgen.h"
#include "testing/temp_dir.h"

namespace sonarex::cli {
namespace {

using Bytes = std::vector<uint8_t>;
using sonarex::testing::CapturedOutput;
using sonarex::testing::TempDir;

// The events as one line each.
class Recorder final : public Reporter {
 public:
  using Reporter::Reporter;
  std::vector<std::string> events;
  bool settles = true;  // records Settled

  void BeginThing(const Thing&) override {}
  void Listed(const Thing&, const ListedFind& f) override {
    std::string e = "#" + std::to_string(f.find.number) + " at " + std::to_string(f.find.start) +
                    (f.check->valid ? " ok" : " rejected");
    if (!f.sha256.empty()) e += " hashed";
    if (f.first != nullptr) e += " same as #" + std::to_string(f.first->number);
    events.push_back(e);
  }
  void Overlap(const FindRef& earlier, const FindRef& later) override {
    events.push_back("#" + std::to_string(earlier.number) + " overlaps #" +
                     std::to_string(later.number));
  }
  void Settled() override {
    if (settles) events.push_back("settled");
  }
  void Wrote(const Thing&, const FindRef& f, const std::string& path, int64_t copied, int64_t,
             const FindPlace*, const std::string&) override {
    events.push_back("wrote #" + std::to_string(f.number) + " " +
                     std::filesystem::path(path).filename().string() + " " +
                     std::to_string(copied));
  }
  void Skipped(const Thing&, const FindRef& f, NotWritten why, const FindPlace*) override {
    events.push_back("skipped #" + std::to_string(f.number) +
                     (why == NotWritten::kDuplicate ? " duplicate" : " other"));
  }
  void EndThing(const Thing&, const Counts&) override {}
};

Bytes Noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  // No "if", "JN" or "MTM": the finds are only the modules placed.
  for (auto& b : bytes) b = static_cast<uint8_t>(0x80 | rng());
  return bytes;
}

Bytes Mod(const std::string& title) {
  modgen::ModuleOptions o;
  o.title = title;
  return modgen::BuildMod(o);
}

void Append(Bytes& file, const Bytes& part) { file.insert(file.end(), part.begin(), part.end()); }

// Judges every hit of `bytes` in file order as the run would, then passes
// their end.
Counts JudgeAll(Judge& judge, const Bytes& bytes, int64_t from = INT64_MIN,
                int64_t to = INT64_MAX) {
  Thing thing{.name = "f", .top = "f", .base = "f", .bytes = ByteSource(bytes)};
  std::vector<find::IdHit> hits;
  IdSearch(IdsForOptions(kAllOptions)).Search(bytes, &hits);
  judge.Begin(&thing, from, to);
  for (const find::IdHit& hit : hits) judge.OnHit(hit);
  judge.Passed(std::ssize(bytes));
  judge.End();
  return judge.counts();
}

struct Fixture {
  Bytes file;
  int64_t one = 0, two = 0, again = 0;
};

// "One" and "Two" apart, then "One" again right after "Two", which the
// bytes of "Two" reach past (its end cut into by the copy).
Fixture Overlapping() {
  Fixture f;
  f.file = Noise(1000, 1);
  f.one = std::ssize(f.file);
  Append(f.file, Mod("One"));
  Append(f.file, Noise(3000, 2));  // more than any ID's offset in its module
  f.two = std::ssize(f.file);
  const Bytes two = Mod("Two");
  Append(f.file, two);
  f.again = std::ssize(f.file) - 100;
  f.file.resize(static_cast<size_t>(f.again));
  Append(f.file, Mod("One"));
  Append(f.file, Noise(300, 3));
  return f;
}

// A table of no entries is a read of nothing, into no buffer (an empty
// vector's), in memory and from a file.
TEST(ByteSource, AReadOfNothingReadsNothing) {
  const Bytes bytes = Mod("One");
  EXPECT_EQ(ByteSource(bytes).ReadAt(10, std::span<uint8_t>()), 0);
  EXPECT_EQ(ByteSource(bytes).ReadAt(std::ssize(bytes) + 5, std::span<uint8_t>()), 0);
}

TEST(Judge, FindsAreNumberedHashedMarkedAsDuplicatesAndOverlapsInFileOrder) {
  const Fixture f = Overlapping();
  Settings s;
  s.mode = Mode::kList;
  CapturedOutput c;
  Recorder r(c.output(), s);
  Judge judge(s, r, nullptr, nullptr);
  const Counts counts = JudgeAll(judge, f.file);
  const std::string one = std::to_string(f.one), two = std::to_string(f.two),
                    again = std::to_string(f.again);
  // "One" is settled once the search is past its end; "Two", whose header
  // still checks out, reaches past the start of "One" again.
  EXPECT_EQ(r.events, (std::vector<std::string>{"#1 at " + one + " ok hashed", "settled",
                                                "#2 at " + two + " ok hashed", "#2 overlaps #3",
                                                "#3 at " + again + " ok hashed same as #1"}))
      << ::testing::PrintToString(r.events);
  EXPECT_EQ(counts.numbered, 3);
  EXPECT_EQ(counts.modules, 3);
  EXPECT_EQ(counts.rejected, 0);
  EXPECT_EQ(counts.duplicates, 1);
  EXPECT_EQ(c.err(), "");
}

TEST(Judge, OnlyTheFindsThatStartInTheRangeAreReportedAndCounted) {
  const Fixture f = Overlapping();
  Settings s;
  s.mode = Mode::kList;
  CapturedOutput c;
  Recorder r(c.output(), s);
  Judge judge(s, r, nullptr, nullptr);
  const Counts counts = JudgeAll(judge, f.file, f.one + 1, f.again + 1);
  EXPECT_EQ(r.events, (std::vector<std::string>{"#1 at " + std::to_string(f.two) + " ok hashed",
                                                "#1 overlaps #2",
                                                "#2 at " + std::to_string(f.again) + " ok hashed"}))
      << ::testing::PrintToString(r.events);
  EXPECT_EQ(counts.numbered, 2);
  EXPECT_EQ(counts.duplicates, 0) << "the first copy lies in another range";
}

TEST(Judge, ExtractWritesEachModuleOnceAndAnOutputThatFailsStopsTheRun) {
  Bytes file = Noise(700, 4);
  const Bytes one = Mod("One"), two = Mod("Two");
  for (const Bytes* m : {&one, &two, &one}) {
    Append(file, *m);
    Append(file, Noise(64, 5));
  }
  TempDir dir;
  Settings s;
  s.mode = Mode::kExtract;
  {
    CapturedOutput c;
    Recorder r(c.output(), s);
    r.settles = false;
    ModuleWriter writer(dir.path().string());
    Judge judge(s, r, &writer, nullptr);
    const Counts counts = JudgeAll(judge, file);
    EXPECT_EQ(r.events,
              (std::vector<std::string>{"wrote #1 One.mod " + std::to_string(one.size()),
                                        "wrote #2 Two.mod " + std::to_string(two.size()),
                                        "skipped #3 duplicate"}))
        << ::testing::PrintToString(r.events);
    EXPECT_EQ(counts.written, 2);
    EXPECT_EQ(counts.duplicates, 1);
    EXPECT_FALSE(judge.stopped());
  }
  // A folder the files cannot be made in: the first module fails, and the
  // run stops there.
  CapturedOutput c;
  Recorder r(c.output(), s);
  r.settles = false;
  ModuleWriter writer(dir.File("missing"));
  Judge judge(s, r, &writer, nullptr);
  const Counts counts = JudgeAll(judge, file);
  EXPECT_TRUE(r.events.empty()) << ::testing::PrintToString(r.events);
  EXPECT_EQ(c.err(), "sonarex: " + dir.File("missing") + "/One.mod: Path not found\n");
  EXPECT_TRUE(judge.stopped());
  EXPECT_TRUE(judge.failed());
  EXPECT_EQ(counts.written, 0);
}

}  // namespace
}  // namespace sonarex::cli
