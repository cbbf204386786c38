// A run split into shards: --range, --files-from, --save, --merge and
// --extract --plan, each against one run over the same inputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/testing/run_sonarex.h"
#include "find/module_ids.h"
#include "formats/registry.h"
#include "modgen/modgen.h"
#include "testing/temp_dir.h"

namespace sonarex::cli {
namespace {

namespace fs = std::filesystem;
using sonarex::testing::OnOneCore;
using sonarex::testing::Outcome;
using sonarex::testing::ReadText;
using sonarex::testing::Sonarex;
using sonarex::testing::TempDir;
using sonarex::testing::WriteBytes;
using Bytes = std::vector<uint8_t>;

Bytes Junk(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

void Append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

// A module of every ID of the registry (and of every format found by its
// fields), with random bytes of varying sizes
// between them (chance matches of the short IDs among them), and the places
// around each module where a range boundary tells most: one byte before its
// start, its start, one after, its ID's first and last bytes, inside its
// header, its end.
struct EveryFormat {
  Bytes file;
  std::vector<int64_t> cuts;
};

EveryFormat EveryFormatFile() {
  EveryFormat f;
  const size_t gaps[] = {0, 1, 17, 300, 2};
  size_t k = 0;
  Append(f.file, Junk(40, 1));
  for (const ModuleId& id : ModuleIds()) {
    modgen::ModuleOptions o;
    o.title = "Tune " + std::to_string(k);
    o.sample_length = 64;
    // Every format, those found by their fields (no ID) too.
    const Bytes module =
        modgen::BuildFor(*id.format, static_cast<size_t>(id.id - id.format->ids.data()), o);
    if (module.empty()) continue;
    const auto s = std::ssize(f.file);
    for (const int64_t at :
         {s - 1, s, s + 1, s + id.offset, s + id.offset + 1,
          s + id.offset + std::ssize(id.bytes) - 1, s + 20, s + std::ssize(module)}) {
      f.cuts.push_back(at);
    }
    Append(f.file, module);
    Append(f.file, Junk(gaps[k % std::size(gaps)], static_cast<uint32_t>(k) + 7));
    // A short ID by chance: a find with no hit number, which --all lists.
    if (k % 4 == 3) Append(f.file, {'i', 'f', 0x11, 0x22, 0x33});
    ++k;
  }
  // The last module is cut by the end of the file: truncated.
  modgen::ModuleOptions o;
  o.title = "Cut short";
  o.sample_length = 2000;
  const Bytes last = modgen::BuildMod(o);
  f.cuts.push_back(std::ssize(f.file));
  Append(f.file, Bytes(last.begin(), last.end() - 1000));
  std::sort(f.cuts.begin(), f.cuts.end());
  f.cuts.erase(std::unique(f.cuts.begin(), f.cuts.end()), f.cuts.end());
  return f;
}

// The runs of `options` over the ranges between `cuts` (from 0 to past the
// end), one after the other in one stream, merged.
Outcome MergedRanges(const TempDir& dir, const std::string& file, const std::string& options,
                     const std::vector<int64_t>& cuts) {
  std::string shards;
  int64_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const int64_t to = i < cuts.size() ? cuts[i] : -1;
    if (to >= 0 && to <= from) continue;
    const std::string range =
        std::to_string(from) + ":" + (to >= 0 ? std::to_string(to - from) : "");
    const Outcome run = Sonarex(dir.path().string(), options + " --range " + range + " " + file);
    EXPECT_LE(run.status, 1) << range << run.err;
    shards += run.out;
    from = to;
  }
  WriteBytes(dir.File("shards.jsonl"), Bytes(shards.begin(), shards.end()));
  return Sonarex(dir, {"--merge", "shards.jsonl"});
}

TEST(Ranges, RangesThatCoverAFileFindWhatOneRunFinds) {
  TempDir dir;
  const EveryFormat f = EveryFormatFile();
  WriteBytes(dir.File("every.bin"), f.file);
  const auto size = std::ssize(f.file);
  // Every scan option on, the ones off by default too.
  const std::string options = "--list --json --all --scan-options all";
  const Outcome whole = Sonarex(dir.path().string(), options + " every.bin");
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_NE(whole.out.find("\"status\":\"truncated\""), std::string::npos);
  ASSERT_NE(whole.out.find("\"hit\":null"), std::string::npos);  // a chance match listed
  for (const ModuleId& id : ModuleIds()) {
    if (id.bytes.empty()) {  // found by its fields
      EXPECT_NE(
          whole.out.find("\"type\":\"" + std::string(id.format->type) + "\",\"status\":\"ok\""),
          std::string::npos)
          << id.format->type;
    }
  }
  // Boundaries on and around every module, then ranges of one size from
  // 1000 bytes to past the end of the file.
  std::vector<std::vector<int64_t>> partitions = {f.cuts};
  for (const int64_t size_of_range : {int64_t{1000}, int64_t{4096}, size - 1, size, size + 1}) {
    std::vector<int64_t> cuts;
    for (int64_t at = size_of_range; at < size; at += size_of_range) cuts.push_back(at);
    partitions.push_back(cuts);
  }
  for (const auto& cuts : partitions) {
    const Outcome merged = MergedRanges(dir, "every.bin", options, cuts);
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, whole.out) << cuts.size() << " cuts";
    EXPECT_EQ(merged.err, whole.err);
  }
  // 1-byte ranges over a MOD, whose ID lies 1080 bytes in: the ID is found
  // from the range of the module's first byte, reading past its end.
  modgen::ModuleOptions o;
  o.title = "One byte";
  Bytes small = Junk(30, 3);
  const Bytes mod = modgen::BuildMod(o);
  Append(small, mod);
  Append(small, Junk(30, 4));
  WriteBytes(dir.File("small.bin"), small);
  std::vector<int64_t> bytes;
  for (int64_t at = 1; at < 40; ++at) bytes.push_back(at);
  for (int64_t at = 1100; at < 1120; ++at) bytes.push_back(at);
  const Outcome one = Sonarex(dir.path().string(), options + " small.bin");
  const Outcome merged = MergedRanges(dir, "small.bin", options, bytes);
  EXPECT_EQ(merged.out, one.out);
  const Outcome at_start = Sonarex(dir.path().string(), options + " --range 30:1 small.bin");
  EXPECT_NE(at_start.out.find("\"offset\":30,\"length\":" + std::to_string(mod.size())),
            std::string::npos)
      << at_start.out;
  // Past the end of the file: nothing, and still a summary of the range.
  const Outcome past = Sonarex(dir.path().string(), options + " --range 1G:1K small.bin");
  EXPECT_EQ(past.status, 0);
  EXPECT_NE(past.out.find("\"finds\":0"), std::string::npos) << past.out;
  EXPECT_NE(past.out.find("\"range\":{\"start\":1073741824,\"end\":1073742848}"), std::string::npos)
      << past.out;
}

// Finds whose modules start in one order and whose IDs lie in the other:
// for each ID that lies 40 bytes or more into its module (a MOD's at 1080,
// ST26's and ICE's at 1464, SFX's at 60 and 124, IMF's at 60, S3M's and
// PTM's at 44, ...), the ID alone (a rejected find, which --all lists) past
// the start of a find that begins after its module: an S3M where it fits
// between the two (the same S3M each time: the later ones are the same as
// the first), else an IT ID. The cuts lie between the two starts, and
// around them.
EveryFormat CrossingFile() {
  // Bytes that gzip packs (so that no ID is left in a .gz's own bytes) and
  // that hold no ID.
  const auto filler = [](size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(0x80 | (rng() & 7));
    return b;
  };
  EveryFormat f;
  const Bytes inside = modgen::BuildS3m({.title = "Inside", .sample_length = 64});
  const Bytes impm = {'I', 'M', 'P', 'M'};
  f.file = filler(2000, 11);
  std::vector<std::pair<const formats::Format*, int>> done;
  for (const ModuleId& id : ModuleIds()) {
    const std::pair<const formats::Format*, int> kind{id.format, id.offset};
    if (id.offset < 40 || id.bytes.empty() || std::ranges::count(done, kind) > 0) continue;
    done.push_back(kind);
    const int64_t start = std::ssize(f.file);  // of the ID's module
    const Bytes& later = std::ssize(inside) + 4 < id.offset ? inside : impm;
    Append(f.file, filler(4, static_cast<uint32_t>(start)));
    Append(f.file, later);
    Append(f.file, filler(static_cast<size_t>(id.offset) - 4 - later.size(), 5));
    Append(f.file, Bytes(id.bytes.begin(), id.bytes.end()));
    for (const int64_t at : {start, start + 1, start + 3, start + 4, start + 5, start + id.offset}) {
      f.cuts.push_back(at);
    }
    Append(f.file, filler(static_cast<size_t>(MaxIdOffset()) + 100, static_cast<uint32_t>(start)));
  }
  // Modules that hold another find's ID before their own: an IT ID in the
  // title, or a MOD ID in an SFX's first sample name (the MOD starts before
  // the SFX).
  const struct {
    const formats::Format& format;
    int64_t at;  // of the other ID, in the module
    std::string_view other;
  } valid[] = {
      {formats::Mod(), 2, "IMPM"}, {formats::St26(), 2, "IMPM"}, {formats::Ice(), 2, "IMPM"},
      {formats::Imf(), 2, "IMPM"}, {formats::S3m(), 2, "IMPM"},  {formats::Ptm(), 2, "IMPM"},
      {formats::Sfx(), 80, "M.K."}, {formats::Sfx2(), 144, "M.K."},
  };
  for (const auto& v : valid) {
    Bytes module = modgen::BuildFor(v.format, 0, {.title = "Crossing", .sample_length = 64});
    std::copy(v.other.begin(), v.other.end(), module.begin() + v.at);
    const int64_t start = std::ssize(f.file);
    Append(f.file, module);
    for (const int64_t at : {start, start + 1, start + v.at, start + v.at + 1}) {
      f.cuts.push_back(at);
    }
    Append(f.file, filler(static_cast<size_t>(MaxIdOffset()) + 100, static_cast<uint32_t>(start)));
  }
  return f;
}

// The offsets of the finds of --list --json's `lines`, by thing (file and
// member), in the order listed.
std::map<std::string, std::vector<int64_t>> OffsetsOf(const std::string& lines) {
  std::map<std::string, std::vector<int64_t>> offsets;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at);
    const std::string line = lines.substr(at, end - at);
    at = end == std::string::npos ? lines.size() : end + 1;
    const size_t key = line.find(",\"offset\":");
    if (key == std::string::npos) continue;
    offsets[line.substr(0, key)].push_back(std::stoll(line.substr(key + 10)));
  }
  return offsets;
}

