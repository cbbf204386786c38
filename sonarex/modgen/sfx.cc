#include "modgen/sfx.h"

#include <algorithm>
#include <string>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

std::vector<uint8_t> BuildSfx(const ModuleOptions& o, bool version2) {
  CheckOptions(o);
  const int slots = version2 ? 31 : 15;
  const int samples = std::min(o.samples, slots);
  const auto used = [&](int s) { return s < samples; };
  ByteWriter w;
  for (int s = 0; s < slots; ++s) w.U32be(used(s) ? static_cast<uint32_t>(o.sample_length) : 0);
  w.Text(version2 ? "SO31" : "SONG", 4);
  w.U16be(14565);  // the tempo of 125 beats a minute
  w.Zeros(14);
  for (int s = 0; s < slots; ++s) {
    const unsigned words = used(s) ? static_cast<unsigned>(o.sample_length / 2) : 0;
    w.Text(used(s) ? "sample " + std::to_string(s + 1) : "", 22);
    w.U16be(words);
    w.U16be(used(s) ? 64 : 0);
    w.U16be(0);
    w.U16be(used(s) ? words : 1);  // the whole sample loops
  }
  w.U8(static_cast<unsigned>(o.patterns));
  w.U8(0);
  for (int i = 0; i < 128; ++i) w.U8(i < o.patterns ? static_cast<unsigned>(i) : 0);
  if (version2) w.Zeros(4);
  for (int p = 0; p < o.patterns; ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < 4; ++c) {
        AmigaCell(w, c < 2 ? GeneratedNote(p, row, c) : 0, c % samples + 1);
      }
    }
  }
  for (int s = 0; s < samples; ++s) w.Bytes(Waveform(s, o.sample_length));
  return w.bytes;
}

}  // namespace sonarex::modgen
