// The packers that keep a MOD's cells whole, in another order or with their
// tracks apart (FC-M, Hornet, SKYT, Fuzzac; the layouts are described in
// formats/fcm.cc, hornet.cc, skyt.cc and fuzzac.cc).

#include <map>
#include <stdexcept>

#include "modgen/byte_writer.h"
#include "modgen/packed.h"

namespace sonarex::modgen {

namespace pt = formats::protracker;

using Bytes = std::vector<uint8_t>;

namespace {

void Cell4(ByteWriter& w, const pt::Cell& c) {
  uint8_t b[4];
  pt::WriteCell(c, b);
  for (uint8_t x : b) w.U8(x);
}

void ShortSamples(ByteWriter& w, const pt::Song& song, bool zero_loop) {
  for (const pt::Sample& s : song.samples) {
    w.U16be(static_cast<unsigned>(s.data.size() / 2));
    w.U8(s.finetune);
    w.U8(s.volume);
    w.U16be(s.loop_start);
    w.U16be(zero_loop && s.loop_words <= 1 ? 0 : s.loop_words);
  }
}

void SampleData(ByteWriter& w, const pt::Song& song) {
  for (const pt::Sample& s : song.samples) w.Bytes(s.data);
}

// The song's tracks, each stored once: the track of each channel of each
// pattern, as numbers into `tracks`.
std::vector<std::array<size_t, 4>> SplitTracks(const pt::Song& song, std::vector<Bytes>* tracks) {
  std::map<Bytes, size_t> numbers;
  std::vector<std::array<size_t, 4>> of_pattern;
  for (const pt::Pattern& pattern : song.patterns) {
    std::array<size_t, 4> at{};
    for (int c = 0; c < 4; ++c) {
      ByteWriter t;
      for (int row = 0; row < pt::kRows; ++row) {
        Cell4(t, pattern[static_cast<size_t>(row)][static_cast<size_t>(c)]);
      }
      auto [it, fresh] = numbers.emplace(t.bytes, tracks->size());
      if (fresh) tracks->push_back(t.bytes);
      at[static_cast<size_t>(c)] = it->second;
    }
    of_pattern.push_back(at);
  }
  return of_pattern;
}

}  // namespace

Bytes BuildFcm(const ModuleOptions& o) {
  const pt::Song song = PackedSource(o);
  ByteWriter w;
  w.Text("FC-M", 4);
  w.U16be(0x0100);
  w.Text("NAME", 4);
  w.Text(song.title, 20);
  w.Text("INST", 4);
  ShortSamples(w, song, false);
  w.Text("LONG", 4);
  w.U8(static_cast<unsigned>(song.orders.size()));
  w.U8(song.restart);
  w.Text("PATT", 4);
  for (uint8_t order : song.orders) w.U8(order);
  w.Text("SONG", 4);
  for (const pt::Pattern& pattern : song.patterns) {
    for (const auto& row : pattern) {
      for (const pt::Cell& c : row) Cell4(w, c);
    }
  }
  w.Text("SAMP", 4);
  SampleData(w, song);
  return w.bytes;
}

Bytes BuildHornet(const ModuleOptions& o) {
  const pt::Song song = PackedSource(o);
  Bytes m;
  std::string reason;
  if (!pt::Write(song, &m, &reason)) throw std::logic_error("modgen: " + reason);
  std::copy_n("HRT!", 4, m.begin() + 1080);
  for (int s = 0; s < 31; ++s) {
    uint8_t* h = &m[20 + 30 * static_cast<size_t>(s)];
    std::fill(h + 18, h + 22, 0);  // the sample's address in memory
  }
  for (size_t p = 0; p < song.patterns.size(); ++p) {
    for (int row = 0; row < pt::kRows; ++row) {
      for (int c = 0; c < 4; ++c) {
        const pt::Cell& cell = song.patterns[p][static_cast<size_t>(row)][static_cast<size_t>(c)];
        uint8_t* at = &m[1084 + 1024 * p + static_cast<size_t>(16 * row + 4 * c)];
        at[0] = static_cast<uint8_t>(2 * cell.sample);
        at[1] = static_cast<uint8_t>(2 * cell.note);
        at[2] = cell.effect;
        at[3] = cell.param;
      }
    }
  }
  return m;
}

Bytes BuildSkyt(const ModuleOptions& o) {
  const pt::Song song = PackedSource(o);
  std::vector<Bytes> tracks;
  const auto of_pattern = SplitTracks(song, &tracks);
  ByteWriter w;
  ShortSamples(w, song, true);
  w.Zeros(8);
  w.Text("SKYT", 4);
  w.U8(static_cast<unsigned>(song.orders.size() - 1));
  for (uint8_t order : song.orders) {
    for (size_t t : of_pattern[order]) w.U16be(static_cast<unsigned>(t + 1));
  }
  w.U8(0);
  for (const Bytes& t : tracks) {
    // A cell is the note, the sample, the effect and its parameter.
    for (size_t at = 0; at < t.size(); at += 4) {
      const pt::Cell c = pt::ReadCell(&t[at]);
      w.U8(c.note);
      w.U8(c.sample);
      w.U8(c.effect);
      w.U8(c.param);
    }
  }
  SampleData(w, song);
  return w.bytes;
}

Bytes BuildFuzzac(const ModuleOptions& o) {
  const pt::Song song = PackedSource(o);
  std::vector<Bytes> tracks;
  const auto of_pattern = SplitTracks(song, &tracks);
  ByteWriter w;
  w.Text("M1.0", 4);
  w.U16be(0);
  for (const pt::Sample& s : song.samples) {
    w.Text(s.name, 60);
    w.U16be(static_cast<unsigned>(s.data.size() / 2));
    w.U16be(s.loop_start);
    w.U16be(s.loop_words);
    w.U8(s.finetune);
    w.U8(s.volume);
  }
  w.U8(static_cast<unsigned>(song.orders.size()));
  w.U8(static_cast<unsigned>(tracks.size()));
  w.U16be(0);
  for (size_t c = 0; c < 4; ++c) {
    for (uint8_t order : song.orders) {
      w.U8(static_cast<unsigned>(of_pattern[order][c]));
      w.U8(0x40);
      w.U16be(0);
    }
  }
  for (const Bytes& t : tracks) w.Bytes(t);
  w.Text("SEnd", 4);
  SampleData(w, song);
  return w.bytes;
}

}  // namespace sonarex::modgen