// The lines of --list --json's `lines` that name `thing` ("file":...,
// "member":...), with `as` in its place.
std::string LinesOf(const std::string& lines, const std::string& thing, const std::string& as) {
  std::string of;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at);
    std::string line = lines.substr(at, end - at + 1);
    at = end == std::string::npos ? lines.size() : end + 1;
    if (line.find(thing + ",") == std::string::npos) continue;
    for (size_t from = 0; (from = line.find(thing, from)) != std::string::npos; from += as.size()) {
      line.replace(from, thing.size(), as);
    }
    of += line;
  }
  return of;
}

TEST(Ranges, FindsComeInTheOrderOfTheirStartsWhereverTheirIdsLie) {
  TempDir dir;
  const EveryFormat f = CrossingFile();
  WriteBytes(dir.File("cross.bin"), f.file);
  const std::string options = "--list --json --all --scan-options all";
  const Outcome whole = Sonarex(dir.path().string(), options + " cross.bin");
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::vector<int64_t> offsets = OffsetsOf(whole.out).begin()->second;
  EXPECT_GE(offsets.size(), f.cuts.size() / 3);
  EXPECT_TRUE(std::ranges::is_sorted(offsets)) << whole.out;
  EXPECT_NE(whole.out.find("\"title\":\"Inside\",\"reason\":null,\"sha256\":"),
            std::string::npos);
  for (const char* type : {"MOD", "ST26", "ICE", "IMF", "S3M", "PTM", "SFX", "SFX2"}) {
    EXPECT_NE(whole.out.find("\"type\":\"" + std::string(type) + "\",\"status\":\"ok\""), std::string::npos)
        << type;
  }
  EXPECT_NE(whole.out.find("\"duplicate_of\":{"), std::string::npos);
  // The MOD holds a valid IT that starts 2 bytes after it: the MOD's line
  // says it overlaps the next find.
  const size_t mod = whole.out.find("\"type\":\"MOD\",\"status\":\"ok\"");
  ASSERT_NE(mod, std::string::npos);
  const size_t line = whole.out.rfind('\n', mod) + 1;
  const int64_t mod_at = std::stoll(whole.out.substr(whole.out.find("\"offset\":", line) + 9));
  const int64_t mod_hit = std::stoll(whole.out.substr(whole.out.find("\"hit\":", mod) + 6));
  char row[64];
  std::snprintf(row, sizeof row, "%5lld  MOD  %14lld", static_cast<long long>(mod_hit),
                static_cast<long long>(mod_at));
  const std::string table = Sonarex(dir.path().string(), "--list --scan-options all cross.bin").out;
  const size_t mod_row = table.find(row);
  ASSERT_NE(mod_row, std::string::npos) << row << "\n" << table;
  EXPECT_NE(table.substr(mod_row, table.find('\n', mod_row) - mod_row)
                .find("overlaps #" + std::to_string(mod_hit + 1)),
            std::string::npos)
      << table;
  // Each range's finds are a stretch of the whole run's: the merge puts
  // them one after the other.
  std::vector<std::vector<int64_t>> partitions = {f.cuts};
  for (const int64_t size_of_range : {int64_t{700}, int64_t{3000}}) {
    std::vector<int64_t> cuts;
    for (int64_t at = size_of_range; at < std::ssize(f.file); at += size_of_range) {
      cuts.push_back(at);
    }
    partitions.push_back(cuts);
  }
  for (const auto& cuts : partitions) {
    const Outcome merged = MergedRanges(dir, "cross.bin", options, cuts);
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, whole.out) << cuts.size() << " cuts";
  }
  // The same order on one core (the file searched in place), in a tar's
  // own bytes and its member, and in a gzipped member, with and without
  // --all (without it, a list on one core settles the finds of members
  // ahead, as they are unpacked).
  const std::string pack = "tar cf cross.tar cross.bin && gzip -c cross.bin > cross.gz";
  ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && " + pack).c_str()), 0);
  for (const std::string& list : {options, std::string("--list --json --scan-options all")}) {
    const Outcome plain = Sonarex(dir.path().string(), list + " cross.bin");
    const Outcome tar = Sonarex(dir.path().string(), list + " cross.tar");
    const Outcome gz = Sonarex(dir.path().string(), list + " cross.gz");
    for (const auto& [thing, listed] : OffsetsOf(tar.out)) {
      EXPECT_TRUE(std::ranges::is_sorted(listed)) << thing;
    }
    EXPECT_EQ(LinesOf(gz.out, "\"file\":\"cross.gz\",\"member\":\"cross\"",
                      "\"file\":\"cross.bin\",\"member\":null"),
              plain.out)
        << list;
    const OnOneCore core;
    EXPECT_EQ(Sonarex(dir.path().string(), list + " cross.bin").out, plain.out) << list;
    EXPECT_EQ(Sonarex(dir.path().string(), list + " cross.tar").out, tar.out) << list;
    EXPECT_EQ(Sonarex(dir.path().string(), list + " cross.gz").out, gz.out) << list;
  }
}

