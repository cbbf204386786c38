// A cleaned module must sound exactly like the original: both are rendered with
// libopenmpt and their PCM compared sample for sample.
#include <gtest/gtest.h>

#include <vector>

#include "cleanup.h"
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

}  // namespace
}  // namespace patsweep
