#include "modgen/modgen.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "formats/far.h"
#include "formats/mtm.h"
#include "formats/registry.h"
#include "formats/s3m.h"
#include "modgen/byte_writer.h"

namespace sonarex::modgen {

namespace {

// The note (semitones above the lowest C of the format's table) played on
// `row` of `channel` in pattern `pattern`, or -1 for an empty cell: a short
// tune on the first channel, a bass on the second.
int NoteAt(int pattern, int row, int channel) {
  static constexpr int kTune[] = {0, 4, 7, 12, 7, 4, 2, 5, 9, 7, 5, 4, 2, 0, 4, 0};
  if (channel == 0 && row % 4 == 0) return 12 + kTune[(row / 4 + pattern) % 16];
  if (channel == 1 && row % 16 == 0) return kTune[(row / 16 + pattern) % 4 * 3];
  return -1;
}

int SampleFor(int channel, int samples) { return channel % samples; }  // 0-based

int ModChannels(std::string_view id) {
  const formats::Id* mod_id = formats::mod::FindId(id);
  if (mod_id == nullptr) throw std::invalid_argument("modgen: unknown MOD identification");
  return mod_id->variant;
}

void ModCell(ByteWriter& w, int pattern, int row, int channel, int samples) {
  const int note = NoteAt(pattern, row, channel);
  if (note < 0) {
    w.Zeros(4);
    return;
  }
  const int sample = SampleFor(channel, samples) + 1;
  const int period = formats::mod::kPeriods[note];
  w.U8((sample & 0xF0) | (period >> 8));
  w.U8(period & 0xFF);
  w.U8((sample & 0x0F) << 4);
  w.U8(0);
}

}  // namespace

namespace {

// A MOD of `sample_slots` sample headers (31, or the 15 of the first
// trackers) and `id` after the order list (none for 15 samples).
std::vector<uint8_t> BuildAmigaModule(const ModuleOptions& o, int sample_slots, int channels,
                                      bool pairs, std::string_view id) {
  ByteWriter w;
  w.Text(o.title, 20);
  for (int s = 0; s < sample_slots; ++s) {
    w.Text(s < o.samples ? "sample " + std::to_string(s + 1) : "", 22);
    const unsigned words = s < o.samples ? static_cast<unsigned>(o.sample_length / 2) : 0;
    w.U16be(words);
    w.U8(0);                         // finetune
    w.U8(s < o.samples ? 64 : 0);    // volume
    w.U16be(0);                      // loop start
    w.U16be(words > 1 ? words : 1);  // the whole sample loops
  }
  w.U8(static_cast<unsigned>(o.patterns));
  w.U8(id.empty() ? 0x78 : 127);  // the first trackers' tempo byte
  for (int i = 0; i < 128; ++i) w.U8(i < o.patterns ? static_cast<unsigned>(pairs ? 2 * i : i) : 0);
  w.Text(id, id.size());
  for (int p = 0; p < o.patterns; ++p) {
    if (pairs) {
      for (int half = 0; half < 2; ++half) {
        for (int row = 0; row < 64; ++row) {
          for (int c = 0; c < 4; ++c) ModCell(w, p, row, half * 4 + c, o.samples);
        }
      }
    } else {
      for (int row = 0; row < 64; ++row) {
        for (int c = 0; c < channels; ++c) ModCell(w, p, row, c, o.samples);
      }
    }
  }
  for (int s = 0; s < o.samples; ++s) w.Bytes(Waveform(s, o.sample_length, false));
  return w.bytes;
}

}  // namespace

std::vector<uint8_t> BuildMod(const ModuleOptions& o, std::string_view id) {
  CheckOptions(o);
  const int channels = ModChannels(id);  // throws for an unknown ID
  return BuildAmigaModule(o, 31, channels,
                          formats::mod::StoresPatternPairs(*formats::mod::FindId(id)), id);
}

std::vector<uint8_t> BuildStk(const ModuleOptions& o) {
  CheckOptions(o);
  ModuleOptions fifteen = o;
  fifteen.samples = std::min(o.samples, 15);
  return BuildAmigaModule(fifteen, 15, 4, false, "");
}

std::vector<uint8_t> BuildStm(const ModuleOptions& o, std::string_view tracker) {
  CheckOptions(o);
  ByteWriter w;
  w.Text(o.title, 20);
  w.Text(tracker, 8);
  w.U8(0x1A);
  w.U8(2);  // a module, not a song
  w.U8(2);  // version 2.21
  w.U8(21);
  w.U8(0x60);  // speed 6
  w.U8(static_cast<unsigned>(o.patterns));
  w.U8(64);  // global volume
  w.Zeros(13);
  // Samples follow the patterns, each on a 16-byte boundary.
  const size_t patterns_at = 48 + 31 * 32 + 128;
  size_t data_at = patterns_at + static_cast<size_t>(o.patterns) * 1024;
  std::vector<size_t> sample_at;
  for (int s = 0; s < o.samples; ++s) {
    data_at = (data_at + 15) / 16 * 16;
    sample_at.push_back(data_at);
    data_at += static_cast<size_t>(o.sample_length);
  }
  for (int s = 0; s < 31; ++s) {
    const bool used = s < o.samples;
    w.Text(used ? "SAMPLE" + std::to_string(s + 1) + ".SMP" : "", 12);
    w.U8(0);
    w.U8(0);  // instrument disk
    w.U16le(used ? static_cast<unsigned>(sample_at[static_cast<size_t>(s)] / 16) : 0);
    w.U16le(used ? static_cast<unsigned>(o.sample_length) : 0);
    w.U16le(0);                                                       // loop start
    w.U16le(used ? static_cast<unsigned>(o.sample_length) : 0xFFFF);  // loop end
    w.U8(used ? 64 : 0);
    w.U8(0);
    w.U16le(8448);  // C3 speed
    w.Zeros(4);
    w.U16le(0);
  }
  for (int i = 0; i < 128; ++i) w.U8(i < o.patterns ? static_cast<unsigned>(i) : 99);
  for (int p = 0; p < o.patterns; ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < 4; ++c) {
        const int note = NoteAt(p, row, c);
        if (note < 0) {
          w.U8(0xFF);
          w.U8(0x01);  // no instrument, volume 65: none
          w.U8(0x80);
          w.U8(0);
        } else {
          w.U8(static_cast<unsigned>((2 + note / 12) << 4 | note % 12));
          w.U8(static_cast<unsigned>((SampleFor(c, o.samples) + 1) << 3));  // volume 64
          w.U8(0x80);
          w.U8(0);
        }
      }
    }
  }
  for (int s = 0; s < o.samples; ++s) {
    w.Zeros(sample_at[static_cast<size_t>(s)] - w.size());
    w.Bytes(Waveform(s, o.sample_length, false));
  }
  return w.bytes;
}