// A folder's worth of inputs: modules found again across shards, a file
// split by ranges with two truncated finds in two of them, a file that
// cannot be read, an archive member, a damaged archive.
struct Collection {
  std::vector<std::string> files;  // in the order of one run
  std::vector<int64_t> c_cuts;     // the ranges of c.dat
};

Collection MakeCollection(const TempDir& dir) {
  auto module = [](const std::string& title, int sample_length) {
    modgen::ModuleOptions o;
    o.title = title;
    o.sample_length = sample_length;
    return modgen::BuildMod(o);
  };
  const Bytes m1 = module("First", 512), m2 = module("Second", 700);
  const Bytes m3 = modgen::BuildS3m({.title = "Third"});
  Bytes a = Junk(100, 1);
  Append(a, m1);
  Append(a, Junk(50, 2));
  Append(a, m2);
  WriteBytes(dir.File("a.dat"), a);
  Bytes b = Junk(10, 3);
  Append(b, m3);
  Append(b, m1);
  WriteBytes(dir.File("b.dat"), b);
  // c.dat: m2 again, then a long module whose end the file cuts, with a
  // second cut one starting inside it.
  Bytes c = Junk(333, 4);
  Append(c, m2);
  Append(c, Junk(77, 5));
  const int64_t long_at = std::ssize(c);
  const Bytes longer = module("Long", 20000);
  Append(c, longer);
  const int64_t inner_at = long_at + std::ssize(longer) - 3000;
  const Bytes inner = module("Inner", 2000);
  std::copy(inner.begin(), inner.begin() + 2900, c.begin() + inner_at);
  c.resize(static_cast<size_t>(long_at) + longer.size() - 100);
  WriteBytes(dir.File("c.dat"), c);
  // e.dat.gz is cut short: its member is scanned as far as it goes, then
  // reported damaged.
  Bytes e = m1;
  Append(e, Junk(300000, 6));
  WriteBytes(dir.File("e.dat"), e);
  std::string gz = "cd '" + dir.path().string() +
                   "' && gzip -c a.dat > d.dat.gz && gzip -c e.dat | head -c 100000 > e.dat.gz";
  EXPECT_EQ(std::system(gz.c_str()), 0);
  return {{"a.dat", "b.dat", "missing.dat", "c.dat", "d.dat.gz", "e.dat.gz"},
          {333 + 100, long_at + 1, inner_at - 5, inner_at + 1}};
}

