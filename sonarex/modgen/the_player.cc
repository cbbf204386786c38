// The Player 4.0A to 6.1A's packing of a ProTracker song (the layouts are
// described in formats/the_player4.cc and formats/the_player.cc).

#include <algorithm>
#include <map>
#include <string>

#include "modgen/byte_writer.h"
#include "modgen/packed.h"

namespace sonarex::modgen {

namespace {

namespace pt = formats::protracker;

using Bytes = std::vector<uint8_t>;

// The rows a pattern keeps: up to the first with a position jump or a
// pattern break.
int KeptRows(const pt::Pattern& pattern) {
  for (int row = 0; row < pt::kRows; ++row) {
    for (const pt::Cell& c : pattern[static_cast<size_t>(row)]) {
      if (c.effect == 0x0B || c.effect == 0x0D) return row + 1;
    }
  }
  return pt::kRows;
}

// One entry that makes `empty` empty rows follow or is repeated `same` more
// times (one of them 0): 6.1A's.
Bytes Entry61(const pt::Cell& c, int empty, int same) {
  const int effect = c.effect == 0 && c.param != 0 ? 8 : c.effect;
  Bytes e;
  if (c.empty()) {
    e = {0x7F};
  } else if (c.note == 0 && c.sample == 0) {
    e = {static_cast<uint8_t>(0x60 | effect), c.param};
  } else if (effect == 0 && c.param == 0 && c.note != 0) {
    e = {static_cast<uint8_t>(0x70 | c.note >> 3),
         static_cast<uint8_t>((c.note & 7) << 5 | c.sample)};
  } else {
    e = {static_cast<uint8_t>(c.note << 1 | c.sample >> 4),
         static_cast<uint8_t>((c.sample & 15) << 4 | effect), c.param};
  }
  if (empty + same > 0) {
    e[0] |= 0x80;
    e.push_back(static_cast<uint8_t>(same > 0 ? 0x80 | same : empty));
  }
  return e;
}

// The same, 5.0A's and 6.0A's: 3 bytes, the first turned over and a fourth
// for more rows.
Bytes Entry50(const pt::Cell& c, int empty, int same) {
  Bytes e = {static_cast<uint8_t>(c.note << 1 | c.sample >> 4),
             static_cast<uint8_t>((c.sample & 15) << 4 | c.effect), c.param};
  if (empty + same > 0) {
    e[0] = static_cast<uint8_t>(~e[0]);
    e.push_back(static_cast<uint8_t>(same > 0 ? 0x100 - same : empty));
  }
  return e;
}

// A jump to the `entries` entries that lie `to` bytes into the track, from
// a jump written at `at`.
Bytes Jump(int version, size_t entries, size_t to, size_t at) {
  if (version != 61) {
    const size_t back = at + 4 - to;
    return {0x80, static_cast<uint8_t>(entries - 1), static_cast<uint8_t>(back >> 8),
            static_cast<uint8_t>(back & 0xFF)};
  }
  // The offset counts back from the byte after the jump: 3 bytes of it, or
  // 4 for an offset past 255.
  const size_t back = at + 3 - to;
  if (back <= 0xFF) return {0xFF, static_cast<uint8_t>(0x40 | (entries - 1)), static_cast<uint8_t>(back)};
  return {0xFF, static_cast<uint8_t>(0xC0 | (entries - 1)), static_cast<uint8_t>((back + 1) >> 8),
          static_cast<uint8_t>((back + 1) & 0xFF)};
}

// A track of `rows` cells: each entry with the empty or repeated rows after
// it, then the runs of two entries and more that came before in the track
// replaced by jumps back to them.
Bytes PackTrack(int version, const pt::Pattern& pattern, int channel, int rows) {
  std::vector<Bytes> entries;
  const auto cell = [&](int row) -> const pt::Cell& {
    return pattern[static_cast<size_t>(row)][static_cast<size_t>(channel)];
  };
  for (int row = 0; row < rows;) {
    const pt::Cell& c = cell(row);
    int same = 0, empty = 0;
    while (row + 1 + same < rows && same < 63 && cell(row + 1 + same) == c) ++same;
    while (row + 1 + empty < rows && empty < 63 && cell(row + 1 + empty).empty()) ++empty;
    if (c.empty() || (same == 0 && empty > 0)) same = 0;
    if (same > 0) empty = 0;
    entries.push_back(version == 61 ? Entry61(c, empty, same) : Entry50(c, empty, same));
    row += 1 + std::max(same, empty);
  }
  Bytes track;
  std::vector<size_t> entry_at;  // where each entry's bytes lie in the track, once written
  for (size_t i = 0; i < entries.size();) {
    // The longest run of earlier written entries equal to those from i.
    size_t best = 0, from = 0;
    for (size_t q = 0; q < i; ++q) {
      size_t n = 0;
      while (i + n < entries.size() && q + n < i && n < 64 && entry_at[q + n] != SIZE_MAX &&
             entries[q + n] == entries[i + n]) {
        ++n;
      }
      if (n > best) best = n, from = q;
    }
    size_t bytes = 0;
    for (size_t k = 0; k < best; ++k) bytes += entries[i + k].size();
    if (best >= 2 && bytes > 4) {
      const Bytes jump = Jump(version, best, entry_at[from], track.size());
      track.insert(track.end(), jump.begin(), jump.end());
      for (size_t k = 0; k < best; ++k) entry_at.push_back(SIZE_MAX);
      i += best;
      continue;
    }
    entry_at.push_back(track.size());
    track.insert(track.end(), entries[i].begin(), entries[i].end());
    ++i;
  }
  return track;
}

// A track of 4.x: 64 entries of 4 bytes, each with the empty or repeated
// rows after it, and with `jumps` the runs of two entries and more that came
// before replaced by jumps to them; `base` is where the track lies in the
// track data.
Bytes PackTrack4(const pt::Pattern& pattern, int channel, size_t base, bool jumps) {
  std::vector<Bytes> entries;
  const auto cell = [&](int row) -> const pt::Cell& {
    return pattern[static_cast<size_t>(row)][static_cast<size_t>(channel)];
  };
  for (int row = 0; row < pt::kRows;) {
    const pt::Cell& c = cell(row);
    int same = 0, empty = 0;
    while (row + 1 + same < pt::kRows && same < 63 && cell(row + 1 + same) == c) ++same;
    while (row + 1 + empty < pt::kRows && empty < 63 && cell(row + 1 + empty).empty()) ++empty;
    if (c.empty() || (same == 0 && empty > 0)) same = 0;
    if (same > 0) empty = 0;
    const int effect = c.effect == 0 && c.param != 0 ? 8 : c.effect;
    entries.push_back({static_cast<uint8_t>(c.note << 1 | c.sample >> 4),
                       static_cast<uint8_t>((c.sample & 15) << 4 | effect), c.param,
                       static_cast<uint8_t>(same > 0 ? 0x100 - same : empty)});
    row += 1 + std::max(same, empty);
  }
  Bytes track;
  std::vector<size_t> entry_at;
  for (size_t i = 0; i < entries.size();) {
    size_t best = 0, from = 0;
    for (size_t q = 0; q < i && jumps; ++q) {
      size_t n = 0;
      while (i + n < entries.size() && q + n < i && n < 64 && entry_at[q + n] != SIZE_MAX &&
             entries[q + n] == entries[i + n]) {
        ++n;
      }
      if (n > best) best = n, from = q;
    }
    if (best >= 2) {
      const size_t to = base + entry_at[from];
      track.insert(track.end(), {0x80, static_cast<uint8_t>(best), static_cast<uint8_t>(to >> 8),
                                 static_cast<uint8_t>(to & 0xFF)});
      for (size_t k = 0; k < best; ++k) entry_at.push_back(SIZE_MAX);
      i += best;
      continue;
    }
    entry_at.push_back(track.size());
    track.insert(track.end(), entries[i].begin(), entries[i].end());
    ++i;
  }
  return track;
}

}  // namespace

Bytes BuildThePlayer4(const ModuleOptions& o, std::string_view id, bool jumps) {
  const pt::Song song = PackedSource(o);
  // Each pattern's tracks, stored once; the song lists them position by
  // position.
  Bytes tracks;
  std::vector<std::array<size_t, 4>> track_at;
  for (const pt::Pattern& pattern : song.patterns) {
    std::array<size_t, 4> at{};
    for (int c = 0; c < 4; ++c) {
      at[static_cast<size_t>(c)] = tracks.size();
      const Bytes t = PackTrack4(pattern, c, tracks.size(), jumps);
      tracks.insert(tracks.end(), t.begin(), t.end());
    }
    track_at.push_back(at);
  }
  // Sample data: each sample's once, however many samples have it.
  Bytes data;
  std::vector<size_t> data_at;
  for (int s = 0; s < o.samples; ++s) {
    const Bytes& d = song.samples[static_cast<size_t>(s)].data;
    size_t at = data.size();
    for (int e = 0; e < s; ++e) {
      if (song.samples[static_cast<size_t>(e)].data == d) at = data_at[static_cast<size_t>(e)];
    }
    if (at == data.size()) data.insert(data.end(), d.begin(), d.end());
    data_at.push_back(at);
  }
  const bool v41 = id == "P41A";
  ByteWriter w;
  w.Text(id, 4);
  w.U8(static_cast<unsigned>(song.patterns.size()));
  w.U8(static_cast<unsigned>(song.orders.size()));
  w.U8(static_cast<unsigned>(o.samples));
  w.U8(0);
  const size_t song_at = 20 + 16 * static_cast<size_t>(o.samples);
  const size_t tracks_at = song_at + 8 * song.orders.size() + 2;
  w.U32be(static_cast<uint32_t>(tracks_at - 4));
  w.U32be(static_cast<uint32_t>(song_at - 4));
  w.U32be(static_cast<uint32_t>(tracks_at + tracks.size() - 4));
  for (int s = 0; s < o.samples; ++s) {
    const pt::Sample& sample = song.samples[static_cast<size_t>(s)];
    const auto at = static_cast<uint32_t>(data_at[static_cast<size_t>(s)]);
    w.U32be(at);
    w.U16be(static_cast<unsigned>(sample.data.size() / 2));
    w.U32be(at + 2 * sample.loop_start);
    w.U16be(sample.loop_words);
    if (v41) {
      w.U8(0);
      w.U8(sample.volume);
      w.U16be(74u * sample.finetune);
    } else {
      w.U16be(74u * sample.finetune);
      w.U8(0);
      w.U8(sample.volume);
    }
  }
  for (uint8_t order : song.orders) {
    for (size_t a : track_at[order]) w.U16be(static_cast<unsigned>(a));
  }
  w.U16be(0xFFFF);
  w.Bytes(tracks);
  w.Bytes(data);
  return w.bytes;
}

Bytes BuildThePlayer(const ModuleOptions& o, int version, bool delta) {
  const pt::Song song = PackedSource(o);
  // Samples: the data of each, or the sample whose data it shares.
  std::vector<int> shares(static_cast<size_t>(o.samples), -1);
  for (int s = 0; s < o.samples; ++s) {
    for (int e = 0; e < s && shares[static_cast<size_t>(s)] < 0; ++e) {
      if (shares[static_cast<size_t>(e)] < 0 &&
          song.samples[static_cast<size_t>(e)].data == song.samples[static_cast<size_t>(s)].data) {
        shares[static_cast<size_t>(s)] = e;
      }
    }
  }
  // Tracks, each stored once.
  Bytes tracks;
  std::map<Bytes, size_t> stored;
  std::vector<std::array<size_t, 4>> track_at;
  for (const pt::Pattern& pattern : song.patterns) {
    const int rows = KeptRows(pattern);
    std::array<size_t, 4> at{};
    for (int c = 0; c < 4; ++c) {
      const Bytes t = PackTrack(version, pattern, c, rows);
      auto [it, fresh] = stored.emplace(t, tracks.size());
      if (fresh) tracks.insert(tracks.end(), t.begin(), t.end());
      at[static_cast<size_t>(c)] = it->second;
    }
    track_at.push_back(at);
  }
  ByteWriter w;
  w.Text(version == 50 ? "P50A" : version == 60 ? "P60A" : "P61A", 4);
  const size_t tables = 4 + 6 * static_cast<size_t>(o.samples) + 8 * song.patterns.size() +
                        song.orders.size() + 1;
  w.U16be(static_cast<unsigned>(tables + tracks.size()));
  w.U8(static_cast<unsigned>(song.patterns.size()));
  w.U8(static_cast<unsigned>(o.samples | (delta ? 0x80 : 0)));
  for (int s = 0; s < o.samples; ++s) {
    const pt::Sample& sample = song.samples[static_cast<size_t>(s)];
    const int shared = shares[static_cast<size_t>(s)];
    w.U16be(shared >= 0 ? ~static_cast<unsigned>(shared) & 0xFFFF
                        : static_cast<unsigned>(sample.data.size() / 2));
    w.U8(sample.finetune);
    w.U8(sample.volume);
    w.U16be(sample.loop_words > 1 ? sample.loop_start : 0xFFFF);
  }
  for (const auto& at : track_at) {
    for (size_t a : at) w.U16be(static_cast<unsigned>(a));
  }
  for (uint8_t order : song.orders) w.U8(version == 50 ? 2u * order : order);
  w.U8(0xFF);
  w.Bytes(tracks);
  for (int s = 0; s < o.samples; ++s) {
    if (shares[static_cast<size_t>(s)] >= 0) continue;
    Bytes data = song.samples[static_cast<size_t>(s)].data;
    if (delta) {
      uint8_t previous = 0;
      for (uint8_t& b : data) {
        const uint8_t value = b;
        b = static_cast<uint8_t>(value - previous);
        previous = value;
      }
    }
    w.Bytes(data);
  }
  return w.bytes;
}

}  // namespace sonarex::modgen
