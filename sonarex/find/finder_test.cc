#include "find/finder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace sonarex::find {
namespace {

using Bytes = std::vector<uint8_t>;

// A full list: 128 IDs of 1 to 17 bytes, some sharing first bytes, some
// with bytes above 0x7F, some the start of others.
std::vector<std::string> FullList() {
  std::mt19937 rng(11);
  std::vector<std::string> ids = {
      "if", "if  ", "JN", "MTM", "M.K.", "Extended Module: ", "\xFE\xFF", "IMPM", "IM", "Z"};
  // The fixed seed gives the same list on each call. Two bytes in three, on average, come from the
  // eight letters A to H, so prefixes collide often and the filter passes places that the full
  // compare must turn down.
  while (ids.size() < static_cast<size_t>(kMaxIds)) {
    std::string id(4 + rng() % 14, ' ');
    for (char& c : id) c = static_cast<char>(rng() % 3 == 0 ? rng() : 'A' + rng() % 8);
    ids.push_back(id);
  }
  return ids;
}

Bytes Sprinkled(const std::vector<std::string>& ids, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  // Below 30 bytes nothing is planted, which also keeps the remainder by n from dividing by zero
  // when n is 0.
  for (size_t k = 0; k < n / 30; ++k) {
    const std::string& id = ids[rng() % ids.size()];
    const size_t at = rng() % n;
    const size_t len = rng() % 4 == 0 ? rng() % id.size() : id.size();  // some cut short
    // A copy that would run past the end is clipped there, leaving an ID start that must not be
    // reported.
    for (size_t j = 0; j < len && at + j < n; ++j) b[at + j] = static_cast<uint8_t>(id[j]);
  }
  return b;
}

// 128 IDs of capitals, digits and other bytes below 0x80, as the format
// registry's are: a three-byte fingerprint, whose first two bytes the
// vector filters look up without masking their top bit.
std::vector<std::string> LowList() {
  std::mt19937 rng(23);
  std::vector<std::string> ids = {"if", "JN", "M.K.", "FLT4", "12CH", "Extended Module: ", "MTN"};
  while (ids.size() < static_cast<size_t>(kMaxIds)) {
    std::string id(3 + rng() % 6, ' ');
    for (char& c : id) c = static_cast<char>(rng() % 4 == 0 ? rng() % 0x80 : '0' + rng() % 43);
    ids.push_back(id);
  }
  return ids;
}

// IDs whose fingerprints lie past their first bytes (digits, spaces and
// zeros are common, so the capitals after them are looked for), some
// sharing their fingerprint with others at another offset.
std::vector<std::string> AnchoredList() {
  // The ID that starts with two zeros needs its explicit length, because a plain literal would end
  // at the first zero and give an empty ID.
  return {"1CHN", "10CH",  "32CH", "if", "JN",           "  ab",  std::string("\0\0XY", 4),
          "M.K.", "abc!D", "99",   "0x", "0123456789AB", "12CHNX"};
}

// `b` in a file of `dir`, open for reading.
int OpenWritten(const testing::TempDir& dir, const Bytes& b) {
  testing::WriteBytes(dir.File("f"), b);
  // The caller owns the descriptor: it checks for -1 and closes it.
  return ::open(dir.File("f").c_str(), O_RDONLY | O_CLOEXEC);
}

// Every ID of `finder` in `b`, as the plain search finds them.
std::vector<IdHit> Reference(const Finder& finder, const Bytes& b) {
  std::vector<IdHit> hits;
  finder.FindReference(b, kAllIds, 0, hits);
  return hits;
}

TEST(FinderTest, FullShortAndAnchoredListsMatchTheReference) {
  // A short list gets the two-byte fingerprint, the full one three bytes.
  const std::pair<std::vector<std::string>, int> lists[] = {
      {FullList(), 3},
      {LowList(), 3},
      {{"if", "MTM", "M.K.", "SCRM", "FAR\xFE"}, 2},
      {AnchoredList(), 2}};
  for (const auto& [list, print] : lists) {
    const Finder finder(list);
    EXPECT_EQ(finder.fingerprint_bytes(), print);
    std::mt19937 rng(5);
    for (int round = 0; round < 40; ++round) {
      const Bytes b = Sprinkled(list, round < 36 ? rng() % 700 : 100000, round);
      // All IDs, only the upper half (indices 64 and up), random masks.
      const IdMask mask = round % 3 == 0   ? kAllIds
                          : round % 3 == 1 ? kAllIds << 64
                                           : (IdMask{rng()} << 96 | IdMask{rng()} << 48 | rng());
      std::vector<IdHit> want;
      finder.FindReference(b, mask, 7, want);
      const auto compiled = finder.Compile(mask);
      for (FinderKind kind :
           {FinderKind::kPortable, FinderKind::kSsse3, FinderKind::kAvx2, FinderKind::kAvx512}) {
        if (!FinderKindAvailable(kind)) continue;
        std::vector<IdHit> got;
        finder.Find(kind, *compiled, b, 7, got);
        ASSERT_EQ(got, want) << list.size() << " IDs, round " << round << ", kind "
                             << static_cast<int>(kind);
      }
    }
  }
}

TEST(FinderTest, ScanFileReportsTheLastIdsOfAFullList) {
  const std::vector<std::string> ids = FullList();
  const Finder finder(ids);
  const Bytes b = Sprinkled(ids, 3'000'000, 99);
  const std::vector<IdHit> want = Reference(finder, b);
  // Without a hit from index 120 up, the comparison below would pass without testing the mask's
  // top bits.
  ASSERT_GT(std::count_if(want.begin(), want.end(), [](const IdHit& h) { return h.id >= 120; }), 0);
  testing::TempDir dir;
  const int fd = OpenWritten(dir, b);
  ASSERT_GE(fd, 0);
  for (int threads : {0, 2}) {
    ScanSettings settings;
    settings.block_size = 100'000;
    settings.threads = threads;
    std::vector<IdHit> got;
    ASSERT_EQ(ScanFile(fd, finder, kAllIds, settings, [&](const IdHit& h) { got.push_back(h); }),
              0);
    EXPECT_TRUE(got == want) << threads;
  }
  ::close(fd);
}

TEST(FinderTest, ScanFileFindsAnchoredIdsAcrossBlocksAndFromAnyPlace) {
  const std::vector<std::string> ids = AnchoredList();
  const Finder finder(ids);
  const Bytes b = Sprinkled(ids, 400'000, 3);
  const std::vector<IdHit> want = Reference(finder, b);
  testing::TempDir dir;
  const int fd = OpenWritten(dir, b);
  ASSERT_GE(fd, 0);
  // Blocks that cut IDs between their first bytes and their fingerprints.
  for (const size_t block : {size_t{1}, size_t{3}, size_t{4093}, size_t{200'000}}) {
    for (const bool map : {true, false}) {
      for (const int threads : {0, 2}) {
        ScanSettings settings;
        settings.block_size = block;
        settings.threads = threads;
        settings.map_file = map;
        std::vector<IdHit> got;
        ASSERT_EQ(
            ScanFile(fd, finder, kAllIds, settings, [&](const IdHit& h) { got.push_back(h); }), 0);
        EXPECT_TRUE(got == want) << block << " " << map << " " << threads;
      }
    }
  }
  // From a place on: the IDs that start there or after.
  for (const int64_t from :
       {int64_t{1}, int64_t{4093}, int64_t{300'001}, int64_t{400'000}, int64_t{400'005}}) {
    for (const int threads : {0, 2}) {
      ScanSettings settings;
      settings.block_size = 65536;
      settings.threads = threads;
      settings.from = from;
      std::vector<IdHit> from_on, got;
      std::copy_if(want.begin(), want.end(), std::back_inserter(from_on),
                   [from](const IdHit& h) { return h.position >= from; });
      int64_t searched = -1;
      ASSERT_EQ(ScanFile(
                    fd, finder, kAllIds, settings, [&](const IdHit& h) { got.push_back(h); },
                    [&](int64_t to) { searched = to; }),
                0);
      EXPECT_TRUE(got == from_on) << from << " " << threads;
      EXPECT_EQ(searched, std::max<int64_t>(from, 400'000)) << from << " " << threads;
    }
  }
  // From a place to a place: the IDs that start between them, whole IDs
  // reaching past the end included, in blocks and pieces cut anywhere.
  const std::pair<int64_t, int64_t> spans[] = {{0, 0},
                                               {0, 1},
                                               {5, 6},
                                               {4093, 70000},
                                               {65535, 65537},
                                               {0, 131072},
                                               {131071, 131073},
                                               {300'000, 399'999},
                                               {399'990, 400'000},
                                               {1, 500'000},
                                               {400'000, 400'010}};
  for (const auto& span : spans) {
    const int64_t from = span.first, to = span.second;
    for (const size_t block : {size_t{3}, size_t{65536}}) {
      for (const bool map : {true, false}) {
        for (const int threads : {0, 2}) {
          ScanSettings settings;
          settings.block_size = block;
          settings.threads = threads;
          settings.map_file = map;
          settings.from = from;
          settings.to = to;
          std::vector<IdHit> inside, got;
          std::copy_if(want.begin(), want.end(), std::back_inserter(inside),
                       [&](const IdHit& h) { return h.position >= from && h.position < to; });
          if (block == 3 && to - from > 70000) continue;  // slow, and no different
          ASSERT_EQ(
              ScanFile(fd, finder, kAllIds, settings, [&](const IdHit& h) { got.push_back(h); }),
              0);
          EXPECT_TRUE(got == inside)
              << from << ":" << to << " " << block << " " << map << " " << threads;
        }
      }
    }
  }
  ::close(fd);
}

TEST(FinderTest, ScanFileWithOneByteIdsReadsPastTheFirstBlock) {
  const Finder finder({"Z"});
  testing::TempDir dir;
  // Three times the default block size of 1 MiB, with a hit at each byte: 3 x 1'048'576 =
  // 3'145'728.
  const int fd = OpenWritten(dir, Bytes(size_t{3} << 20, 'Z'));
  ASSERT_GE(fd, 0);
  for (const bool map : {true, false}) {
    for (const int threads : {0, 2}) {
      ScanSettings settings;
      settings.threads = threads;
      settings.map_file = map;
      int64_t hits = 0;
      int64_t next = 0;
      ASSERT_EQ(ScanFile(fd, finder, kAllIds, settings,
                         [&](const IdHit& h) {
                           // Advances only on the position expected next, so a gap or a wrong
                           // order stalls it: if 5 is missing, it stays at 5. A repeated hit
                           // doesn't move it, but shows in the total.
                           if (h.position == next) ++next;
                           ++hits;
                         }),
                0);
      EXPECT_EQ(hits, 3'145'728) << map << " " << threads;
      EXPECT_EQ(next, 3'145'728) << map << " " << threads;
    }
  }
  ::close(fd);
}

// Two probes after the IDs: places where a few bytes, some far from the
// place, lie in their ranges (two of the second's by their high halves only).
// Random bytes made to hold them here and there,
// at every offset of the vectors, next to IDs at the same places.
TEST(FinderTest, ProbesAreFoundLikeIdsAtEveryPlaceAndAcrossBlocks) {
  const std::vector<std::string> ids = {"M.K.", "if", "SCRM"};
  const std::vector<Probe> probes = {
      {{{44, 0, 0}, {470, 1, 128}, {3, 0x20, 0x7E}}},
      {{{0, 0x50, 0x50, 0xF0}, {1, 0, 9}, {70, 0x40, 0x70, 0xF0}}},
  };
  const Finder finder(ids, probes);
  EXPECT_EQ(finder.size(), 5u);
  EXPECT_EQ(finder.longest(), 471u);
  EXPECT_EQ(finder.id(3), "");
  std::mt19937 rng(17);
  Bytes b = Sprinkled(ids, 600'000, 8);
  auto plant = [&](const Probe& probe, size_t at) {
    for (const ByteRange& r : probe.ranges) {
      if (at + r.at < b.size()) {
        const auto value = static_cast<uint8_t>(r.low + rng() % (r.high - r.low + 1u));
        b[at + r.at] = static_cast<uint8_t>((value & r.mask) | (rng() & ~r.mask));
      }
    }
  };
  for (size_t at = 0; at < 600'000; at += 1 + rng() % 997) plant(probes[at % 2], at);
  for (size_t at = 200'000; at < 200'130; ++at) plant(probes[0], at);  // every lane
  plant(probes[1], b.size() - 71);                                     // its last place
  plant(probes[0], b.size() - 470);                                    // one byte short
  const std::vector<IdHit> want = Reference(finder, b);
  ASSERT_GT(std::count_if(want.begin(), want.end(), [](const IdHit& h) { return h.id == 3; }), 200);
  ASSERT_EQ(want.back(), (IdHit{static_cast<int64_t>(b.size()) - 71, 4}));
  for (FinderKind kind :
       {FinderKind::kPortable, FinderKind::kSsse3, FinderKind::kAvx2, FinderKind::kAvx512}) {
    if (!FinderKindAvailable(kind)) continue;
    for (const IdMask mask : {kAllIds, IdMask{0b01011}, IdMask{0b10000}}) {
      std::vector<IdHit> got, masked;
      finder.Find(kind, *finder.Compile(mask), b, 0, got);
      finder.FindReference(b, mask, 0, masked);
      ASSERT_EQ(got, masked) << static_cast<int>(kind) << " " << static_cast<int>(mask);
    }
  }
  testing::TempDir dir;
  const int fd = OpenWritten(dir, b);
  ASSERT_GE(fd, 0);
  for (const size_t block : {size_t{97}, size_t{4093}, size_t{200'000}}) {
    for (const int threads : {0, 2}) {
      ScanSettings settings;
      settings.block_size = block;
      settings.threads = threads;
      std::vector<IdHit> got;
      ASSERT_EQ(ScanFile(fd, finder, kAllIds, settings, [&](const IdHit& h) { got.push_back(h); }),
                0);
      EXPECT_TRUE(got == want) << block << " " << threads;
    }
  }
  ::close(fd);
}

// A probe with a run of 128 bytes below 64 (a list of orders) among other
// ranges, one of them at a byte of the run and stricter than it. Stretches
// of small numbers, each with a place that matches, at every offset from a
// multiple of 32 and spoiled in turn by a byte of 64 or more at each end of
// its run, just outside it, or at bytes between, or by the stricter byte; a
// byte of 64 or more before each place turns down places before it; and a
// stretch where many places in a row match.
TEST(FinderTest, AProbeWithARunMatchesTheReference) {
  Probe probe;
  probe.ranges.push_back({470, 1, 128});
  for (uint16_t s = 0; s < 15; ++s)
    probe.ranges.push_back({static_cast<uint16_t>(44 + 30 * s), 0, 0});
  probe.ranges.push_back({477, 0, 10});
  for (uint16_t i = 0; i < 128; ++i)
    probe.ranges.push_back({static_cast<uint16_t>(472 + i), 0, 63});
  const Finder finder({"M.K.", "if"}, {probe});
  std::mt19937 rng(31);
  // Run bytes spoiled (472 + d), the bytes either side, the stricter one.
  const int spoil[] = {-1, 0, 1, 30, 31, 32, 63, 64, 95, 96, 126, 127, 128, 5};
  const size_t count = std::size(spoil) * 32;
  Bytes b(count * 1408 + 4000);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  for (size_t k = 0; k < count; ++k) {
    const size_t at = k * 1408;
    for (size_t j = 0; j < 1300; ++j)
      b[at + j] = static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 64 : 0);
    const size_t place = at + 64 + k / std::size(spoil);
    b[place + 470] = static_cast<uint8_t>(1 + rng() % 128);
    for (int s = 0; s < 15; ++s) b[place + 44 + 30 * s] = 0;
    b[place + 477] = static_cast<uint8_t>(rng() % 11);
    b[place - 1 - rng() % 40] = 0xC0;
    if (const int d = spoil[k % std::size(spoil)]; d == 5) {
      b[place + 477] = static_cast<uint8_t>(11 + rng() % 53);
    } else if (k % 3 != 0) {
      b[place + static_cast<size_t>(472 + d)] = 0xC0;
    }
  }
  const size_t at = count * 1408;
  std::fill(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 2000, 0);
  std::fill(b.begin() + static_cast<long>(at) + 500, b.begin() + static_cast<long>(at) + 700, 1);
  const std::vector<IdHit> want = Reference(finder, b);
  ASSERT_GT(std::count_if(want.begin(), want.end(), [](const IdHit& h) { return h.id == 2; }), 200);
  for (FinderKind kind :
       {FinderKind::kPortable, FinderKind::kSsse3, FinderKind::kAvx2, FinderKind::kAvx512}) {
    if (!FinderKindAvailable(kind)) continue;
    std::vector<IdHit> got;
    finder.Find(kind, *finder.Compile(kAllIds), b, 0, got);
    ASSERT_EQ(got, want) << static_cast<int>(kind);
  }
}

// keep_going sees each block once its hits are out; false stops the scan
// there, with the reading threads' later blocks never reported.
TEST(FinderTest, ScanFileStopsWhereKeepGoingSaysSo) {
  const std::vector<std::string> ids = AnchoredList();
  const Finder finder(ids);
  const Bytes b = Sprinkled(ids, 400'000, 5);
  const std::vector<IdHit> want = Reference(finder, b);
  testing::TempDir dir;
  const int fd = OpenWritten(dir, b);
  ASSERT_GE(fd, 0);
  for (const int threads : {0, 2}) {
    ScanSettings settings;
    settings.block_size = 65536;
    settings.threads = threads;
    std::vector<int64_t> seen;
    settings.keep_going = [&](int64_t searched) {
      seen.push_back(searched);
      return seen.size() < 3;
    };
    std::vector<IdHit> got;
    EXPECT_EQ(ScanFile(fd, finder, kAllIds, settings, [&](const IdHit& h) { got.push_back(h); }),
              ECANCELED);
    EXPECT_EQ(seen, (std::vector<int64_t>{65536, 2 * 65536, 3 * 65536})) << threads;
    std::vector<IdHit> before;
    std::copy_if(want.begin(), want.end(), std::back_inserter(before),
                 [](const IdHit& h) { return h.position < 3 * 65536; });
    EXPECT_TRUE(got == before) << threads;
  }
  ::close(fd);
}

// A layout table made for the list is taken, whatever its buckets (the
// hits never depend on them); one for another list, or with an anchor past
// its ID's end, is not.
TEST(FinderTest, TakesALayoutTableMadeForItsList) {
  const std::vector<std::string> ids = AnchoredList();
  const Finder made(ids);
  std::vector<std::string_view> views(ids.begin(), ids.end());
  std::vector<uint8_t> buckets(ids.size()), anchors(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    buckets[i] = static_cast<uint8_t>(7 - made.bucket(static_cast<int>(i)));
    anchors[i] = static_cast<uint8_t>(made.anchor(static_cast<int>(i)));
  }
  const LayoutTable table{views, made.fingerprint_bytes(), buckets, anchors};
  const Finder taken(ids, {}, &table);
  const Bytes b = Sprinkled(ids, 100'000, 41);
  const std::vector<IdHit> want = Reference(made, b);
  for (FinderKind kind :
       {FinderKind::kPortable, FinderKind::kSsse3, FinderKind::kAvx2, FinderKind::kAvx512}) {
    if (!FinderKindAvailable(kind)) continue;
    std::vector<IdHit> got;
    taken.Find(kind, *taken.Compile(kAllIds), b, 0, got);
    EXPECT_EQ(got, want) << static_cast<int>(kind);
  }
  EXPECT_EQ(taken.bucket(0), 7 - made.bucket(0));
  std::vector<std::string_view> other = views;
  other[3] = "iF";
  std::vector<uint8_t> past = anchors;
  past[0] = static_cast<uint8_t>(ids[0].size() + 1 - static_cast<size_t>(made.fingerprint_bytes()));
  for (const LayoutTable& refused : {LayoutTable{other, made.fingerprint_bytes(), buckets, anchors},
                                     LayoutTable{views, made.fingerprint_bytes(), buckets, past}}) {
    const Finder computed(ids, {}, &refused);
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(computed.bucket(static_cast<int>(i)), made.bucket(static_cast<int>(i)));
    }
  }
}

TEST(FinderTest, RefusesListsItCannotHold) {
  EXPECT_THROW(Finder(std::vector<std::string>(kMaxIds + 1, "ab")), std::length_error);
  EXPECT_THROW(Finder({"ab", ""}), std::invalid_argument);
  EXPECT_THROW(Finder(std::vector<std::string>(kMaxIds, "ab"), {{{{0, 1, 2}}}}), std::length_error);
  EXPECT_THROW(Finder({"ab"}, {{}}), std::invalid_argument);
  EXPECT_THROW(Finder({"ab"}, {{{{0, 2, 1}}}}), std::invalid_argument);
}

}  // namespace
}  // namespace sonarex::find