std::string Lines(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += n + "\n";
  return text;
}

TEST(Merge, ShardsOfAFolderMergeIntoOneRunByteForByte) {
  TempDir dir;
  const Collection c = MakeCollection(dir);
  WriteBytes(dir.File("all.list"), [&] {
    const std::string t = Lines(c.files);
    return Bytes(t.begin(), t.end());
  }());
  for (const std::string options :
       {"--list --json", "--list --json --all", "--list --json --info"}) {
    const Outcome whole = Sonarex(dir.path().string(), options + " --files-from all.list");
    ASSERT_EQ(whole.status, 1) << whole.err;  // missing.dat
    ASSERT_NE(whole.err.find("missing.dat"), std::string::npos);
    ASSERT_NE(whole.err.find("e.dat.gz:e.dat: "), std::string::npos) << whole.err;
    ASSERT_NE(whole.out.find("\"duplicate_of\":{"), std::string::npos);
    // Shards: a and b; missing; c in ranges; the archive. Each saved.
    std::vector<std::string> shards;
    auto shard = [&](const std::string& args) {
      const std::string name = "shard" + std::to_string(shards.size()) + ".jsonl";
      const Outcome run = Sonarex(dir.path().string(), options + " --save " + name + " " + args);
      EXPECT_LE(run.status, 1) << run.err;
      EXPECT_EQ(run.out, "");
      shards.push_back(name);
    };
    shard("a.dat b.dat");
    shard("missing.dat");
    int64_t from = 0;
    for (const int64_t to : c.c_cuts) {
      shard("--range " + std::to_string(from) + ":" + std::to_string(to - from) + " c.dat");
      from = to;
    }
    shard("--range " + std::to_string(from) + ": c.dat");
    shard("d.dat.gz");
    shard("--range 0:5000 e.dat.gz");  // the members' messages come with the last range
    shard("--range 5000: e.dat.gz");
    std::vector<std::string> args = {"--merge"};
    args.insert(args.end(), shards.begin(), shards.end());
    const Outcome merged = Sonarex(dir, args);
    EXPECT_EQ(merged.status, whole.status) << options;
    EXPECT_EQ(merged.out, whole.out) << options;
    EXPECT_EQ(merged.err, whole.err) << options;
    // The list of shards on standard input, and the merge saved.
    WriteBytes(dir.File("shards.list"), [&] {
      const std::string t = Lines(shards);
      return Bytes(t.begin(), t.end());
    }());
    const std::string command = "cd '" + dir.path().string() +
                                "' && '" SONAREX_BIN
                                "' --merge --files-from - --save merged.jsonl <shards.list 2>err";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    EXPECT_EQ(ReadText(dir.File("merged.jsonl")), whole.out);
    EXPECT_EQ(ReadText(dir.File("err")), whole.err);
  }
}