std::vector<uint8_t> BuildS3m(const ModuleOptions& o) {
  CheckOptions(o);
  const int orders = (o.patterns + 2) / 2 * 2;  // even, with at least one end marker
  ByteWriter w;
  w.Text(o.title, 28);
  w.U8(0x1A);
  w.U8(16);  // a module
  w.Zeros(2);
  w.U16le(static_cast<unsigned>(orders));
  w.U16le(static_cast<unsigned>(o.samples));
  w.U16le(static_cast<unsigned>(o.patterns));
  w.U16le(0);       // flags
  w.U16le(0x1320);  // made by version 3.20
  w.U16le(2);       // unsigned samples
  w.Text(formats::s3m::kIds[0].bytes, 4);
  w.U8(64);    // global volume
  w.U8(6);     // speed
  w.U8(125);   // tempo
  w.U8(0xB0);  // stereo, master volume 48
  w.U8(0);
  w.U8(0);  // no panning table
  w.Zeros(8);
  w.U16le(0);
  for (int c = 0; c < 32; ++c)
    w.U8(c < 4 ? static_cast<unsigned>(c % 2 == 0 ? c / 2 : 8 + c / 2) : 255);
  for (int i = 0; i < orders; ++i) w.U8(i < o.patterns ? static_cast<unsigned>(i) : 255);
  const size_t pointers_at = w.size();
  w.Zeros(2 * static_cast<size_t>(o.samples + o.patterns));
  w.AlignTo(16);

  std::vector<size_t> instrument_at;
  for (int s = 0; s < o.samples; ++s) {
    instrument_at.push_back(w.size());
    w.PatchU16le(pointers_at + 2 * static_cast<size_t>(s), static_cast<unsigned>(w.size() / 16));
    w.U8(1);  // a sample
    w.Text("SAMPLE" + std::to_string(s + 1) + ".SMP", 12);
    w.Zeros(3);  // data pointer, set below
    w.U32le(static_cast<uint32_t>(o.sample_length));
    w.U32le(0);
    w.U32le(static_cast<uint32_t>(o.sample_length));
    w.U8(64);
    w.U8(0);
    w.U8(0);
    w.U8(1);  // looped
    w.U32le(8363);
    w.Zeros(12);
    w.Text("sample " + std::to_string(s + 1), 28);
    w.Text("SCRS", 4);
  }
  for (int p = 0; p < o.patterns; ++p) {
    w.AlignTo(16);
    w.PatchU16le(pointers_at + 2 * static_cast<size_t>(o.samples + p),
                 static_cast<unsigned>(w.size() / 16));
    const size_t start = w.size();
    w.U16le(0);
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < 4; ++c) {
        const int note = NoteAt(p, row, c);
        if (note < 0) continue;
        w.U8(0x20 | static_cast<unsigned>(c));
        w.U8(static_cast<unsigned>((3 + note / 12) << 4 | note % 12));
        w.U8(static_cast<unsigned>(SampleFor(c, o.samples) + 1));
      }
      w.U8(0);
    }
    w.PatchU16le(start, static_cast<unsigned>(w.size() - start));
  }
  for (int s = 0; s < o.samples; ++s) {
    w.AlignTo(16);
    const size_t para = w.size() / 16;
    const size_t at = instrument_at[static_cast<size_t>(s)];
    w.bytes[at + 13] = static_cast<uint8_t>(para >> 16);
    w.PatchU16le(at + 14, static_cast<unsigned>(para & 0xFFFF));
    w.Bytes(Waveform(s, o.sample_length, true));
  }
  return w.bytes;
}

