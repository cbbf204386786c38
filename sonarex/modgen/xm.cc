#include "modgen/xm.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string_view>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace {

constexpr int kChannels = 4;
constexpr int kRows = 64;
constexpr uint32_t kInstrumentHeaderSize = 263;
constexpr uint32_t kSampleHeaderSize = 40;

// A sine for even samples and a saw for odd ones, each of its own pitch.
double Wave(int sample, int frame) {
  const int period = 32 + 8 * (sample % 4);
  const double phase = static_cast<double>(frame % period) / period;
  return sample % 2 == 0 ? std::sin(2 * std::numbers::pi * phase) * 0.8 : (2 * phase - 1) * 0.6;
}

// The sample's data as the format stores it: each value the difference to
// the one before.
std::vector<uint8_t> SampleData(int sample, int bytes, bool sixteen_bit) {
  ByteWriter out;
  int previous = 0;
  const int frames = sixteen_bit ? bytes / 2 : bytes;
  for (int f = 0; f < frames; ++f) {
    const int value = static_cast<int>(std::lround(Wave(sample, f) * (sixteen_bit ? 30000 : 100)));
    if (sixteen_bit) {
      out.U16le(static_cast<unsigned>(value - previous) & 0xFFFF);
    } else {
      out.U8(static_cast<unsigned>(value - previous) & 0xFF);
    }
    previous = value;
  }
  return out.bytes;
}

// A note every fourth row on each channel, each channel on its instrument.
std::vector<uint8_t> PatternData(int pattern, int samples) {
  ByteWriter out;
  for (int row = 0; row < kRows; ++row) {
    for (int c = 0; c < kChannels; ++c) {
      if (row % 4 != 0) {
        out.U8(0x80);  // an empty cell: flags without any field
        continue;
      }
      out.U8(0x80 | 0x01 | 0x02);
      out.U8(37 + (pattern * 5 + row / 4 + c * 7) % 24);
      out.U8(c % samples + 1);
    }
  }
  return out.bytes;
}

void Pattern(ByteWriter& out, int pattern, int samples, uint16_t version) {
  const std::vector<uint8_t> data = PatternData(pattern, samples);
  if (version == 0x0102) {
    out.U32le(8);
    out.U8(0);
    out.U8(kRows - 1);
  } else {
    out.U32le(9);
    out.U8(0);
    out.U16le(kRows);
  }
  out.U16le(static_cast<unsigned>(data.size()));
  out.Bytes(data);
}

void Instrument(ByteWriter& out, int sample, int bytes, bool sixteen_bit) {
  const size_t at = out.bytes.size();
  out.U32le(kInstrumentHeaderSize);
  out.Text("instrument " + std::to_string(sample + 1), 22, 0);
  out.U8(0);
  out.U16le(1);  // one sample
  out.U32le(kSampleHeaderSize);
  out.Zeros(96);  // every note plays the instrument's sample
  out.Zeros(kInstrumentHeaderSize - (out.bytes.size() - at));
  out.U32le(static_cast<uint32_t>(bytes));
  out.U32le(0);                                // loop start
  out.U32le(static_cast<uint32_t>(bytes));     // loop length
  out.U8(64);                                  // volume
  out.U8(0);                                   // finetune
  out.U8(0x01 | (sixteen_bit ? 0x10 : 0x00));  // forward loop
  out.U8(128);                                 // panning
  out.U8(0);                                   // relative note
  out.U8(0);
  out.Text("sample " + std::to_string(sample + 1), 22, 0);
}

}  // namespace

std::vector<uint8_t> BuildXm(const ModuleOptions& o, const XmOptions& xm) {
  if (o.patterns < 1 || o.patterns > 64 || o.samples < 1 || o.samples > 31 || o.sample_length < 2 ||
      o.sample_length % 2 != 0 || xm.version < 0x0102 || xm.version > 0x0104) {
    throw std::invalid_argument("modgen: XM options out of range");
  }
  const bool old = xm.version < 0x0104;
  ByteWriter out;
  out.Text("Extended Module: ", 17, 0);
  out.Text(o.title, 20, ' ');
  out.U8(0x1A);
  out.Text("modgen", 20, ' ');
  out.U16le(xm.version);
  out.U32le(276);
  out.U16le(static_cast<unsigned>(o.patterns));  // song length
  out.U16le(0);                                  // restart position
  out.U16le(kChannels);
  out.U16le(static_cast<unsigned>(o.patterns));
  out.U16le(static_cast<unsigned>(o.samples));  // one instrument per sample
  out.U16le(1);                                 // linear slides
  out.U16le(6);
  out.U16le(125);
  for (int i = 0; i < 256; ++i) out.U8(i < o.patterns ? static_cast<unsigned>(i) : 0);

  if (!old) {
    for (int p = 0; p < o.patterns; ++p) Pattern(out, p, o.samples, xm.version);
  }
  for (int s = 0; s < o.samples; ++s) {
    Instrument(out, s, o.sample_length, xm.sixteen_bit);
    if (!old) {
      const std::vector<uint8_t> data = SampleData(s, o.sample_length, xm.sixteen_bit);
      out.Bytes(data);
    }
  }
  if (old) {
    for (int p = 0; p < o.patterns; ++p) Pattern(out, p, o.samples, xm.version);
    for (int s = 0; s < o.samples; ++s) {
      const std::vector<uint8_t> data = SampleData(s, o.sample_length, xm.sixteen_bit);
      out.Bytes(data);
    }
  }
  if (xm.extensions) {
    const std::string_view message = "made by modgen\rfor the tests";
    Chunk(out, "text", std::vector<uint8_t>(message.begin(), message.end()), Order::kLittle);
    std::vector<uint8_t> names(32 * static_cast<size_t>(o.patterns), 0);
    for (int p = 0; p < o.patterns; ++p) names[32 * static_cast<size_t>(p)] = 'A' + p % 26;
    Chunk(out, "PNAM", names, Order::kLittle);
    // Instrument properties: volume ramp-up, 2 bytes each.
    out.Text("XTPM", 4, 0);
    out.Text("..RV", 4, 0);  // the code is stored backwards
    out.U16le(2);
    for (int s = 0; s < o.samples; ++s) out.U16le(0);
    // Song properties: rows per beat and per measure, codes stored backwards.
    out.Text("STPM", 4, 0);
    out.Text(".BPR", 4, 0);
    out.U16le(1);
    out.U8(4);
    out.Text(".MPR", 4, 0);
    out.U16le(1);
    out.U8(16);
  }
  return out.bytes;
}

}  // namespace sonarex::modgen
