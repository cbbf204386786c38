#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// MOD with the 4-byte identification `id` at offset 1080: "M.K.", "M!K!",
// "M&K!", "N.T.", "FLT4", "EXO4", "FEST", "NSMS", "LARD" (4 channels), "TDZ1"
// to "TDZ3" (1 to 3), "CD61" (6), "1CHN" to "9CHN", "10CH" to "32CH", "CD81",
// "OKTA", "OCTA", "FLT8" or "EXO8" (8). An FLT8 or EXO8 pattern is stored as
// two 4-channel halves, and the order list names the first half (0, 2, ...).
std::vector<uint8_t> BuildMod(const ModuleOptions& options, std::string_view id = "M.K.");
// STM carrying `tracker` ("BMOD2STM", "!Scream!", ...) as its tracker name at
// offset 20.
std::vector<uint8_t> BuildStm(const ModuleOptions& options, std::string_view tracker = "BMOD2STM");
// S3M with "SCRM" at offset 44.
std::vector<uint8_t> BuildS3m(const ModuleOptions& options);
// 669 with `id` ("if", or "JN" of the extended variant) at offset 0. Its size is exactly 497 + 25 x
// samples + 1536 x patterns + sample data, as the 669 header says. A song message that begins with
// two blanks makes the module start with "if  ".
std::vector<uint8_t> Build669(const ModuleOptions& options, std::string_view id = "if");
// MTM with "MTM" at offset 0 and the song name at offset 4.
std::vector<uint8_t> BuildMtm(const ModuleOptions& options);
// FAR with "FAR" and the byte 0xFE at offset 0.
std::vector<uint8_t> BuildFar(const ModuleOptions& options);

// The builder of a format (MOD: "M.K.").
std::vector<uint8_t> Build(Format format, const ModuleOptions& options);

// A module that carries the identification `id` at its place: any 8 bytes
// make an STM with that tracker name, "SCRM" an S3M, "if" and "JN" a 669
// ("if" and two blanks one whose song message begins with two blanks), "MTM"
// an MTM, "FAR" and 0xFE a FAR, and the MOD IDs a MOD.
std::vector<uint8_t> BuildCarrying(std::string_view id, const ModuleOptions& options);

// Offset of the format's identification inside the module, and its text.
int IdOffset(Format format);
std::string_view FormatName(Format format);  // "MOD", "STM", ...

}  // namespace sonarex::modgen
