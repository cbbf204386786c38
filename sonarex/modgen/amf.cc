/*
 * Builds two kinds of module in memory, each written front to back without patching, so the order
 * of the statements is the file layout. The first splits patterns into one track per channel and
 * reaches them through numbers; the second stores whole patterns of fixed-size cells. Both put
 * notes in the first row only and end with the sine samples, in the order of their headers.
 */
#include "modgen/amf.h"

#include <string>
#include <string_view>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace {

constexpr int kDsmiChannels = 4;
constexpr int kAsylumChannels = 8;

}  // namespace

std::vector<uint8_t> BuildAmf(const ModuleOptions& o) {
  // One track for each channel of each pattern: 3 patterns give 12 tracks.
  const int tracks = o.patterns * kDsmiChannels;
  std::vector<uint8_t> v;
  PutText(v, "AMF\x0E", 4);
  PutText(v, o.title, 32);
  v.push_back(static_cast<uint8_t>(o.samples));
  v.push_back(static_cast<uint8_t>(o.patterns));  // orders: one pattern each
  Put16(v, static_cast<unsigned>(tracks));
  v.push_back(kDsmiChannels);
  for (int c = 0; c < 32; ++c) v.push_back(static_cast<uint8_t>(c % 2 == 0 ? -32 : 32));
  v.insert(v.end(), {125, 6});
  for (int p = 0; p < o.patterns; ++p) {
    Put16(v, 64);  // rows
    // Track numbers count from 1 through all patterns: pattern 1, channel 2 gets 1 + 4 + 2 = 7.
    for (int c = 0; c < kDsmiChannels; ++c)
      Put16(v, static_cast<unsigned>(1 + p * kDsmiChannels + c));
  }
  for (int s = 0; s < o.samples; ++s) {
    v.push_back(1);  // a sample
    PutText(v, "sample " + std::to_string(s + 1), 32);
    PutText(v, "", 13);
    Put32(v, static_cast<uint32_t>(s + 1));
    Put32(v, static_cast<uint32_t>(o.sample_length));
    Put16(v, 8363);
    v.push_back(48);
    Put32(v, 0);
    Put32(v, static_cast<uint32_t>(o.sample_length));
  }
  // The map sends each track number to the stored track of the same number, so the tracks below
  // must stay in pattern, then channel order.
  for (int t = 0; t < tracks; ++t) Put16(v, static_cast<unsigned>(t + 1));
  for (int t = 0; t < tracks; ++t) {
    const int p = t / kDsmiChannels;
    const int c = t % kDsmiChannels;
    // The two events are the two three-byte groups below. The instrument counts from 0 here:
    // channel 3 of pattern 1 with 3 samples takes 4 % 3 = 1, and its note is 48 + 10 = 58.
    Put16(v, 2);  // events
    v.push_back(0);
    v.insert(v.end(), {0, 0x80, static_cast<uint8_t>((c + p) % o.samples)});    // row 0: instrument
    v.insert(v.end(), {0, static_cast<uint8_t>(48 + (c * 3 + p) % 12), 0xFF});  // and note
  }
  for (int s = 0; s < o.samples; ++s) PutSine(v, s, o.sample_length, 128);
  return v;
}

std::vector<uint8_t> BuildAsylumAmf(const ModuleOptions& o) {
  std::vector<uint8_t> v;
  PutText(v, "ASYLUM Music Format V1.0", 32);
  v.insert(v.end(), {6, 125, static_cast<uint8_t>(o.samples), static_cast<uint8_t>(o.patterns),
                     static_cast<uint8_t>(o.patterns), 0});
  for (int i = 0; i < 256; ++i) v.push_back(i < o.patterns ? static_cast<uint8_t>(i) : 0);
  for (int s = 0; s < 64; ++s) {
    // The table has 64 slots whatever the sample count. An unused slot must fill the same 37 bytes
    // as a used one: 22 + 3 + 12.
    if (s >= o.samples) {
      v.insert(v.end(), 37, 0);
      continue;
    }
    PutText(v, "sample " + std::to_string(s + 1), 22);
    v.insert(v.end(), {0, 48, 0});
    Put32(v, static_cast<uint32_t>(o.sample_length));
    Put32(v, 0);
    Put32(v, static_cast<uint32_t>(o.sample_length));
  }
  for (int p = 0; p < o.patterns; ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < kAsylumChannels; ++c) {
        // Half of the eight channels get a note, with instruments counted from 1. All other cells
        // are four zeros, which keeps a pattern at 64 * 8 * 4 = 2048 bytes.
        if (row == 0 && c < 4) {
          v.insert(v.end(), {static_cast<uint8_t>(36 + (c * 3 + p) % 12),
                             static_cast<uint8_t>(1 + (c + p) % o.samples), 0, 0});
        } else {
          v.insert(v.end(), 4, 0);
        }
      }
    }
  }
  for (int s = 0; s < o.samples; ++s) PutSine(v, s, o.sample_length, 0);
  return v;
}

}  // namespace sonarex::modgen
