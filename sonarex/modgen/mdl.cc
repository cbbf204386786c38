/*
 * Builds an MDL module by filling one ByteWriter per chunk and appending each to the output under
 * its name. The chunks refer to each other by number: patterns name tracks counted from 1, and
 * track cells name samples counted from 1. The tracks must therefore be written in the order in
 * which the pattern chunk numbers them, and the sample data in the order of the sample headers.
 */
#include "modgen/mdl.h"

#include <string>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

std::vector<uint8_t> BuildMdl(const ModuleOptions& o) {
  CheckOptions(o);
  constexpr int kChannels = 4;
  constexpr int kRows = 64;
  ByteWriter w;
  w.Text("DMDL", 4);
  w.U8(0x11);
  ByteWriter in;
  in.Text(o.title, 32, ' ');
  in.Text("modgen", 20, ' ');
  in.U16le(static_cast<unsigned>(o.patterns));
  in.U16le(0);
  in.U8(255);
  in.U8(6);
  in.U8(125);
  for (int c = 0; c < 32; ++c)
    in.U8(c < kChannels ? (c % 4 == 0 || c % 4 == 3 ? 0x20 : 0x60) : 0x80);  // others muted
  for (int p = 0; p < o.patterns; ++p) in.U8(static_cast<unsigned>(p));
  for (int c = 0; c < 32; ++c) in.Text("", 8, ' ');
  Chunk(w, "IN", in, Order::kLittle);

  // Each pattern's first two channels play a track of their own.
  ByteWriter pa;
  pa.U8(static_cast<unsigned>(o.patterns));
  for (int p = 0; p < o.patterns; ++p) {
    pa.U8(kChannels);
    pa.U8(kRows - 1);
    pa.Text("pattern " + std::to_string(p), 16, ' ');
    // Tracks count from 1 and 0 means none: pattern 3 gives its second channel track 1 + 6 + 1 =
    // 8.
    for (int c = 0; c < kChannels; ++c) pa.U16le(c < 2 ? static_cast<unsigned>(1 + 2 * p + c) : 0);
  }
  Chunk(w, "PA", pa, Order::kLittle);
  ByteWriter tr;
  tr.U16le(static_cast<unsigned>(2 * o.patterns));
  for (int p = 0; p < o.patterns; ++p) {
    for (int c = 0; c < 2; ++c) {
      ByteWriter track;
      int empty = 0;
      // Writes the pending empty rows as a run, the count less one above two zero bits: 15 rows
      // give 14 << 2 = 56. It must run before a note and once after the last row, or later notes
      // would move up and trailing rows would be lost.
      auto flush = [&] {
        for (; empty > 0; empty -= 64)
          track.U8(static_cast<unsigned>((std::min(empty, 64) - 1) << 2));
        empty = 0;
      };
      for (int row = 0; row < kRows; ++row) {
        const int note = GeneratedNote(p, row, c);
        if (note == 0) {
          ++empty;
          continue;
        }
        flush();
        track.U8((1 | 2) << 2 | 3);  // new note and sample
        track.U8(static_cast<unsigned>(36 + note));
        track.U8(static_cast<unsigned>(c % o.samples + 1));
      }
      flush();
      tr.U16le(track.size());
      tr.Bytes(track.bytes);
    }
  }
  Chunk(w, "TR", tr, Order::kLittle);
  ByteWriter is;
  is.U8(static_cast<unsigned>(o.samples));
  for (int s = 0; s < o.samples; ++s) {
    is.U8(static_cast<unsigned>(s + 1));
    is.Text("sample " + std::to_string(s + 1), 32, ' ');
    is.Text("", 8, ' ');
    is.U32le(8363);
    is.U32le(static_cast<uint32_t>(o.sample_length));
    is.U32le(0);
    is.U32le(static_cast<uint32_t>(o.sample_length));  // loop length
    is.U8(255);
    is.U8(0);  // 8-bit, not packed
  }
  Chunk(w, "IS", is, Order::kLittle);
  ByteWriter sa;
  for (int s = 0; s < o.samples; ++s) sa.Bytes(Waveform(s, o.sample_length));
  Chunk(w, "SA", sa, Order::kLittle);
  return w.bytes;
}

}  // namespace sonarex::modgen
