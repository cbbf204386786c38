// The finder and ScanFile over the IDs of the format registry, the list both
// scan paths search, against the plain search.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "find/finder.h"
#include "find/module_ids.h"
#include "formats/registry.h"
#include "modgen/modgen.h"
#include "testing/temp_dir.h"

namespace sonarex::find {
namespace {

using Bytes = std::vector<uint8_t>;
using sonarex::testing::TempDir;
using sonarex::testing::WriteBytes;

constexpr IdMask kAll = ~IdMask{0};

// The IDs of the scan options `names` ("s3m,mtm").
IdMask Options(std::string_view names) {
  OptionSet options = 0;
  std::string bad;
  EXPECT_TRUE(ParseOptions(names, &options, &bad)) << bad;
  return IdsForOptions(options);
}
constexpr FinderKind kKinds[] = {FinderKind::kPortable, FinderKind::kSsse3, FinderKind::kAvx2,
                                 FinderKind::kAvx512};

std::string KindName(FinderKind kind) {
  switch (kind) {
    case FinderKind::kAvx512:
      return "avx512";
    case FinderKind::kAvx2:
      return "avx2";
    case FinderKind::kSsse3:
      return "ssse3";
    default:
      return "portable";
  }
}

std::vector<IdHit> Reference(const Bytes& data, IdMask mask, int64_t base = 0) {
  std::vector<IdHit> hits;
  ModuleIdFinder().FindReference(data, mask, base, hits);
  return hits;
}

void Put(Bytes& data, size_t at, std::string_view text) {
  for (size_t k = 0; k < text.size() && at + k < data.size(); ++k) {
    data[at + k] = static_cast<uint8_t>(text[k]);
  }
}

// The IDs of the table with bytes (the formats found by their fields have
// none).
std::vector<ModuleId> IdsWithBytes() {
  std::vector<ModuleId> ids;
  for (const ModuleId& id : ModuleIds()) {
    if (!id.bytes.empty()) ids.push_back(id);
  }
  return ids;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Random bytes with IDs, whole and cut short, at random places and
// overlapping one another.
Bytes Sprinkled(size_t n, uint32_t seed, int every = 40) {
  Bytes b = RandomBytes(n, seed);
  std::mt19937 rng(seed + 1);
  const auto ids = IdsWithBytes();
  for (size_t i = 0; i < n / static_cast<size_t>(every); ++i) {
    const std::string_view id = ids[rng() % ids.size()].bytes;
    Put(b, rng() % n, rng() % 4 == 0 ? id.substr(0, rng() % id.size()) : id);
  }
  return b;
}

// Checks every implementation against the reference on `data`.
void ExpectSameAsReference(const Bytes& data, IdMask mask, const std::string& what) {
  const auto expected = Reference(data, mask, 1000);
  for (FinderKind kind : kKinds) {
    if (!FinderKindAvailable(kind)) continue;
    std::vector<IdHit> got = {{-1, -1}};  // Find appends
    ModuleIdFinder().Find(kind, *ModuleIdFinder().Compile(mask), data, 1000, got);
    got.erase(got.begin());
    ASSERT_EQ(got, expected) << KindName(kind) << ": " << what;
  }
}

TEST(FindRegistryIds, EveryIdAtEveryPlaceOfBlocksOfSeveralSizes) {
  const auto ids = IdsWithBytes();
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string_view id = ids[i].bytes;
    // The vector paths take 16 and 32 places at a time, four at once, and
    // finish the last places one by one: sizes around those steps.
    for (size_t n : {id.size(), id.size() + 1, size_t{33}, size_t{130}, size_t{161}}) {
      for (size_t at = 0; at + id.size() <= n; ++at) {
        Bytes b = RandomBytes(n, static_cast<uint32_t>(i * 1000 + n));
        Put(b, at, id);
        ExpectSameAsReference(
            b, kAll, std::string(id) + " at " + std::to_string(at) + " of " + std::to_string(n));
        // Cut off by the end of the block: no hit.
        ExpectSameAsReference(Bytes(b.begin(), b.begin() + static_cast<long>(at + id.size() - 1)),
                              kAll, std::string(id) + " cut");
      }
    }
  }
}

TEST(FindRegistryIds, OverlappingAndRepeatedIds) {
  const std::string_view cases[] = {"ififififif",
                                    "if  if  if",
                                    "iif  f",
                                    "if  ",
                                    "if",
                                    "i",
                                    "JNJNJ",
                                    "M.K.M.K.",
                                    "1CHN10CH32CH33CH",
                                    "!Scream!!SCREAM!",
                                    "BMOD2STMWUZAMOD!",
                                    "FAR\xFE"
                                    "FAR",
                                    "SCRMSCR",
                                    "MTMTM",
                                    "FLT4FLT8FLT",
                                    "TDZ1TDZ2TDZ3TDZ4",
                                    "OKTAOCTACD81",
                                    "M!K!M&K!N.T.",
                                    std::string_view("\0if\0JN\0", 7)};
  for (std::string_view text : cases) {
    const Bytes b(text.begin(), text.end());
    ExpectSameAsReference(b, kAll, std::string(text));
    // After filler, so that the vector paths see them too.
    Bytes padded(200, 'x');
    Put(padded, 100, text);
    ExpectSameAsReference(padded, kAll, std::string(text) + " in filler");
    Bytes tail(200, 0);
    Put(tail, 200 - text.size(), text);
    ExpectSameAsReference(tail, kAll, std::string(text) + " at the end");
  }
  const Bytes dense = [] {
    Bytes b(100000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = "if"[i % 2];
    return b;
  }();
  ExpectSameAsReference(dense, kAll, "100000 bytes of ifif");
}

// A module found without an ID, at every alignment of the vector paths to
// its first byte, inside random bytes and cut by their end: found where its
// fields are, with its exact length, and by every implementation alike.
TEST(FindRegistryIds, AModuleWithoutAnIdIsFoundAtEveryAlignment) {
  const auto ids = ModuleIds();
  const auto stk = std::find_if(ids.begin(), ids.end(),
                                [](const ModuleId& id) { return id.format == &formats::Stk(); });
  ASSERT_NE(stk, ids.end());
  const int index = static_cast<int>(stk - ids.begin());
  const Bytes module = modgen::BuildStk({"found by its fields", 2, 3, 500});
  for (size_t at = 1000; at < 1000 + 64; ++at) {
    Bytes b = RandomBytes(at + module.size() + 3000, static_cast<uint32_t>(at));
    std::copy(module.begin(), module.end(), b.begin() + static_cast<long>(at));
    std::vector<IdHit> hits;
    ModuleIdFinder().Find(ActiveFinderKind(), *ModuleIdFinder().Compile(kAll), b, 0, hits);
    std::vector<int64_t> places;
    for (const IdHit& h : hits) {
      if (h.id == index) places.push_back(h.position);
    }
    ASSERT_NE(std::find(places.begin(), places.end(), static_cast<int64_t>(at)), places.end())
        << at;
    for (const int64_t place : places) {
      const formats::Check check =
          stk->format->check(*stk->id, place, static_cast<int64_t>(b.size()),
                             [&](int64_t offset, std::span<uint8_t> out) {
                               for (size_t i = 0; i < out.size(); ++i) out[i] = b[offset + i];
                               return true;
                             });
      EXPECT_EQ(check.valid, place == static_cast<int64_t>(at)) << place << ": " << check.reason;
      if (check.valid) {
        EXPECT_EQ(check.length, static_cast<int64_t>(module.size()));
      }
    }
    ExpectSameAsReference(b, kAll, "STK at " + std::to_string(at));
    ExpectSameAsReference(Bytes(b.begin(), b.begin() + static_cast<long>(at + 599)), kAll,
                          "its header cut by a byte");
  }
}

TEST(FindRegistryIds, RandomBlocksAndMasks) {
  std::mt19937 rng(7);
  const IdMask options_masks[] = {kAll, Options("669ut"), Options("mod4,mtm"), 0};
  for (int round = 0; round < 200; ++round) {
    const size_t n = round < 190 ? rng() % 600 : 70000 + rng() % 100;
    const Bytes b = Sprinkled(n, static_cast<uint32_t>(round), 1 + static_cast<int>(rng() % 60));
    const IdMask mask =
        round % 5 == 4 ? (static_cast<IdMask>(rng()) << 32 | rng()) : options_masks[round % 4];
    ExpectSameAsReference(b, mask, "round " + std::to_string(round));
  }
}

TEST(FindRegistryIds, FilterPassesFewPlacesOfRandomBytes) {
  // "if" and "JN" alone pass one place in 32768; the rest of the table (about
  // 135 IDs in eight buckets) may add a few times that, as long as the full
  // compares stay rare next to the places the filter turns down (under one in
  // 3500; each distinct ID of bytes no other ID has adds about one in 60,000).
  const Bytes b = RandomBytes(size_t{16} << 20, 3);
  for (FinderKind kind : kKinds) {
    if (!FinderKindAvailable(kind)) continue;
    const int64_t passed =
        ModuleIdFinder().CountCandidates(kind, *ModuleIdFinder().Compile(kAll), b);
    EXPECT_LT(passed, static_cast<int64_t>(b.size() / 3500)) << KindName(kind);
  }
}

struct ScanResult {
  int error = -1;
  std::vector<IdHit> hits;
  std::vector<int64_t> progress;
};

ScanResult Scan(int fd, const ScanSettings& settings, IdMask mask = kAll,
                const std::function<void(const IdHit&)>& also = {}) {
  ScanResult r;
  r.error = ScanFile(
      fd, ModuleIdFinder(), mask, settings,
      [&](const IdHit& hit) {
        r.hits.push_back(hit);
        if (also) also(hit);
      },
      [&](int64_t searched) { r.progress.push_back(searched); });
  return r;
}

ScanSettings Settings(size_t block, int threads, FinderKind kind) {
  ScanSettings settings;
  settings.block_size = block;
  settings.threads = threads;
  settings.kind = kind;
  return settings;
}

class ScanFileTest : public ::testing::Test {
 protected:
  int Open(const Bytes& content, int flags = O_RDONLY) {
    const std::string name = dir_.File("f" + std::to_string(files_++));
    WriteBytes(name, content);
    const int fd = ::open(name.c_str(), flags | O_CLOEXEC);
    fds_.push_back(fd);
    return fd;
  }
  ~ScanFileTest() override {
    for (int fd : fds_) ::close(fd);
  }

  TempDir dir_;
  int files_ = 0;
  std::vector<int> fds_;
};

TEST_F(ScanFileTest, FindsWhatTheReferenceFindsAcrossBlockBoundaries) {
  Bytes b = Sprinkled(50000, 11, 30);
  // Every ID across the boundaries of 4096-byte blocks at every offset.
  const auto ids = IdsWithBytes();
  for (size_t i = 0; i < ids.size(); ++i) {
    const size_t len = ids[i].bytes.size();
    for (size_t cut = 0; cut <= len; ++cut) Put(b, 4096 * (i % 12 + 1) - cut, ids[i].bytes);
  }
  const auto expected = Reference(b, kAll);
  const int fd = Open(b);
  for (size_t block : {size_t{1}, size_t{2}, size_t{7}, size_t{8}, size_t{9}, size_t{100},
                       size_t{4096}, size_t{1} << 20}) {
    for (int threads : {0, 1, 3}) {
      for (FinderKind kind : kKinds) {
        if (!FinderKindAvailable(kind) || (block < 100 && kind != ActiveFinderKind())) continue;
        const ScanResult r = Scan(fd, Settings(block, threads, kind));
        const std::string what = "block " + std::to_string(block) + ", " + std::to_string(threads) +
                                 " threads, " + KindName(kind);
        EXPECT_EQ(r.error, 0) << what;
        ASSERT_EQ(r.hits, expected) << what;
        ASSERT_FALSE(r.progress.empty()) << what;
        EXPECT_EQ(r.progress.back(), static_cast<int64_t>(b.size())) << what;
        EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end())) << what;
        EXPECT_LE(r.progress.size(), 210u) << what;
      }
    }
  }
  // The defaults (searched in a mapping of the file), copied instead, and a mask.
  EXPECT_EQ(Scan(fd, {}).hits, expected);
  ScanSettings copied;
  copied.map_file = false;
  EXPECT_EQ(Scan(fd, copied).hits, expected);
  EXPECT_EQ(Scan(fd, {}, Options("s3m")).hits, Reference(b, Options("s3m")));
}

TEST_F(ScanFileTest, BlocksReadInPiecesLoseNoIdAcrossAPieceBoundary) {
  // Blocks are read and searched 128 KiB at a time: IDs across those
  // boundaries inside a block, and across block boundaries that fall between
  // them, are found once each.
  Bytes b = Sprinkled(700000, 5, 40);
  const auto ids = IdsWithBytes();
  for (size_t i = 0; i < ids.size(); ++i) {
    const size_t len = ids[i].bytes.size();
    const size_t boundary = (i % 5 + 1) * (size_t{128} << 10);
    for (size_t cut = 0; cut <= len; ++cut) Put(b, boundary - cut + 20 * (i / 5), ids[i].bytes);
    Put(b, 300000 * (i % 2 + 1) - 1 - i % len, ids[i].bytes);
  }
  const auto expected = Reference(b, kAll);
  const int fd = Open(b);
  for (size_t block : {size_t{300000}, size_t{1} << 20, size_t{3} << 20}) {
    for (int threads : {0, 2}) {
      EXPECT_TRUE(Scan(fd, Settings(block, threads, ActiveFinderKind())).hits == expected)
          << block << " " << threads;
    }
  }
}

TEST_F(ScanFileTest, TheScreenMarksHitsOnTheReadingThreads) {
  Bytes b = Sprinkled(400000, 9, 200);
  auto expected = Reference(b, kAll);
  for (IdHit& hit : expected) hit.screened = hit.position % 3 == 0;
  const int fd = Open(b);
  for (int threads : {0, 3}) {
    ScanSettings settings = Settings(size_t{64} << 10, threads, ActiveFinderKind());
    std::atomic<int> calls = 0;
    std::atomic<int> wrong_bytes = 0;
    settings.screen = [&](const IdHit& hit, std::span<const uint8_t> here) {
      ++calls;
      // The file's bytes from the hit on: kScreenBytes, or to the file's end.
      const auto at = static_cast<size_t>(hit.position);
      const size_t want = std::min(find::kScreenBytes, b.size() - at);
      if (here.size() < want || !std::equal(here.begin(), here.end(), b.begin() + at)) {
        ++wrong_bytes;
      }
      return hit.position % 3 != 0;
    };
    EXPECT_TRUE(Scan(fd, settings).hits == expected) << threads;
    EXPECT_EQ(calls, static_cast<int>(expected.size()));
    EXPECT_EQ(wrong_bytes, 0);
  }
}

TEST_F(ScanFileTest, AFileCutShortUnderItsMappingIsReadInstead) {
  // The screen runs on the thread that searches the mapped block: cutting
  // the file there makes the rest of the block fault, and the block is then
  // read as the file now is.
  const Bytes b = Sprinkled(3'000'000, 12, 300);
  const int fd = Open(b, O_RDWR);
  for (int threads : {0, 2}) {
    ASSERT_EQ(::pwrite(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    ScanSettings settings = Settings(size_t{1} << 20, threads, ActiveFinderKind());
    std::atomic<bool> cut = false;
    settings.screen = [&](const IdHit& hit, std::span<const uint8_t> here) {
      if (hit.position > 100'000 && !cut.exchange(true)) {
        EXPECT_EQ(::ftruncate(fd, 50'000), 0);
      }
      // The screen reads the mapping past the cut too.
      unsigned sum = 0;
      for (const uint8_t x : here) sum += x;
      return sum != 1;
    };
    const ScanResult r = Scan(fd, settings);
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(cut);
    // What the threads found before the cut stays; the file ends at 50,000.
    EXPECT_EQ(Reference(Bytes(b.begin(), b.begin() + 50'000), kAll),
              std::vector<IdHit>(r.hits.begin(),
                                 std::find_if(r.hits.begin(), r.hits.end(),
                                              [](const IdHit& h) { return h.position >= 50'000; })))
        << threads;
  }
}

TEST_F(ScanFileTest, DenseHitsAndASlowCallerLoseNothing) {
  // 2 MiB of "ififif": a hit every other byte, while the caller now and then
  // stops to think and the threads fill the ring.
  Bytes b(size_t{2} << 20);
  for (size_t i = 0; i < b.size(); ++i) b[i] = "if"[i % 2];
  Put(b, 12345, "if  ");
  const auto expected = Reference(b, kAll);
  int64_t seen = 0;
  const ScanResult r =
      Scan(Open(b), Settings(4096, 3, ActiveFinderKind()), kAll, [&](const IdHit&) {
        if (++seen % 100000 == 0) ::usleep(20000);
      });
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.hits.size(), expected.size());
  EXPECT_TRUE(r.hits == expected);
}

TEST_F(ScanFileTest, EmptyFileAndReadErrors) {
  const ScanResult empty = Scan(Open({}), {});
  EXPECT_EQ(empty.error, 0);
  EXPECT_TRUE(empty.hits.empty());

  const int dir = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  fds_.push_back(dir);
  for (int threads : {0, 2}) {
    const ScanResult r = Scan(dir, Settings(4096, threads, ActiveFinderKind()));
    EXPECT_EQ(r.error, EISDIR);
    EXPECT_TRUE(r.hits.empty());
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  fds_.push_back(pipe_fds[0]);
  fds_.push_back(pipe_fds[1]);
  EXPECT_EQ(Scan(pipe_fds[0], {}).error, ESPIPE);
}

TEST_F(ScanFileTest, FileThatShrinksOrGrowsWhileRead) {
  // The caller changes the file at the first hit, while the threads are
  // still near its start: the scan reads to the end the file then has.
  const Bytes b = Sprinkled(400000, 5, 500);
  const Bytes more = Sprinkled(100000, 6, 500);
  const ScanSettings settings = Settings(4096, 2, ActiveFinderKind());

  const int shrinking = Open(b, O_RDWR);
  bool changed = false;
  const ScanResult shrunk = Scan(shrinking, settings, kAll, [&](const IdHit&) {
    if (!changed) changed = ::ftruncate(shrinking, 200000) == 0;
  });
  EXPECT_TRUE(changed);
  EXPECT_EQ(shrunk.error, 0);
  EXPECT_EQ(shrunk.hits, Reference(Bytes(b.begin(), b.begin() + 200000), kAll));

  const int growing = Open(b, O_RDWR);
  changed = false;
  const ScanResult grown = Scan(growing, settings, kAll, [&](const IdHit&) {
    if (!changed) {
      changed = ::pwrite(growing, more.data(), more.size(), static_cast<off_t>(b.size())) ==
                static_cast<ssize_t>(more.size());
    }
  });
  EXPECT_TRUE(changed);
  EXPECT_EQ(grown.error, 0);
  Bytes whole = b;
  whole.insert(whole.end(), more.begin(), more.end());
  EXPECT_EQ(grown.hits, Reference(whole, kAll));
  EXPECT_EQ(grown.progress.back(), static_cast<int64_t>(whole.size()));
}

TEST_F(ScanFileTest, AnExceptionFromTheCallerStopsTheThreads) {
  const int fd = Open(Sprinkled(100000, 9, 50));
  EXPECT_THROW(Scan(fd, Settings(1024, 3, ActiveFinderKind()), kAll,
                    [](const IdHit& hit) {
                      if (hit.position > 50000) throw std::runtime_error("stop");
                    }),
               std::runtime_error);
}

}  // namespace
}  // namespace sonarex::find
