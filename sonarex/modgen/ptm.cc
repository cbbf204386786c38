/*
 * Writes a PolyTracker module in one pass, leaving zeros where pattern and sample positions belong
 * and patching them when the data is reached. The start of both tables is remembered for that.
 * Patterns are packed, so their places are not known when the header is written.
 */
#include "modgen/ptm.h"

#include <string>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

std::vector<uint8_t> BuildPtm(const ModuleOptions& o) {
  CheckOptions(o);
  constexpr int kChannels = 4;
  constexpr int kRows = 64;
  ByteWriter w;
  w.Text(o.title, 28);
  w.U8(0x1A);
  w.U8(0x03);  // version 2.03
  w.U8(0x02);
  w.U8(0);
  w.U16le(static_cast<unsigned>(o.patterns));
  w.U16le(static_cast<unsigned>(o.samples));
  w.U16le(static_cast<unsigned>(o.patterns));
  w.U16le(kChannels);
  w.U16le(0);
  w.Zeros(2);
  w.Text("PTMF", 4);
  w.Zeros(16);
  for (int c = 0; c < 32; ++c) w.U8(c % 4 == 0 || c % 4 == 3 ? 3 : 12);
  for (int i = 0; i < 256; ++i) w.U8(i < o.patterns ? static_cast<unsigned>(i) : 0xFF);
  const size_t pattern_offsets = w.size();
  // Room for 128 patterns of 2 bytes each; entries beyond the pattern count stay 0.
  w.Zeros(2 * 128);

  const size_t sample_headers = w.size();
  for (int s = 0; s < o.samples; ++s) {
    w.U8(0x01 | 0x04);  // PCM, looped
    w.Text("", 12);
    w.U8(64);
    w.U16le(8363);
    w.Zeros(2);
    w.U32le(0);  // data offset, patched below
    w.U32le(static_cast<uint32_t>(o.sample_length));
    w.U32le(0);
    w.U32le(static_cast<uint32_t>(o.sample_length));
    w.Zeros(14);
    w.Text("sample " + std::to_string(s + 1), 28);
    w.Text("PTMS", 4);
  }

  for (int p = 0; p < o.patterns; ++p) {
    while (w.size() % 16 != 0) w.U8(0);
    // Positions are in units of 16 bytes, hence the padding before it. With two samples the first
    // pattern starts at 608 + 2 * 80 = 768, stored as 48.
    w.PatchU16le(pattern_offsets + 2 * static_cast<size_t>(p), w.size() / 16);
    for (int row = 0; row < kRows; ++row) {
      for (int c = 0; c < 2; ++c) {
        const int note = GeneratedNote(p, row, c);
        // Empty cells are left out entirely, and channels 2 and 3 are never written.
        if (note == 0) continue;
        w.U8(0x20 | static_cast<unsigned>(c));
        w.U8(static_cast<unsigned>(36 + note));
        w.U8(static_cast<unsigned>(c % o.samples + 1));
      }
      // Ends the row, even one without notes, which is then this single byte.
      w.U8(0);
    }
  }
  for (int s = 0; s < o.samples; ++s) {
    // Sample headers are 80 bytes long and hold the data position at byte 18, so that of sample 1
    // is 98 bytes into the table.
    w.PatchU32le(sample_headers + 80 * static_cast<size_t>(s) + 18, w.size());
    w.Bytes(Waveform(s, o.sample_length, false, true));
  }
  return w.bytes;
}

}  // namespace sonarex::modgen
