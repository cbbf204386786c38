// The packers of the NoiseTracker family: NoiseRunner (the layout is
// described in formats/noiserunner.cc).

#include "modgen/byte_writer.h"
#include "modgen/packed.h"

namespace sonarex::modgen {

namespace pt = formats::protracker;

using Bytes = std::vector<uint8_t>;

Bytes BuildNoiseRunner(const ModuleOptions& o) {
  const pt::Song song = PackedSource(o);
  ByteWriter w;
  // Where the player keeps the samples. libxmp reads the module as a MOD
  // unless a byte where a MOD has a volume is above 64: at 0x200C0 the
  // addresses that lie there (of empty samples after the first's 64 bytes)
  // give one.
  uint32_t address = 0x20080;
  for (const pt::Sample& s : song.samples) {
    w.U8(0);
    w.U8(s.volume);
    w.U32be(address);
    w.U16be(static_cast<unsigned>(s.data.size() / 2));
    w.U32be(address + 2 * s.loop_start);
    w.U16be(s.loop_words);
    w.U16be((0x10000u - 72u * s.finetune) & 0xFFFF);
    address += static_cast<uint32_t>(s.data.size());
  }
  w.Zeros(950 - w.size());
  w.U8(static_cast<unsigned>(song.orders.size()));
  w.U8(song.restart);
  for (size_t i = 0; i < 128; ++i) w.U8(i < song.orders.size() ? song.orders[i] : 0);
  w.Text("M.K.", 4);
  for (const pt::Pattern& pattern : song.patterns) {
    for (const auto& row : pattern) {
      for (const pt::Cell& c : row) {
        // The effect times 4, 0 and 3 swapped.
        w.U8(4u * (c.effect == 0 ? 3u : c.effect == 3 ? 0u : c.effect));
        w.U8(c.param);
        w.U8(2u * c.note);
        w.U8(8u * c.sample);
      }
    }
  }
  for (const pt::Sample& s : song.samples) w.Bytes(s.data);
  return w.bytes;
}

}  // namespace sonarex::modgen
