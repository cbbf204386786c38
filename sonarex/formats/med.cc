// MED and OctaMED modules (MMD0 to MMD3): a big-endian file header of
// pointers to the song, the block (pattern) array, the sample array and the
// expansion data; every part lies where its pointer says.

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

struct MedFileHeader {
  char id[4];       // "MMD0" to "MMD3"
  Be32 mod_length;  // size of the file as the tracker saved it
  Be32 song_offset;
  uint8_t player_settings1[4];
  Be32 block_array_offset;
  uint8_t flags;
  uint8_t reserved1[3];
  Be32 sample_array_offset;  // 0: no samples
  uint8_t reserved2[4];
  Be32 exp_data_offset;  // 0: no expansion data
  uint8_t reserved3[4];
  uint8_t player_settings2[11];
  uint8_t extra_songs;
};
static_assert(sizeof(MedFileHeader) == 52);

// The song: 63 sample settings, then the fields below.
constexpr int kSampleSettings = 63 * 8;
struct MedSong {
  Be16 num_blocks;
  Be16 song_length;
  uint8_t sequence[256];  // MMD2 and later: section and play sequence pointers
  Be16 default_tempo;
  uint8_t play_transpose;
  uint8_t flags;
  uint8_t flags2;
  uint8_t tempo2;
  uint8_t track_volumes[16];
  uint8_t master_volume;
  uint8_t num_samples;
};
static_assert(sizeof(MedSong) == 284);

struct MedExpData {
  Be32 next_mod_offset;
  Be32 instr_ext_offset;
  Be16 instr_ext_entries;
  Be16 instr_ext_entry_size;
  Be32 anno_text_offset;
  Be32 anno_length;
  Be32 instr_info_offset;
  Be16 instr_info_entries;
  Be16 instr_info_entry_size;
  uint8_t jump_mask[4];
  uint8_t rgb_table[4];
  uint8_t channel_split[4];
  uint8_t notation_info[4];
  Be32 song_name_offset;
  Be32 song_name_length;
  uint8_t more_pointers[28];  // MIDI dumps, info, ARexx, command 3x, track and effect info, end
};
static_assert(sizeof(MedExpData) == 80);

// Optional details of an MMD1 (and later) block.
struct MedBlockInfo {
  Be32 highlight_mask_offset;
  Be32 name_offset;
  Be32 name_length;
  Be32 page_table_offset;
  Be32 cmd_ext_table_offset;
  uint8_t reserved[16];
};
static_assert(sizeof(MedBlockInfo) == 36);

// The song's sequence area in MMD2 and later: pointers to the sections,
// play sequences and track settings.
struct Mmd2Sequences {
  Be32 play_seq_table_offset;
  Be32 section_table_offset;
  Be32 track_volumes_offset;
  Be16 num_tracks;
  Be16 num_play_seqs;
  Be32 track_pan_offset;
  uint8_t rest[236];
};
static_assert(sizeof(Mmd2Sequences) == 256);

constexpr int kPlaySeqHeader = 42;  // name, command table pointer, reserved, length

// Sample (instrument) header; the data follows it.
struct MedInstrHeader {
  Be32 length;  // bytes of one channel
  Be16 type;    // negative: synthetic or hybrid; 0x20: stereo
};
static_assert(sizeof(MedInstrHeader) == 6);

constexpr int kMaxSamples = 63;
constexpr int kMaxBlocks = 0x7FFF;
constexpr int kMaxTracks = 127;  // channels a player mixes
constexpr uint32_t kStereo = 0x20;

// The parts lie after the file header and, in a file that records its
// size, inside that size (which also turns down the chance finds of the ID
// in large files).
bool Outside(const MedFileHeader& h, uint32_t offset) {
  const uint32_t saved_size = h.mod_length.get();
  return saved_size != 0 && offset >= saved_size;
}

std::string HeaderFault(const Id&, const MedFileHeader& h) {
  const uint32_t song_offset = h.song_offset.get();
  const uint32_t blocks_at = h.block_array_offset.get();
  const uint32_t samples_at = h.sample_array_offset.get();
  const uint32_t exp_at = h.exp_data_offset.get();
  if (song_offset < sizeof h) return Say("song offset %u (52 or more)", song_offset);
  if (blocks_at < sizeof h) return Say("block array offset %u (52 or more)", blocks_at);
  if (samples_at != 0 && samples_at < sizeof h) {
    return Say("sample array offset %u (0, or 52 or more)", samples_at);
  }
  if (Outside(h, song_offset) || Outside(h, blocks_at) || Outside(h, samples_at) ||
      Outside(h, exp_at)) {
    return Say("pointer past the saved size %u", h.mod_length.get());
  }
  return {};
}

