// A cleaned module must sound exactly like the original: both are rendered with
// libopenmpt and their PCM compared sample for sample.
#include <gtest/gtest.h>

#include <vector>

#include "cleanup.h"
#include "deep_clean.h"
#include "loader.h"
#include "mod_builder.h"
#include "writer.h"

#ifdef PATSWEEP_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.hpp>
#endif

namespace patsweep {
namespace {

using testing::ModBuilder;
using Bytes = std::vector<std::uint8_t>;

// A song over patterns 0, 2 and 4 (1 and 3 are never played, 5 only past the song's
// end) with notes on every channel, looped and one-shot samples, and samples named only
// by the unplayed patterns or by nothing.
ModBuilder Song(const std::string& id, int restart) {
  ModBuilder b(id);
  const int channels = b.Channels();
  b.Title("playback " + id).Song({0, 2, 4, 2, 0}, 5).Order(90, 5).Restart(restart);
  b.Sample(1, 1200, 64, 0, 1).Sample(2, 800, 48, 100, 600).Sample(3, 2000, 30);
  b.Sample(4, 900, 64, 0, 900, 3).Sample(5, 3000).Sample(6, 700).Sample(7, 1500, 20, 0, 1500);
  const int periods[] = {428, 381, 339, 320, 285, 254, 226, 214};
  const int played[] = {1, 2, 4, 7};
  for (int p : {0, 2, 4}) {
    for (int row = 0; row < 64; row += 4) {
      const int ch = (row / 4 + p) % channels;
      const int sample = played[(row / 4 + p) % 4];
      b.Note(p, row, ch, sample, periods[(row + p) % 8]);
    }
    b.Note(p, 2, 0, 0, 0, 0xA, 0x02);  // volume slide on a note-less cell
    b.Note(p, 33, channels - 1, 2, 170, 0xC, 0x20);
  }
  for (int p : {1, 3, 5}) {
    b.Note(p, 0, 0, 3, 428).Note(p, 16, 1, 5, 214).Note(p, 32, 2, 1, 320);
  }
  b.Note(4, 63, 0, 0, 0, 0xB, 1);  // jump back to order position 1
  return b;
}

#ifdef PATSWEEP_HAVE_OPENMPT
std::vector<std::int16_t> Render(const Bytes& bytes) {
  openmpt::module mod(bytes);
  mod.set_repeat_count(0);
  mod.ctl_set_integer("dither", 0);  // dither noise would differ between two renders
  std::vector<std::int16_t> pcm;
  std::vector<std::int16_t> buffer(2 * 4096);
  // At most ten minutes, in case a song never ends.
  for (std::size_t total = 0; total < 48000u * 600;) {
    const std::size_t frames = mod.read_interleaved_stereo(48000, 4096, buffer.data());
    if (frames == 0) break;
    pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + 2 * frames);
    total += frames;
  }
  return pcm;
}
#endif

TEST(Playback, CleanedModulePlaysExactlyLikeTheOriginal) {
#ifndef PATSWEEP_HAVE_OPENMPT
  GTEST_SKIP() << "libopenmpt is not installed (Debian package libopenmpt-dev)";
#else
  testing::TempDir dir;
  for (const char* id : {"M.K.", "6CHN", "8CHN"}) {
    for (int restart : {0, 1, 127}) {
      const Bytes original = Song(id, restart).Bytes();
      auto mod = LoadModFromMemory(original, "in.mod");
      ASSERT_TRUE(mod);
      // Patterns 1, 3, 5 and samples 3, 5 and 6 go.
      ASSERT_EQ(CleanUpMod(*mod), 3 * mod->channels * 256 + 2 * (2000 + 3000 + 700)) << id;
      ASSERT_EQ(SaveMod(*mod, dir / "out.mod"), 1);
      const Bytes cleaned = testing::ReadFile(dir / "out.mod");

      const auto before = Render(original);
      const auto after = Render(cleaned);
      ASSERT_GT(before.size(), 48000u * 2) << id << " renders at least a second";
      EXPECT_NE(std::count(before.begin(), before.end(), 0), static_cast<long>(before.size()));
      EXPECT_EQ(before.size(), after.size()) << id << " restart " << restart;
      EXPECT_TRUE(before == after) << id << " restart " << restart;
    }
  }
#endif
}

// A song for -O: patterns 2 and 3 repeat 0 and 1, samples 1 and 5 are the same sample
// under two numbers, samples 1 (and 5) and 2 loop with data after the loop's end (2
// from its first word), sample 6 is named only in pattern 4, which is never played. A
// sample offset starts sample 1 before its loop's end; a note-less cell sets sample 4.
ModBuilder DeepSong(const std::string& id) {
  ModBuilder b(id);
  const int channels = b.Channels();
  b.Title("deep " + id).Song({0, 1, 2, 3, 1}, 5).Order(60, 4);
  b.Sample(1, 1200, 50, 200, 400).Sample(2, 800, 64, 0, 300, 2).Sample(3, 900, 40);
  b.Sample(4, 700, 64).Sample(5, 1200, 50, 200, 400).SampleDataOf(5, 1).Sample(6, 500);
  const int periods[] = {428, 381, 339, 320, 285, 254, 226, 214};
  for (int p : {0, 1}) {
    for (int row = 0; row < 64; row += 4) {
      const int sample = (row / 4 + p) % 2 == 0 ? 1 + (row / 8) % 4 : 5;
      b.Note(p, row, (row / 4 + p) % channels, sample, periods[(row + 3 * p) % 8]);
    }
    b.Note(p, 10, channels - 1, 1, 300, 0x9, 0x02);  // offset 512 < loop end 1200
    b.Note(p, 30, 0, 4, 0, 0xC, 0x20);               // sample 4, no note
  }
  // Patterns 2 and 3 hold exactly the cells of 0 and 1.
  for (int row = 0; row < 64; row += 4) {
    for (int p : {0, 1}) {
      const int sample = (row / 4 + p) % 2 == 0 ? 1 + (row / 8) % 4 : 5;
      b.Note(p + 2, row, (row / 4 + p) % channels, sample, periods[(row + 3 * p) % 8]);
    }
  }
  for (int p : {2, 3}) {
    b.Note(p, 10, channels - 1, 1, 300, 0x9, 0x02).Note(p, 30, 0, 4, 0, 0xC, 0x20);
  }
  b.Note(4, 0, 0, 6, 428);
  return b;
}

struct Deep {
  Bytes bytes;
  DeepCleanResult result;
};

Deep DeepClean(const Bytes& original) {
  auto mod = LoadModFromMemory(original, "in.mod");
  EXPECT_TRUE(mod);
  if (!mod) return {};
  CleanUpMod(*mod);
  Deep deep;
  deep.result = DeepCleanMod(*mod);
  testing::TempDir dir;
  EXPECT_EQ(SaveMod(*mod, dir / "out.mod"), 1);
  deep.bytes = testing::ReadFile(dir / "out.mod");
  return deep;
}

Bytes PlainClean(const Bytes& original) {
  auto mod = LoadModFromMemory(original, "in.mod");
  CleanUpMod(*mod);
  testing::TempDir dir;
  EXPECT_EQ(SaveMod(*mod, dir / "out.mod"), 1);
  return testing::ReadFile(dir / "out.mod");
}

TEST(Playback, DeepCleanedModulePlaysExactlyLikeTheOriginal) {
#ifndef PATSWEEP_HAVE_OPENMPT
  GTEST_SKIP() << "libopenmpt is not installed (Debian package libopenmpt-dev)";
#else
  for (const char* id : {"M.K.", "6CHN", "8CHN"}) {
    SCOPED_TRACE(id);
    const Bytes original = DeepSong(id).Bytes();
    const Deep deep = DeepClean(original);
    ASSERT_TRUE(deep.result.applied);
    EXPECT_EQ(deep.result.patternsMerged, 2);
    EXPECT_EQ(deep.result.loopsCut, 3);  // 1, 2 and 5, which then merges into 1
    EXPECT_EQ(deep.result.samplesMerged, 1);
    EXPECT_EQ(deep.result.patternBytes, 2 * DeepSong(id).Channels() * 256);
    EXPECT_EQ(deep.result.loopBytes, 2 * 2 * (1200 - 600) + 2 * (800 - 300));
    EXPECT_EQ(deep.result.sampleBytes, 2 * 600);
    // 5 (merged), 6 (dropped, its name kept) and 7 to 31 (named, never used).
    EXPECT_EQ(deep.result.slotsCleared, 27);
    EXPECT_LT(deep.bytes.size(), PlainClean(original).size());
    const auto before = Render(original);
    ASSERT_GT(before.size(), 48000u * 2);
    EXPECT_TRUE(before == Render(deep.bytes));
  }
#endif
}

// Where a step could make the module sound different, -O leaves it as the plain clean
// makes it, or the step leaves those samples apart; either way it plays the same.
TEST(Playback, DeepCleanLeavesWhatCouldSoundDifferent) {
#ifndef PATSWEEP_HAVE_OPENMPT
  GTEST_SKIP() << "libopenmpt is not installed (Debian package libopenmpt-dev)";
#else
  const struct {
    const char* what;
    ModBuilder module;
    bool applied;
    int samplesMerged;
  } cases[] = {
      {"a loop past the sample's end", DeepSong("M.K.").Sample(3, 900, 40, 800, 200), false, 0},
      {"an offset past a loop's end", DeepSong("M.K.").Note(1, 40, 1, 1, 428, 0x9, 0x05), false,
       0},
      {"a funk repeat", DeepSong("M.K.").Note(1, 41, 1, 0, 0, 0xE, 0xF4), false, 0},
      {"a merge candidate named without a note", DeepSong("M.K.").Note(0, 50, 1, 5, 0), true, 0},
      {"a merge candidate under a tone portamento",
       DeepSong("M.K.").Note(0, 51, 1, 1, 214, 0x3, 0x10), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes original = c.module.Bytes();
    const Deep deep = DeepClean(original);
    EXPECT_EQ(deep.result.applied, c.applied);
    EXPECT_EQ(deep.result.samplesMerged, c.samplesMerged);
    if (!c.applied) {
      EXPECT_EQ(deep.bytes, PlainClean(original));
    }
    EXPECT_TRUE(Render(original) == Render(deep.bytes));
  }
#endif
}

}  // namespace
}  // namespace patsweep
