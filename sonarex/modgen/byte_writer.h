#pragma once

// Byte writing and sample waveforms shared by the builders of the formats
// that keep their module in chunks or pointed-at parts.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "modgen/modgen.h"

namespace sonarex::modgen {

class ByteWriter {
 public:
  std::vector<uint8_t> bytes;

  uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
  void U8(unsigned v) { bytes.push_back(static_cast<uint8_t>(v)); }
  void U16le(unsigned v) {
    U8(v & 0xFF);
    U8(v >> 8 & 0xFF);
  }
  void U16be(unsigned v) {
    U8(v >> 8 & 0xFF);
    U8(v & 0xFF);
  }
  void U32le(uint32_t v) {
    U16le(v & 0xFFFF);
    U16le(v >> 16);
  }
  void U32be(uint32_t v) {
    U16be(v >> 16);
    U16be(v & 0xFFFF);
  }
  void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
  // `text` cut or padded with `pad` to exactly n bytes.
  void Text(std::string_view text, size_t n, uint8_t pad = 0) {
    const size_t k = text.size() < n ? text.size() : n;
    bytes.insert(bytes.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(k));
    bytes.insert(bytes.end(), n - k, pad);
  }
  void Bytes(const std::vector<uint8_t>& v) { bytes.insert(bytes.end(), v.begin(), v.end()); }
  void PatchU32be(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = v >> (24 - 8 * i) & 0xFF;
  }
  void PatchU32le(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = v >> (8 * i) & 0xFF;
  }
  void PatchU16le(size_t at, unsigned v) {
    bytes[at] = static_cast<uint8_t>(v & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8 & 0xFF);
  }
};

// A chunk of an IFF-like format: its ID, its body's length in 4 bytes of
// either byte order, then the body.
enum class Order { kLittle, kBig };
inline void Chunk(ByteWriter& w, std::string_view id, const ByteWriter& body, Order order) {
  w.Text(id, id.size());
  order == Order::kBig ? w.U32be(body.size()) : w.U32le(body.size());
  w.Bytes(body.bytes);
}

// The options every builder takes: 1 to 64 patterns, 1 to 31 samples of an
// even length of at least 2 bytes.
inline void CheckOptions(const ModuleOptions& o) {
  if (o.patterns < 1 || o.patterns > 64 || o.samples < 1 || o.samples > 31 || o.sample_length < 2 ||
      o.sample_length > 65534 || o.sample_length % 2 != 0) {
    throw std::invalid_argument("modgen: options out of range");
  }
}

// One cycle-based 8-bit waveform per sample (sine, square, saw, triangle in
// turn, each of another pitch); `delta` stores each byte as the difference to
// the one before, as some formats keep their samples.
inline std::vector<uint8_t> Waveform(int sample, int length, bool is_unsigned = false,
                                     bool delta = false) {
  std::vector<uint8_t> data(static_cast<size_t>(length));
  const int period = 32 + 4 * (sample % 5);
  int previous = 0;
  for (int i = 0; i < length; ++i) {
    const double phase = static_cast<double>(i % period) / period;
    double v = 0;
    switch (sample % 4) {
      case 0:
        v = std::sin(2 * std::numbers::pi * phase);
        break;
      case 1:
        v = phase < 0.5 ? 0.8 : -0.8;
        break;
      case 2:
        v = 2 * phase - 1;
        break;
      default:
        v = phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
        break;
    }
    const int s = static_cast<int>(std::lround(v * 100));
    const int stored = delta ? s - previous : s;
    previous = s;
    data[static_cast<size_t>(i)] = static_cast<uint8_t>(is_unsigned ? stored + 128 : stored & 0xFF);
  }
  return data;
}

// The note a generated pattern plays at (pattern, row, channel): 0 for none,
// else 1 to 36 (three octaves from the format's lowest C).
inline int GeneratedNote(int pattern, int row, int channel) {
  if (row % 4 != 0) return 0;
  return 1 + (pattern * 7 + row / 4 * 5 + channel * 3) % 36;
}

}  // namespace sonarex::modgen
