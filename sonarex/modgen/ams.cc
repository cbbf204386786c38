#include "modgen/ams.h"

#include <string>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace {

constexpr int kChannels = 4;
constexpr int kRows = 64;

// A name of a length byte.
void Name(ByteWriter& w, const std::string& name) {
  w.U8(static_cast<unsigned>(name.size()));
  w.Text(name, name.size());
}

// A pattern's rows: an empty row is one byte; each note is a channel byte
// (bit 7 on the row's last), the note and the instrument.
ByteWriter Rows(int p, int samples) {
  ByteWriter rows;
  for (int row = 0; row < kRows; ++row) {
    const int notes[] = {GeneratedNote(p, row, 0), GeneratedNote(p, row, 1)};
    if (notes[0] == 0 && notes[1] == 0) {
      rows.U8(0xFF);
      continue;
    }
    for (int c = 0; c < 2; ++c) {
      rows.U8(static_cast<unsigned>(c | (c == 1 ? 0x80 : 0)));
      rows.U8(static_cast<unsigned>(notes[c] + 24));  // from C-2
      rows.U8(static_cast<unsigned>(c % samples + 1));
    }
  }
  return rows;
}

void SampleData(ByteWriter& w, const ModuleOptions& o) {
  for (int s = 0; s < o.samples; ++s) w.Bytes(Waveform(s, o.sample_length));
}

std::string SampleName(int s) { return "sample " + std::to_string(s + 1); }

}  // namespace

std::vector<uint8_t> BuildExtremeAms(const ModuleOptions& o) {
  CheckOptions(o);
  ByteWriter w;
  w.Text("Extreme", 7);
  w.U16le(0x011E);  // 1.30
  w.U8(kChannels - 1);
  w.U8(static_cast<unsigned>(o.samples));
  w.U16le(static_cast<unsigned>(o.patterns));
  w.U16le(static_cast<unsigned>(o.patterns));  // orders
  w.U8(0);                                     // MIDI channels
  w.U16le(0);                                  // extra bytes
  for (int s = 0; s < o.samples; ++s) {
    w.U32le(static_cast<uint32_t>(o.sample_length));
    w.U32le(0);
    w.U32le(static_cast<uint32_t>(o.sample_length));  // looped over all of it
    w.U8(0x80);                                       // centred, no finetune
    w.U16le(8363);
    w.U8(127);
    w.U8(0);  // 8-bit, not packed
  }
  Name(w, o.title.substr(0, 30));
  for (int s = 0; s < o.samples; ++s) Name(w, SampleName(s));
  for (int c = 0; c < kChannels; ++c) Name(w, "chan " + std::to_string(c + 1));
  for (int p = 0; p < o.patterns; ++p) Name(w, "pat " + std::to_string(p));
  const std::string description = "made by modgen";
  w.U16le(static_cast<unsigned>(description.size()));
  w.Text(description, description.size());
  for (int p = 0; p < o.patterns; ++p) w.U16le(static_cast<unsigned>(p));
  for (int p = 0; p < o.patterns; ++p) {
    const ByteWriter rows = Rows(p, o.samples);
    w.U32le(rows.size());
    w.Bytes(rows.bytes);
  }
  SampleData(w, o);
  return w.bytes;
}

std::vector<uint8_t> BuildVelvetAms(const ModuleOptions& o) {
  CheckOptions(o);
  ByteWriter w;
  w.Text("AMShdr\x1A", 7);
  Name(w, o.title.substr(0, 30));
  w.U16le(0x0202);
  w.U8(static_cast<unsigned>(o.samples));  // instruments
  w.U16le(static_cast<unsigned>(o.patterns));
  w.U16le(static_cast<unsigned>(o.patterns));  // orders
  w.U16le(125 << 8);                           // tempo 125.0
  w.U8(6);                                     // speed
  w.U8(kChannels);                             // the pattern editor's channels, commands, rows
  w.U8(1);
  w.U8(kRows);
  w.U16le(0x40);  // linear frequencies
  for (int s = 0; s < o.samples; ++s) {
    Name(w, "instrument " + std::to_string(s + 1));
    w.U8(1);         // one sample
    w.Zeros(120);    // every note plays it
    w.Zeros(3 * 5);  // volume, panning and vibrato envelopes without points
    w.Zeros(5);      // shadow instrument, fadeout, envelope flags
    Name(w, SampleName(s));
    w.U32le(static_cast<uint32_t>(o.sample_length));
    w.U32le(0);
    w.U32le(static_cast<uint32_t>(o.sample_length));
    w.U16le(8363);
    w.U8(0x80);  // centred, no finetune
    w.U16le(8363);
    w.U8(0);
    w.U8(127);
    w.U8(0x08);  // looped, 8-bit, not packed
  }
  Name(w, "modgen");  // the composer
  for (int c = 0; c < 32; ++c) Name(w, "chan " + std::to_string(c + 1));
  const std::string description = "made by modgen";
  w.U32le(static_cast<uint32_t>(11 + description.size()));  // its packed size, with this header
  w.U32le(static_cast<uint32_t>(description.size()));
  w.Zeros(3);  // stored as it is
  w.Text(description, description.size());
  for (int p = 0; p < o.patterns; ++p) w.U16le(static_cast<unsigned>(p));
  for (int p = 0; p < o.patterns; ++p) {
    ByteWriter pattern;
    pattern.U8(kRows - 1);
    pattern.U8(kChannels - 1);  // and no commands
    Name(pattern, "pat " + std::to_string(p));
    pattern.Bytes(Rows(p, o.samples).bytes);
    w.U32le(pattern.size());
    w.Bytes(pattern.bytes);
  }
  SampleData(w, o);
  return w.bytes;
}

}  // namespace sonarex::modgen
