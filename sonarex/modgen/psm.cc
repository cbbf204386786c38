/*
 * Writes the two PSM layouts, which share the channel count and little else. The chunk form nests
 * callbacks that append to the same vector, and fills in lengths once the bytes they measure
 * exist. The older form packs its patterns first, because its header holds absolute offsets that
 * depend on their total size. Those offsets are sums of fixed block sizes, so they hold only while
 * the writing order and field widths below stay as they are.
 */
#include "modgen/psm.h"

#include <string>
#include <string_view>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace {

// Links an order list entry to its PBOD chunk, so both places must use it. At most 64 patterns
// give P0 to P63, which fit the 4-byte field with blanks after them.
std::string PatternId(int p) { return "P" + std::to_string(p); }

constexpr int kChannels = 4;

}  // namespace

std::vector<uint8_t> BuildPsm(const ModuleOptions& o) {
  std::vector<uint8_t> v;
  PutText(v, "PSM ", 4);
  Put32(v, 0);
  PutText(v, "FILE", 4);
  Chunk(v, false, "SDFT", [&] { PutText(v, "MAINSONG", 8); });
  Chunk(v, false, "TITL", [&] { PutText(v, o.title, 32, ' '); });
  Chunk(v, false, "SONG", [&] {
    PutText(v, "MAINSONG ", 9);
    v.insert(v.end(), {1, kChannels});
    Chunk(v, false, "OPLH", [&] {
      // Counts the speed and tempo entries plus one per pattern, not the closing zero: 3 patterns
      // give 5.
      Put16(v, static_cast<unsigned>(o.patterns + 2));
      v.insert(v.end(), {0x07, 6, 0x08, 125});  // speed, tempo
      for (int p = 0; p < o.patterns; ++p) {
        v.push_back(0x01);  // play a pattern
        PutText(v, PatternId(p), 4, ' ');
      }
      v.push_back(0);
    });
  });
  for (int p = 0; p < o.patterns; ++p) {
    Chunk(v, false, "PBOD", [&] {
      // Taken inside the chunk body, so the length patched in below includes its own 4 bytes but
      // not the chunk header. It comes to 10 + 18 + 63 * 2 = 154.
      const size_t start = v.size();
      Put32(v, 0);  // the chunk length once more
      PutText(v, PatternId(p), 4, ' ');
      Put16(v, 64);
      for (int row = 0; row < 64; ++row) {
        if (row > 0) {
          Put16(v, 2);  // an empty row
          continue;
        }
        // A row's length includes its own 2 bytes: four cells of 4 bytes give 18, and an empty row
        // gives 2.
        Put16(v, 2 + 4 * kChannels);
        for (int c = 0; c < kChannels; ++c) {
          // The flags announce a note and a sample. The note byte has the octave in its high half
          // and the semitone in its low half, so channel 1 of pattern 0 gets 0x43. Samples count
          // from 0 here.
          v.insert(v.end(), {0x80 | 0x40, static_cast<uint8_t>(c),
                             static_cast<uint8_t>(4 << 4 | (c * 3 + p) % 12),
                             static_cast<uint8_t>((c + p) % o.samples)});
        }
      }
      Patch32(v, start, static_cast<uint32_t>(v.size() - start));
    });
  }
  for (int s = 0; s < o.samples; ++s) {
    Chunk(v, false, "DSMP", [&] {
      v.push_back(0x80);  // looped
      PutText(v, "SAMPLE", 8, ' ');
      // One digit keeps the name within 4 bytes, so samples 0 and 10 both get INS0; the 16-bit
      // number further down tells them apart.
      PutText(v, "INS" + std::to_string(s % 10), 4, ' ');
      PutText(v, "sample " + std::to_string(s + 1), 33);
      v.insert(v.end(), {0, 0, 0, 0, 0, 0xFF});
      Put16(v, static_cast<unsigned>(s));
      Put32(v, static_cast<uint32_t>(o.sample_length));
      Put32(v, 0);
      // The loop end is the last byte inside the loop, 1023 for a length of 1024; the older form
      // stores the length itself.
      Put32(v, static_cast<uint32_t>(o.sample_length - 1));
      v.insert(v.end(), {0, 0, 100});
      Put32(v, 0);
      Put32(v, 8363);
      v.insert(v.end(), 19, 0);
      int last = 0;
      for (int i = 0; i < o.sample_length; ++i) {
        const int x = Sine(s, i);
        v.push_back(static_cast<uint8_t>((x - last) & 0xFF));
        last = x;
      }
    });
  }
  // Has to come after the last chunk. The 12 bytes left out are the two tags and this length field
  // at the start.
  Patch32(v, 4, static_cast<uint32_t>(v.size() - 12));
  return v;
}

