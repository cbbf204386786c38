#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

enum Variant { kChunks, kOld };

// The newer form: a chunk file.
struct PsmHeader {
  uint8_t magic[4];  // "PSM "
  Le32 size;
  uint8_t file[4];  // "FILE"
};
static_assert(sizeof(PsmHeader) == 12);

struct PsmChunk {
  uint8_t id[4];
  Le32 length;  // of the data after these 8 bytes
};
static_assert(sizeof(PsmChunk) == 8);

struct PsmSongHeader {
  uint8_t type[9];      // "MAINSONG " in most files
  uint8_t compression;  // 1: none, the only kind the players read
  uint8_t channels;
};
static_assert(sizeof(PsmSongHeader) == 11);

// The chunks the players know at the top of the file; anything else ends
// the module.
constexpr std::string_view kChunkIds[] = {"SDFT", "TITL", "PBOD", "SONG", "DSMP",
                                          "DATE", "OPLH", "PPAN", "PATT", "DSAM"};

// The older form: a header with pointers to its parts, each part after a
// 4-byte name.
struct Psm16Header {
  uint8_t magic[4];  // "PSM" 0xFE
  uint8_t title[59];
  uint8_t line_end;  // 0x1A
  uint8_t song_type;
  uint8_t format_version;   // 0x10, or 0x01 in some files
  uint8_t pattern_version;  // 0: 32-channel patterns
  uint8_t speed;
  uint8_t tempo;
  uint8_t master_volume;
  Le16 song_length;
  Le16 orders;
  Le16 patterns;
  Le16 samples;
  Le16 channels_play;
  Le16 channels_real;
  Le32 order_offset;  // each offset points past the part's name
  Le32 pan_offset;
  Le32 pattern_offset;
  Le32 sample_offset;
  Le32 comment_offset;  // to the text's 16-bit length, or 0
  Le32 pattern_size;
  uint8_t filler[40];
};
static_assert(sizeof(Psm16Header) == 146);

struct Psm16Sample {
  uint8_t file_name[13];
  uint8_t name[24];
  Le32 offset;  // of its data in the file
  Le32 memory_offset;
  Le16 number;  // 1-based
  uint8_t flags;
  Le32 length;  // bytes
  Le32 loop_start;
  Le32 loop_end;
  uint8_t finetune;
  uint8_t volume;
  Le16 c2_frequency;
};
static_assert(sizeof(Psm16Sample) == 64);

struct Psm16PatternHeader {
  Le16 size;  // these 4 bytes included; stored padded to 16 bytes
  uint8_t rows;
  uint8_t channels;
};
static_assert(sizeof(Psm16PatternHeader) == 4);

constexpr unsigned kMaxChannels = 32;
constexpr int64_t kPanTable = 32;

bool Ascii(const uint8_t (&id)[4]) {
  return std::all_of(std::begin(id), std::end(id), [](uint8_t c) { return c < 0x80; });
}
bool Known(const uint8_t (&id)[4]) {
  const std::string_view text(reinterpret_cast<const char*>(id), 4);
  return std::find(std::begin(kChunkIds), std::end(kChunkIds), text) != std::end(kChunkIds);
}
bool Is(const uint8_t (&id)[4], const char* name) { return std::memcmp(id, name, 4) == 0; }

// The file header and the first chunk's header.
struct PsmStart {
  PsmHeader file;
  PsmChunk first;
};
static_assert(sizeof(PsmStart) == 20);

std::string ChunksFault(const Id&, const PsmStart& s) {
  if (!Is(s.file.magic, "PSM ")) return "no PSM ID at 0";
  if (!Is(s.file.file, "FILE")) return "no FILE ID at 8";
  if (!Ascii(s.first.id) || s.first.length.get() == 0) {
    return "first chunk not a named chunk with data";
  }
  return {};
}

// The chunks the players know, up to the first of another kind; SDFT names
// the song format.
void MeasureChunks(const ModuleView& m, const Id&, const PsmStart& start, Check& out) {
  const PsmHeader& h = start.file;
  bool song_format = false;
  int64_t at = sizeof h;
  ByteStream chunks(m, at);
  while (true) {
    PsmChunk chunk;
    if (!m.Inside(at, sizeof chunk)) {
      if (!song_format) {
        out.reason = why::kHeaderCut;
        return;
      }
      // The last bytes of the file may begin one more chunk, cut off.
      std::array<uint8_t, 4> rest{};
      const size_t left = static_cast<size_t>(std::clamp<int64_t>(m.available() - at, 0, 4));
      if (left > 0 && m.Read(at, std::span(rest).first(left)) &&
          std::any_of(std::begin(kChunkIds), std::end(kChunkIds), [&](std::string_view id) {
            return std::memcmp(id.data(), rest.data(), left) == 0;
          })) {
        at += sizeof chunk;
      }
      // A file that ends between two chunks cuts the module when its size
      // field says more: the converter writes the file's size less 12.
      if (at < int64_t{h.size.get()} + 8) at = std::max(at, int64_t{h.size.get()} + 12);
      break;
    }
    if (!chunks.Record(at, &chunk)) {
      out.reason = why::kReadFailed;
      return;
    }
    if (!Known(chunk.id)) break;
    const int64_t data = at + int64_t{sizeof chunk};
    if (Is(chunk.id, "SDFT")) {
      std::array<uint8_t, 8> format{};
      if (!m.Read(data, format)) {
        out.reason = m.Inside(data, 8) ? why::kReadFailed : why::kHeaderCut;
        return;
      }
      if (std::memcmp(format.data(), "MAINSONG", 8) != 0) {
        out.reason = "song format not MAINSONG";
        return;
      }
      song_format = true;
    } else if (Is(chunk.id, "SONG")) {
      PsmSongHeader song;
      if (chunk.length.get() >= sizeof song && m.ReadRecord(data, &song) && song.compression != 1) {
        out.reason = Say("song compression %u (1)", song.compression);
        return;
      }
    } else if (Is(chunk.id, "TITL") && out.title.empty()) {
      std::string title(
          std::clamp<int64_t>(std::min<int64_t>(chunk.length.get(), m.available() - data), 0, 256),
          '\0');
      if (m.Read(data, std::span(reinterpret_cast<uint8_t*>(title.data()), title.size())))
        out.title = title;
    }
    at = data + chunk.length.get();
  }
  if (!song_format) {
    out.reason = "no SDFT chunk";
    return;
  }
  out.length = at;
}

