/*
 * Builds the module as a run of big-endian chunks. Each body is first assembled in a writer of its
 * own, because its length goes in front of it. Instruments and samples are paired by number,
 * counted from 1, so INST and SMPL must list them in the same order.
 */
#include "modgen/dbm.h"

#include <string>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

std::vector<uint8_t> BuildDbm(const ModuleOptions& o) {
  CheckOptions(o);
  constexpr int kChannels = 4;
  constexpr int kRows = 64;
  ByteWriter w;
  w.Text("DBM0", 4);
  w.U8(2);  // DigiBooster Pro 2.21
  w.U8(0x21);
  w.Zeros(2);
  ByteWriter name;
  name.Text(o.title, 44);
  Chunk(w, "NAME", name, Order::kBig);
  ByteWriter info;
  info.U16be(static_cast<unsigned>(o.samples));  // instruments
  info.U16be(static_cast<unsigned>(o.samples));
  info.U16be(1);  // songs
  info.U16be(static_cast<unsigned>(o.patterns));
  info.U16be(kChannels);
  Chunk(w, "INFO", info, Order::kBig);
  ByteWriter song;
  song.Text(o.title, 44);
  song.U16be(static_cast<unsigned>(o.patterns));
  for (int p = 0; p < o.patterns; ++p) song.U16be(static_cast<unsigned>(p));
  Chunk(w, "SONG", song, Order::kBig);
  ByteWriter inst;
  for (int s = 0; s < o.samples; ++s) {
    inst.Text("instrument " + std::to_string(s + 1), 30);
    inst.U16be(static_cast<unsigned>(s + 1));
    inst.U16be(64);
    inst.U32be(8363);
    // Start 0 and the full length make the loop span the whole sample.
    inst.U32be(0);
    inst.U32be(static_cast<uint32_t>(o.sample_length));
    inst.U16be(0);  // centre
    inst.U16be(1);  // looped
  }
  Chunk(w, "INST", inst, Order::kBig);
  ByteWriter patt;
  for (int p = 0; p < o.patterns; ++p) {
    // Packed apart since the byte count precedes the rows. Notes fall on 16 of the 64 rows, so a
    // pattern takes 16 * 2 * 4 + 64 = 192 bytes.
    ByteWriter packed;
    for (int row = 0; row < kRows; ++row) {
      for (int c = 0; c < 2; ++c) {
        const int note = GeneratedNote(p, row, c);
        if (note == 0) continue;
        const int n = note - 1 + 24;  // from the third octave on
        // Channels count from 1 because a 0 in this place ends the row.
        packed.U8(static_cast<unsigned>(c + 1));
        packed.U8(0x03);  // note and instrument
        // Octave in the high four bits, semitone in the low: note 1 gives n = 24 and 0x20, note 36
        // gives n = 59 and 0x4B.
        packed.U8(static_cast<unsigned>(n / 12 << 4 | n % 12));
        packed.U8(static_cast<unsigned>(c % o.samples + 1));
      }
      packed.U8(0);
    }
    patt.U16be(kRows);
    patt.U32be(packed.size());
    patt.Bytes(packed.bytes);
  }
  Chunk(w, "PATT", patt, Order::kBig);
  ByteWriter smpl;
  for (int s = 0; s < o.samples; ++s) {
    smpl.U32be(1);  // 8-bit
    smpl.U32be(static_cast<uint32_t>(o.sample_length));
    smpl.Bytes(Waveform(s, o.sample_length));
  }
  Chunk(w, "SMPL", smpl, Order::kBig);
  return w.bytes;
}

}  // namespace sonarex::modgen
