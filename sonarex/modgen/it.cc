#include "modgen/it.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string_view>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace {

constexpr int kChannels = 4;
constexpr int kRows = 64;
constexpr size_t kHeaderSize = 192;
constexpr size_t kInstrumentSize = 554;
constexpr size_t kSampleHeaderSize = 80;

// A triangle for even samples and a square for odd ones, each of its own
// pitch; the right channel of a stereo sample a fifth above the left.
int Value(int sample, int channel, int frame, int amplitude) {
  const int period = (32 + 8 * (sample % 4)) * (channel == 0 ? 3 : 2) / 3;
  const double phase = static_cast<double>(frame % period) / period;
  const double v =
      sample % 2 == 0 ? (phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase) : (phase < 0.5 ? 0.7 : -0.7);
  return static_cast<int>(std::lround(v * amplitude));
}

// Bits of a compressed block, lowest bit of each byte first.
struct BitWriter {
  std::vector<uint8_t> bytes;
  int used = 8;
  void Put(uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      bytes.back() |= static_cast<uint8_t>((value >> i & 1) << used);
      ++used;
    }
  }
};

// One channel of a sample in compressed blocks. Every value is written at
// the widest width, where a clear top bit marks a plain difference to the
// value before; the differences start afresh in every block.
void Compress(ByteWriter& out, int sample, int channel, int frames, bool sixteen_bit) {
  const int bits = sixteen_bit ? 16 : 8;
  const int per_block = sixteen_bit ? 0x4000 : 0x8000;
  const uint32_t mask = (1u << bits) - 1;
  for (int first = 0; first < frames; first += per_block) {
    BitWriter block;
    int previous = 0;
    for (int f = first; f < std::min(frames, first + per_block); ++f) {
      const int value = Value(sample, channel, f, sixteen_bit ? 20000 : 90);
      block.Put(static_cast<uint32_t>(value - previous) & mask, bits + 1);
      previous = value;
    }
    out.U16le(static_cast<unsigned>(block.bytes.size()));
    out.Bytes(block.bytes);
  }
}

void SampleData(ByteWriter& out, int sample, int frames, const ItOptions& it) {
  for (int c = 0; c < (it.stereo ? 2 : 1); ++c) {
    if (it.compressed) {
      Compress(out, sample, c, frames, it.sixteen_bit);
      continue;
    }
    for (int f = 0; f < frames; ++f) {
      if (it.sixteen_bit) {
        out.U16le(static_cast<unsigned>(Value(sample, c, f, 20000)) & 0xFFFF);
      } else {
        out.U8(static_cast<unsigned>(Value(sample, c, f, 90)) & 0xFF);
      }
    }
  }
}

// A note every fourth row on each channel, each channel on its instrument.
std::vector<uint8_t> PatternData(int pattern, int samples) {
  ByteWriter out;
  for (int row = 0; row < kRows; ++row) {
    if (row % 4 == 0) {
      for (int c = 0; c < kChannels; ++c) {
        out.U8(0x80 | (c + 1));  // channel number, a mask follows
        out.U8(0x01 | 0x02);     // note and instrument
        out.U8(48 + (pattern * 5 + row / 4 + c * 7) % 24);
        out.U8(c % samples + 1);
      }
    }
    out.U8(0);  // end of row
  }
  return out.bytes;
}

void Instrument(ByteWriter& out, int i) {
  const size_t at = out.bytes.size();
  out.Text("IMPI", 4);
  out.Text("", 12);
  out.U8(0);
  out.U8(0);       // new note action: cut
  out.U8(0);       // duplicate check
  out.U8(0);       // duplicate action
  out.U16le(256);  // fade-out
  out.U8(0);       // pitch-pan separation
  out.U8(60);      // pitch-pan centre
  out.U8(128);     // global volume
  out.U8(0x80 | 32);
  out.U8(0);  // random volume
  out.U8(0);  // random pan
  out.U16le(0x0214);
  out.U8(1);  // samples
  out.U8(0);
  out.Text("instrument " + std::to_string(i + 1), 26);
  out.U8(0);  // filter cut-off
  out.U8(0);  // filter resonance
  out.U8(0);  // MIDI channel
  out.U8(0xFF);
  out.U16le(0xFFFF);
  for (int note = 0; note < 120; ++note) {
    out.U8(static_cast<unsigned>(note));
    out.U8(static_cast<unsigned>(i + 1));
  }
  out.Zeros(kInstrumentSize - (out.bytes.size() - at));  // three unused envelopes
}