namespace sonarex::modgen {

Bytes BuildProPacker(const ModuleOptions& o, bool v30) {
  const pt::Song song = PackedSource(o);
  // The tracks of the song's patterns, each stored once, and the distinct
  // cells, each once.
  std::vector<Bytes> tracks;
  const auto of_pattern = SplitTracks(song, &tracks);
  std::map<Bytes, unsigned> cell_numbers;
  Bytes cells;
  ByteWriter words;
  for (const Bytes& t : tracks) {
    for (size_t at = 0; at < t.size(); at += 4) {
      const Bytes cell(t.begin() + static_cast<long>(at), t.begin() + static_cast<long>(at + 4));
      auto [it, fresh] = cell_numbers.emplace(cell, static_cast<unsigned>(cell_numbers.size()));
      if (fresh) cells.insert(cells.end(), cell.begin(), cell.end());
      words.U16be(v30 ? 4 * it->second : it->second);
    }
  }
  ByteWriter w;
  ShortSamples(w, song, false);
  w.U8(static_cast<unsigned>(song.orders.size()));
  w.U8(0x7F);
  for (size_t c = 0; c < 4; ++c) {
    for (size_t i = 0; i < 128; ++i) {
      w.U8(i < song.orders.size() ? static_cast<unsigned>(of_pattern[song.orders[i]][c]) : 0);
    }
  }
  w.Bytes(words.bytes);
  w.U32be(static_cast<uint32_t>(cells.size()));
  w.Bytes(cells);
  SampleData(w, song);
  return w.bytes;
}

}  // namespace sonarex::modgen

namespace sonarex::modgen {

Bytes BuildUnic(const ModuleOptions& o, std::string_view id) {
  const pt::Song song = PackedSource(o);
  ByteWriter w;
  w.Text(song.title, 20);
  for (const pt::Sample& s : song.samples) {
    w.Text(s.name, 20);
    // The finetune negated, as a signed word.
    const int finetune = s.finetune < 8 ? s.finetune : s.finetune - 16;
    w.U16be(static_cast<unsigned>(-finetune) & 0xFFFF);
    w.U16be(static_cast<unsigned>(s.data.size() / 2));
    w.U8(0);
    w.U8(s.volume);
    w.U16be(s.loop_start);
    w.U16be(s.loop_words);
  }
  w.U8(static_cast<unsigned>(song.orders.size()));
  w.U8(song.restart);
  for (size_t i = 0; i < 128; ++i) w.U8(i < song.orders.size() ? song.orders[i] : 0);
  w.Bytes(Bytes(id.begin(), id.end()));
  for (const pt::Pattern& pattern : song.patterns) {
    for (const auto& row : pattern) {
      for (const pt::Cell& c : row) {
        // A pattern break's row as it is, not in tens and units.
        const unsigned param = c.effect == 0xD ? (c.param >> 4) * 10 + (c.param & 0x0F) : c.param;
        w.U8((c.sample & 0x10u) << 2 | c.note);
        w.U8((c.sample & 0x0Fu) << 4 | c.effect);
        w.U8(param);
      }
    }
  }
  SampleData(w, song);
  return w.bytes;
}

}  // namespace sonarex::modgen
