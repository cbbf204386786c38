#include "modgen/ice.h"

#include <string>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

std::vector<uint8_t> BuildTrackModule(const ModuleOptions& o, std::string_view id) {
  CheckOptions(o);
  ByteWriter w;
  w.Text(o.title, 20);
  for (int s = 0; s < 31; ++s) {
    const bool used = s < o.samples;
    const unsigned words = used ? static_cast<unsigned>(o.sample_length / 2) : 0;
    w.Text(used ? "sample " + std::to_string(s + 1) : "", 22);
    w.U16be(words);
    w.U8(0);  // finetune
    w.U8(used ? 64 : 0);
    w.U16be(0);
    w.U16be(used ? words : 1);  // the whole sample loops
  }
  const int tracks = 4 * o.patterns;
  w.U8(static_cast<unsigned>(o.patterns));
  w.U8(static_cast<unsigned>(tracks));
  for (int i = 0; i < 128; ++i) {
    for (int c = 0; c < 4; ++c) w.U8(i < o.patterns ? static_cast<unsigned>(4 * i + c) : 0);
  }
  w.Text(id, 4);
  for (int t = 0; t < tracks; ++t) {
    for (int row = 0; row < 64; ++row) {
      const int note = t % 4 < 2 ? GeneratedNote(t / 4, row, t % 4) : 0;
      AmigaCell(w, note, t % 4 % o.samples + 1);
    }
  }
  for (int s = 0; s < o.samples; ++s) w.Bytes(Waveform(s, o.sample_length));
  return w.bytes;
}

}  // namespace sonarex::modgen
