// The packers of the NoiseTracker family: NoiseRunner, NoisePacker 2 and 3
// (the layouts are described in formats/noiserunner.cc and noisepacker.cc).

#include <algorithm>
#include <array>
#include <map>

#include "modgen/byte_writer.h"
#include "modgen/packed.h"

namespace sonarex::modgen {

namespace pt = formats::protracker;

using Bytes = std::vector<uint8_t>;

Bytes BuildNoiseRunner(const ModuleOptions& o) {
  const pt::Song song = PackedSource(o);
  ByteWriter w;
  // Where the player keeps the samples. libxmp reads the module as a MOD
  // unless a byte where a MOD has a volume is above 64: at 0x200C0 the
  // addresses that lie there (of empty samples after the first's 64 bytes)
  // give one.
  uint32_t address = 0x20080;
  for (const pt::Sample& s : song.samples) {
    w.U8(0);
    w.U8(s.volume);
    w.U32be(address);
    w.U16be(static_cast<unsigned>(s.data.size() / 2));
    w.U32be(address + 2 * s.loop_start);
    w.U16be(s.loop_words);
    w.U16be((0x10000u - 72u * s.finetune) & 0xFFFF);
    address += static_cast<uint32_t>(s.data.size());
  }
  w.Zeros(950 - w.size());
  w.U8(static_cast<unsigned>(song.orders.size()));
  w.U8(song.restart);
  for (size_t i = 0; i < 128; ++i) w.U8(i < song.orders.size() ? song.orders[i] : 0);
  w.Text("M.K.", 4);
  for (const pt::Pattern& pattern : song.patterns) {
    for (const auto& row : pattern) {
      for (const pt::Cell& c : row) {
        // The effect times 4, 0 and 3 swapped.
        w.U8(4u * (c.effect == 0 ? 3u : c.effect == 3 ? 0u : c.effect));
        w.U8(c.param);
        w.U8(2u * c.note);
        w.U8(8u * c.sample);
      }
    }
  }
  for (const pt::Sample& s : song.samples) w.Bytes(s.data);
  return w.bytes;
}

}  // namespace sonarex::modgen

namespace sonarex::modgen {

namespace {

// A cell of NoisePacker 2 or 3: the note and the sample's high bit, the
// sample's low bits and the effect, the parameter (see
// formats/noisepacker.cc).
void NoiseCell(ByteWriter& w, const pt::Cell& c, bool v3) {
  unsigned effect = c.effect, param = c.param;
  switch (effect) {
    case 0x0:
      if (param != 0) effect = 0x8;
      break;
    case 0xA:
    case 0x5:
    case 0x6:
      if (effect == 0xA) effect = 0x7;
      param = (param & 0xF0) != 0 ? param >> 4 : (0x100 - (param & 0x0F)) & 0xFF;
      break;
    case 0xE:
      param = v3 ? 1 : (param + 1) & 0xFF;
      break;
    case 0xB:
      param = (2 * param + 0x100 - 4) & 0xFF;
      break;
    default:
      break;
  }
  w.U8(2u * c.note | (c.sample >> 4 & 1));
  w.U8((c.sample & 0x0Fu) << 4 | effect);
  w.U8(param);
}

}  // namespace

Bytes BuildNoisePacker(const ModuleOptions& o, bool v3) {
  pt::Song song = PackedSource(o);
  // NoisePacker 3 keeps no parameter of an extended command: it plays E01.
  for (pt::Pattern& pattern : song.patterns) {
    for (auto& row : pattern) {
      for (pt::Cell& c : row) {
        if (v3 && c.effect == 0xE) c.param = 1;
      }
    }
  }
  const int samples = std::max(1, o.samples);
  // The tracks of the song's patterns, each stored once, in the pattern
  // order of the first that has it.
  ByteWriter tracks;
  std::map<Bytes, unsigned> offsets;
  std::vector<std::array<unsigned, 4>> of_pattern;
  for (const pt::Pattern& pattern : song.patterns) {
    std::array<unsigned, 4> at{};
    for (size_t c = 0; c < 4; ++c) {
      ByteWriter t;
      unsigned empty = 0;
      for (size_t row = 0; row < pt::kRows; ++row) {
        const pt::Cell& cell = pattern[row][c];
        if (v3 && cell.empty()) {
          ++empty;
          continue;
        }
        if (empty > 0) t.U8(0x100 - empty);
        empty = 0;
        NoiseCell(t, cell, v3);
        if (v3 && cell.effect == 0xD) break;
      }
      if (empty > 0) t.U8(0x100 - empty);
      auto [it, fresh] = offsets.emplace(t.bytes, tracks.size());
      if (fresh) tracks.Bytes(t.bytes);
      at[c] = it->second;
    }
    of_pattern.push_back(at);
  }
  tracks.AlignTo(2);
  ByteWriter w;
  w.U8(static_cast<unsigned>(samples) >> 4);
  w.U8((static_cast<unsigned>(samples) & 0x0F) << 4 | 0x0C);
  w.U16be(static_cast<unsigned>(2 * song.orders.size()));
  w.U16be(0);
  w.U16be(tracks.size());
  uint32_t address = 0x20000;  // where the player keeps the samples
  for (int s = 0; s < samples; ++s) {
    const pt::Sample& sample = song.samples[static_cast<size_t>(s)];
    const auto words = static_cast<unsigned>(sample.data.size() / 2);
    if (v3) {
      w.U8(sample.finetune);
      w.U8(sample.volume);
    }
    w.U32be(address);
    w.U16be(words);
    if (!v3) {
      w.U8(sample.finetune);
      w.U8(sample.volume);
    }
    w.U32be(address + 2 * sample.loop_start);
    w.U16be(sample.loop_words);
    w.U16be(sample.loop_start);
    address += static_cast<uint32_t>(sample.data.size());
  }
  w.U16be(2);
  w.U16be(0);
  for (uint8_t order : song.orders) w.U16be(8u * order);
  for (const auto& at : of_pattern) {
    for (size_t c = 4; c-- > 0;) w.U16be(at[c]);
  }
  w.Bytes(tracks.bytes);
  for (const pt::Sample& s : song.samples) w.Bytes(s.data);
  return w.bytes;
}

}  // namespace sonarex::modgen