TEST(Merge, PartsThatDoNotFitTogetherAreReported) {
  TempDir dir;
  WriteBytes(dir.File("f.bin"), Junk(5000, 9));
  const Outcome first = Sonarex(dir, {"--list", "--json", "--range", "0:2000", "f.bin"});
  const Outcome last = Sonarex(dir, {"--list", "--json", "--range", "3000", "f.bin"});
  WriteBytes(dir.File("gap.jsonl"), [&] {
    const std::string t = first.out + last.out;
    return Bytes(t.begin(), t.end());
  }());
  WriteBytes(dir.File("bad.jsonl"), Bytes{'{', 'x', '\n'});
  const struct {
    std::vector<std::string> args;
    std::string err_has;
  } cases[] = {
      {{"--merge", "gap.jsonl"}, "f.bin: its --range parts do not follow on"},
      {{"--merge", "bad.jsonl"}, "bad.jsonl:1: not a line of a --list --json run"},
      {{"--merge", "none.jsonl"}, "none.jsonl: File not found"},
  };
  for (const auto& c : cases) {
    const Outcome run = Sonarex(dir, c.args);
    EXPECT_EQ(run.status, 1) << c.args[1];
    EXPECT_NE(run.err.find(c.err_has), std::string::npos) << run.err;
  }
}

