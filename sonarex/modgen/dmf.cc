#include "modgen/dmf.h"

#include <string>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace {

constexpr int kTracks = 4;
constexpr int kRows = 64;

}  // namespace

std::vector<uint8_t> BuildDmf(const ModuleOptions& o) {
  CheckOptions(o);
  ByteWriter w;
  w.Text("DDMF", 4);
  w.U8(8);  // version
  w.Text("XTRACKER", 8);
  w.Text(o.title, 30);
  w.Text("modgen", 20);
  w.U8(1), w.U8(1), w.U8(99);  // 1 January 1999

  ByteWriter sequ;
  sequ.U16le(0);  // loop from the first order
  sequ.U16le(static_cast<unsigned>(o.patterns - 1));
  for (int i = 0; i < o.patterns; ++i) sequ.U16le(static_cast<unsigned>(i));
  Chunk(w, "SEQU", sequ, Order::kLittle);

  ByteWriter patt;
  patt.U16le(static_cast<unsigned>(o.patterns));
  patt.U8(kTracks);
  for (int p = 0; p < o.patterns; ++p) {
    // The first row: the global track empty, a note on each of the first
    // two tracks; each track then skips the other 63 rows.
    ByteWriter data;
    data.U8(0x80), data.U8(kRows - 1);
    for (int t = 0; t < kTracks; ++t) {
      const int note = t < 2 ? GeneratedNote(p, 0, t) : 0;
      if (note == 0) {
        data.U8(0x80), data.U8(kRows - 1);
        continue;
      }
      data.U8(0xE0);  // a counter, an instrument and a note follow
      data.U8(kRows - 1);
      data.U8(static_cast<unsigned>(t % o.samples + 1));
      data.U8(static_cast<unsigned>(36 + note));
    }
    patt.U8(kTracks);
    patt.U8(4);  // beat
    patt.U16le(kRows);
    patt.U32le(data.size());
    patt.Bytes(data.bytes);
  }
  Chunk(w, "PATT", patt, Order::kLittle);

  ByteWriter smpi;
  smpi.U8(static_cast<unsigned>(o.samples));
  for (int s = 0; s < o.samples; ++s) {
    const std::string name = "sample " + std::to_string(s + 1);
    smpi.U8(static_cast<unsigned>(name.size()));
    smpi.Text(name, name.size());
    smpi.U32le(static_cast<uint32_t>(o.sample_length));
    smpi.U32le(0);
    smpi.U32le(static_cast<uint32_t>(o.sample_length));  // loop end
    smpi.U16le(8363);
    smpi.U8(255);   // volume
    smpi.U8(1);     // looped, 8-bit, not packed
    smpi.Zeros(8);  // library name
    smpi.U16le(0);
    smpi.U32le(0);  // CRC-32 of the data, unchecked
  }
  Chunk(w, "SMPI", smpi, Order::kLittle);

  ByteWriter smpd;
  for (int s = 0; s < o.samples; ++s) {
    smpd.U32le(static_cast<uint32_t>(o.sample_length));
    smpd.Bytes(Waveform(s, o.sample_length));
  }
  Chunk(w, "SMPD", smpd, Order::kLittle);
  Chunk(w, "ENDE", ByteWriter{}, Order::kLittle);
  return w.bytes;
}

}  // namespace sonarex::modgen
