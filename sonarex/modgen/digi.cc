#include "modgen/digi.h"

#include <string>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace {

constexpr int kChannels = 4;

// The note of `channel` on `row` of pattern `p`, or 0.
int NoteOf(int p, int row, int channel) { return channel < 2 ? GeneratedNote(p, row, channel) : 0; }

}  // namespace

std::vector<uint8_t> BuildDigi(const ModuleOptions& o, bool packed) {
  CheckOptions(o);
  ByteWriter w;
  w.Text("DIGI Booster module", 20);
  w.Text("V1.7", 4);
  w.U8(0x17);
  w.U8(kChannels);
  w.U8(packed ? 1 : 0);
  w.Zeros(19);
  w.U8(static_cast<unsigned>(o.patterns - 1));
  w.U8(static_cast<unsigned>(o.patterns - 1));
  for (int i = 0; i < 128; ++i) w.U8(i < o.patterns ? static_cast<unsigned>(i) : 0);
  const auto used = [&](int s) { return s < o.samples; };
  for (int s = 0; s < 31; ++s) w.U32be(used(s) ? static_cast<uint32_t>(o.sample_length) : 0);
  for (int s = 0; s < 31; ++s) w.U32be(0);  // loop start
  for (int s = 0; s < 31; ++s) w.U32be(used(s) ? static_cast<uint32_t>(o.sample_length) : 0);
  for (int s = 0; s < 31; ++s) w.U8(used(s) ? 64 : 0);
  w.Zeros(31);  // finetunes
  w.Text(o.title, 32);
  for (int s = 0; s < 31; ++s) w.Text(used(s) ? "sample " + std::to_string(s + 1) : "", 30);
  for (int p = 0; p < o.patterns; ++p) {
    if (!packed) {
      // Channel by channel, each 64 rows.
      for (int c = 0; c < kChannels; ++c) {
        for (int row = 0; row < 64; ++row) AmigaCell(w, NoteOf(p, row, c), c % o.samples + 1);
      }
      continue;
    }
    ByteWriter mask, cells;
    for (int row = 0; row < 64; ++row) {
      unsigned bits = 0;
      for (int c = 0; c < kChannels; ++c) {
        if (NoteOf(p, row, c) == 0) continue;
        bits |= 0x80u >> c;
        AmigaCell(cells, NoteOf(p, row, c), c % o.samples + 1);
      }
      mask.U8(bits);
    }
    w.U16be(static_cast<unsigned>(mask.bytes.size() + cells.bytes.size()));
    w.Bytes(mask.bytes);
    w.Bytes(cells.bytes);
  }
  for (int s = 0; s < o.samples; ++s) w.Bytes(Waveform(s, o.sample_length));
  return w.bytes;
}

}  // namespace sonarex::modgen