// Shards and plans come from elsewhere: a line whose values are not what a
// run writes (nested past any line of a run, wrong kinds, numbers past 2^62
// or below 0) is turned down by --merge and --plan alike, never taken in
// part or followed into a crash; the largest counts a line may hold add up.
TEST(Merge, LinesNotWrittenByARunAreTurnedDownAndLargeCountsAddUp) {
  TempDir dir;
  WriteBytes(dir.File("f.bin"), Junk(100, 3));
  const std::string deep(100000, '[');
  const std::string broken[] = {
      R"({"file":"f.bin","offset":1,"title":)" + deep + std::string(100000, ']') + "}",
      R"({"file":"f.bin","offset":"1","type":"XM","status":"ok"})",
      R"({"file":"f.bin","offset":1,"type":"XM","status":["ok"]})",
      R"({"file":"f.bin","offset":18446744073709551615,"type":"XM","status":"ok"})",
      R"({"file":"f.bin","offset":-5,"type":"XM","status":"ok"})",
      R"({"file":"f.bin","offset":1.5,"type":"XM","status":"ok"})",
      R"({"file":"f.bin","offset":1,"type":"XM","status":"ok","duplicate_of":{"file":7}})",
      R"({"summary":true,"file":"f.bin","size":100,"finds":1,"range":{"start":"0"}})",
      R"({"file":["f.bin"],"offset":1})",
  };
  for (const std::string& line : broken) {
    WriteBytes(dir.File("bad.jsonl"), Bytes(line.begin(), line.end()));
    const Outcome merged = Sonarex(dir, {"--merge", "bad.jsonl"});
    EXPECT_EQ(merged.status, 1) << line.substr(0, 80);
    EXPECT_EQ(merged.out, "") << line.substr(0, 80);
    EXPECT_NE(merged.err.find("bad.jsonl:1: not a line of a --list --json run"), std::string::npos)
        << merged.err.substr(0, 200);
    const Outcome planned = Sonarex(dir, {"--extract", "--plan", "bad.jsonl", "-o", ".", "f.bin"});
    EXPECT_EQ(planned.status, 1) << line.substr(0, 80);
    EXPECT_NE(planned.err.find("bad.jsonl: 1: not a line of a --list --json run"),
              std::string::npos)
        << planned.err.substr(0, 200);
  }
  const std::string most = std::to_string(int64_t{1} << 62);
  const std::string parts =
      R"({"summary":true,"file":"f.bin","member":null,"size":100,"finds":)" + most +
      R"(,"modules":)" + most + R"(,"truncated":0,"rejected":0,"chance_matches":0,"duplicates":0,"range":{"start":0,"end":50}})" +
      "\n" + R"({"file":"f.bin","member":null,"offset":60,"length":10,"type":"XM","status":"ok","title":"","reason":null,"sha256":null,"duplicate_of":null,"hit":)" +
      most + "}\n" + R"({"summary":true,"file":"f.bin","member":null,"size":100,"finds":)" + most +
      R"(,"modules":)" + most + R"(,"truncated":0,"rejected":0,"chance_matches":0,"duplicates":0,"range":{"start":50,"end":null}})" + "\n";
  WriteBytes(dir.File("large.jsonl"), Bytes(parts.begin(), parts.end()));
  const Outcome large = Sonarex(dir, {"--merge", "large.jsonl", "large.jsonl"});
  EXPECT_NE(large.out.find(R"("hit":9223372036854775807)"), std::string::npos) << large.out;
  EXPECT_NE(large.out.find(R"("finds":9223372036854775807)"), std::string::npos) << large.out;
}

