/*
 * Appends an MT2 module to one byte vector strictly front to back. Nothing is patched afterwards:
 * block sizes are written ahead of their blocks as computed values, so a change to a block's
 * fields needs the same change in its size. Instruments, sample headers, sample groups and sample
 * data are separate runs that belong together by their shared index.
 */
#include "modgen/mt2.h"

#include <string>
#include <string_view>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace {

constexpr int kChannels = 4;
constexpr int kRows = 64;
// Must equal what the instrument loop writes after the size: 2 + 100 + 2 + 2 = 106 bytes, then 144
// for the envelopes, 250 in total.
constexpr uint32_t kInstrumentSize = 106 + 2 * 72;  // header, volume and panning envelopes

}  // namespace

std::vector<uint8_t> BuildMt2(const ModuleOptions& o) {
  std::vector<uint8_t> v;
  PutText(v, "MT20", 4);
  Put32(v, 0);
  Put16(v, 0x200);
  PutText(v, "modgen", 32);
  PutText(v, o.title, 64);
  Put16(v, static_cast<unsigned>(o.patterns));  // orders
  Put16(v, 0);
  Put16(v, static_cast<unsigned>(o.patterns));
  Put16(v, kChannels);
  Put16(v, 5512);  // samples per tick: none given
  v.insert(v.end(), {6, 4});
  Put32(v, 0);  // unpacked patterns, no automation
  Put16(v, static_cast<unsigned>(o.samples));
  Put16(v, static_cast<unsigned>(o.samples));
  for (int i = 0; i < 256; ++i) v.push_back(i < o.patterns ? static_cast<uint8_t>(i) : 0);
  Put16(v, 0);  // no drums
  const std::string message = "built by modgen";
  // The outer size covers the tag, the inner size field, the zero byte and the text: 4 + 4 + 1 +
  // 15 = 24. The inner size covers the last two, 16.
  Put32(v, static_cast<uint32_t>(8 + 1 + message.size()));
  // The explicit length keeps the zero byte in the view; built from the bare literal it would end
  // after three characters.
  PutText(v, std::string_view("MSG\0", 4), 4);
  Put32(v, static_cast<uint32_t>(1 + message.size()));
  v.push_back(0);
  PutText(v, message, message.size());

  for (int p = 0; p < o.patterns; ++p) {
    Put16(v, kRows);
    // 64 rows of 4 cells at 7 bytes make 1792, so an empty cell still has to write its 7 zeros.
    Put32(v, kRows * kChannels * 7);
    for (int row = 0; row < kRows; ++row) {
      for (int c = 0; c < kChannels; ++c) {
        if (row == 0) {
          // Pattern 0 gets notes 37, 40, 43 and 46 across the channels. With two samples the
          // instruments are 1, 2, 1, 2, counted from 1.
          v.insert(v.end(), {static_cast<uint8_t>(37 + (c * 3 + p) % 12),
                             static_cast<uint8_t>(1 + (c + p) % o.samples), 0, 0, 0, 0, 0});
        } else {
          v.insert(v.end(), 7, 0);
        }
      }
    }
  }
  for (int i = 0; i < 255; ++i) {
    const bool used = i < o.samples;
    PutText(v, used ? "instrument " + std::to_string(i + 1) : "", 32);
    Put32(v, used ? kInstrumentSize : 0);
    // An unused slot ends after its name and zero size, but still has to be present to keep the
    // slot count.
    if (!used) continue;
    Put16(v, 1);  // one sample group, which every note plays
    v.insert(v.end(), 96 + 4, 0);
    Put16(v, 0);  // fadeout
    Put16(v, 0);  // new note action: cut
    v.insert(v.end(), 2 * 72, 0);
  }
  for (int s = 0; s < 256; ++s) {
    const bool used = s < o.samples;
    PutText(v, used ? "sample " + std::to_string(s + 1) : "", 32);
    // The fields below add up to 26 bytes: 4 + 4 + 4 + 4 + 4 + 2 + 2 + 2.
    Put32(v, used ? 26 : 0);
    if (!used) continue;
    Put32(v, static_cast<uint32_t>(o.sample_length));
    Put32(v, 8363);
    v.insert(v.end(), {1, 1, 0, 1});  // 8-bit, mono, in this file, looped
    Put32(v, 0);
    Put32(v, static_cast<uint32_t>(o.sample_length));
    Put16(v, 0x8000);
    v.insert(v.end(), {0, 49});  // centre, no transpose
    Put16(v, 0);
  }
  for (int s = 0; s < o.samples; ++s)
    v.insert(v.end(), {static_cast<uint8_t>(s), 128, 0, 0, 0, 0, 0, 0});
  for (int s = 0; s < o.samples; ++s) {
    // Deltas restart from 0 for each sample and wrap at 8 bits: from 100 to -50 is stored as 106,
    // and 100 + 106 = 206 reads as -50 in a signed byte.
    int last = 0;
    for (int i = 0; i < o.sample_length; ++i) {
      const int x = Sine(s, i);
      v.push_back(static_cast<uint8_t>((x - last) & 0xFF));
      last = x;
    }
  }
  return v;
}

}  // namespace sonarex::modgen
