// Tracker Packer 3's packing of a ProTracker song (the layout is described
// in formats/tracker_packer3.cc): each distinct track stored once.

#include <algorithm>

#include "modgen/byte_writer.h"
#include "modgen/packed.h"

namespace sonarex::modgen {

namespace pt = formats::protracker;

using Bytes = std::vector<uint8_t>;

namespace {

// One channel's 64 cells as the packer writes them.
Bytes PackTrack(const pt::Pattern& pattern, size_t c) {
  Bytes track;
  int empty = 0;
  const auto flush = [&] {
    for (; empty > 0; empty -= std::min(empty, 64)) track.push_back(static_cast<uint8_t>(0x100 - std::min(empty, 64)));
  };
  for (const auto& row : pattern) {
    const pt::Cell& cell = row[c];
    if (cell.empty()) {
      ++empty;
      continue;
    }
    flush();
    // A volume slide keeps its step, signed: up, or else down.
    const bool slide = cell.effect == 0x5 || cell.effect == 0x6 || cell.effect == 0xA;
    const auto param = static_cast<uint8_t>(!slide ? cell.param : cell.param >> 4 != 0 ? cell.param >> 4 : -(cell.param & 0x0F));
    if (cell.note == 0 && cell.sample == 0) {
      track.push_back(static_cast<uint8_t>(0x80 | cell.effect << 1));
      track.push_back(param);
      continue;
    }
    track.push_back(static_cast<uint8_t>(cell.sample >= 16 ? 0x7F - cell.note : cell.note));
    track.push_back(static_cast<uint8_t>((cell.sample & 0x0F) << 4 | cell.effect));
    if (cell.effect != 0) track.push_back(param);
  }
  flush();
  return track;
}

}  // namespace

pt::Song TrackerPacker3Song(const ModuleOptions& o) {
  pt::Song song = PackedSource(o);
  for (pt::Pattern& pattern : song.patterns) {
    for (auto& row : pattern) {
      for (pt::Cell& cell : row) {
        if ((cell.note != 0 || cell.sample != 0) && cell.effect == 0) cell.param = 0;
        const bool slide = cell.effect == 0x5 || cell.effect == 0x6 || cell.effect == 0xA;
        if (slide && cell.param >> 4 != 0) cell.param &= 0xF0;  // up only, as ProTracker plays it
      }
    }
  }
  return song;
}

Bytes BuildTrackerPacker3(const ModuleOptions& o) {
  const pt::Song song = TrackerPacker3Song(o);
  size_t samples = 0;
  for (size_t s = 0; s < song.samples.size(); ++s) {
    if (!song.samples[s].data.empty()) samples = s + 1;
  }
  ByteWriter w;
  w.Text("CPLX_TP3", 8);
  w.Text(song.title, 20);
  w.U16be(static_cast<unsigned>(8 * samples));
  for (size_t s = 0; s < samples; ++s) {
    const pt::Sample& sample = song.samples[s];
    w.U8(sample.finetune);
    w.U8(sample.volume);
    w.U16be(static_cast<unsigned>(sample.data.size() / 2));
    w.U16be(sample.loop_start);
    w.U16be(sample.loop_words);
  }
  w.U8(0);
  w.U8(static_cast<unsigned>(song.orders.size()));
  for (uint8_t order : song.orders) w.U16be(8u * order);
  Bytes data;
  std::vector<Bytes> stored;
  std::vector<size_t> stored_at;
  for (const pt::Pattern& pattern : song.patterns) {
    for (size_t c = 0; c < 4; ++c) {
      const Bytes track = PackTrack(pattern, c);
      const auto known = std::find(stored.begin(), stored.end(), track);
      if (known != stored.end()) {
        w.U16be(static_cast<unsigned>(stored_at[static_cast<size_t>(known - stored.begin())]));
        continue;
      }
      stored.push_back(track);
      stored_at.push_back(data.size());
      w.U16be(static_cast<unsigned>(data.size()));
      data.insert(data.end(), track.begin(), track.end());
    }
  }
  if (data.size() % 2 != 0) data.push_back(0);
  w.U16be(static_cast<unsigned>(data.size()));
  w.Bytes(data);
  for (size_t s = 0; s < samples; ++s) w.Bytes(song.samples[s].data);
  return w.bytes;
}

}  // namespace sonarex::modgen
