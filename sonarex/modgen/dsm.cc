/*
 * Builds one little-endian RIFF container holding the song, the samples and the patterns as
 * chunks. The container's length is known only at the end, so it starts as zero and is patched
 * after the last chunk.
 */
#include "modgen/dsm.h"

#include <string>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

std::vector<uint8_t> BuildDsm(const ModuleOptions& o, bool old_form) {
  CheckOptions(o);
  constexpr int kChannels = 4;
  constexpr int kRows = 64;
  ByteWriter w;
  if (old_form) w.Text("DSMF", 4);
  // 0, or 4 in the old form, whose extra tag lies outside the container.
  const size_t riff = w.size();
  w.Text("RIFF", 4);
  w.U32le(0);  // patched below
  w.Text("DSMF", 4);
  ByteWriter song;
  song.Text(o.title, 28);
  song.U16le(0x0200);
  song.U16le(0);
  song.U16le(0);
  song.U16le(0);  // restart
  song.U16le(static_cast<unsigned>(o.patterns));
  song.U16le(static_cast<unsigned>(o.samples));
  song.U16le(static_cast<unsigned>(o.patterns));
  song.U16le(kChannels);
  song.U8(64);    // global volume
  song.U8(0x80);  // master volume: automatic
  song.U8(6);
  song.U8(125);
  for (int c = 0; c < 16; ++c) song.U8(c % 4 == 0 || c % 4 == 3 ? 0x20 : 0x60);
  // The order table has a fixed 128 entries; those past the last pattern hold 0xFF.
  for (int i = 0; i < 128; ++i) song.U8(i < o.patterns ? static_cast<unsigned>(i) : 0xFF);
  Chunk(w, "SONG", song, Order::kLittle);
  for (int s = 0; s < o.samples; ++s) {
    ByteWriter inst;
    inst.Text("", 13);
    inst.U16le(1);  // looped, unsigned 8-bit
    inst.U8(64);
    inst.U32le(static_cast<uint32_t>(o.sample_length));
    inst.U32le(0);
    inst.U32le(static_cast<uint32_t>(o.sample_length));
    inst.U32le(0);
    inst.U32le(8363);
    inst.Text("sample " + std::to_string(s + 1), 28);
    // The waveform follows 64 bytes of header within the same chunk.
    inst.Bytes(Waveform(s, o.sample_length, true));
    Chunk(w, "INST", inst, Order::kLittle);
  }
  for (int p = 0; p < o.patterns; ++p) {
    ByteWriter rows;
    for (int row = 0; row < kRows; ++row) {
      for (int c = 0; c < 2; ++c) {
        const int note = GeneratedNote(p, row, c);
        if (note == 0) continue;
        // Channel 0 gives 0xC0 and channel 1 gives 0xC1, never the 0 that ends a row.
        rows.U8(0x80 | 0x40 | static_cast<unsigned>(c));
        rows.U8(static_cast<unsigned>(24 + note));
        rows.U8(static_cast<unsigned>(c % o.samples + 1));
      }
      rows.U8(0);
    }
    ByteWriter patt;
    // The length counts its own two bytes: 16 rows of two 3-byte notes and 64 row ends make 160,
    // stored as 162.
    patt.U16le(rows.size() + 2);
    patt.Bytes(rows.bytes);
    Chunk(w, "PATT", patt, Order::kLittle);
  }
  // Leaves out the "RIFF" tag, the length field and anything before them: an old-form file of 1004
  // bytes stores 1004 - 4 - 8 = 992.
  w.PatchU32le(riff + 4, w.size() - static_cast<uint32_t>(riff) - 8);
  return w.bytes;
}

}  // namespace sonarex::modgen
