/*
 * Builds the module in one pass with no offsets stored, so each part must have exactly the size
 * its header or the format gives it. Patterns carry their own length, and each instrument is
 * followed at once by its sample header and data.
 */
#include "modgen/imf.h"

#include <string>
#include <string_view>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace {

constexpr int kChannels = 4;

}  // namespace

std::vector<uint8_t> BuildImf(const ModuleOptions& o) {
  std::vector<uint8_t> v;
  PutText(v, o.title, 32);
  Put16(v, static_cast<unsigned>(o.patterns));  // orders
  Put16(v, static_cast<unsigned>(o.patterns));
  Put16(v, static_cast<unsigned>(o.samples));  // one instrument per sample
  Put16(v, 1);                                 // linear slides
  v.insert(v.end(), 8, 0);
  v.insert(v.end(), {6, 125, 64, 48});
  v.insert(v.end(), 8, 0);
  PutText(v, "IM10", 4);
  // All 32 channel records of 16 bytes are written; the last byte tells the four used ones (0)
  // from the rest (2).
  for (int c = 0; c < 32; ++c) {
    PutText(v, "", 12);
    v.insert(v.end(), {0, 0, static_cast<uint8_t>(c % 2 == 0 ? 0x40 : 0xC0),
                       static_cast<uint8_t>(c < kChannels ? 0 : 2)});
  }
  for (int i = 0; i < 256; ++i) v.push_back(i < o.patterns ? static_cast<uint8_t>(i) : 0xFF);

  for (int p = 0; p < o.patterns; ++p) {
    std::vector<uint8_t> rows;
    for (int c = 0; c < kChannels; ++c) {
      rows.push_back(static_cast<uint8_t>(0x20 | c));
      // Octave and semitone share the byte: channel 3 of pattern 2 gives 0x4B.
      rows.push_back(static_cast<uint8_t>(4 << 4 | (c * 3 + p) % 12));  // octave 4
      rows.push_back(static_cast<uint8_t>(1 + (c + p) % o.samples));
    }
    rows.insert(rows.end(), 64, 0);  // each zero ends a row
    // The length includes itself and the row count after it: 12 + 64 + 4 = 80.
    Put16(v, static_cast<unsigned>(rows.size() + 4));
    Put16(v, 64);
    v.insert(v.end(), rows.begin(), rows.end());
  }

  for (int s = 0; s < o.samples; ++s) {
    PutText(v, "instrument " + std::to_string(s + 1), 32);
    // These 344 bytes bring the instrument to 384 with its name, the two fields below and the tag.
    v.insert(v.end(), 120 + 8 + 192 + 24, 0);  // all notes play sample 1 of 1; no envelopes
    Put16(v, 0);                               // fadeout
    Put16(v, 1);
    PutText(v, "II10", 4);

    // The sample header is 64 bytes up to and including "IS10"; the reserved zeros keep the tag in
    // its place.
    PutText(v, "SAMPLE" + std::to_string(s + 1) + ".RAW", 16);
    Put32(v, static_cast<uint32_t>(o.sample_length));
    Put32(v, 0);
    Put32(v, static_cast<uint32_t>(o.sample_length));
    Put32(v, 8363);
    v.insert(v.end(), {48, 128});
    v.insert(v.end(), 14, 0);
    v.push_back(0x01);  // looped
    v.insert(v.end(), 5 + 2 + 4, 0);
    PutText(v, "IS10", 4);
    // Signed data, from -100 to 100, stored as two's complement bytes.
    PutSine(v, s, o.sample_length, 0);
  }
  return v;
}

}  // namespace sonarex::modgen
