#pragma once

// Little-endian writing helpers of the builders of the GDM, IMF, AMF, PSM,
// MT2 and J2B modules.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>
#include <vector>

namespace sonarex::modgen::le {

inline void Put16(std::vector<uint8_t>& v, unsigned x) {
  v.push_back(static_cast<uint8_t>(x & 0xFF));
  v.push_back(static_cast<uint8_t>(x >> 8 & 0xFF));
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
inline void Patch32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i) & 0xFF);
}
// `text` cut or padded with `pad` to exactly n bytes.
inline void PutText(std::vector<uint8_t>& v, std::string_view text, size_t n, uint8_t pad = 0) {
  for (size_t i = 0; i < n; ++i) v.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : pad);
}

// A chunk: its 4-byte name, then the 32-bit length of what `body` adds;
// padded to an even length when `even`, as RIFF files are.
template <typename Body>
void Chunk(std::vector<uint8_t>& v, bool even, std::string_view id, Body body) {
  PutText(v, id, 4);
  const size_t length_at = v.size();
  Put32(v, 0);
  body();
  Patch32(v, length_at, static_cast<uint32_t>(v.size() - length_at - 4));
  if (even && v.size() % 2 != 0) v.push_back(0);
}

// Value i of sample number `sample`'s waveform: a sine of a period of its
// own, from -100 to 100.
inline int Sine(int sample, int i) {
  const int period = 32 + 4 * sample;
  return static_cast<int>(std::lround(100 * std::sin(2 * std::numbers::pi * i / period)));
}

// `length` bytes of that waveform, 8-bit around `zero` (0: signed, 128:
// unsigned).
inline void PutSine(std::vector<uint8_t>& v, int sample, int length, int zero) {
  for (int i = 0; i < length; ++i)
    v.push_back(static_cast<uint8_t>((zero + Sine(sample, i)) & 0xFF));
}

}  // namespace sonarex::modgen::le
