#pragma once

// Byte writing, option checks and sample waveforms shared by the module
// builders.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "formats/mod.h"
#include "modgen/modgen.h"

namespace sonarex::modgen {

// Little-endian writing onto a byte vector, for the builders that assemble
// their modules in plain vectors.
inline void Put16(std::vector<uint8_t>& v, unsigned x) {
  v.push_back(static_cast<uint8_t>(x & 0xFF));
  v.push_back(static_cast<uint8_t>(x >> 8 & 0xFF));
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
inline void Patch16(std::vector<uint8_t>& v, size_t at, unsigned x) {
  v[at] = static_cast<uint8_t>(x & 0xFF);
  v[at + 1] = static_cast<uint8_t>(x >> 8 & 0xFF);
}
inline void Patch32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (size_t i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i) & 0xFF);
}
// `text` cut or padded with `pad` to exactly n bytes.
inline void PutText(std::vector<uint8_t>& v, std::string_view text, size_t n, uint8_t pad = 0) {
  const size_t k = text.size() < n ? text.size() : n;
  v.insert(v.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(k));
  v.insert(v.end(), n - k, pad);
}

// A chunk: its 4-byte name, then the 32-bit little-endian length of what
// `body` adds; padded to an even length when `even`, as RIFF files are.
template <typename Body>
void Chunk(std::vector<uint8_t>& v, bool even, std::string_view id, Body body) {
  PutText(v, id, 4);
  const size_t length_at = v.size();
  Put32(v, 0);
  body();
  Patch32(v, length_at, static_cast<uint32_t>(v.size() - length_at - 4));
  if (even && v.size() % 2 != 0) v.push_back(0);
}

// The same writing in both byte orders, for the builders that assemble their
// modules part by part.
class ByteWriter {
 public:
  std::vector<uint8_t> bytes;

  uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
  void U8(unsigned v) { bytes.push_back(static_cast<uint8_t>(v)); }
  void U16le(unsigned v) { Put16(bytes, v); }
  void U16be(unsigned v) {
    U8(v >> 8 & 0xFF);
    U8(v & 0xFF);
  }
  void U32le(uint32_t v) { Put32(bytes, v); }
  void U32be(uint32_t v) {
    U16be(v >> 16);
    U16be(v & 0xFFFF);
  }
  void Zeros(size_t n) { Fill(n, 0); }
  void Fill(size_t n, uint8_t v) { bytes.insert(bytes.end(), n, v); }
  void Text(std::string_view text, size_t n, uint8_t pad = 0) { PutText(bytes, text, n, pad); }
  void Bytes(const std::vector<uint8_t>& v) { bytes.insert(bytes.end(), v.begin(), v.end()); }
  // Zeros up to the next multiple of `a` bytes.
  void AlignTo(size_t a) { Zeros((a - size() % a) % a); }
  void PatchU32be(size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i) & 0xFF);
  }
  void PatchU32le(size_t at, uint32_t v) { Patch32(bytes, at, v); }
  void PatchU16le(size_t at, unsigned v) { Patch16(bytes, at, v); }
};

// A chunk of an IFF-like format: its ID, its body's length in 4 bytes of
// either byte order, then the body.
enum class Order { kLittle, kBig };
inline void Chunk(ByteWriter& w, std::string_view id, const std::vector<uint8_t>& body,
                  Order order) {
  const auto size = static_cast<uint32_t>(body.size());
  w.Text(id, id.size());
  order == Order::kBig ? w.U32be(size) : w.U32le(size);
  w.Bytes(body);
}
inline void Chunk(ByteWriter& w, std::string_view id, const ByteWriter& body, Order order) {
  Chunk(w, id, body.bytes, order);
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

// Value i of sample number `sample`'s sine: a period of its own, from -100
// to 100.
inline int Sine(int sample, int i) {
  const int period = 32 + 4 * sample;
  return static_cast<int>(std::lround(100 * std::sin(2 * std::numbers::pi * i / period)));
}

// `length` bytes of that sine, 8-bit around `zero` (0: signed, 128:
// unsigned).
inline void PutSine(std::vector<uint8_t>& v, int sample, int length, int zero) {
  for (int i = 0; i < length; ++i)
    v.push_back(static_cast<uint8_t>((zero + Sine(sample, i)) & 0xFF));
}

// The note a generated pattern plays at (pattern, row, channel): 0 for none,
// else 1 to 36 (three octaves from the format's lowest C).
inline int GeneratedNote(int pattern, int row, int channel) {
  if (row % 4 != 0) return 0;
  return 1 + (pattern * 7 + row / 4 * 5 + channel * 3) % 36;
}

// The 4 bytes of a MOD's cell that plays `note` (1 to 36, 0 for none) with
// sample number `sample` (1-based) and no effect; the cell of the Amiga
// formats that took the MOD's.
inline void AmigaCell(ByteWriter& w, int note, int sample) {
  if (note == 0) {
    w.Zeros(4);
    return;
  }
  const int period = formats::mod::kPeriods[note - 1];
  w.U8(static_cast<unsigned>((sample & 0xF0) | period >> 8));
  w.U8(static_cast<unsigned>(period & 0xFF));
  w.U8(static_cast<unsigned>((sample & 0x0F) << 4));
  w.U8(0);
}

}  // namespace sonarex::modgen
