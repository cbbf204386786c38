#include "modgen/packed.h"

#include <string>

#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace pt = formats::protracker;

pt::Song PackedSource(const ModuleOptions& o) {
  CheckOptions(o);
  pt::Song song;
  song.title = o.title;
  for (int s = 0; s < o.samples; ++s) {
    pt::Sample& sample = song.samples[static_cast<size_t>(s)];
    sample.name = "sample " + std::to_string(s + 1);
    sample.volume = static_cast<uint8_t>(64 - s);
    sample.finetune = static_cast<uint8_t>(s % 3 == 2 ? 15 - s % 16 : 0);
    sample.data = s >= 3 && s == o.samples - 1 ? song.samples[0].data : Waveform(s, o.sample_length);
    const auto words = static_cast<uint32_t>(sample.data.size() / 2);
    if (s % 2 == 1) {
      sample.loop_start = words / 2;
      sample.loop_words = words - words / 2;
    }
  }
  const int samples = o.samples;
  for (int p = 0; p < o.patterns; ++p) {
    pt::Pattern pattern{};
    if (p >= 2 && p % 3 == 2) {
      song.patterns.push_back(song.patterns[static_cast<size_t>(p - 1)]);
      continue;
    }
    for (int row = 0; row < pt::kRows; ++row) {
      auto& cells = pattern[static_cast<size_t>(row)];
      // A tune that comes again every 16 rows on the first channel.
      if (row % 2 == 0) {
        cells[0] = {static_cast<uint8_t>(GeneratedNote(p, row % 16, 0)), 1, 0, 0};
        if (row % 8 == 4) cells[0].effect = 0x0C, cells[0].param = 0x30;
      }
      // A bass with a slide and an arpeggio, the same cell held for rows.
      if (row % 16 < 4) {
        cells[1] = {static_cast<uint8_t>(1 + (p + row / 16) % 12),
                    static_cast<uint8_t>(2 % samples + 1), 0, 0x37};
      } else if (row % 16 == 8) {
        cells[1] = {0, 0, 0x0A, 0x02};
      }
      // Sparse notes of every sample.
      if (row % 12 == 6) {
        cells[2] = {static_cast<uint8_t>(13 + row / 12), static_cast<uint8_t>(row / 12 % samples + 1),
                    0x03, 0x10};
      }
      if (row == 3) cells[3] = {0, 0, 0x0F, 0x05};
      if (row == 9) cells[3] = {0, 0, 0x0E, 0x93};
      if (row == 33) cells[3] = {25, static_cast<uint8_t>(samples), 0x01, 0x02};
    }
    song.patterns.push_back(pattern);
  }
  // The last pattern breaks to the next one early.
  if (o.patterns >= 2) song.patterns.back()[48][3] = {0, 0, 0x0D, 0x00};
  for (int i = 0; i < o.patterns; ++i) song.orders.push_back(static_cast<uint8_t>(i));
  if (o.patterns >= 2) song.orders.push_back(0);
  return song;
}

}  // namespace sonarex::modgen
