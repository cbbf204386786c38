// The Fuzzac packer's modules ("M1.0" at 0): after the ID and 2 bytes, 31
// sample headers of 68 bytes (a 60-byte name, the length, the loop's start
// and length in words, the finetune and the volume), the song length, the
// count of tracks, 2 bytes, then for each channel in turn the track of each
// position (4 bytes: the track number, 0x40, 0, 0), the tracks (64 rows of
// MOD cells), "SEnd" and the sample data. The length is the end of the
// sample data.

#include <algorithm>
#include <cstring>

#include "formats/module_view.h"
#include "formats/protracker.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

namespace pt = protracker;

struct SampleHeader {
  char name[60];
  Be16 words;
  Be16 loop_start;
  Be16 loop_words;
  uint8_t finetune;
  uint8_t volume;
};
static_assert(sizeof(SampleHeader) == 68);

struct Header {
  char id[4];
  uint8_t unknown[2];
  SampleHeader samples[31];
  uint8_t song_length;
  uint8_t tracks;
  uint8_t unknown2[2];
};
static_assert(sizeof(Header) == 2118);

constexpr size_t kTrackBytes = 256;

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string reason = IdFault(id, h); !reason.empty()) return reason;
  if (std::string r = pt::SamplesFault(h.samples); !r.empty()) return r;
  if (h.song_length < 1 || h.song_length > 128) return Say("song length %d (1-128)", h.song_length);
  if (h.tracks < 1) return "0 tracks (1-255)";
  return {};
}

size_t TracksAt(const Header& h) { return sizeof h + 16 * size_t{h.song_length}; }
size_t SamplesAt(const Header& h) { return TracksAt(h) + kTrackBytes * h.tracks + 4; }

int64_t SampleBytes(const Header& h) {
  int64_t n = 0;
  for (const SampleHeader& sh : h.samples) n += 2 * int64_t{sh.words.get()};
  return n;
}

// The track of each channel at each position; false with the header cut or
// a track that is not stored.
bool ReadSong(const Header& h, std::span<const uint8_t> head, std::vector<std::array<uint32_t, 4>>* song,
              std::string* reason) {
  if (!pt::Bytes(head).Has(0, TracksAt(h))) {
    *reason = why::kHeaderCut;
    return false;
  }
  for (size_t p = 0; p < h.song_length; ++p) {
    std::array<uint32_t, 4> tracks{};
    for (size_t c = 0; c < 4; ++c) {
      tracks[c] = head[sizeof h + 4 * (c * h.song_length + p)];
      if (tracks[c] >= h.tracks) {
        *reason = Say("position %zu channel %zu track %u (%d tracks)", p, c + 1, tracks[c], h.tracks);
        return false;
      }
    }
    song->push_back(tracks);
  }
  return true;
}

void MeasureParts(const ModuleView& m, const Id&, const Header& h, Check& out) {
  const std::vector<uint8_t> head = ReadUpTo(m, 0, static_cast<int64_t>(TracksAt(h)));
  std::vector<std::array<uint32_t, 4>> song;
  if (!ReadSong(h, head, &song, &out.reason)) return;
  const auto samples_at = static_cast<int64_t>(SamplesAt(h));
  const std::vector<uint8_t> cells = ReadUpTo(m, static_cast<int64_t>(TracksAt(h)), samples_at - static_cast<int64_t>(TracksAt(h)));
  for (size_t at = 0; at + 4 <= cells.size() && at < kTrackBytes * h.tracks; at += 4) {
    out.reason = pt::CellFault(&cells[at]);
    if (!out.reason.empty()) {
      out.reason = Say("track %zu row %zu: ", at / kTrackBytes, at % kTrackBytes / 4) + out.reason;
      return;
    }
  }
  if (static_cast<int64_t>(cells.size()) == samples_at - static_cast<int64_t>(TracksAt(h)) &&
      std::memcmp(&cells[cells.size() - 4], "SEnd", 4) != 0) {
    out.reason = "no SEnd after the tracks";
    return;
  }
  out.length = samples_at + SampleBytes(h);
}

bool Depack(std::span<const uint8_t> module, std::vector<uint8_t>* mod, std::string* reason) {
  Header h;
  if (module.size() < sizeof h) {
    *reason = why::kHeaderCut;
    return false;
  }
  std::memcpy(&h, module.data(), sizeof h);
  std::vector<std::array<uint32_t, 4>> positions;
  if (!ReadSong(h, module, &positions, reason)) return false;
  if (static_cast<int64_t>(module.size()) < static_cast<int64_t>(SamplesAt(h)) + SampleBytes(h)) {
    *reason = "cut off by the end of the file";
    return false;
  }
  pt::Song song;
  std::vector<std::array<uint32_t, 4>> made;
  const size_t tracks = TracksAt(h);
  for (const auto& position : positions) {
    pt::AddPosition(&song, &made, position, [&](uint32_t track, int row) {
      return pt::ReadCell(&module[tracks + track * kTrackBytes + static_cast<size_t>(4 * row)]);
    });
  }
  size_t at = SamplesAt(h);
  for (size_t s = 0; s < 31; ++s) {
    const SampleHeader& sh = h.samples[s];
    song.samples[s].name.assign(sh.name, strnlen(sh.name, sizeof sh.name));
    pt::TakeSample(module, &at, sh, &song.samples[s]);
  }
  return pt::Write(song, mod, reason);
}

// "M1.0" is also a version in text: where the check fails, there is no
// find.
Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  Check out = CheckInSteps<Header, HeaderFault, MeasureParts>(id, start, file_size, read);
  out.not_a_find = !out.valid;
  return out;
}

constexpr Id kIds[] = {{.bytes = "M1.0", .offset = 0, .option = "packed", .common = true}};

constexpr Format kFormat = {.type = "FUZ",
                            .extension = ".fuz",
                            .description = "Fuzzac packed module",
                            .ids = kIds,
                            .check = CheckModule,
                            .depack = Depack};

}  // namespace

const Format& Fuzzac() { return kFormat; }

}  // namespace sonarex::formats