std::string OldFault(const Id&, const Psm16Header& h) {
  const unsigned channels = std::max(h.channels_play.get(), h.channels_real.get());
  if (!Is(h.magic, "PSM\xFE")) return "no PSM ID at 0";
  if (h.line_end != 0x1A) return Say("byte %u at 63 (26)", h.line_end);
  if (h.format_version != 0x10 && h.format_version != 0x01) {
    return Say("format version 0x%02X (0x10, 0x01)", h.format_version);
  }
  if (h.pattern_version != 0) return Say("pattern version %u (0)", h.pattern_version);
  if ((h.song_type & 3) != 0) {
    return Say("song type 0x%02X (a module with samples, 3 octaves)", h.song_type);
  }
  if (channels < 1 || channels > kMaxChannels) {
    return Say("channel count %u (1-%u)", channels, kMaxChannels);
  }
  return {};
}

// The orders, pannings, sample headers and data, patterns and comment that
// the header points at.
void MeasureOld(const ModuleView& m, const Id&, const Psm16Header& h, Check& out) {
  int64_t end = sizeof h;
  auto cover = [&end](int64_t offset, int64_t n) { end = std::max(end, offset + n); };
  // A part counts when its name stands before it, as the players require;
  // a name cut off by the end of the file counts too.
  auto part = [&m](uint32_t offset, const char* name) {
    std::array<uint8_t, 4> found{};
    if (offset <= 4) return false;
    if (!m.Read(offset - 4, found)) return !m.Inside(offset - 4, 4);
    return std::memcmp(found.data(), name, 4) == 0;
  };
  if (part(h.order_offset.get(), "PORD")) cover(h.order_offset.get(), h.orders.get());
  if (part(h.pan_offset.get(), "PPAN")) cover(h.pan_offset.get(), kPanTable);
  if (part(h.sample_offset.get(), "PSAH")) {
    const int64_t headers = h.sample_offset.get();
    cover(headers, int64_t{h.samples.get()} * int64_t{sizeof(Psm16Sample)});
    ByteStream records(m, headers);
    for (unsigned s = 0; s < h.samples.get(); ++s) {
      Psm16Sample sample;
      if (!records.Record(headers + s * int64_t{sizeof sample}, &sample)) break;
      if (sample.number.get() > 0) cover(sample.offset.get(), sample.length.get());
    }
  }
  if (part(h.pattern_offset.get(), "PPAT")) {
    int64_t at = h.pattern_offset.get();
    ByteStream records(m, at);
    for (unsigned p = 0; p < h.patterns.get(); ++p) {
      Psm16PatternHeader pattern;
      if (!records.Record(at, &pattern)) {
        at += sizeof pattern;
        break;
      }
      const unsigned size = pattern.size.get();
      at += size < sizeof pattern ? sizeof pattern : (size + 15) & ~15u;
    }
    cover(at, 0);
  }
  if (h.comment_offset.get() != 0) {
    Le16 length{};
    m.ReadRecord(h.comment_offset.get(), &length);
    cover(h.comment_offset.get(), 2 + length.get());
  }
  out.length = end;
}

// The two forms, each in the steps of every check.
Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  return id.variant == kOld
             ? CheckInSteps<Psm16Header, OldFault, MeasureOld, &Psm16Header::title>(id, start,
                                                                                    file_size, read)
             : CheckInSteps<PsmStart, ChunksFault, MeasureChunks>(id, start, file_size, read);
}

constexpr Id kIds[] = {{"PSM ", 0, "psm", kChunks}, {"PSM\xFE", 0, "psm", kOld}};

constexpr Format kFormat = {
    .type = "PSM",
    .extension = ".psm",
    .description = "ProTracker Studio module of the MASI sound system, both forms",
    .ids = kIds,
    .check = CheckModule};

}  // namespace

const Format& Psm() { return kFormat; }

}  // namespace sonarex::formats
