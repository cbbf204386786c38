#include <gtest/gtest.h>

#include "formats/format_testing.h"
#include "formats/protracker.h"
#include "formats/registry.h"
#include "formats/xmp_testing.h"
#include "modgen/packed.h"

namespace sonarex::formats {
namespace {

using Bytes = std::vector<uint8_t>;
namespace pt = protracker;

const modgen::ModuleOptions kOptions{"Player tune", 3, 5, 600};

// The formats of the family, by version.
struct Version {
  int version;
  const Format& (*format)();
};
const Version kVersions[] = {{50, P50a}, {60, P60a}, {61, P61a}};

// The fixed offsets of the module built with 5 samples: the sign, the
// header, the sample headers.
constexpr size_t kSampleData = 4, kPatterns = 6, kSamples = 7, kSample1 = 8;

void PutBe16(Bytes& b, size_t at, unsigned v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v & 0xFF);
}

// Where the track data starts: after the track table and the order list.
size_t TracksAt(const Bytes& b) {
  size_t at = kSample1 + 6 * (b[kSamples] & 0x3F) + 8 * size_t{b[kPatterns]};
  while (b[at] != 0xFF) ++at;
  return at + 1;
}

pt::Song Depacked(const Bytes& module, const Format& format = P61a()) {
  Bytes mod;
  std::string reason;
  EXPECT_TRUE(format.depack(module, &mod, &reason)) << reason;
  pt::Song song;
  EXPECT_TRUE(pt::Read(mod, &song));
  return song;
}

// The source song as a MOD keeps it: no rows after a pattern break, and
// neither a title nor sample names (the packed module has none).
pt::Song AsPacked(pt::Song song) {
  song.title.clear();
  for (pt::Sample& s : song.samples) s.name.clear();
  for (pt::Pattern& p : song.patterns) {
    bool ended = false;
    for (auto& row : p) {
      if (ended) row = {};
      for (const pt::Cell& c : row) ended = ended || c.effect == 0x0B || c.effect == 0x0D;
    }
  }
  return song;
}

void ExpectSameSong(const pt::Song& a, const pt::Song& b) {
  EXPECT_EQ(a.title, b.title);
  EXPECT_EQ(a.orders, b.orders);
  ASSERT_EQ(a.patterns.size(), b.patterns.size());
  for (size_t p = 0; p < a.patterns.size(); ++p) EXPECT_TRUE(a.patterns[p] == b.patterns[p]) << p;
  for (size_t s = 0; s < a.samples.size(); ++s) {
    SCOPED_TRACE(s + 1);
    EXPECT_EQ(a.samples[s].data, b.samples[s].data);
    EXPECT_EQ(a.samples[s].volume, b.samples[s].volume);
    EXPECT_EQ(a.samples[s].finetune, b.samples[s].finetune);
    EXPECT_EQ(a.samples[s].loop_start, b.samples[s].loop_start);
    EXPECT_EQ(a.samples[s].loop_words, b.samples[s].loop_words);
  }
}

TEST(ThePlayerFormat, NearMissesAreRejectedWithTheirReasons) {
  const Bytes module = modgen::BuildThePlayer(kOptions, 61);
  const size_t tracks = TracksAt(module);
  testing::ExpectNearMisses(
      P61a(), 0, module,
      {
          {"no samples", [](Bytes& b) { b[kSamples] = 0; }, "0 samples (1-31)"},
          {"32 samples", [](Bytes& b) { b[kSamples] = 32; }, "32 samples (1-31)"},
          {"no patterns", [](Bytes& b) { b[kPatterns] = 0; }, "0 patterns (1-128)"},
          {"sample data inside the tables", [](Bytes& b) { PutBe16(b, kSampleData, 20); },
           "sample data at 20, inside the tables"},
          {"volume 65", [](Bytes& b) { b[kSample1 + 6 + 3] = 65; }, "sample 2 volume 65 (0-64)"},
          {"a finetune byte of no flag", [](Bytes& b) { b[kSample1 + 2] = 0x1F; },
           "sample 1 finetune byte 0x1f"},
          {"a packed sample the header does not announce", [](Bytes& b) { b[kSample1 + 2] = 0x40; },
           "sample 1 packed, the header says none is"},
          {"a loop start past the sample", [](Bytes& b) { PutBe16(b, kSample1 + 4, 300); },
           "sample 1 loop start 300 past its length 300 words"},
          {"a sample sharing a later one's data", [](Bytes& b) { PutBe16(b, kSample1, 0xFFFE); },
           "sample 1 shares the data of sample 2"},
          {"an order past the patterns", [=](Bytes& b) { b[tracks - 2] = 3; },
           "pattern 3 (3 patterns)"},
          {"a track past the track data",
           [](Bytes& b) { PutBe16(b, kSample1 + 5 * 6 + 2, 0xF000); },
           "pattern 0 track 2 at 61440, past the track data"},
          {"a note past the table", [=](Bytes& b) { b[tracks] = 37 << 1; }, "note 37 (1-36)"},
          {"a sample past those there are", [=](Bytes& b) { b[tracks] = 6 << 1 | 1, b[tracks + 1] = 0x00; },
           "sample 16 of 5"},
          {"a byte no entry starts with", [=](Bytes& b) { b[tracks] = 0x7A; },
           "track byte 0x7a"},
      });
  // 5.0A doubles its orders and keeps no flags; its entries, and 6.0A's,
  // are of 3 bytes or 4.
  const Bytes p50 = modgen::BuildThePlayer(kOptions, 50);
  const size_t tracks50 = TracksAt(p50);
  testing::ExpectNearMisses(
      P50a(), 0, p50,
      {
          {"an odd order byte", [=](Bytes& b) { b[tracks50 - 2] = 3; }, "byte 3 (twice a pattern)"},
          {"a flag by the sample count", [](Bytes& b) { b[kSamples] |= 0x80; },
           "133 samples (1-31)"},
          {"a flag by the finetune", [](Bytes& b) { b[kSample1 + 2] = 0x80; },
           "sample 1 finetune byte 0x80"},
          {"a note past the table", [=](Bytes& b) { b[tracks50] = 37 << 1; }, "note 37 (1-36)"},
          {"a jump forward", [=](Bytes& b) { b[tracks50] = 0x80, b[tracks50 + 3] = 2; },
           "a jump 2 bytes back"},
      });
}

// The song's notes, effects, runs of rows, repeated stretches (jumps back),
// the pattern break and the shared sample come back from the module as the
// song gave them; with delta samples too, which libxmp reads as stored.
TEST(ThePlayerFormat, DepacksToTheSongItPacks) {
  const pt::Song song = modgen::PackedSource(kOptions);
  for (const Version& v : kVersions) {
    for (const bool delta : {false, true}) {
      if (delta && v.version == 50) continue;
      SCOPED_TRACE(std::to_string(v.version) + (delta ? " delta samples" : " plain samples"));
      const Bytes module = modgen::BuildThePlayer(kOptions, v.version, delta);
      ExpectSameSong(Depacked(module, v.format()), AsPacked(song));
    }
    // The builder's jumps back make the tracks shorter than their entries
    // one by one.
    const Bytes module = modgen::BuildThePlayer(kOptions, v.version);
    bool jumps = false;
    for (size_t at = TracksAt(module); at + 1 < module.size(); ++at) {
      jumps = jumps || (v.version == 61 ? module[at] == 0xFF && (module[at + 1] & 0x40) != 0
                                        : module[at] == 0x80);
    }
    EXPECT_TRUE(jumps) << v.version;
  }
}

// 4.x: the header's offsets and sample headers, its song of track offsets.
TEST(ThePlayerFormat, NearMissesOf4xAreRejectedWithTheirReasons) {
  const Bytes module = modgen::BuildThePlayer4(kOptions, "P40A");
  constexpr size_t kSong = 20 + 5 * 16;
  testing::ExpectNearMisses(
      P40a(), 0, module,
      {
          {"no samples", [](Bytes& b) { b[6] = 0; }, "0 samples (1-31)"},
          {"song length 0", [](Bytes& b) { b[5] = 0; }, "song length 0 (1-128)"},
          {"more patterns than positions", [](Bytes& b) { b[4] = 5; }, "5 patterns (1-4)"},
          {"byte 7", [](Bytes& b) { b[7] = 1; }, "byte 7 is 1 (0)"},
          {"the song inside the sample headers", [](Bytes& b) { PutBe16(b, 14, 20); },
           "the song at 20, inside the sample headers"},
          {"the sample data before the tracks", [](Bytes& b) { PutBe16(b, 18, 10); },
           "the sample data at 10, before the tracks"},
          {"volume 65", [](Bytes& b) { b[20 + 16 + 15] = 65; }, "sample 2 volume 65 (0-64)"},
          {"a finetune field off the tables", [](Bytes& b) { b[20 + 13] = 75; },
           "sample 1 finetune field 75 (0-15 x 74)"},
          {"a loop past its sample", [](Bytes& b) { PutBe16(b, 20 + 16 + 10, 400); },
           "sample 2 loop outside its data"},
          {"a track past the track data", [](Bytes& b) { PutBe16(b, kSong + 2, 0xF000); },
           "position 0 track 2 at 61440, past the track data"},
          {"no end of the song", [](Bytes& b) { b[kSong + 8 * 4] = 0; }, "no 0xFFFF after the song"},
      });
}

// 4.x tracks with their jumps, 4.1A's sample headers with the volume first,
// the sample data stored once for samples alike: the song comes back.
TEST(ThePlayerFormat, The4xModulesDepackToTheSongTheyPack) {
  const pt::Song song = AsPacked(modgen::PackedSource(kOptions));
  for (const char* id : {"P40A", "P41A"}) {
    SCOPED_TRACE(id);
    const Bytes module = modgen::BuildThePlayer4(kOptions, id, true);
    const Format& format = std::string_view(id) == "P41A" ? P41a() : P40a();
    ASSERT_TRUE(testing::CheckInMemory(format, 0, module, 0).valid);
    pt::Song depacked = Depacked(module, format);
    // Each position's pattern: the song's patterns 1 and 2 are alike, and
    // the depacker makes one of them.
    ASSERT_EQ(depacked.orders.size(), song.orders.size());
    for (size_t i = 0; i < song.orders.size(); ++i) {
      EXPECT_TRUE(depacked.patterns[depacked.orders[i]] == song.patterns[song.orders[i]]) << i;
    }
    depacked.orders = song.orders;
    depacked.patterns = song.patterns;
    ExpectSameSong(depacked, song);
    bool jumps = false;
    for (size_t at = 20 + 5 * 16 + 8 * 4 + 2; at + 4 <= module.size(); at += 4) {
      jumps = jumps || module[at] == 0x80;
    }
    EXPECT_TRUE(jumps);
  }
}

// The sample data's offset is 32 bits: a header that puts it a gigabyte on
// is measured from the tables and the bytes a track can reach, not from
// all the bytes before it (a few such headers in a disk image read it whole,
// each, into memory).
TEST(ThePlayerFormat, A4xTrackDataOfAGigabyteIsNotReadWhole) {
  Bytes module = modgen::BuildThePlayer4(kOptions, "P40A");
  const Check check = testing::CheckWithPartMoved(P40a(), module, 16, 1u << 30);  // the sample data
  EXPECT_TRUE(check.valid) << check.reason;
  EXPECT_GT(check.length, int64_t{1} << 30);
}

// The last of 4 samples shares the first one's data, in libxmp and in the
// MOD. (libxmp reads a sample that follows a shared one from where the
// shared data ends, not from where the module stores it: the builder puts
// the shared one last.)
TEST(ThePlayerFormat, ASharedSampleIsTheOneItNames) {
  const Bytes module = modgen::BuildThePlayer({"", 2, 4, 200}, 61);
  const testing::XmpSong song =
      testing::LoadInXmp(std::span<const uint8_t>(module).subspan(4));
  if (!song.available) GTEST_SKIP() << "libxmp is not installed (Debian package libxmp-dev)";
  ASSERT_TRUE(song.loaded);
  ASSERT_GE(song.samples.size(), 4u);
  EXPECT_EQ(song.samples[3].data, song.samples[0].data);
  EXPECT_EQ(Depacked(module).samples[3].data, Depacked(module).samples[0].data);
}

// A module cut inside its tracks is valid and truncated: its tracks are
// read as far as they go, and the length is the header's.
TEST(ThePlayerFormat, ACutModuleKeepsTheHeadersLength) {
  for (const Version& v : kVersions) {
    const Bytes module = modgen::BuildThePlayer(kOptions, v.version);
    const size_t tracks = TracksAt(module);
    for (const size_t cut : {tracks, tracks + 7, module.size() - 1}) {
      const Check check = testing::CheckInMemory(
          v.format(), 0, std::span<const uint8_t>(module).first(cut), 0);
      EXPECT_TRUE(check.valid && check.truncated) << v.version << " " << cut << ": " << check.reason;
      EXPECT_EQ(check.length, static_cast<int64_t>(module.size()));
    }
  }
}

// A packed sample takes a byte per word; the depacker turns the module down,
// as it cannot decode the sample.
TEST(ThePlayerFormat, PackedSamplesAreMeasuredAndNotDepacked) {
  Bytes module = modgen::BuildThePlayer({"", 1, 1, 400}, 61);
  module[kSamples] |= 0x40;
  module.insert(module.begin() + kSample1, {0, 0, 1, 0x90});  // the unpacked size
  module[kSample1 + 4 + 2] |= 0x40;
  const unsigned sample_data = (module[kSampleData] << 8 | module[kSampleData + 1]) + 4u;
  PutBe16(module, kSampleData, sample_data);
  module.resize(module.size() - 200);
  const Check check = testing::CheckInMemory(P61a(), 0, module, 0);
  EXPECT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, static_cast<int64_t>(module.size()));
  Bytes mod;
  std::string reason;
  EXPECT_FALSE(P61a().depack(module, &mod, &reason));
  EXPECT_EQ(reason, "sample 1 is packed");
}

}  // namespace
}  // namespace sonarex::formats
