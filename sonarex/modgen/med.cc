/*
 * Builds a big-endian MED module whose parts are found through absolute file offsets. Header
 * fields and pointer tables are first written as zeros, then patched with the writer's current
 * size when the part they point to begins. The order of the steps is therefore the file layout,
 * and each patch must come right before its part is written. The total size is patched last.
 */
#include "modgen/med.h"

#include <string>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

std::vector<uint8_t> BuildMed(const ModuleOptions& o, bool mmd1) {
  CheckOptions(o);
  constexpr int kTracks = 4;
  constexpr int kRows = 64;
  ByteWriter w;
  w.Text(mmd1 ? "MMD1" : "MMD0", 4);
  w.U32be(0);   // file size, patched below
  // The header is 52 bytes, so the song starts right after it; a field added to the header would
  // move this offset.
  w.U32be(52);  // song
  w.Zeros(4);
  const size_t block_array_field = w.size();
  w.U32be(0);
  w.Zeros(4);
  const size_t sample_array_field = w.size();
  w.U32be(0);
  w.Zeros(4);
  const size_t exp_field = w.size();
  w.U32be(0);
  w.Zeros(4 + 11 + 1);

  // Song: sample settings (looped over the whole sample, full volume), then
  // the sequence, tempo and volumes.
  for (int s = 0; s < 63; ++s) {
    const bool used = s < o.samples;
    w.U16be(0);
    // The loop length counts 2-byte words: 100 sample bytes give 50.
    w.U16be(used ? static_cast<unsigned>(o.sample_length / 2) : 0);
    w.U8(0);
    w.U8(0);
    w.U8(used ? 64 : 0);
    w.U8(0);
  }
  w.U16be(static_cast<unsigned>(o.patterns));
  w.U16be(static_cast<unsigned>(o.patterns));
  for (int i = 0; i < 256; ++i) w.U8(i < o.patterns ? static_cast<unsigned>(i) : 0);
  w.U16be(125);  // tempo
  w.U8(0);       // play transpose
  w.U8(0x20);    // ProTracker-like slides
  w.U8(0x23);    // BPM mode, 4 lines a beat
  w.U8(6);       // ticks a line
  for (int i = 0; i < 16; ++i) w.U8(64);
  w.U8(64);
  w.U8(static_cast<unsigned>(o.samples));

  w.PatchU32be(block_array_field, w.size());
  const size_t block_pointers = w.size();
  w.Zeros(4 * static_cast<size_t>(o.patterns));
  for (int p = 0; p < o.patterns; ++p) {
    w.PatchU32be(block_pointers + 4 * static_cast<size_t>(p), w.size());
    // The offset is taken before the block's own 8-byte header is written, so it adds those 8
    // bytes and the 64 * 4 * 4 = 1024 bytes of cells to reach the info record.
    if (mmd1) {
      // 4 bytes a cell, and a block info record naming the block.
      const uint32_t info_at = w.size() + 8 + kRows * kTracks * 4;
      w.U16be(kTracks);
      w.U16be(kRows - 1);
      w.U32be(info_at);
    } else {
      w.U8(kTracks);
      w.U8(kRows - 1);
    }
    for (int row = 0; row < kRows; ++row) {
      for (int track = 0; track < kTracks; ++track) {
        const int note = track < 2 ? GeneratedNote(p, row, track) : 0;
        const unsigned instrument = note != 0 ? static_cast<unsigned>(track % o.samples + 1) : 0;
        if (mmd1) {
          w.U8(static_cast<unsigned>(note));
          w.U8(instrument);
          w.U16be(0);
        } else {
          // Three bytes a cell, with the note in the low six bits: note 25 with instrument 2 gives
          // 0x19, 0x20, 0. Instruments here are 1 or 2, so the top two bits stay 0.
          w.U8((instrument >> 4 & 3) << 6 | static_cast<unsigned>(note));
          w.U8((instrument & 0xF) << 4);
          w.U8(0);
        }
      }
    }
    if (mmd1) {
      const std::string name = "block " + std::to_string(p);
      w.U32be(0);
      // Four bytes of the 36-byte record are already written, so 32 more lead to its end.
      w.U32be(w.size() + 32);  // the name right after the record
      w.U32be(static_cast<uint32_t>(name.size() + 1));
      w.Zeros(36 - 12);
      w.Text(name, name.size() + 1);
      if (w.size() % 2 != 0) w.U8(0);
    }
  }

  const std::string_view title = o.title;
  w.PatchU32be(exp_field, w.size());
  const size_t exp = w.size();
  w.Zeros(80);
  w.PatchU32be(exp + 44, w.size());
  // The length counts the terminating zero, as for the block names.
  w.PatchU32be(exp + 48, static_cast<uint32_t>(title.size() + 1));
  w.Text(title, title.size() + 1);
  if (w.size() % 2 != 0) w.U8(0);

  w.PatchU32be(sample_array_field, w.size());
  const size_t sample_pointers = w.size();
  w.Zeros(4 * static_cast<size_t>(o.samples));
  for (int s = 0; s < o.samples; ++s) {
    w.PatchU32be(sample_pointers + 4 * static_cast<size_t>(s), w.size());
    w.U32be(static_cast<uint32_t>(o.sample_length));
    w.U16be(0);  // 8-bit mono sample
    w.Bytes(Waveform(s, o.sample_length));
  }
  w.PatchU32be(4, w.size());
  return w.bytes;
}

}  // namespace sonarex::modgen