// The files of a folder, by name, with their bytes.
std::map<std::string, std::string> FilesOf(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename()] = ReadText(e.path());
  return files;
}

TEST(Plan, EachMachineWritesItsShareAndNoModuleTwice) {
  TempDir dir;
  const Collection c = MakeCollection(dir);
  const Outcome one = Sonarex(dir.path().string(), "--extract -o one a.dat b.dat c.dat d.dat.gz");
  ASSERT_EQ(one.status, 0) << one.err;
  const Outcome plan =
      Sonarex(dir.path().string(), "--list --json --save plan.jsonl a.dat b.dat c.dat d.dat.gz");
  ASSERT_EQ(plan.status, 0) << plan.err;
  // Each part on its own, c.dat in two ranges, into one folder.
  std::string lines;
  for (const std::string part :
       {"a.dat", "b.dat d.dat.gz", "--range 0:3000 c.dat", "--range 3000: c.dat"}) {
    const Outcome run =
        Sonarex(dir.path().string(), "--extract --plan plan.jsonl -o planned " + part);
    EXPECT_EQ(run.status, 0) << part << run.err;
    lines += run.out;
  }
  EXPECT_EQ(FilesOf(dir.File("planned")), FilesOf(dir.File("one")));
  EXPECT_NE(lines.find(" (same as a.dat #1)"), std::string::npos) << lines;
  // A file that changed since the plan is not written from it.
  Bytes changed = sonarex::testing::ReadBytes(dir.File("b.dat"));
  changed[10 + modgen::BuildS3m({.title = "Third"}).size() - 10] ^= 0x55;  // the S3M's last sample
  WriteBytes(dir.File("b.dat"), changed);
  const Outcome stale = Sonarex(dir.path().string(), "--extract --plan plan.jsonl -o stale b.dat");
  EXPECT_EQ(stale.status, 1);
  EXPECT_NE(stale.err.find("not the one the plan lists"), std::string::npos) << stale.err;
}

