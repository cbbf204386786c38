#pragma once

// The STM format of Scream Tracker 2 and of the converters that write it:
// the tracker name at 20, 31 samples, 128 orders.

#include <array>
#include <cstddef>
#include <cstdint>

#include "formats/format.h"
#include "formats/module_view.h"

namespace sonarex::formats::stm {

struct Header {
  char title[20];
  char tracker[8];  // the ID
  uint8_t eof;      // 0x1A
  uint8_t file_type;
  uint8_t version_major;
  uint8_t version_minor;
  uint8_t tempo;
  uint8_t patterns;
  uint8_t global_volume;
  uint8_t reserved[13];
};
static_assert(sizeof(Header) == 48);

struct SampleHeader {
  char name[12];
  uint8_t zero;
  uint8_t disk;
  Le16 paragraph;  // data offset / 16
  Le16 length;
  Le16 loop_start;
  Le16 loop_end;
  uint8_t volume;
  uint8_t reserved;
  Le16 c3_speed;
  uint8_t reserved2[6];
};
static_assert(sizeof(SampleHeader) == 32);

// The fixed part, the sample headers and the orders.
inline constexpr int kHeaderSize = sizeof(Header) + 31 * sizeof(SampleHeader) + 128;
inline constexpr int kPatternSize = 1024;

inline constexpr int kIdOffset = offsetof(Header, tracker);
inline constexpr Id kIds[] = {
    {"!Scream!", kIdOffset, "stm"},  // written by the tracker itself
    {"!SCREAM!", kIdOffset, "stm"},
    {"BMOD2STM", kIdOffset, "stm"},  // converted from MOD
    {"WUZAMOD!", kIdOffset, "stm"},
};

// The tracker name that converters from MOD write.
inline constexpr const Id& kConverterId = kIds[2];

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read);

inline constexpr Format kFormat = {.type = "STM",
                                   .extension = ".stm",
                                   .description = "Scream Tracker 2 module",
                                   .ids = kIds,
                                   .check = CheckModule};

}  // namespace sonarex::formats::stm