std::vector<uint8_t> BuildOldPsm(const ModuleOptions& o) {
  std::vector<std::vector<uint8_t>> patterns;
  for (int p = 0; p < o.patterns; ++p) {
    std::vector<uint8_t> rows;
    for (int c = 0; c < kChannels; ++c) {
      rows.insert(rows.end(),
                  {static_cast<uint8_t>(0x80 | c), static_cast<uint8_t>(12 + (c * 3 + p) % 12),
                   static_cast<uint8_t>(1 + (c + p) % o.samples)});
    }
    // The first zero closes the row with the four notes, and the other 63 are empty rows.
    rows.insert(rows.end(), 64, 0);  // each zero ends a row
    std::vector<uint8_t> pattern;
    // The size includes this 4-byte pattern header but no padding: 12 + 64 + 4 = 80.
    Put16(pattern, static_cast<unsigned>(rows.size() + 4));
    pattern.insert(pattern.end(), {64, kChannels});
    pattern.insert(pattern.end(), rows.begin(), rows.end());
    // Rounds up to a multiple of 16: 80 stays 80, while 81 would become 96.
    pattern.resize((pattern.size() + 15) & ~size_t{15});
    patterns.push_back(pattern);
  }
  // The header takes 146 bytes, and each offset points past the 4-byte name of its block. One
  // pattern and two samples give orders at 150, panning at 155, samples at 191, patterns at 323
  // and data at 403.
  const uint32_t orders_at = 146 + 4;
  const uint32_t pan_at = orders_at + static_cast<uint32_t>(o.patterns) + 4;
  const uint32_t samples_at = pan_at + 32 + 4;
  const uint32_t patterns_at = samples_at + 64 * static_cast<uint32_t>(o.samples) + 4;
  uint32_t pattern_size = 0;
  for (const auto& p : patterns) pattern_size += static_cast<uint32_t>(p.size());
  const uint32_t data_at = patterns_at + pattern_size;

  std::vector<uint8_t> v;
  PutText(v, "PSM\xFE", 4);
  PutText(v, o.title, 59);
  v.insert(v.end(), {0x1A, 0, 0x10, 0, 6, 125, 48});
  for (int i = 0; i < 2; ++i) Put16(v, static_cast<unsigned>(o.patterns));  // song length, orders
  Put16(v, static_cast<unsigned>(o.patterns));
  Put16(v, static_cast<unsigned>(o.samples));
  Put16(v, kChannels);
  Put16(v, kChannels);
  // The header lists the patterns before the samples, although the sample headers come first in
  // the module.
  for (uint32_t offset : {orders_at, pan_at, patterns_at, samples_at, 0u, pattern_size})
    Put32(v, offset);
  v.insert(v.end(), 40, 0);
  PutText(v, "PORD", 4);
  for (int p = 0; p < o.patterns; ++p) v.push_back(static_cast<uint8_t>(p));
  PutText(v, "PPAN", 4);
  for (int c = 0; c < 32; ++c) v.push_back(c % 2 == 0 ? 12 : 3);
  PutText(v, "PSAH", 4);
  for (int s = 0; s < o.samples; ++s) {
    PutText(v, "SAMPLE" + std::to_string(s + 1) + ".RAW", 13);
    PutText(v, "sample " + std::to_string(s + 1), 24);
    // Counted from the start of the module, which is right only if the data follows in sample
    // order without gaps.
    Put32(v, data_at + static_cast<uint32_t>(s * o.sample_length));
    Put32(v, 0);
    Put16(v, static_cast<unsigned>(s + 1));
    v.push_back(0x80 | 0x08);  // looped, unsigned
    Put32(v, static_cast<uint32_t>(o.sample_length));
    Put32(v, 0);
    Put32(v, static_cast<uint32_t>(o.sample_length));
    v.insert(v.end(), {0x70, 48});  // no transpose, no finetune
    Put16(v, 8363);
  }
  PutText(v, "PPAT", 4);
  for (const auto& p : patterns) v.insert(v.end(), p.begin(), p.end());
  for (int s = 0; s < o.samples; ++s) {
    // The bias of 128 centres the wave in the unsigned byte range, matching the unsigned flag in
    // the sample header.
    PutSine(v, s, o.sample_length, 128);
  }
  return v;
}

}  // namespace sonarex::modgen
