/*
 * Builds the module in two steps: the patterns are packed first, as their size decides where the
 * sample data starts, then the file is written in one pass. The header holds absolute offsets
 * computed beforehand, so a change to the size or order of any part must be matched in those sums.
 */
#include "modgen/gdm.h"

#include <string>
#include <string_view>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace {

constexpr int kChannels = 4;

}  // namespace

std::vector<uint8_t> BuildGdm(const ModuleOptions& o) {
  const int patterns = o.patterns;
  const int samples = o.samples;
  // Patterns: one note per channel in the first row, then empty rows.
  std::vector<uint8_t> pattern_data;
  for (int p = 0; p < patterns; ++p) {
    std::vector<uint8_t> rows;
    for (int c = 0; c < kChannels; ++c) {
      rows.push_back(static_cast<uint8_t>(0x20 | c));
      // The 1 is added after packing: channel 3 of pattern 2 gives 0x4B + 1 = 0x4C. The low four
      // bits reach 12 at most, so the octave is not disturbed.
      rows.push_back(static_cast<uint8_t>((4 << 4 | (c * 3 + p) % 12) + 1));  // octave 4
      rows.push_back(static_cast<uint8_t>(1 + (c + p) % samples));
    }
    // The first zero closes the row with the notes; the other 63 are the empty rows.
    rows.insert(rows.end(), 64, 0);  // each zero ends a row
    // Counts its own two bytes: 12 + 64 + 2 = 78.
    Put16(pattern_data, static_cast<unsigned>(rows.size() + 2));
    pattern_data.insert(pattern_data.end(), rows.begin(), rows.end());
  }

  // The exact size of the header written below.
  const uint32_t orders_at = 157;
  const uint32_t sample_headers_at = orders_at + static_cast<uint32_t>(patterns);
  // A sample header takes 62 bytes: 32 + 13 + 12 + 1 + 2 + 2. With 2 patterns and 1 sample the
  // headers start at 159, the patterns at 221 and the data at 377.
  const uint32_t patterns_at = sample_headers_at + 62 * static_cast<uint32_t>(samples);
  const uint32_t data_at = patterns_at + static_cast<uint32_t>(pattern_data.size());

  std::vector<uint8_t> v;
  PutText(v, "GDM\xFE", 4);
  PutText(v, o.title, 32);
  PutText(v, "modgen", 32);
  PutText(v, "\r\n\x1AGMFS", 7);
  v.insert(v.end(), {1, 0, 0, 0, 1, 11});  // format 1.0, 2GDM 1.11
  for (int c = 0; c < 32; ++c) v.push_back(c < kChannels ? (c % 2 == 0 ? 3 : 12) : 0xFF);
  v.insert(v.end(), {64, 6, 125});
  Put16(v, 3);  // converted from an S3M
  Put32(v, orders_at);
  // Counts are stored less one, so a single pattern is written as 0.
  v.push_back(static_cast<uint8_t>(patterns - 1));
  Put32(v, patterns_at);
  v.push_back(static_cast<uint8_t>(patterns - 1));
  Put32(v, sample_headers_at);
  Put32(v, data_at);
  v.push_back(static_cast<uint8_t>(samples - 1));
  // The first entry has a 4-byte second field and the others a 2-byte one, 20 bytes in all.
  for (int i = 0; i < 3; ++i) {  // no message, scrolly script or text graphic
    Put32(v, 0);
    if (i == 0)
      Put32(v, 0);
    else
      Put16(v, 0);
  }
  for (int p = 0; p < patterns; ++p) v.push_back(static_cast<uint8_t>(p));
  for (int s = 0; s < samples; ++s) {
    PutText(v, "sample " + std::to_string(s + 1), 32);
    PutText(v, "", 13);  // file name, EMS handle
    Put32(v, static_cast<uint32_t>(o.sample_length));
    Put32(v, 0);
    Put32(v, static_cast<uint32_t>(o.sample_length));
    v.insert(v.end(), {0x01 | 0x04});  // looped, default volume
    Put16(v, 8363);
    v.insert(v.end(), {48, 255});
  }
  v.insert(v.end(), pattern_data.begin(), pattern_data.end());
  for (int s = 0; s < samples; ++s) PutSine(v, s, o.sample_length, 128);
  return v;
}

}  // namespace sonarex::modgen
