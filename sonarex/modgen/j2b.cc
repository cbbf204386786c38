/*
 * Packs a generated RIFF AM module into a J2B file held in memory. BuildRiffAm nests its chunks
 * through lambdas that append to one vector, so an outer chunk's length takes in the chunks
 * written inside it. BuildJ2b passes the result to Zlib, which stores without compressing, and
 * puts a 24-byte header in front once the packed size and checksum are known. At least one pattern
 * and one sample are needed.
 */
#include "modgen/j2b.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace {

uint32_t Crc32(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (const uint8_t byte : data) {
    crc ^= byte;
    // The mask is all ones when the low bit is set and 0 otherwise, so the polynomial is applied
    // without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::vector<uint8_t> Zlib(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t at = 0;
  // Runs at least once, so that empty input still gets its final block. A stored block holds up to
  // 65535 bytes: 70000 bytes become blocks of 65535 and 4465, the second flagged as last.
  do {
    const size_t n = std::min<size_t>(65535, data.size() - at);
    z.push_back(at + n == data.size() ? 1 : 0);
    Put16(z, static_cast<unsigned>(n));
    Put16(z, static_cast<unsigned>(~n & 0xFFFF));
    z.insert(z.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
             data.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < data.size());
  // Adler-32 of the unpacked bytes; it ends the stream high byte first, unlike the little-endian
  // block lengths.
  uint32_t a = 1, b = 0;
  for (const uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = b << 16 | a;
  for (int shift = 24; shift >= 0; shift -= 8)
    z.push_back(static_cast<uint8_t>(adler >> shift & 0xFF));
  return z;
}

constexpr int kChannels = 4;

}  // namespace

std::vector<uint8_t> BuildRiffAm(const ModuleOptions& o) {
  std::vector<uint8_t> v;
  Chunk(v, true, "RIFF", [&] {
    PutText(v, "AM  ", 4);
    Chunk(v, true, "INIT", [&] {
      PutText(v, o.title, 64);
      v.insert(v.end(), {0, kChannels, 6, 125});  // linear slides, channels, speed, tempo
      Put16(v, 0);
      Put16(v, 0);
      v.push_back(64);  // global volume
      for (int c = 0; c < kChannels; ++c) v.push_back(c % 2 == 0 ? 32 : 96);
    });
    Chunk(v, true, "ORDR", [&] {
      v.push_back(static_cast<uint8_t>(o.patterns - 1));
      for (int p = 0; p < o.patterns; ++p) v.push_back(static_cast<uint8_t>(p));
    });
    for (int p = 0; p < o.patterns; ++p) {
      Chunk(v, true, "PATT", [&] {
        v.push_back(static_cast<uint8_t>(p));
        // Collected apart because the size goes in front: 1 + 4 * 3 + 64 = 77 bytes. All notes
        // fall on the first row, which the first zero ends.
        std::vector<uint8_t> rows = {63};  // 64 rows
        for (int c = 0; c < kChannels; ++c) {
          rows.insert(rows.end(), {static_cast<uint8_t>(0x40 | c),
                                   static_cast<uint8_t>(1 + (c + p) % o.samples),
                                   static_cast<uint8_t>(49 + (c * 3 + p) % 12)});
        }
        rows.insert(rows.end(), 64, 0);  // each zero ends a row
        Put32(v, static_cast<uint32_t>(rows.size()));
        v.insert(v.end(), rows.begin(), rows.end());
      });
    }
    for (int s = 0; s < o.samples; ++s) {
      Chunk(v, true, "RIFF", [&] {
        PutText(v, "AI  ", 4);
        Chunk(v, true, "INST", [&] {
          // The instrument header is 326 bytes including this length field, up to the sample
          // count; the nested AS chunk is not counted. Changing a field below means changing this
          // number.
          Put32(v, 326 - 4);
          v.insert(v.end(), {0, static_cast<uint8_t>(s)});
          PutText(v, "instrument " + std::to_string(s + 1), 32);
          v.insert(v.end(), 128 + 1 + 6 + 7, 0);  // every note plays the instrument's first sample
          for (int e = 0; e < 3; ++e) {           // no envelopes
            Put16(v, 0);
            v.insert(v.end(), {0xFF, 0, 0, 0});
            v.insert(v.end(), 40 + 2, 0);
          }
          Put16(v, 1);
          Chunk(v, true, "RIFF", [&] {
            PutText(v, "AS  ", 4);
            Chunk(v, true, "SAMP", [&] {
              Put32(v, 60 - 4);
              PutText(v, "sample " + std::to_string(s + 1), 32);
              Put16(v, 16384);  // centre
              Put16(v, 32767);
              Put16(v, 0x80 | 0x08);  // present, looped
              Put16(v, 0);
              Put32(v, static_cast<uint32_t>(o.sample_length));
              Put32(v, 0);
              Put32(v, static_cast<uint32_t>(o.sample_length));
              Put32(v, 8363);
              PutSine(v, s, o.sample_length, 0);
            });
          });
        });
      });
    }
  });
  return v;
}

std::vector<uint8_t> BuildJ2b(const ModuleOptions& o) {
  const std::vector<uint8_t> am = BuildRiffAm(o);
  const std::vector<uint8_t> packed = Zlib(am);
  std::vector<uint8_t> v;
  PutText(v, "MUSE", 4);
  v.insert(v.end(), {0xDE, 0xAD, 0xBE, 0xAF});
  Put32(v, static_cast<uint32_t>(24 + packed.size()));
  // The checksum covers the packed stream, not the module inside it.
  Put32(v, Crc32(packed));
  Put32(v, static_cast<uint32_t>(packed.size()));
  Put32(v, static_cast<uint32_t>(am.size()));
  v.insert(v.end(), packed.begin(), packed.end());
  return v;
}

}  // namespace sonarex::modgen
