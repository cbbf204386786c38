#pragma once

// The MOD format of ProTracker and its relatives: 31 samples, the ID at 1080.

#include <array>
#include <cstddef>
#include <cstdint>

#include "formats/format.h"
#include "formats/module_view.h"

namespace sonarex::formats::mod {

struct SampleHeader {
  char name[22];
  Be16 words;  // length in 16-bit words
  uint8_t finetune;
  uint8_t volume;
  Be16 loop_start;  // in words (old trackers: bytes)
  Be16 loop_words;
};
static_assert(sizeof(SampleHeader) == 30);

struct Header {
  char title[20];
  SampleHeader samples[31];
  uint8_t song_length;
  uint8_t restart;
  uint8_t orders[128];
  char id[4];
};
static_assert(sizeof(Header) == 1084);

inline constexpr int kIdOffset = offsetof(Header, id);

// The Amiga periods of the notes the trackers write, C-1 to B-3.
inline constexpr uint16_t kPeriods[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

// The channel-count IDs "1CHN" to "9CHN" and "10CH" to "32CH".
inline constexpr char kDigitIds[] =
    "1CHN2CHN3CHN4CHN5CHN6CHN7CHN8CHN9CHN10CH11CH12CH13CH14CH15CH16CH17CH18CH19CH20CH21CH22CH"
    "23CH24CH25CH26CH27CH28CH29CH30CH31CH32CH";

constexpr std::string_view Option(int channels) {
  return channels <= 4 ? "mod4" : channels <= 6 ? "mod6" : "mod8";
}
constexpr Id ModId(std::string_view bytes, int channels) {
  return {bytes, kIdOffset, Option(channels), channels};
}
constexpr Id DigitId(int channels) {
  return ModId(std::string_view(kDigitIds + 4 * (channels - 1), 4), channels);
}

// Search order (IDs of one channel count together, fewer channels first, so
// the options come in that order too). The variant is the channel count.
inline constexpr Id kIds[] = {
    ModId("M.K.", 4), ModId("M!K!", 4),  // more than 64 patterns
    ModId("M&K!", 4),    ModId("N.T.", 4),    ModId("FLT4", 4), ModId("EXO4", 4),
    ModId("FEST", 4),  // a 4-channel module of a tracker whose finetunes differ
    ModId("FA04", 4),    DigitId(1),          DigitId(2),          DigitId(3),
    DigitId(4),          ModId("TDZ1", 1),    ModId("TDZ2", 2),    ModId("TDZ3", 3),
    DigitId(5),          DigitId(6),       ModId("CD61", 6),    ModId("FA06", 6),
    DigitId(7),          DigitId(8),       ModId("FLT8", 8),  // 8 channels stored as pairs of
                                                                    // 4-channel patterns
    ModId("EXO8", 8),  // pairs of 4-channel patterns, like FLT8
    ModId("CD81", 8),    ModId("OKTA", 8),    ModId("OCTA", 8),    ModId("FA08", 8),
    DigitId(9),          DigitId(10),         DigitId(11),         DigitId(12),
    DigitId(13),         DigitId(14),         DigitId(15),         DigitId(16),
    DigitId(17),         DigitId(18),         DigitId(19),         DigitId(20),
    DigitId(21),         DigitId(22),         DigitId(23),         DigitId(24),
    DigitId(25),         DigitId(26),         DigitId(27),         DigitId(28),
    DigitId(29),         DigitId(30),         DigitId(31),         DigitId(32),
};

// The ID of ProTracker's own 4-channel modules.
inline constexpr const Id& kProTrackerId = kIds[0];

// A module whose order list names the first of two 4-channel halves of each
// 8-channel pattern (0, 2, 4, ...).
constexpr bool StoresPatternPairs(const Id& id) { return id.bytes == "FLT8" || id.bytes == "EXO8"; }

// The MOD ID `bytes`, or null.
constexpr const Id* FindId(std::string_view bytes) {
  for (const Id& id : kIds) {
    if (id.bytes == bytes) return &id;
  }
  return nullptr;
}

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read);

// "M.K." is also the ID of packers that keep a MOD's place for it but lay
// out the rest their own way (NoiseRunner, Unic Tracker). The module at
// `start` reads as ProTracker's: its header passes the MOD check and the
// cells of its first pattern (as far as the file holds them) are notes of
// the period table or none. Where it does, the packers find nothing; where
// it does not and a packer's check passes, the MOD check finds nothing.
bool ProTrackerReads(int64_t start, int64_t file_size, const ReadAtFn& read);

inline constexpr Format kFormat = {.type = "MOD",
                                   .extension = ".mod",
                                   .description = "ProTracker module and its relatives",
                                   .ids = kIds,
                                   .check = CheckModule};

}  // namespace sonarex::formats::mod
