#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/669.h"
#include "formats/mod.h"
#include "formats/stm.h"

namespace sonarex::modgen {

// What a generated module holds. Every builder writes a complete module of
// its format: header, order list, patterns with notes, and looped samples of
// real waveform data; it plays in a module player.
struct ModuleOptions {
  std::string title;         // song title (669: the song message), cut to the format's field
  int patterns = 1;          // 1 to 64
  int samples = 2;           // 1 to 31
  int sample_length = 1024;  // bytes per sample, 2 to 65534, even
};

enum class Format { kMod, kStm, kS3m, k669, kMtm, kFar };

// MOD with the identification `id`, one of the format's IDs, at its place;
// its channel count is the one the ID stands for. A pattern of the IDs that
// store pattern pairs is stored as two 4-channel halves, and the order list
// names the first half (0, 2, ...).
std::vector<uint8_t> BuildMod(const ModuleOptions& options,
                              std::string_view id = formats::mod::kProTrackerId.bytes);
// The first trackers' MOD of 15 samples (the first 15 of `options`) and no ID.
std::vector<uint8_t> BuildStk(const ModuleOptions& options);
// STM carrying `tracker` (any 8 bytes; the format's IDs are those of real
// files) as its tracker name.
std::vector<uint8_t> BuildStm(const ModuleOptions& options,
                              std::string_view tracker = formats::stm::kConverterId.bytes);
// S3M with its ID.
std::vector<uint8_t> BuildS3m(const ModuleOptions& options);
// 669 with the 2-byte `id` (Composer 669's or the extended variant's) at its
// start. Its size is exactly the header, the sample headers, the patterns and
// the sample data, as the 669 header says. A song message that begins with
// two blanks makes the module carry the longer ID.
std::vector<uint8_t> Build669(const ModuleOptions& options,
                              std::string_view id = formats::composer669::kComposerId.bytes);
// MTM with its ID and the song name after it.
std::vector<uint8_t> BuildMtm(const ModuleOptions& options);
// FAR with its ID.
std::vector<uint8_t> BuildFar(const ModuleOptions& options);

// The builder of a format (MOD: with the ProTracker ID).
std::vector<uint8_t> Build(Format format, const ModuleOptions& options);

// The module of `format`, a format of the registry, that carries its ID
// number `id_index` at its place (builders.cc). Empty for an ID that no
// builder writes (a MED "MMD2" or "MMD3", an older UltraTracker version);
// throws std::invalid_argument for a format without a builder.
std::vector<uint8_t> BuildFor(const formats::Format& format, size_t id_index,
                              const ModuleOptions& options);

// A module that carries the identification `id`, an ID of the format
// registry, at its place; any other 8 bytes make an STM with that tracker
// name. Empty for a registry ID that no builder writes.
std::vector<uint8_t> BuildCarrying(std::string_view id, const ModuleOptions& options);

// Offset of the format's identification inside the module, and its type
// code, from the format registry.
int IdOffset(Format format);
std::string_view FormatName(Format format);  // "MOD", "STM", ...

}  // namespace sonarex::modgen
