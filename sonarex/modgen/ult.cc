/*
 * Writes an UltraTracker module front to back with no position tables, so a reader finds the parts
 * by walking through them in order. Pattern data is stored by channel: a channel's tracks for the
 * whole song come before the next channel's. Runs of empty rows are packed into repeat events.
 */
#include "modgen/ult.h"

#include <string>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

std::vector<uint8_t> BuildUlt(const ModuleOptions& o) {
  CheckOptions(o);
  constexpr int kChannels = 4;
  constexpr int kRows = 64;
  ByteWriter w;
  w.Text("MAS_UTrack_V004", 15);
  w.Text(o.title, 32);
  // The number of 32-character message lines that follow.
  w.U8(1);
  w.Text("made by modgen", 32, ' ');
  w.U8(static_cast<unsigned>(o.samples));
  for (int s = 0; s < o.samples; ++s) {
    w.Text("sample " + std::to_string(s + 1), 32);
    w.Text("", 12);
    w.U32le(0);
    w.U32le(static_cast<uint32_t>(o.sample_length));
    w.U32le(0);  // size start and end, as addresses
    w.U32le(static_cast<uint32_t>(o.sample_length));
    w.U8(255);
    w.U8(8);  // looped
    w.U16le(8363);
    w.U16le(0);
  }
  for (int i = 0; i < 256; ++i) w.U8(i < o.patterns ? static_cast<unsigned>(i) : 0xFF);
  // Channel and pattern counts are stored less one, so 4 channels give 3.
  w.U8(kChannels - 1);
  w.U8(static_cast<unsigned>(o.patterns - 1));
  for (int c = 0; c < kChannels; ++c) w.U8(c % 4 == 0 || c % 4 == 3 ? 3 : 12);
  for (int c = 0; c < kChannels; ++c) {
    for (int p = 0; p < o.patterns; ++p) {
      // The step is in the body: a run advances by its length, a note by one row.
      for (int row = 0; row < kRows;) {
        const int note = c < 2 ? GeneratedNote(p, row, c) : 0;
        if (note == 0) {
          // The empty rows up to the next note, as one repeated event.
          int empty = 1;
          while (row + empty < kRows && (c >= 2 || GeneratedNote(p, row + empty, c) == 0)) ++empty;
          // A repeat takes 7 bytes: marker, count and one empty 5-byte event. Runs stop at the
          // pattern's end, so a track of channel 2 or 3 is a single run of 64.
          w.U8(0xFC);
          w.U8(static_cast<unsigned>(empty));
          w.Zeros(5);
          row += empty;
          continue;
        }
        w.U8(static_cast<unsigned>(12 + note));
        // Samples count from 1 here.
        w.U8(static_cast<unsigned>(c % o.samples + 1));
        w.Zeros(3);
        ++row;
      }
    }
  }
  for (int s = 0; s < o.samples; ++s) w.Bytes(Waveform(s, o.sample_length));
  return w.bytes;
}

}  // namespace sonarex::modgen