TEST(Shards, ListsOfInputsSavedOutputAndUsageErrors) {
  TempDir dir;
  MakeCollection(dir);
  const Outcome direct = Sonarex(dir, {"--list", "--json", "a.dat", "b.dat"});
  const std::string nul("a.dat\0b.dat\0", 12);
  WriteBytes(dir.File("nul.list"), Bytes(nul.begin(), nul.end()));
  const Outcome listed = Sonarex(dir, {"--list", "--json", "--files-from", "nul.list", "-0"});
  EXPECT_EQ(listed.out, direct.out);
  const Outcome piped =
      Sonarex(dir.path().string(), "--list --json --files-from - < /dev/null a.dat b.dat");
  EXPECT_EQ(piped.out, direct.out);
  // --save: the output under its name only, and --skip-done leaves it be.
  const Outcome saved = Sonarex(dir, {"--list", "--json", "--save", "out.jsonl", "a.dat", "b.dat"});
  EXPECT_EQ(saved.out, "");
  EXPECT_EQ(ReadText(dir.File("out.jsonl")), direct.out);
  const Outcome again =
      Sonarex(dir, {"--list", "--json", "--save", "out.jsonl", "--skip-done", "c.dat"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(ReadText(dir.File("out.jsonl")), direct.out);
  // Killed while it writes (a merge that waits for its standard input), it
  // leaves nothing beside the output it did not replace: the new file has
  // no name until it is complete.
  const std::string killed = "cd '" + dir.path().string() + "' && { sleep 2 | '" SONAREX_BIN
                             "' --merge - --save out.jsonl & pid=$!; sleep 0.3; kill -9 $pid; "
                             "wait $pid; } 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(killed.c_str())), 128 + SIGKILL);
  EXPECT_EQ(ReadText(dir.File("out.jsonl")), direct.out);
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();  // no temporary file left
  }
  const struct {
    std::vector<std::string> args;
    std::string err_has;
  } errors[] = {
      {{"--list", "--range", "1X:2", "a.dat"}, "--range takes START:LENGTH"},
      {{"--list", "--range", "0:0", "a.dat"}, "--range takes START:LENGTH"},
      {{"--list", "--range", "99999999999T", "a.dat"}, "--range takes START:LENGTH"},
      {{"--list", "--range", "4611686018427387904:4611686018427387904", "a.dat"},
       "--range takes START:LENGTH"},  // an end past INT64_MAX
      // The list of names that end in NUL bytes, without -0: not one name.
      {{"--list", "--files-from", "nul.list"}, "nul.list: line 1 holds a NUL byte"},
      {{"--extract", "--save", "x", "a.dat"}, "--save is an option of --list and --merge"},
      {{"--list", "--skip-done", "a.dat"}, "--skip-done needs --save"},
      {{"--list", "--plan", "p", "a.dat"}, "--plan is an option of --extract"},
      {{"--extract", "--plan", "-", "--files-from", "-"}, "cannot both read standard input"},
      {{"--merge", "--all", "x.jsonl"}, "--merge takes only shard files"},
      {{"--list", "-0", "a.dat"}, "-0 is an option of --files-from"},
      {{"--list", "--files-from", "none.list"}, "none.list: File not found"},
  };
  for (const auto& e : errors) {
    const Outcome run = Sonarex(dir, e.args);
    EXPECT_EQ(run.status, 1) << e.args[1];
    EXPECT_NE(run.err.find(e.err_has), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace sonarex::cli