std::vector<uint8_t> Build669(const ModuleOptions& o, std::string_view id) {
  CheckOptions(o);
  ByteWriter w;
  w.Text(id, 2);
  w.Text(o.title, 108, ' ');
  w.U8(static_cast<unsigned>(o.samples));
  w.U8(static_cast<unsigned>(o.patterns));
  w.U8(0);  // loop to the first order
  for (int i = 0; i < 128; ++i) w.U8(i < o.patterns ? static_cast<unsigned>(i) : 0xFF);
  for (int i = 0; i < 128; ++i) w.U8(4);   // speed of each pattern
  for (int i = 0; i < 128; ++i) w.U8(63);  // last row of each pattern
  for (int s = 0; s < o.samples; ++s) {
    w.Text("SAMPLE" + std::to_string(s + 1) + ".SAM", 13);
    w.U32le(static_cast<uint32_t>(o.sample_length));
    w.U32le(0);
    w.U32le(static_cast<uint32_t>(o.sample_length));
  }
  for (int p = 0; p < o.patterns; ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < 8; ++c) {
        const int note = NoteAt(p, row, c);
        if (note < 0) {
          w.U8(0xFF);
          w.U8(0);
          w.U8(0xFF);
        } else {
          const int sample = SampleFor(c, o.samples);
          const int n = 24 + note;
          w.U8(static_cast<unsigned>(n << 2 | sample >> 4));
          w.U8(static_cast<unsigned>((sample & 15) << 4 | 15));  // full volume
          w.U8(0xFF);
        }
      }
    }
  }
  for (int s = 0; s < o.samples; ++s) w.Bytes(Waveform(s, o.sample_length, true));
  return w.bytes;
}

std::vector<uint8_t> BuildMtm(const ModuleOptions& o) {
  CheckOptions(o);
  constexpr int kChannels = 4;
  ByteWriter w;
  w.Text(formats::mtm::kIds[0].bytes, 3);
  w.U8(0x10);
  w.Text(o.title, 20);
  w.U16le(static_cast<unsigned>(o.patterns * kChannels));  // one track per channel and pattern
  w.U8(static_cast<unsigned>(o.patterns - 1));
  w.U8(static_cast<unsigned>(o.patterns - 1));
  w.U16le(0);  // no comment
  w.U8(static_cast<unsigned>(o.samples));
  w.U8(0);
  w.U8(64);  // rows per track
  w.U8(kChannels);
  for (int c = 0; c < 32; ++c) w.U8(c % 2 == 0 ? 3 : 12);
  for (int s = 0; s < o.samples; ++s) {
    w.Text("sample " + std::to_string(s + 1), 22);
    w.U32le(static_cast<uint32_t>(o.sample_length));
    w.U32le(0);
    w.U32le(static_cast<uint32_t>(o.sample_length));
    w.U8(0);
    w.U8(64);
    w.U8(0);  // 8-bit
  }
  for (int i = 0; i < 128; ++i) w.U8(i < o.patterns ? static_cast<unsigned>(i) : 0);
  for (int p = 0; p < o.patterns; ++p) {
    for (int c = 0; c < kChannels; ++c) {
      for (int row = 0; row < 64; ++row) {
        const int note = NoteAt(p, row, c);
        if (note < 0) {
          w.Zeros(3);
        } else {
          const int sample = SampleFor(c, o.samples) + 1;
          w.U8(static_cast<unsigned>((12 + note) << 2 | sample >> 4));
          w.U8(static_cast<unsigned>((sample & 15) << 4));
          w.U8(0);
        }
      }
    }
  }
  for (int p = 0; p < o.patterns; ++p) {
    for (int c = 0; c < 32; ++c)
      w.U16le(c < kChannels ? static_cast<unsigned>(p * kChannels + c + 1) : 0);
  }
  for (int s = 0; s < o.samples; ++s) w.Bytes(Waveform(s, o.sample_length, true));
  return w.bytes;
}

