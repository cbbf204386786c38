#include "modgen/stx.h"

#include <string>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace {

constexpr int kRows = 64;
constexpr unsigned kFixedConverter = 0x1A;  // the header's pattern size of the fixed converter

// Zeros up to the next paragraph; the paragraph number there.
unsigned Paragraph(ByteWriter& w) {
  w.AlignTo(16);
  return w.size() / 16;
}

}  // namespace

std::vector<uint8_t> BuildStx(const ModuleOptions& o, bool size_words) {
  CheckOptions(o);
  ByteWriter w;
  w.Text(o.title, 20);
  w.Text("!Scream!", 8);
  w.U16le(kFixedConverter);  // the first pattern's size, set below for the first version
  w.U16le(0);
  const size_t tables_at = w.size();
  w.Zeros(6);  // paragraphs of the pattern, instrument and channel tables, set below
  w.U32le(0);
  w.U8(64);    // global volume
  w.U8(0x60);  // tempo: speed 6
  w.U32le(1);
  w.U16le(static_cast<unsigned>(o.patterns));
  w.U16le(static_cast<unsigned>(o.samples));
  w.U16le(static_cast<unsigned>(o.patterns));  // orders
  w.Zeros(6);
  w.Text("SCRM", 4);

  const unsigned pattern_table = Paragraph(w);
  w.Zeros(2 * static_cast<size_t>(o.patterns));
  const unsigned instrument_table = Paragraph(w);
  w.Zeros(2 * static_cast<size_t>(o.samples));
  const unsigned channel_table = Paragraph(w);
  for (int c = 0; c < 32; ++c) w.U8(c < 4 ? static_cast<unsigned>(c) : 0xFF);
  for (int i = 0; i < o.patterns; ++i) {
    w.U8(static_cast<unsigned>(i));  // the pattern, then 4 bytes the player ignores
    w.Zeros(4);
  }
  w.PatchU16le(tables_at, pattern_table);
  w.PatchU16le(tables_at + 2, instrument_table);
  w.PatchU16le(tables_at + 4, channel_table);

  std::vector<size_t> instrument_at;
  for (int s = 0; s < o.samples; ++s) {
    w.PatchU16le(instrument_table * 16 + 2 * static_cast<size_t>(s), Paragraph(w));
    instrument_at.push_back(w.size());
    w.U8(1);  // a sample
    w.Text("SAMPLE" + std::to_string(s + 1) + ".SMP", 12);
    w.Zeros(3);  // data paragraph, set below
    w.U32le(static_cast<uint32_t>(o.sample_length));
    w.U32le(0);
    w.U32le(static_cast<uint32_t>(o.sample_length));  // looped over all of it
    w.U8(64);
    w.Zeros(2);
    w.U8(1);
    w.U32le(8363);
    w.Zeros(12);
    w.Text("sample " + std::to_string(s + 1), 28);
    w.Text("SCRS", 4);
  }
  for (int p = 0; p < o.patterns; ++p) {
    w.PatchU16le(pattern_table * 16 + 2 * static_cast<size_t>(p), Paragraph(w));
    const size_t start = w.size();
    if (size_words) w.U16le(0);
    for (int row = 0; row < kRows; ++row) {
      for (int c = 0; c < 2; ++c) {
        const int note = GeneratedNote(p, row, c);
        if (note == 0) continue;
        w.U8(0x20 | static_cast<unsigned>(c));  // a note and an instrument follow
        w.U8(static_cast<unsigned>((1 + (note - 1) / 12) << 4 | (note - 1) % 12));
        w.U8(static_cast<unsigned>(c % o.samples + 1));
      }
      w.U8(0);  // the row's end
    }
    if (size_words) {
      w.PatchU16le(start, w.size() - static_cast<unsigned>(start));
      if (p == 0) w.PatchU16le(28, w.size() - static_cast<unsigned>(start));
    }
  }
  for (int s = 0; s < o.samples; ++s) {
    const unsigned paragraph = Paragraph(w);
    const size_t at = instrument_at[static_cast<size_t>(s)];
    w.bytes[at + 13] = static_cast<uint8_t>(paragraph >> 16);
    w.PatchU16le(at + 14, paragraph & 0xFFFF);
    w.Bytes(Waveform(s, o.sample_length));
  }
  return w.bytes;
}

}  // namespace sonarex::modgen