void SampleHeader(ByteWriter& out, int s, int frames, const ItOptions& it, uint32_t data_at) {
  out.Text("IMPS", 4);
  out.Text("", 12);
  out.U8(0);
  out.U8(64);  // global volume
  out.U8(0x01 | (it.sixteen_bit ? 0x02 : 0) | (it.stereo ? 0x04 : 0) | (it.compressed ? 0x08 : 0) |
         0x10);  // looped
  out.U8(64);
  out.Text("sample " + std::to_string(s + 1), 26);
  out.U8(0x01);  // signed
  out.U8(32);
  out.U32le(static_cast<uint32_t>(frames));
  out.U32le(0);
  out.U32le(static_cast<uint32_t>(frames));
  out.U32le(8363);
  out.U32le(0);
  out.U32le(0);
  out.U32le(data_at);
  out.U32le(0);  // no vibrato
}

}  // namespace

std::vector<uint8_t> BuildIt(const ModuleOptions& o, const ItOptions& it) {
  if (o.patterns < 1 || o.patterns > 64 || o.samples < 1 || o.samples > 31 || o.sample_length < 2 ||
      o.sample_length > 0x100000) {
    throw std::invalid_argument("modgen: IT options out of range");
  }
  const size_t orders = static_cast<size_t>(o.patterns) + 1;  // with the end marker
  const size_t samples = static_cast<size_t>(o.samples);
  const size_t patterns = static_cast<size_t>(o.patterns);
  ByteWriter out;
  out.Text("IMPM", 4);
  out.Text(o.title, 26);
  out.U8(4);
  out.U8(16);
  out.U16le(static_cast<unsigned>(orders));
  out.U16le(static_cast<unsigned>(samples));  // one instrument per sample
  out.U16le(static_cast<unsigned>(samples));
  out.U16le(static_cast<unsigned>(patterns));
  out.U16le(0x0214);
  out.U16le(0x0214);
  out.U16le(0x01 | 0x04 | 0x08);  // stereo, instruments, linear slides
  out.U16le(it.message.empty() ? 0 : 0x01);
  out.U8(128);
  out.U8(48);
  out.U8(6);
  out.U8(125);
  out.U8(128);
  out.U8(0);
  const size_t message_at = kHeaderSize + orders + 4 * (2 * samples + patterns);
  const size_t message_size = it.message.empty() ? 0 : it.message.size() + 1;
  out.U16le(static_cast<unsigned>(message_size));
  out.U32le(it.message.empty() ? 0 : static_cast<uint32_t>(message_at));
  out.Zeros(4);
  for (int c = 0; c < 64; ++c) out.U8(c < kChannels ? 32 : 0xA0);  // later ones off
  for (int c = 0; c < 64; ++c) out.U8(64);
  for (size_t p = 0; p < patterns; ++p) out.U8(static_cast<unsigned>(p));
  out.U8(255);
  const size_t table = out.bytes.size();
  out.Zeros(4 * (2 * samples + patterns));
  if (!it.message.empty()) {
    out.Text(it.message, message_size);
  }
  for (size_t i = 0; i < samples; ++i) {
    out.PatchU32le(table + 4 * i, static_cast<uint32_t>(out.bytes.size()));
    Instrument(out, static_cast<int>(i));
  }
  const size_t headers = out.bytes.size();
  out.Zeros(kSampleHeaderSize * samples);  // filled in once the data's places are known
  for (size_t p = 0; p < patterns; ++p) {
    out.PatchU32le(table + 4 * (2 * samples + p), static_cast<uint32_t>(out.bytes.size()));
    const std::vector<uint8_t> data = PatternData(static_cast<int>(p), o.samples);
    out.U16le(static_cast<unsigned>(data.size()));
    out.U16le(kRows);
    out.Zeros(4);
    out.Bytes(data);
  }
  for (size_t s = 0; s < samples; ++s) {
    ByteWriter header;
    SampleHeader(header, static_cast<int>(s), o.sample_length, it,
                 static_cast<uint32_t>(out.bytes.size()));
    std::copy(header.bytes.begin(), header.bytes.end(),
              out.bytes.begin() + static_cast<std::ptrdiff_t>(headers + kSampleHeaderSize * s));
    out.PatchU32le(table + 4 * (samples + s),
                   static_cast<uint32_t>(headers + kSampleHeaderSize * s));
    SampleData(out, static_cast<int>(s), o.sample_length, it);
  }
  if (it.extensions) {
    // Instrument properties: volume ramp-up, 2 bytes each; song properties:
    // rows per beat and per measure. The codes are stored backwards.
    out.Text("XTPM", 4);
    out.Text("..RV", 4);
    out.U16le(2);
    for (size_t s = 0; s < samples; ++s) out.U16le(0);
    out.Text("STPM", 4);
    out.Text(".BPR", 4);
    out.U16le(1);
    out.U8(4);
    out.Text(".MPR", 4);
    out.U16le(1);
    out.U8(16);
  }
  return out.bytes;
}

}  // namespace sonarex::modgen