std::vector<uint8_t> BuildFar(const ModuleOptions& o) {
  CheckOptions(o);
  constexpr unsigned kPatternBytes = 2 + 64 * 16 * 4;
  ByteWriter w;
  w.Text(formats::far::kIds[0].bytes, 4);
  w.Text(o.title, 40);
  w.U8(0x0D);
  w.U8(0x0A);
  w.U8(0x1A);
  w.U16le(98 + 771);  // header, order section; no song text
  w.U8(0x10);
  for (int c = 0; c < 16; ++c) w.U8(1);
  w.Zeros(9);
  w.U8(4);  // speed
  for (int c = 0; c < 16; ++c) w.U8(c % 2 == 0 ? 3 : 12);
  w.Zeros(4);
  w.U16le(0);
  for (int i = 0; i < 256; ++i) w.U8(i < o.patterns ? static_cast<unsigned>(i) : 0xFF);
  w.U8(static_cast<unsigned>(o.patterns));
  w.U8(static_cast<unsigned>(o.patterns));
  w.U8(0);
  for (int i = 0; i < 256; ++i) w.U16le(i < o.patterns ? kPatternBytes : 0);
  for (int p = 0; p < o.patterns; ++p) {
    w.U8(63);  // break row
    w.U8(0);
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < 16; ++c) {
        const int note = NoteAt(p, row, c);
        if (note < 0) {
          w.Zeros(4);
        } else {
          w.U8(static_cast<unsigned>(13 + note));
          w.U8(static_cast<unsigned>(SampleFor(c, o.samples)));
          w.U8(16);
          w.U8(0);
        }
      }
    }
  }
  uint8_t map[8] = {};
  for (int s = 0; s < o.samples; ++s) map[s / 8] = static_cast<uint8_t>(map[s / 8] | 1u << (s % 8));
  for (uint8_t m : map) w.U8(m);
  for (int s = 0; s < o.samples; ++s) {
    w.Text("sample " + std::to_string(s + 1), 32);
    w.U32le(static_cast<uint32_t>(o.sample_length));
    w.U8(0);
    w.U8(15);
    w.U32le(0);
    w.U32le(static_cast<uint32_t>(o.sample_length));
    w.U8(0);  // 8-bit
    w.U8(8);  // looped
    w.Bytes(Waveform(s, o.sample_length, false));
  }
  return w.bytes;
}

std::vector<uint8_t> Build(Format format, const ModuleOptions& options) {
  switch (format) {
    case Format::kMod:
      return BuildMod(options);
    case Format::kStm:
      return BuildStm(options);
    case Format::kS3m:
      return BuildS3m(options);
    case Format::k669:
      return Build669(options);
    case Format::kMtm:
      return BuildMtm(options);
    case Format::kFar:
      return BuildFar(options);
  }
  return {};
}

namespace {

const formats::Format& FormatOf(Format format) {
  switch (format) {
    case Format::kMod:
      return formats::Mod();
    case Format::kStm:
      return formats::Stm();
    case Format::kS3m:
      return formats::S3m();
    case Format::k669:
      return formats::Composer669();
    case Format::kMtm:
      return formats::Mtm();
    case Format::kFar:
      return formats::Far();
  }
  throw std::invalid_argument("modgen: unknown format");
}

}  // namespace

int IdOffset(Format format) { return FormatOf(format).ids[0].offset; }

std::string_view FormatName(Format format) { return FormatOf(format).type; }

}  // namespace sonarex::modgen
