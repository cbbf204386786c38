// ProRunner 1 and 2's packing of a ProTracker song (the layouts are
// described in formats/prorunner.cc).

#include <stdexcept>

#include "modgen/byte_writer.h"
#include "modgen/packed.h"

namespace sonarex::modgen {

namespace pt = formats::protracker;

using Bytes = std::vector<uint8_t>;

Bytes BuildProRunner1(const ModuleOptions& o) {
  const pt::Song song = PackedSource(o);
  Bytes m;
  std::string reason;
  if (!pt::Write(song, &m, &reason)) throw std::logic_error("modgen: " + reason);
  std::copy_n("SNT.", 4, m.begin() + 1080);
  for (size_t p = 0; p < song.patterns.size(); ++p) {
    for (int row = 0; row < pt::kRows; ++row) {
      for (int c = 0; c < 4; ++c) {
        const pt::Cell& cell = song.patterns[p][static_cast<size_t>(row)][static_cast<size_t>(c)];
        uint8_t* at = &m[1084 + 1024 * p + static_cast<size_t>(16 * row + 4 * c)];
        at[0] = cell.sample;
        at[1] = cell.note;
        at[2] = cell.effect;
        at[3] = cell.param;
      }
    }
  }
  return m;
}

Bytes BuildProRunner2(const ModuleOptions& o) {
  const pt::Song song = PackedSource(o);
  ByteWriter w;
  w.Text("SNT!", 4);
  w.U32be(0);  // the sample data's offset, once known
  for (const pt::Sample& s : song.samples) {
    w.U16be(static_cast<unsigned>(s.data.size() / 2));
    w.U8(s.finetune);
    w.U8(s.volume);
    w.U16be(s.loop_start);
    w.U16be(s.loop_words);
  }
  w.U8(static_cast<unsigned>(song.orders.size()));
  w.U8(song.restart);
  for (size_t i = 0; i < 128; ++i) w.U8(i < song.orders.size() ? song.orders[i] : 0);
  w.Zeros(256);
  // The cells: 0xC0 where a channel's cell is the row before's again (and
  // not empty).
  Bytes patterns;
  std::vector<size_t> pattern_at;
  for (const pt::Pattern& pattern : song.patterns) {
    pattern_at.push_back(patterns.size());
    for (int row = 0; row < pt::kRows; ++row) {
      for (int c = 0; c < 4; ++c) {
        const pt::Cell& cell = pattern[static_cast<size_t>(row)][static_cast<size_t>(c)];
        if (cell.empty()) {
          patterns.push_back(0x80);
        } else if (row > 0 && pattern[static_cast<size_t>(row - 1)][static_cast<size_t>(c)] == cell) {
          patterns.push_back(0xC0);
        } else {
          patterns.push_back(static_cast<uint8_t>(cell.note << 1 | (cell.sample & 1)));
          patterns.push_back(static_cast<uint8_t>((cell.sample >> 1) << 4 | cell.effect));
          patterns.push_back(cell.param);
        }
      }
    }
  }
  for (size_t p = 0; p < 64; ++p) w.U16be(p < pattern_at.size() ? static_cast<unsigned>(pattern_at[p]) : 0);
  w.Bytes(patterns);
  w.PatchU32be(4, w.size());
  for (const pt::Sample& s : song.samples) w.Bytes(s.data);
  return w.bytes;
}

}  // namespace sonarex::modgen