// The song's counts, then every part the pointers place: blocks, sequences,
// samples and expansion data.
void MeasureParts(const ModuleView& m, const Id&, const MedFileHeader& h, Check& out) {
  const int version = h.id[3] - '0';
  const uint32_t song_offset = h.song_offset.get();
  const uint32_t blocks_at = h.block_array_offset.get();
  const uint32_t samples_at = h.sample_array_offset.get();
  const uint32_t exp_at = h.exp_data_offset.get();
  const uint32_t saved_size = h.mod_length.get();
  auto outside = [&h](uint32_t offset) { return Outside(h, offset); };
  MedSong song;
  if (!ReadHeader(m, int64_t{song_offset} + kSampleSettings, &song, out)) return;
  const uint32_t num_blocks = song.num_blocks.get();
  const uint32_t num_samples = song.num_samples;
  if (num_samples > kMaxSamples) {
    out.reason = Say("%u samples (0-63)", num_samples);
  } else if (num_blocks > kMaxBlocks) {
    out.reason = Say("%u blocks (0-32767)", num_blocks);
  } else if (num_samples > 0 && samples_at == 0) {
    out.reason = Say("%u samples but no sample array", num_samples);
  }
  if (!out.reason.empty()) return;

  int64_t end = std::max<int64_t>(sizeof h, int64_t{song_offset} + kSampleSettings + sizeof song);
  auto reach = [&end](int64_t offset, int64_t n) { end = std::max(end, offset + n); };
  auto pointer_at = [&m](int64_t offset, uint32_t* value) {
    Be32 p;
    if (!m.ReadRecord(offset, &p)) return false;
    *value = p.get();
    return true;
  };

  // A table of 32-bit pointers, read at once: as much of it as lies in the
  // file, a missing pointer read as 0. The tables of a real module occupy
  // distinct bytes, so tables of more bytes in all than the file holds
  // overlap, and the check gives up.
  int64_t table_bytes_left = m.available();
  auto pointers = [&m, &table_bytes_left](int64_t offset, int64_t count) {
    std::vector<uint8_t> bytes;
    if (table_bytes_left >= 0) bytes = ReadUpTo(m, offset, 4 * count);
    table_bytes_left -= static_cast<int64_t>(bytes.size());
    if (table_bytes_left < 0) bytes.clear();
    std::vector<uint32_t> table(bytes.size() / 4);
    for (size_t i = 0; i < table.size(); ++i) table[i] = U32be(&bytes[4 * i]);
    table.resize(static_cast<size_t>(count));
    return table;
  };
  // The furthest page a page table points at, 0 for none, by the table's
  // offset: blocks may share their tables, and a made-up file may make
  // thousands of them do so.
  std::unordered_map<uint32_t, uint32_t> last_page;
  auto furthest_page = [&](uint32_t pages_at, uint32_t pages) {
    if (const auto known = last_page.find(pages_at); known != last_page.end()) return known->second;
    uint32_t furthest = 0;
    for (const uint32_t page_at : pointers(int64_t{pages_at} + 4, pages))
      furthest = std::max(furthest, page_at);
    last_page.emplace(pages_at, furthest);
    return furthest;
  };

  // Blocks: MMD0 keeps 3 bytes a note and a 2-byte header, the later ones 4
  // bytes and an 8-byte header that may point at a block info record. A
  // block that several pointers share is walked once.
  reach(blocks_at, 4 * int64_t{num_blocks});
  const std::vector<uint32_t> block_pointers = pointers(blocks_at, num_blocks);
  std::unordered_set<uint32_t> walked;
  for (uint32_t i = 0; i < num_blocks; ++i) {
    const uint32_t at = block_pointers[i];
    if (at == 0) continue;
    if (at < sizeof h || outside(at)) {
      out.reason = Say("block %u at %u (52 to the saved size)", i, at);
      return;
    }
    if (!walked.insert(at).second) continue;
    uint32_t tracks = 0;
    uint32_t rows = 0;
    int64_t header_size = 2;
    int cell = 3;
    if (version == 0) {
      std::array<uint8_t, 2> b;
      if (!m.Read(at, b)) {
        reach(at, header_size);
        continue;
      }
      tracks = b[0];
      rows = b[1] + 1u;
    } else {
      header_size = 8;
      cell = 4;
      std::array<uint8_t, 8> b;
      if (!m.Read(at, b)) {
        reach(at, header_size);
        continue;
      }
      tracks = U16be(b.data());
      rows = U16be(b.data() + 2) + 1u;
      const uint32_t info_at = U32be(b.data() + 4);
      MedBlockInfo info;
      if (info_at != 0) reach(info_at, sizeof info);
      if (info_at != 0 && m.ReadRecord(info_at, &info)) {
        const int64_t cells = int64_t{tracks} * rows;
        if (info.highlight_mask_offset.get() != 0)
          reach(info.highlight_mask_offset.get(), (rows + 31) / 32 * 4);
        if (info.name_offset.get() != 0) reach(info.name_offset.get(), info.name_length.get());
        // Command pages: a count, then pointers to pages of 2 bytes a cell.
        const uint32_t pages_at = info.page_table_offset.get();
        std::array<uint8_t, 2> count;
        if (pages_at != 0 && m.Read(pages_at, count)) {
          const uint32_t pages = U16be(count.data());
          reach(pages_at, 4 + 4 * int64_t{pages});
          if (const uint32_t page_at = furthest_page(pages_at, pages); page_at != 0)
            reach(page_at, 2 * cells);
        }
        // Second command parameters: a pointer to a byte a cell.
        uint32_t ext_at = 0;
        const uint32_t ext_table_at = info.cmd_ext_table_offset.get();
        if (ext_table_at != 0 && pointer_at(ext_table_at, &ext_at)) {
          reach(ext_table_at, 4);
          if (ext_at != 0) reach(ext_at, cells);
        }
      }
    }
    if (tracks > kMaxTracks) {
      out.reason = Say("block %u has %u tracks (0-127)", i, tracks);
      return;
    }
    reach(at, header_size + int64_t{tracks} * rows * cell);
  }

  if (version >= 2) {
    Mmd2Sequences q;
    std::memcpy(&q, song.sequence, sizeof q);
    const uint32_t tracks = q.num_tracks.get();
    if (q.section_table_offset.get() != 0)
      reach(q.section_table_offset.get(), 2 * int64_t{song.song_length.get()});
    if (q.track_volumes_offset.get() != 0) reach(q.track_volumes_offset.get(), tracks);
    if (q.track_pan_offset.get() != 0) reach(q.track_pan_offset.get(), tracks);
    const uint32_t table_at = q.play_seq_table_offset.get();
    if (table_at != 0) reach(table_at, 4 * int64_t{q.num_play_seqs.get()});
    const std::vector<uint32_t> seqs =
        table_at != 0 ? pointers(table_at, q.num_play_seqs.get()) : std::vector<uint32_t>{};
    std::unordered_set<uint32_t> seen_seqs;
    for (const uint32_t at : seqs) {
      std::array<uint8_t, kPlaySeqHeader> ps;
      if (at == 0 || !seen_seqs.insert(at).second) continue;
      reach(at, kPlaySeqHeader);
      if (m.Read(at, ps)) reach(at, kPlaySeqHeader + 2 * int64_t{U16be(ps.data() + 40)});
    }
  }

  if (table_bytes_left < 0) {
    out.reason = "pointer tables overlap";
    return;
  }

  // Samples: a header and one channel's length of data, two for stereo.
  reach(samples_at, 4 * int64_t{num_samples});
  for (uint32_t i = 0; i < num_samples; ++i) {
    uint32_t at = 0;
    if (!pointer_at(int64_t{samples_at} + 4 * i, &at) || at == 0) continue;
    if (at < sizeof h || outside(at)) {
      out.reason = Say("sample %u at %u (52 to the saved size)", i + 1, at);
      return;
    }
    MedInstrHeader ih;
    if (!m.ReadRecord(at, &ih)) {
      reach(at, sizeof ih);
      continue;
    }
    const uint32_t type = ih.type.get();
    const bool stereo = type < 0x8000 && (type & kStereo) != 0;
    reach(at, sizeof ih + int64_t{ih.length.get()} * (stereo ? 2 : 1));
  }

  if (exp_at != 0) {
    reach(exp_at, sizeof(MedExpData));
    MedExpData e;
    if (m.ReadRecord(exp_at, &e)) {
      if (e.instr_ext_offset.get() != 0)
        reach(e.instr_ext_offset.get(),
              int64_t{e.instr_ext_entries.get()} * e.instr_ext_entry_size.get());
      if (e.instr_info_offset.get() != 0)
        reach(e.instr_info_offset.get(),
              int64_t{e.instr_info_entries.get()} * e.instr_info_entry_size.get());
      if (e.anno_text_offset.get() != 0) reach(e.anno_text_offset.get(), e.anno_length.get());
      const uint32_t name_at = e.song_name_offset.get();
      const uint32_t name_length = e.song_name_length.get();
      if (name_at != 0) {
        reach(name_at, name_length);
        std::string name(std::min<uint32_t>(name_length, 256), '\0');
        if (m.Read(name_at, std::span(reinterpret_cast<uint8_t*>(name.data()), name.size()))) {
          name.resize(std::min(name.find('\0'), name.size()));
          out.title = name;
        }
      }
    }
  }
  // The tracker records the size of the file it saved, which also covers
  // the parts of further songs and the data no pointer above reaches.
  out.length = std::max<int64_t>(end, saved_size);
}

constexpr Id kIds[] = {
    {"MMD0", 0, "med", 0},
    {"MMD1", 0, "med", 1},
    {"MMD2", 0, "med", 2},
    {"MMD3", 0, "med", 3},
};

constexpr Format kFormat = {.type = "MED",
                            .extension = ".med",
                            .description = "MED and OctaMED module",
                            .ids = kIds,
                            .check = CheckInSteps<MedFileHeader, HeaderFault, MeasureParts>};

}  // namespace

const Format& Med() { return kFormat; }

}  // namespace sonarex::formats
